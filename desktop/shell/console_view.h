#pragma once
// The window of a command-line order: no display; the status line and the boxes go to standard error
// (boxes answered OK or Yes).
#include <cstdlib>
#include <iostream>

#include "shell/form1.h"

class ConsoleView : public Form1View
{
  public:
    std::string list, reference, statusText, captionText;
    bool check1 = true;

    void setStatus(const std::string& text) override
    {
        statusText = text;
        std::cerr << text << std::endl; // each line as the window shows it, at once
    }
    std::string status() const override { return statusText; }
    void setCaption(const std::string& text) override { captionText = text; }
    std::string caption() const override { return captionText; }
    void processEvents() override {}
    MsgResult messageBox(const std::string& text, const std::string& title, MsgButtons buttons,
                         MsgIcon) override
    {
        std::cerr << title << ": " << text << "\n";
        return (buttons == MsgButtons::YesNo || buttons == MsgButtons::YesNoCancel) ? MsgResult::Yes
                                                                                    : MsgResult::OK;
    }
    std::string fileOpenDialog(const std::string&, const std::string&, int* typeIndex) override
    {
        if (typeIndex)
            *typeIndex = 1;
        return "";
    }
    void setBusyCursor(bool) override {}
    void endProgram() override { std::exit(0); }

    bool fpTicked() const override { return false; }
    bool depatisTicked() const override { return false; }
    bool check1Ticked() const override { return check1; }
    void setCheck1(bool ticked) override { check1 = ticked; }
    std::string text1() const override { return list; }
    void setText1(const std::string& text) override { list = text; }
    std::string text2() const override { return reference; }
    void setText2(const std::string& text) override { reference = text; }
};
