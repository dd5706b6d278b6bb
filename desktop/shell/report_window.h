#pragma once
// The download report window: the order's report lines, open, print and explore.
#include <QDialog>
#include <memory>
#include <string>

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

    // Fills the list afresh from the report text and sets the heading from the reference box.
    void load(const std::string& text, const std::string& reference);

    void checkAll(bool ticked);
    void printChecked();
    void openLine(int row);
    void explore();

  private:
    std::unique_ptr<Ui::report> ui_;
};
