#pragma once
// The main window Form1: the Qt view over the Form1 logic.
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

#include "shell/form1.h"
#include "shell/report_window.h"

namespace Ui
{
class Form1;
}

// The program's icon: the installed theme icon "tessarindle", else the one built into the program.
QIcon program_icon();

class MainWindow : public QMainWindow, public Form1View
{
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    Form1& form() { return *form_; }
    Ui::Form1* ui() { return ui_.get(); }
    ReportWindow* reportWindow() { return report_; }

    // Start-up steps 1 to 5 and the version label; the command line follows, then the window is shown.
    void startup();
    // Start-up step 7, after the window is shown: the version reminder and the focus on Text1.
    void afterShow();
    // Calls `done` from the window's event loop, every 50 ms, until it answers true: how a request that
    // runs beside the window's work is finished.
    void pollUntil(std::function<bool()> done);

    // What ending the program does; by default the process ends at once, so that the interrupted
    // order never resumes. Tests replace it.
    std::function<void()> endHook;

    // The setup window and the tip windows, when open (closed by Cancel Job and the update start).
    QPointer<QWidget> Dialog, epooTip, usptoTip;

    // WindowServices
    void setStatus(const std::string& text) override;
    std::string status() const override;
    void setCaption(const std::string& text) override;
    std::string caption() const override;
    void processEvents() override;
    MsgResult messageBox(const std::string& text, const std::string& title, MsgButtons buttons,
                         MsgIcon icon) override;
    std::string fileOpenDialog(const std::string& title, const std::string& filter, int* typeIndex) override;
    void setBusyCursor(bool busy) override;
    void endProgram() override;

    // Form1View
    bool fpTicked() const override;
    bool depatisTicked() const override;
    bool check1Ticked() const override;
    void setCheck1(bool ticked) override;
    std::string text1() const override;
    void setText1(const std::string& text) override;
    std::string text2() const override;
    void setText2(const std::string& text) override;
    void setControlEnabled(const std::string& name, bool enabled) override;
    void setCancelVisible(bool visible) override;
    bool cancelVisible() const override;
    void showReport() override;
    void closeSideWindows() override;
    void closeMainWindow() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::unique_ptr<Ui::Form1> ui_;
    std::unique_ptr<Form1> form_;
    QPointer<ReportWindow> report_;
    QTimer Timer1;
    QIcon startIcon_, startFocusIcon_; // Command1 without and with the keyboard focus
    bool closingByProgram_ = false;
    bool exitAsked_ = false; // "Do you want to exit?" is asked or about to be
    int busyDepth_ = 0;
};
