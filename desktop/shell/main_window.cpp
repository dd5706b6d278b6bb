#include "shell/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "platform/folders.h"
#include "platform/process.h"
#include "shell/menu_handlers.h"
#include "shell/order_driver.h"
#include "shell/pictures.h"
#include "shell/report_window.h"
#include "shell/session.h"
#include "shell/windows.h"
#include "ui_form1.h"

namespace
{

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The logic keeps CR LF line ends; the text box keeps LF.
std::string to_crlf(const QString& text)
{
    std::string out;
    for (char c : text.toStdString()) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

QString from_crlf(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return q(out);
}

// Input that a box keeps from the windows behind it.
bool is_input(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

// The latest box takes all input as a modal one would, but "Cancel Job" must stop an order under any box.
// Boxes that only tell stay up beside the work that raised them, so they may go in any order.
class BoxGuard : public QObject
{
  public:
    static BoxGuard& instance()
    {
        static BoxGuard guard;
        return guard;
    }
    void push(QWidget* box, QWidget* cancel)
    {
        if (boxes_.empty())
            qApp->installEventFilter(this);
        boxes_.push_back({box, cancel});
    }
    // Called when the box is answered and again when it goes; the second call finds nothing.
    void remove(const QObject* box)
    {
        const auto at =
            std::find_if(boxes_.begin(), boxes_.end(), [box](const Up& up) { return up.box == box; });
        if (at == boxes_.end())
            return;
        boxes_.erase(at);
        if (boxes_.empty())
            qApp->removeEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (boxes_.empty() || !is_input(event->type()))
            return false;
        // The program's own closing (Cancel Job, the update start) goes through.
        if (event->type() == QEvent::Close && !event->spontaneous())
            return false;
        auto* widget = qobject_cast<QWidget*>(receiver);
        // A window passes its input on to its widgets, judged there; an action's shortcut is behind the box.
        if (!widget)
            return event->type() == QEvent::Shortcut;
        const Up& top = boxes_.back();
        if (widget->window() == top.box)
            return false;
        QWidget* cancel = top.cancel;
        if (cancel && cancel->isVisible() && cancel->isEnabled() &&
            (widget == cancel || cancel->isAncestorOf(widget)))
            return false;
        if (event->type() == QEvent::MouseButtonPress) {
            top.box->raise();
            top.box->activateWindow();
        }
        // A close request left accepted would still hide its window, with no question and no unload.
        if (event->type() == QEvent::Close)
            event->ignore();
        return true;
    }

  private:
    struct Up {
        QWidget* box;
        QPointer<QWidget> cancel;
    };
    std::vector<Up> boxes_;
};

// The window a box stands over. While the main window is shown no window owns it, so that no window
// system keeps "Cancel Job" from the user (the guard keeps the rest); while a side window stands in its
// place, that window owns it, so that the box is no window of its own.
QWidget* box_owner(const QWidget& main)
{
    if (main.isVisible())
        return nullptr;
    auto standing = [&main](QWidget* w) {
        return w && w != &main && w->isWindow() && w->isVisible() && !qobject_cast<QMessageBox*>(w);
    };
    if (QWidget* active = QApplication::activeWindow(); standing(active))
        return active;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (standing(top))
            return top;
    return nullptr;
}

} // namespace

QIcon program_icon()
{
    return QIcon::fromTheme("tessarindle", QIcon(":/tessarindle/tessarindle.svg"));
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui_(std::make_unique<Ui::Form1>())
{
    ui_->setupUi(this);
    form_ = std::make_unique<Form1>(*this);
    // The program ends only by its own end (the paths of endProgram): a box or a side window that closes
    // while no other window is shown must not end it, losing what that window holds.
    QApplication::setQuitOnLastWindowClosed(false);
    endHook = [] {
        std::fflush(nullptr);
        ::_exit(0);
    };

    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    setWindowIcon(program_icon());

    QPalette pal = palette();
    pal.setBrush(QPalette::Window, QBrush(background_picture(size())));
    setPalette(pal);
    ui_->centralwidget->setAutoFillBackground(false);
    QPalette lbPal = ui_->LB->palette();
    lbPal.setColor(QPalette::Window, Qt::white);
    ui_->LB->setPalette(lbPal);
    ui_->LB->setTextFormat(Qt::PlainText);
    ui_->Lversion->setTextFormat(Qt::PlainText);

    // The picture covers the whole button, so the button draws its keyboard focus in the picture.
    startIcon_ = QIcon(start_button_picture(ui_->Command1->size()));
    startFocusIcon_ = QIcon(start_button_picture(ui_->Command1->size(), true));
    ui_->Command1->setIcon(startIcon_);
    ui_->Command1->installEventFilter(this);
    ui_->Command1->setIconSize(ui_->Command1->size());
    ui_->Command1->setText(QString());
    ui_->Check1->setChecked(true);

    connect(ui_->Command1, &QPushButton::clicked, this, [this] { run_order(*form_); });
    connect(ui_->cancel, &QPushButton::clicked, this, [this] { cancel_job(*form_); });
    connect(ui_->mexit, &QAction::triggered, this, [this] { exit_program(*form_); });
    connect(ui_->softupdate, &QAction::triggered, this, [this] { update_software(*form_); });
    connect(ui_->msetup, &QAction::triggered, this, [this] { msetup_Click(*this); });
    connect(ui_->vlog, &QAction::triggered, this, [this] { vlog_Click(*this); });
    connect(ui_->meed, &QAction::triggered, this, [this] { meed_Click(*this); });
    connect(ui_->importw, &QAction::triggered, this, [this] { importw_Click(*this); });
    connect(ui_->uespace, &QAction::triggered, this, [this] { uespace_Click(*this); });
    connect(ui_->huspto, &QAction::triggered, this, [this] { huspto_Click(*this); });
    connect(ui_->whatnew, &QAction::triggered, this, [this] { whatnew_Click(*this); });
    connect(ui_->fmam, &QAction::triggered, this, [this] { fmam_Click(*this); });
    connect(ui_->mhelp, &QAction::triggered, this, [this] { mhelp_Click(*this); });
    connect(ui_->Command2, &QPushButton::clicked, this, [this] { Command2_Click(*this); });
    connect(ui_->Label9, &QLabel::linkActivated, this, [this] { Label9_Click(*this); });
    connect(ui_->Label4, &QLabel::linkActivated, this, [this] { Label4_Click(*this); });
    // The check-box labels tick their boxes, as the boxes' own captions would.
    ui_->Label10->installEventFilter(this);
    ui_->Label8->installEventFilter(this);

    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, [this] { form_->DoEvents(6); });
    Timer1.start();
}

namespace
{
// The window that is told of openers that soon fail.
const MainWindow* g_toldOfOpeners = nullptr;
} // namespace

MainWindow::~MainWindow()
{
    if (g_toldOfOpeners == this) {
        on_failed_opener(nullptr);
        g_toldOfOpeners = nullptr;
    }
    if (current_window_services() == this)
        set_current_window_services(nullptr);
}

void MainWindow::startup()
{
    set_current_window_services(this);
    // An opener that soon fails is told on the window's thread, without the window waiting for it.
    on_failed_opener([this] {
        QMetaObject::invokeMethod(
            this, [] { tell_failed_links(); }, Qt::QueuedConnection);
    });
    g_toldOfOpeners = this;
    startup_prepare(*form_);
    ui_->Lversion->setText(q(version_label()));
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void MainWindow::afterShow()
{
    check_version_start(*form_);
    pollUntil([this] { return check_version_end(*form_); });
    ui_->Text1->setFocus();
}

void MainWindow::pollUntil(std::function<bool()> done)
{
    auto* timer = new QTimer(this);
    timer->setInterval(50);
    connect(timer, &QTimer::timeout, this, [timer, done = std::move(done)] {
        // A box that `done` shows runs a loop of its own: no second call meanwhile.
        timer->stop();
        if (done())
            timer->deleteLater();
        else
            timer->start();
    });
    timer->start();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_->Command1 && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        ui_->Command1->setIcon(event->type() == QEvent::FocusIn ? startFocusIcon_ : startIcon_);
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == ui_->Label10)
            ui_->fp->toggle();
        if (watched == ui_->Label8)
            ui_->depatis->toggle();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::setStatus(const std::string& text)
{
    ui_->LB->setText(q(text));
}
std::string MainWindow::status() const
{
    return ui_->LB->text().toStdString();
}
void MainWindow::setCaption(const std::string& text)
{
    setWindowTitle(q(text));
}
std::string MainWindow::caption() const
{
    return windowTitle().toStdString();
}
void MainWindow::processEvents()
{
    QApplication::processEvents();
}

MsgResult MainWindow::messageBox(const std::string& text, const std::string& title, MsgButtons buttons,
                                 MsgIcon icon)
{
    QPointer<QMessageBox> box = new QMessageBox(box_owner(*this));
    // Modal to no window when none owns it (the guard keeps the input), so that "Cancel Job" can still be
    // clicked.
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(q(title));
    box->setText(from_crlf(text));
    switch (icon) {
    case MsgIcon::None:
        box->setIcon(QMessageBox::NoIcon);
        break;
    case MsgIcon::Information:
        box->setIcon(QMessageBox::Information);
        break;
    case MsgIcon::Exclamation:
        box->setIcon(QMessageBox::Warning);
        break;
    case MsgIcon::Question:
        box->setIcon(QMessageBox::Question);
        break;
    case MsgIcon::Critical:
        box->setIcon(QMessageBox::Critical);
        break;
    }
    switch (buttons) {
    case MsgButtons::OK:
        box->setStandardButtons(QMessageBox::Ok);
        break;
    case MsgButtons::OKCancel:
        box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MsgButtons::YesNo:
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case MsgButtons::YesNoCancel:
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    if (!box->parentWidget() && !isHidden())
        box->move(frameGeometry().center() -
                  QPoint(box->sizeHint().width() / 2, box->sizeHint().height() / 2));
    BoxGuard::instance().push(box, ui_->cancel);
    QMessageBox* const guarded = box;
    connect(box, &QObject::destroyed, [guarded] { BoxGuard::instance().remove(guarded); });

    // A box that only tells has no answer to wait for: it stands beside the work that raised it, so that
    // an order, a lookup or a timer beneath it goes on.
    if (buttons == MsgButtons::OK) {
        connect(box, &QDialog::finished, box, [guarded] {
            BoxGuard::instance().remove(guarded);
            guarded->deleteLater();
        });
        box->show();
        return MsgResult::OK;
    }

    // The requests waiting beneath the box go on, so that none times out for the time it stood.
    QTimer drive;
    drive.setInterval(20);
    connect(&drive, &QTimer::timeout, this, [this] { form_->driveTransfers(); });
    drive.start();
    const int answer = box->exec();
    BoxGuard::instance().remove(guarded);
    delete box.data();
    switch (answer) {
    case QMessageBox::Yes:
        return MsgResult::Yes;
    case QMessageBox::No:
        return MsgResult::No;
    case QMessageBox::Cancel:
        return MsgResult::Cancel;
    default:
        return buttons == MsgButtons::OKCancel ? MsgResult::Cancel : MsgResult::No;
    }
}

std::string MainWindow::fileOpenDialog(const std::string& title, const std::string& filter, int* typeIndex)
{
    return run_open_dialog(this, title, filter, typeIndex);
}

void MainWindow::setBusyCursor(bool busy)
{
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ++busyDepth_;
    } else {
        while (busyDepth_ > 0) {
            QApplication::restoreOverrideCursor();
            --busyDepth_;
        }
    }
}

void MainWindow::endProgram()
{
    if (endHook)
        endHook();
}

bool MainWindow::fpTicked() const
{
    return ui_->fp->isChecked();
}
bool MainWindow::depatisTicked() const
{
    return ui_->depatis->isChecked();
}
bool MainWindow::check1Ticked() const
{
    return ui_->Check1->isChecked();
}
void MainWindow::setCheck1(bool ticked)
{
    ui_->Check1->setChecked(ticked);
}
std::string MainWindow::text1() const
{
    return to_crlf(ui_->Text1->toPlainText());
}
void MainWindow::setText1(const std::string& text)
{
    ui_->Text1->setPlainText(from_crlf(text));
}
std::string MainWindow::text2() const
{
    return ui_->Text2->text().toStdString();
}
void MainWindow::setText2(const std::string& text)
{
    ui_->Text2->setText(q(text));
}

void MainWindow::setControlEnabled(const std::string& name, bool enabled)
{
    if (name == "Command1")
        ui_->Command1->setEnabled(enabled);
    if (name == "mmenu")
        ui_->mmenu->menuAction()->setEnabled(enabled);
    if (name == "tmen")
        ui_->tmen->menuAction()->setEnabled(enabled);
    if (name == "meed")
        ui_->meed->setEnabled(enabled);
    if (name == "mhelp")
        ui_->mhelp->setEnabled(enabled);
    if (name == "fmam")
        ui_->fmam->setEnabled(enabled);
    if (name == "importw")
        ui_->importw->setEnabled(enabled);
}

void MainWindow::setCancelVisible(bool visible)
{
    ui_->cancel->setVisible(visible);
}
bool MainWindow::cancelVisible() const
{
    return !ui_->cancel->isHidden();
}

void MainWindow::showReport()
{
    if (!report_)
        report_ = new ReportWindow(this);
    report_->load(reportText, text2(), jobFolder);
    report_->show();
    report_->raise();
}

void MainWindow::closeSideWindows()
{
    for (QWidget* w : {Dialog.data(), epooTip.data(), usptoTip.data()})
        if (w)
            w->close();
}

void MainWindow::closeMainWindow()
{
    closingByProgram_ = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (closingByProgram_ || !unload_asks(*form_)) {
        if (closingByProgram_ || form_unload(*form_))
            event->accept();
        else
            event->ignore();
        return;
    }
    // The question is asked from the window's loop once the close request is refused, never inside it:
    // a close request that comes while it stands meets the box as under any other.
    event->ignore();
    if (exitAsked_)
        return;
    exitAsked_ = true;
    QTimer::singleShot(0, this, [this] {
        const bool ends = form_unload(*form_);
        exitAsked_ = false;
        if (ends)
            closeMainWindow();
    });
}
