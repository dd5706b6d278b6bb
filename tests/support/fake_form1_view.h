#pragma once
// A scripted main window for tests: records status lines, captions, boxes and control changes, answers
// boxes and the file dialog from scripts, and can run a hook on each pass of pending events (so a test
// can "click Cancel Job" in the middle of an order). Header-only; link shellcore.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "shell/form1.h"

class FakeForm1View : public Form1View
{
  public:
    struct Box {
        std::string text, title;
        MsgButtons buttons;
        MsgIcon icon;
    };

    // Window state a test sets or reads.
    bool fp = false, depatis = false, check1 = true;
    std::string list, reference; // Text1, Text2
    std::string statusText, captionText;

    // Records.
    std::vector<std::string> statuses; // every status line in order
    std::vector<std::string> captions; // every caption in order
    std::vector<Box> boxes;
    std::vector<std::string> progress; // the order's progress lines
    std::vector<std::string>
        events; // control changes in order: "disable Command1", "show cancel", "report", ...
    int processEventsCount = 0;
    int endProgramCount = 0;
    int reportCount = 0;
    bool busy = false;

    // Scripts: answers to boxes in order (after that the first button: OK or Yes); the dialog's answer.
    std::deque<MsgResult> answers;
    std::string dialogPath;
    int dialogType = 1;
    std::vector<std::string> dialogs; // titles of the dialogs shown
    // Runs on each processEvents call, after the count was raised.
    std::function<void()> onProcessEvents;

    // WindowServices
    void setStatus(const std::string& text) override
    {
        statusText = text;
        statuses.push_back(text);
    }
    std::string status() const override { return statusText; }
    void setCaption(const std::string& text) override
    {
        captionText = text;
        captions.push_back(text);
    }
    std::string caption() const override { return captionText; }
    void processEvents() override
    {
        ++processEventsCount;
        if (onProcessEvents)
            onProcessEvents();
    }
    MsgResult messageBox(const std::string& text, const std::string& title, MsgButtons buttons,
                         MsgIcon icon) override
    {
        boxes.push_back({text, title, buttons, icon});
        if (!answers.empty()) {
            const MsgResult r = answers.front();
            answers.pop_front();
            return r;
        }
        return (buttons == MsgButtons::YesNo || buttons == MsgButtons::YesNoCancel) ? MsgResult::Yes
                                                                                    : MsgResult::OK;
    }
    std::string fileOpenDialog(const std::string& title, const std::string&, int* typeIndex) override
    {
        dialogs.push_back(title);
        if (typeIndex)
            *typeIndex = dialogType;
        return dialogPath;
    }
    void setBusyCursor(bool b) override { busy = b; }
    void endProgram() override
    {
        ++endProgramCount;
        events.push_back("end");
    }

    // Form1View
    bool fpTicked() const override { return fp; }
    bool depatisTicked() const override { return depatis; }
    bool check1Ticked() const override { return check1; }
    void setCheck1(bool ticked) override { check1 = ticked; }
    std::string text1() const override { return list; }
    void setText1(const std::string& text) override { list = text; }
    std::string text2() const override { return reference; }
    void setText2(const std::string& text) override { reference = text; }

    void setControlEnabled(const std::string& name, bool enabled) override
    {
        events.push_back((enabled ? "enable " : "disable ") + name);
    }
    void setCancelVisible(bool visible) override
    {
        Form1View::setCancelVisible(visible);
        events.push_back(visible ? "show cancel" : "hide cancel");
    }
    void showReport() override
    {
        ++reportCount;
        events.push_back("report");
    }
    void closeSideWindows() override { events.push_back("close side windows"); }
    void closeMainWindow() override { events.push_back("close main window"); }
    void orderProgress(const std::string& line) override { progress.push_back(line); }

    // The texts of the boxes shown, in order.
    std::vector<std::string> boxTexts() const
    {
        std::vector<std::string> out;
        for (const Box& b : boxes)
            out.push_back(b.text);
        return out;
    }
};
