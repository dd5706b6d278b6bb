/*
 * Shows a report as a list of checkable lines and acts on them. load keeps the lines and the job
 * folder, a double click opens one line's document, Print Checked hands each ticked line's PDF to
 * the shell's print, and Explore hands the folder to the desktop. Each print goes into a
 * PrintWatch that a 100 ms timer polls, and refusals appear in a box later. Row i of the list and
 * lines_[i] are filled together by load, which opening and printing rely on.
 */
#include "shell/report_window.h"

#include <QListWidgetItem>

#include "platform/window_services.h"
#include "shell/datetext.h"
#include "shell/report_logic.h"
#include "shell/tab_columns.h"
#include "ui_report.h"

ReportWindow::ReportWindow(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::report>())
{
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // Locks the window at the size the form's setup gave it, in line with the fixed-size dialog
    // hint above.
    setFixedSize(size());
    setModal(false);
    connect(ui_->Command4, &QPushButton::clicked, this, [this] { checkAll(true); });
    connect(ui_->Command5, &QPushButton::clicked, this, [this] { checkAll(false); });
    connect(ui_->Command3, &QPushButton::clicked, this, [this] { printChecked(); });
    connect(ui_->Command2, &QPushButton::clicked, this, [this] { explore(); });
    connect(ui_->Command1, &QPushButton::clicked, this, [this] { close(); });
    connect(ui_->List1, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { openLine(ui_->List1->row(item)); });
    printTimer_.setInterval(100);
    connect(&printTimer_, &QTimer::timeout, this, [this] { tellRefusedPrints(); });
}

ReportWindow::~ReportWindow() = default;

void ReportWindow::load(const std::string& text, const std::string& reference, const std::string& folder)
{
    ui_->List1->clear();
    folder_ = folder;
    lines_ = report_list_lines(text);
    for (const std::string& line : lines_) {
        auto* item = new QListWidgetItem(QString::fromStdString(line), ui_->List1);
        // The checkable flag is added and the state set explicitly so that each row shows a box,
        // unticked after every load.
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // The results stand in one column behind the longest number, however wide it is.
    fit_tab_columns(*ui_->List1);
    ui_->Label2->setText(QString::fromStdString(report_heading(reference, long_date_now())));
}

void ReportWindow::checkAll(bool ticked)
{
    for (int i = 0; i < ui_->List1->count(); ++i)
        ui_->List1->item(i)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

void ReportWindow::printChecked()
{
    std::vector<bool> ticks;
    // ticks[i] is row i's state, so it pairs with lines_[i] in report_print_targets and
    // nothing_to_print_text.
    for (int i = 0; i < ui_->List1->count(); ++i)
        ticks.push_back(ui_->List1->item(i)->checkState() == Qt::Checked);
    const std::vector<std::string> targets = report_print_targets(lines_, ticks, folder_);
    if (targets.empty()) {
        message_box(nothing_to_print_text(lines_, ticks, folder_), "Tessarindle Desktop", MsgButtons::OK,
                    MsgIcon::Information);
        return;
    }
    for (const std::string& path : targets) {
        int startError = 0;
        const long job = report_shell().print(path, startError);
        // Every target reaches the watch with the job and startError that print gave, 0 included;
        // what gets reported is decided by the watch.
        printWatch_.add(job, path, startError);
    }
    // A running timer is left alone, so a second Print Checked does not restart it.
    if (printWatch_.watching() && !printTimer_.isActive())
        printTimer_.start();
}

void ReportWindow::tellRefusedPrints()
{
    if (telling_)
        return; // the box of an earlier look is still up; the next look after it tells the rest
    const std::vector<PrintRefusal> refused = printWatch_.refused();
    // The timer stops once nothing is watched, yet the refusals of this last look are still shown
    // below.
    if (!printWatch_.watching())
        printTimer_.stop();
    if (refused.empty())
        return;
    telling_ = true;
    message_box(print_refused_text(refused), "Tessarindle Desktop", MsgButtons::OK, MsgIcon::Exclamation);
    telling_ = false;
}

void ReportWindow::openLine(int row)
{
    // Guards any caller of this public method as well as the double-click handler.
    if (row < 0 || row >= static_cast<int>(lines_.size()))
        return;
    const std::string target = report_open_target(lines_[static_cast<std::size_t>(row)], folder_);
    if (!target.empty())
        report_shell().open(target);
}

void ReportWindow::explore()
{
    report_shell().explore(folder_);
}
