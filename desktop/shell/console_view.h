#pragma once
// The window of a command-line order: no display. Standard error carries the order's progress, a line a
// number as it starts and as it ends and the count at the end, and each box as one line (answered OK
// or Yes); the status line is kept, not printed.
#include <cstdlib>
#include <iostream>
#include <string>

#include "shell/form1.h"

class ConsoleView : public Form1View
{
  public:
    std::string list, reference, statusText, captionText;
    bool check1 = true;

    void setStatus(const std::string& text) override { statusText = text; }
    std::string status() const override { return statusText; }
    void setCaption(const std::string& text) override { captionText = text; }
    std::string caption() const override { return captionText; }
    void processEvents() override {}
    MsgResult messageBox(const std::string& text, const std::string& title, MsgButtons buttons,
                         MsgIcon) override
    {
        std::cerr << (title.empty() ? "Tessarindle Desktop" : title) << ": " << one_line(text) << std::endl;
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
    void orderProgress(const std::string& line) override { std::cerr << line << std::endl; }

    bool fpTicked() const override { return false; }
    bool depatisTicked() const override { return false; }
    bool check1Ticked() const override { return check1; }
    void setCheck1(bool ticked) override { check1 = ticked; }
    std::string text1() const override { return list; }
    void setText1(const std::string& text) override { list = text; }
    std::string text2() const override { return reference; }
    void setText2(const std::string& text) override { reference = text; }

  private:
    // Each run of line breaks becomes one blank.
    static std::string one_line(const std::string& text)
    {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\r' && text[i] != '\n') {
                out += text[i];
                continue;
            }
            out += ' ';
            while (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n'))
                ++i;
        }
        return out;
    }
};
