#pragma once
// The download report window: the order's report lines, open, print and explore.
#include <QDialog>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "shell/report_logic.h"

namespace Ui
{
class report;
}

class ReportWindow : public QDialog
{
    Q_OBJECT
  public:
    explicit ReportWindow(QWidget* parent = nullptr);
    ~ReportWindow() override;
    Ui::report* ui() { return ui_.get(); }

    // Fills the list afresh from the report text and sets the heading from the reference box. The
    // documents are those lines in `folder` (the job folder of the order that filled it), whatever order
    // runs later.
    void load(const std::string& text, const std::string& reference, const std::string& folder);
    const std::string& folder() const { return folder_; }

    void checkAll(bool ticked);
    void printChecked();
    void openLine(int row);
    void explore();
    // True while a document sent to the printer is still being watched.
    bool printing() const { return printWatch_.watching(); }

  private:
    void tellRefusedPrints();

    std::unique_ptr<Ui::report> ui_;
    std::string folder_;
    std::vector<std::string> lines_; // the report lines as filled, one a row of the list
    PrintWatch printWatch_;
    QTimer printTimer_; // looks at the running prints: the window never waits for the printer
    bool telling_ = false;
};
