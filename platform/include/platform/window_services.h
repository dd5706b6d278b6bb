#pragma once
// What the logic needs of a window: the Qt windows implement it, tests use a scripted fake.
#include <string>

enum class MsgButtons { OK, OKCancel, YesNo, YesNoCancel };
enum class MsgIcon { None, Information, Exclamation, Question, Critical };
enum class MsgResult { OK, Cancel, Yes, No };

class WindowServices
{
  public:
    virtual ~WindowServices() = default;

    virtual void setStatus(const std::string& text) = 0; // the status line LB
    virtual std::string status() const = 0;
    virtual void setCaption(const std::string& text) = 0;
    virtual std::string caption() const = 0;
    // Lets the window process pending events once (clicks, timer, closing) and returns.
    virtual void processEvents() = 0;
    virtual MsgResult messageBox(const std::string& text, const std::string& title, MsgButtons buttons,
                                 MsgIcon icon = MsgIcon::None) = 0;
    // The file-open dialog: returns the chosen path ("" when cancelled) and the chosen type's index
    // (counted from 1) in *typeIndex.
    virtual std::string fileOpenDialog(const std::string& title, const std::string& filter,
                                       int* typeIndex) = 0;
    virtual void setBusyCursor(bool busy) = 0;
    virtual void endProgram() = 0;
};

// The services that platform functions use for their own boxes ("Incorrect Format:", copy_file's,
// ExecuteLink's). Without any set, boxes go to standard error and answer OK.
WindowServices* current_window_services();
void set_current_window_services(WindowServices* services);
// Shows a box through the current services.
MsgResult message_box(const std::string& text, const std::string& title, MsgButtons buttons = MsgButtons::OK,
                      MsgIcon icon = MsgIcon::None);
