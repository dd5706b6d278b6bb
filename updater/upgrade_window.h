#pragma once
// The updater's one window: a caption, a fixed line and the status line; nothing to click.
#include <QWidget>

#include "upgrade.h"

class QLabel;

class UpgradeWindow : public QWidget, public UpgradeView
{
  public:
    UpgradeWindow();

    void showWindow() override;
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

  protected:
    // The window stands until the updater ends by itself: a close request from the window system is
    // refused, as the window offers no close box.
    void closeEvent(QCloseEvent* event) override;

  private:
    QLabel* label1_;
    QLabel* label2_;
};
