// The real main window and report window on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <qpa/qwindowsysteminterface.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "fake_form1_view.h"
#include "fake_opener.h"
#include "fake_server.h"
#include "fixtures.h"
#include "list_columns.h"
#include "platform/hosts.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "recording_callees.h"
#include "shell/import_logic.h"
#include "shell/main_window.h"
#include "shell/menu_handlers.h"
#include "shell/order_driver.h"
#include "shell/report_logic.h"
#include "shell/report_window.h"
#include "shell/session.h"
#include "ui_form1.h"
#include "ui_report.h"

namespace
{

std::string outDir()
{
    const std::string dir = TESSARINDLE_TEST_OUT;
    std::filesystem::create_directories(dir);
    return dir;
}

// The state of the controls the order driver changes, as a word list.
std::string controls(MainWindow& w)
{
    Ui::Form1* ui = w.ui();
    auto on = [](bool b) { return b ? "1" : "0"; };
    return std::string("Command1=") + on(ui->Command1->isEnabled()) +
           " mmenu=" + on(ui->mmenu->menuAction()->isEnabled()) + " meed=" + on(ui->meed->isEnabled()) +
           " mhelp=" + on(ui->mhelp->isEnabled()) + " tmen=" + on(ui->tmen->menuAction()->isEnabled()) +
           " fmam=" + on(ui->fmam->isEnabled()) + " importw=" + on(ui->importw->isEnabled()) +
           " cancel=" + on(!ui->cancel->isHidden()) + " Text1=" + on(ui->Text1->isEnabled()) +
           " Command2=" + on(ui->Command2->isEnabled());
}

// Answers the next modal box with the given button once it is shown.
void answerNextBox(QMessageBox::StandardButton button, std::string* seenText)
{
    QTimer::singleShot(0, [button, seenText] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            answerNextBox(button, seenText);
            return;
        }
        if (seenText)
            *seenText = box->text().toStdString() + "|" + box->windowTitle().toStdString();
        box->button(button)->click();
    });
}

// Runs `then` on the next message box once it is shown.
void whenBoxShows(const std::function<void(QMessageBox*)>& then)
{
    QTimer::singleShot(0, [then] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            then(box);
        else
            whenBoxShows(then);
    });
}

// A close request as the window manager sends it (the frame's close box, WM_DELETE_WINDOW), handled at
// once; true when the window took it.
bool closeRequest(QWidget* window)
{
    return QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
        window->windowHandle());
}

// A click as the window system delivers it: unlike QAbstractButton::click, it reaches no window that a
// modal one keeps from its input.
void userClick(QWidget* target, std::optional<QPoint> at = std::nullopt)
{
    QWidget* top = target->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      target->mapTo(top, at.value_or(target->rect().center())));
}

// A double click on a list's line, as the window system delivers it.
void userDoubleClick(QListWidget* list, int row)
{
    QWidget* top = list->window();
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, list->viewport()->mapTo(top, at));
}

// A click on the check box of a list's line, where the style draws it.
void userTick(QListWidget* list, int row)
{
    QListWidgetItem* item = list->item(row);
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.rect = list->visualItemRect(item);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.checkState = item->checkState();
    option.text = item->text();
    option.font = list->font();
    option.fontMetrics = QFontMetrics(list->font());
    const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    userClick(list->viewport(), box.center());
}

// Lets the window serve its events until `done`, or, should it never come, until `seconds` have passed;
// true when `done`.
bool serveUntil(const std::function<bool()>& done, double seconds = 20)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Records, in order, every change of the enabled state of the order's controls and the showing and
// hiding of "Cancel Job" on the real window.
class ControlRecorder : public QObject
{
  public:
    std::vector<std::string> events;
    explicit ControlRecorder(MainWindow& w)
    {
        Ui::Form1* ui = w.ui();
        const std::pair<QAction*, const char*> actions[] = {
            {ui->mmenu->menuAction(), "mmenu"}, {ui->meed, "meed"}, {ui->mhelp, "mhelp"},
            {ui->tmen->menuAction(), "tmen"},   {ui->fmam, "fmam"}, {ui->importw, "importw"}};
        for (const auto& [action, name] : actions) {
            QAction* a = action;
            const std::string n = name;
            auto last = std::make_shared<bool>(a->isEnabled());
            QObject::connect(a, &QAction::changed, this, [this, a, n, last] {
                if (a->isEnabled() == *last)
                    return;
                *last = a->isEnabled();
                events.push_back((*last ? "enable " : "disable ") + n);
            });
        }
        ui->Command1->installEventFilter(this);
        ui->cancel->installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        const std::string n = o->objectName().toStdString();
        auto* w = static_cast<QWidget*>(o);
        if (e->type() == QEvent::EnabledChange)
            events.push_back((w->isEnabled() ? "enable " : "disable ") + n);
        if (e->type() == QEvent::ShowToParent)
            events.push_back("show " + n);
        if (e->type() == QEvent::HideToParent)
            events.push_back("hide " + n);
        return false;
    }
};

class WindowTest : public ::testing::Test
{
  protected:
    tsupport::TestHome home;
    std::unique_ptr<MainWindow> w;
    RecordingCallees rec;
    int ended = 0;

    void SetUp() override
    {
        std::filesystem::create_directories(home.home() + "/pdf");
        w = std::make_unique<MainWindow>();
        w->form().callees = rec.make();
        w->endHook = [this] { ++ended; };
        w->setWindowTitle(kLoadCaption);
        w->startup();
        w->show();
        QApplication::processEvents();
    }
    // The report of an order that downloaded each number, one page each, into ~/pdf, shown beside the
    // window.
    std::unique_ptr<ReportWindow> reportOfDownloads(const std::vector<std::string>& numbers)
    {
        std::string lines;
        for (const std::string& n : numbers) {
            tsupport::write_file(home.home() + "/pdf/" + n + ".pdf", tsupport::text_pdf(n));
            lines += n + std::string(15 - n.size(), ' ') + "\tDownloaded (1 Pages )\r\n";
        }
        auto r = std::make_unique<ReportWindow>(w.get());
        r->load(lines, "", "c:\\pdf\\");
        r->show();
        return r;
    }
};

TEST_F(WindowTest, ControlsAndCaptionsOfTheParts)
{
    Ui::Form1* ui = w->ui();
    EXPECT_EQ(w->windowTitle().toStdString(), kLoadCaption);
    EXPECT_EQ(ui->LB->text().toStdString(), " Quorvane -  Tessarindle Desktop");
    EXPECT_EQ(ui->Lversion->text().toStdString(), "Version:3.0 Build:372 (10/Oct/14)");
    EXPECT_EQ(ui->cancel->text().toStdString(), "Cancel Job");
    EXPECT_TRUE(ui->cancel->isHidden());
    EXPECT_TRUE(ui->Check1->isHidden());
    EXPECT_TRUE(ui->Check1->isChecked());
    EXPECT_EQ(ui->Command1->toolTip().toStdString(), "Click here to start your order");
    EXPECT_EQ(ui->Command2->text().toStdString(), "Inpadoc family search");
    EXPECT_EQ(ui->Command2->toolTip().toStdString(), "Search INPADOC");
    for (const char* name : {"LB",     "Text1",  "Text2",  "fp",       "Command1", "depatis", "Check1",
                             "Label5", "cancel", "Label9", "Lversion", "Label4",   "Text3",   "Command2",
                             "Label1", "Label6", "Label2", "Label3",   "Label8",   "Label10", "Label11"})
        EXPECT_NE(w->findChild<QWidget*>(name), nullptr) << name;
    QStringList menus;
    for (QAction* a : w->menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus.join("|").toStdString(),
              "&File|&Explore downloaded|&Import|&Tips|E&quivalent-lookup|&Help");
    QStringList file;
    for (QAction* a : ui->mmenu->actions())
        file << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(file.join("|").toStdString(), "&Setup|&Update software|&View log|-|E&xit");
    QStringList tips;
    for (QAction* a : ui->tmen->actions())
        tips << a->text();
    EXPECT_EQ(tips.join("|").toStdString(), "E&spacenet tips|&USPTO tips|What's &new");
    EXPECT_EQ(w->size(), w->minimumSize());
    EXPECT_EQ(w->size(), w->maximumSize());
}

// The window names the program's icon, so that task bars show it: the installed theme icon, or where the
// program is not installed, the one built into it.
TEST_F(WindowTest, TheWindowShowsTheProgramsIcon)
{
    const QImage own = w->windowIcon().pixmap(QSize(32, 32)).toImage();
    ASSERT_FALSE(own.isNull());
    EXPECT_EQ(own.pixelColor(16, 16).alpha(), 255); // drawn, not an empty picture
    ASSERT_TRUE(own.save(QString::fromStdString(outDir() + "/window_icon.png")));

    // A theme that holds "tessarindle" (here a red square) gives its icon.
    tsupport::TempDir icons;
    std::filesystem::create_directories(icons.file("hicolor/scalable/apps"));
    tsupport::write_file(icons.file("hicolor/index.theme"),
                         "[Icon Theme]\nName=hicolor\nDirectories=scalable/apps\n\n"
                         "[scalable/apps]\nSize=64\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    tsupport::write_file(icons.file("hicolor/scalable/apps/tessarindle.svg"),
                         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                         "<rect width=\"64\" height=\"64\" fill=\"#ff0000\"/></svg>\n");
    const QStringList paths = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    QIcon::setThemeSearchPaths({QString::fromStdString(icons.path())});
    QIcon::setThemeName("hicolor");
    QImage installed;
    {
        MainWindow other;
        installed = other.windowIcon().pixmap(QSize(32, 32)).toImage();
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(theme);
    ASSERT_FALSE(installed.isNull());
    EXPECT_EQ(installed.pixelColor(16, 16), QColor(255, 0, 0));
}

TEST_F(WindowTest, TheStartButtonShowsTheKeyboardFocus)
{
    Ui::Form1* ui = w->ui();
    QApplication::setActiveWindow(w.get());
    w->activateWindow();
    ui->fp->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(ui->fp->hasFocus());
    const QImage before = ui->Command1->grab().toImage();
    // Tab from "Front page only" goes to the start button.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(ui->fp, &tab);
    QApplication::processEvents();
    ASSERT_TRUE(ui->Command1->hasFocus());
    const QImage focused = ui->Command1->grab().toImage();
    ASSERT_TRUE(focused.save(QString::fromStdString(outDir() + "/start_button_focused.png")));
    EXPECT_FALSE(focused == before) << "no focus mark drawn";
    ui->Text1->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_TRUE(ui->Command1->grab().toImage() == before) << "the mark stays without the focus";
}

TEST_F(WindowTest, OrderDisablesAndRestoresControlsAndOpensTheReport)
{
    w->ui()->Text1->setPlainText("ep1234567a1\nwo2001/012345");
    w->ui()->Text2->setText("ACME 1");
    std::vector<std::string> during;
    rec.actions["default"] = [&](Form1& f, std::string& patR) {
        during.push_back(controls(*w));
        std::string ref = "ACME 1", result = "Downloaded (3 Pages )";
        f.writelog(patR, ref, result);
        f.inf(patR + " Done");
    };
    const std::string idle = controls(*w);
    EXPECT_EQ(idle, "Command1=1 mmenu=1 meed=1 mhelp=1 tmen=1 fmam=1 importw=1 cancel=0 Text1=1 Command2=1");
    w->ui()->Command1->click();
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during[0],
              "Command1=0 mmenu=0 meed=0 mhelp=0 tmen=0 fmam=0 importw=0 cancel=1 Text1=1 Command2=1");
    EXPECT_EQ(controls(*w), idle);
    EXPECT_EQ(w->ui()->Text1->toPlainText().toStdString(), "EP1234567\nWO0112345\n");
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"default EP1234567|ACME 1", "default WO0112345|ACME 1"}));

    ReportWindow* r = w->reportWindow();
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->isVisible());
    EXPECT_FALSE(r->isModal());
    EXPECT_EQ(r->windowTitle().toStdString(), "Tessarindle - Download Report");
    ASSERT_EQ(r->ui()->List1->count(), 2);
    EXPECT_EQ(r->ui()->List1->item(0)->text().toStdString(), "EP1234567      \tDownloaded (3 Pages )");
    EXPECT_EQ(r->ui()->Label2->text().toStdString().rfind("Ref: ACME 1   Date: ", 0), 0u);

    // A second order fills the same window afresh.
    w->ui()->Text1->setPlainText("EP7");
    w->ui()->Text2->clear();
    w->ui()->Command1->click();
    EXPECT_EQ(w->reportWindow(), r);
    ASSERT_EQ(r->ui()->List1->count(), 1);
    EXPECT_EQ(r->ui()->Label2->text().toStdString().rfind("Date: ", 0), 0u);

    const QString shots = QString::fromStdString(outDir());
    w->ui()->Text1->setPlainText("EP1234567\nWO0112345\nUS5123456\n1234567");
    w->ui()->Text2->setText("ACME 1");
    w->ui()->LB->setText("EP1234567 Done");
    ASSERT_TRUE(w->grab().save(shots + "/main_window.png"));
    r->load("EP1234567      \tDownloaded (3 Pages )\r\nWO0112345      \tRetrieved from cache (12 Pages )\r\n"
            "US5123456      \tNot found (Patent not found)\r\n",
            "ACME 1", jobFolder);
    r->ui()->List1->item(0)->setCheckState(Qt::Checked);
    ASSERT_TRUE(r->grab().save(shots + "/report_window.png"));
}

TEST_F(WindowTest, ControlsChangeInTheOrderOfTheParts)
{
    ControlRecorder recorder(*w);
    w->ui()->Text1->setPlainText("EP1");
    w->ui()->Command1->click();
    const std::vector<std::string> expected = {
        "show cancel",  "disable Command1", "disable mmenu",  "disable meed", "disable mhelp", "disable tmen",
        "disable fmam", "disable importw",  "enable mmenu",   "enable meed",  "enable mhelp",  "enable tmen",
        "enable fmam",  "enable Command1",  "enable importw", "hide cancel"};
    EXPECT_EQ(recorder.events, expected);
}

TEST_F(WindowTest, ClosingDuringAnOrderAsksAndNoKeepsItRunning)
{
    w->ui()->Text1->setPlainText("EP1\nEP2");
    std::string seen;
    rec.actions["default"] = [&](Form1& f, std::string& patR) {
        if (patR == "EP1") {
            answerNextBox(QMessageBox::No, &seen);
            EXPECT_FALSE(closeRequest(w.get())); // handled while the retriever lets events through
            f.DoEvents(1);
        }
    };
    w->ui()->Command1->click();
    EXPECT_EQ(seen, "Do you want to exit?|Tessarindle Desktop");
    EXPECT_EQ(rec.calls.size(), 2u); // the order went on
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(w->isVisible());
    EXPECT_NE(w->reportWindow(), nullptr);
}

TEST_F(WindowTest, ClosingDuringAnOrderYesEndsIt)
{
    w->ui()->Text1->setPlainText("EP1\nEP2");
    rec.actions["default"] = [&](Form1& f, std::string& patR) {
        if (patR == "EP1") {
            answerNextBox(QMessageBox::Yes, nullptr);
            closeRequest(w.get());
            f.DoEvents(1);
        }
    };
    w->ui()->Command1->click();
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(w->form().jobCancelled);
    EXPECT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(w->reportWindow(), nullptr);
}

// Close requests as the window system sends them during an order: two right after each other, before
// the question can come up, and a third while it stands. One "Do you want to exit?" comes up, and its
// Yes ends the program once.
TEST_F(WindowTest, CloseRequestsWhileTheExitQuestionComesOrStandsAskOnce)
{
    w->ui()->Text1->setPlainText("EP1\nEP2");
    std::vector<std::string> questions;
    std::vector<bool> taken;
    std::set<const QMessageBox*> met;
    int endedAtTheAnswer = -1;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (met.insert(box).second) {
            questions.push_back(box->text().toStdString() + "|" + box->windowTitle().toStdString());
            if (met.size() == 1) {
                taken.push_back(closeRequest(w.get()));
                return; // answered at the next look, once whatever the requests started has come up
            }
        }
        endedAtTheAnswer = ended;
        box->button(QMessageBox::Yes)->click();
    });
    rec.actions["default"] = [&](Form1& f, std::string& patR) {
        if (patR != "EP1")
            return;
        watch.start();
        taken.push_back(closeRequest(w.get()));
        taken.push_back(closeRequest(w.get()));
        f.DoEvents(1);
    };
    w->ui()->Command1->click();
    // Whatever a second request might have left to come up has its turn here.
    serveUntil([&] { return QApplication::activeModalWidget() == nullptr; });
    QApplication::processEvents();
    watch.stop();
    EXPECT_EQ(questions, std::vector<std::string>{"Do you want to exit?|Tessarindle Desktop"});
    EXPECT_EQ(taken, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(endedAtTheAnswer, 0);
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(w->form().jobCancelled);
    EXPECT_EQ(rec.calls.size(), 1u);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(WindowTest, ClosingWhenIdleAsksNothing)
{
    EXPECT_TRUE(closeRequest(w.get()));
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// No window's closing ends the program; each of its own ends still does, through the real window.
TEST_F(WindowTest, EachOwnEndOfTheProgramEndsIt)
{
    std::vector<std::string> started;
    set_program_starter([&](const std::string& p, const std::vector<std::string>&) { started.push_back(p); });
    struct End {
        const char* name;
        std::function<void()> end;
    };
    const End ends[] = {
        {"File, Exit", [&] { w->ui()->mexit->trigger(); }},
        {"File, Update software", [&] { w->ui()->softupdate->trigger(); }},
        {"the idle window's close box", [&] { closeRequest(w.get()); }},
    };
    for (const End& e : ends) {
        SCOPED_TRACE(e.name);
        // Each end on a window of its own, as each ends the program that had it.
        w = std::make_unique<MainWindow>();
        w->endHook = [this] { ++ended; };
        w->startup();
        w->show();
        QApplication::processEvents();
        ended = 0;
        e.end();
        QApplication::processEvents();
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    set_program_starter(nullptr);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NE(started[0].find("quellix"), std::string::npos) << started[0]; // the updater
}

// The answer a box gives when its close box is used: OK where OK is its only button, No for a Yes/No
// question, Cancel where it has one.
MsgResult close_answer(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::OK:
        return MsgResult::OK;
    case MsgButtons::OKCancel:
        return MsgResult::Cancel;
    case MsgButtons::YesNo:
        return MsgResult::No;
    case MsgButtons::YesNoCancel:
        return MsgResult::Cancel;
    }
    return MsgResult::OK;
}

// Every window of a form, opened as the user opens it, takes two close requests as the window system
// sends them, one right after the other: it goes, and the main window stands again with what was typed
// into it and its controls as they were; nothing ends and nothing is stored. The windows are those of
// the forms, so that a window left out here is a failing row.
TEST_F(WindowTest, EveryWindowTakesTwoCloseRequests)
{
    const std::map<std::string, std::function<void()>> openings = {
        {"Dialog", [&] { w->ui()->msetup->trigger(); }},   {"fexplorer", [&] { w->ui()->fmam->trigger(); }},
        {"usptoTip", [&] { w->ui()->huspto->trigger(); }}, {"epooTip", [&] { w->ui()->uespace->trigger(); }},
        {"Form2", [&] { w->ui()->whatnew->trigger(); }},   {"report", [&] { w->ui()->Command1->click(); }},
    };
    const std::string settings = home.root() + "/config/Quorvane/tessarindle.conf";
    const auto forms = tsupport::form_windows(std::string(TESSARINDLE_SOURCE_DIR) + "/desktop/shell/ui");
    ASSERT_FALSE(forms.empty());
    for (const auto& [file, name] : forms) {
        if (name == w->objectName().toStdString())
            continue;
        SCOPED_TRACE(name);
        const auto opening = openings.find(name);
        if (opening == openings.end()) {
            ADD_FAILURE() << "the window " << name << " of " << file << " is not opened here";
            continue;
        }
        w->ui()->Text1->setPlainText("EP1");
        w->ui()->Text2->setText("ACME");
        const std::string idle = controls(*w);
        const bool hadSettings = std::filesystem::exists(settings);
        const std::string before = hadSettings ? tsupport::read_file(settings) : "";
        QWidgetList shown;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                shown << top;
        opening->second();
        QApplication::processEvents();
        QPointer<QWidget> window;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && !shown.contains(top))
                window = top;
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->objectName().toStdString(), name);
        closeRequest(window);
        if (window)
            closeRequest(window);
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(!window || !window->isVisible());
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(controls(*w), idle);
        EXPECT_EQ(w->ui()->Text2->text().toStdString(), "ACME");
        EXPECT_EQ(w->ui()->Text1->toPlainText().toStdString().rfind("EP1", 0), 0u);
        EXPECT_EQ(std::filesystem::exists(settings), hadSettings);
        if (hadSettings) {
            EXPECT_EQ(tsupport::read_file(settings), before);
        }
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(ended, 0);
    }

    // The import's file-open dialog, the one window of no form, waits for its answer: two close requests
    // cancel it once, and the number list stays as it was.
    w->ui()->Text1->setPlainText("EP1");
    int requests = 0;
    std::function<void()> closeDialog = [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) {
                QPointer<QFileDialog> up = dialog;
                for (int i = 0; i < 2 && up; ++i, ++requests)
                    closeRequest(up);
                return;
            }
        QTimer::singleShot(10, closeDialog);
    };
    QTimer::singleShot(0, closeDialog);
    w->ui()->importw->trigger();
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(w->ui()->Text1->toPlainText().toStdString(), "EP1");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(ended, 0);
}

// Every kind of box, raised in the middle of an order, takes two close requests as the window system
// sends them: it answers as its close box does, once, and the order goes on to its end and its report.
TEST_F(WindowTest, EveryKindOfBoxTakesTwoCloseRequestsDuringAnOrder)
{
    for (const MsgButtons kind :
         {MsgButtons::OK, MsgButtons::OKCancel, MsgButtons::YesNo, MsgButtons::YesNoCancel}) {
        SCOPED_TRACE(static_cast<int>(kind));
        rec.calls.clear();
        w->ui()->Text1->setPlainText("EP1\nEP2");
        std::vector<MsgResult> answers;
        int requests = 0;
        bool boxGone = false;
        rec.actions["default"] = [&](Form1& f, std::string& patR) {
            if (patR != "EP1")
                return;
            whenBoxShows([&](QMessageBox* box) {
                QPointer<QMessageBox> up = box;
                for (int i = 0; i < 2 && up; ++i, ++requests)
                    closeRequest(up);
            });
            answers.push_back(f.view.messageBox("Go on?", "Tessarindle Desktop", kind, MsgIcon::Question));
            boxGone =
                serveUntil([&] { return requests == 2 && QApplication::activeModalWidget() == nullptr; });
            EXPECT_TRUE(f.view.cancelVisible());
        };
        w->ui()->Command1->click();
        EXPECT_TRUE(boxGone);
        EXPECT_EQ(answers, std::vector<MsgResult>{close_answer(kind)});
        EXPECT_EQ(rec.calls.size(), 2u); // the order went on
        EXPECT_FALSE(w->form().jobCancelled);
        EXPECT_FALSE(w->ui()->cancel->isVisible());
        ASSERT_NE(w->reportWindow(), nullptr);
        EXPECT_TRUE(w->reportWindow()->isVisible());
        EXPECT_EQ(ended, 0);
        w->reportWindow()->close();
    }
}

TEST_F(WindowTest, CancelJobButtonDuringAnOrder)
{
    std::vector<std::string> started;
    set_program_starter([&](const std::string& p, const std::vector<std::string>& a) {
        started.push_back(p + (a.empty() ? "" : " " + a[0]));
    });
    w->ui()->Text1->setPlainText("ep1a\nEP2");
    rec.actions["default"] = [&](Form1& f, std::string&) {
        w->ui()->cancel->click();
        f.DoEvents(1);
    };
    w->ui()->Command1->click();
    set_program_starter(nullptr);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], program_path() + " EP1,EP2,");
    EXPECT_GE(ended, 1);
    EXPECT_TRUE(w->ui()->cancel->isHidden());
    EXPECT_EQ(rec.calls.size(), 1u);
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// An order whose retriever's request the proxy holds for good (no one else comes to its barrier); a
// timer of the window ticks all the while, and `during` runs once the request is on its way.
class HeldRequestTest : public WindowTest
{
  protected:
    tsupport::FakeServer server;
    std::vector<Clock::time_point> ticks;
    QTimer tick;
    Clock::time_point began, ended_;
    std::string error;

    void runHeldOrder(const std::function<void()>& during)
    {
        server.route("lookup.example", "/held", tsupport::Reply::text("too late").heldUntil(2, "for good"));
        tick.setInterval(50);
        QObject::connect(&tick, &QTimer::timeout, [this] { ticks.push_back(Clock::now()); });
        tick.start();
        w->ui()->Text1->setPlainText("EP1\nEP2");
        rec.actions["default"] = [this, during](Form1& f, std::string&) {
            f.Inet1.AccessType = Inet::icNamedProxy;
            f.Inet1.Proxy = server.proxy();
            f.Inet1.RequestTimeout = 60;
            QTimer::singleShot(0, [this, during] {
                if (server.waitForRequests(1, 10))
                    during();
            });
            began = Clock::now();
            try {
                f.Inet1.OpenURL("http://lookup.example/held");
            } catch (const TransferError& e) {
                error = e.what();
            }
            ended_ = Clock::now();
        };
        w->ui()->Command1->click();
        tick.stop();
    }
    // The longest the timer went without a tick while the request waited.
    double longestTickGap() const
    {
        double gap = 0;
        Clock::time_point last = began;
        for (const auto& t : ticks)
            if (t > began && t <= ended_) {
                gap = std::max(gap, seconds(last, t));
                last = t;
            }
        return std::max(gap, seconds(last, ended_));
    }
};

TEST_F(HeldRequestTest, CancelJobDuringTheRequestEndsItAtOnce)
{
    std::vector<std::string> started;
    std::size_t openAtStart = 1;
    set_program_starter([&](const std::string& p, const std::vector<std::string>& a) {
        started.push_back(p + (a.empty() ? "" : " " + a[0]));
        openAtStart = tsupport::connections_to(server.port()).size();
    });
    Clock::time_point posted, served;
    runHeldOrder([&] {
        // A click posted while the request waits is served within a fraction of a second.
        posted = Clock::now();
        QTimer::singleShot(0, w->ui()->cancel, [&] {
            served = Clock::now();
            w->ui()->cancel->click();
        });
    });
    set_program_starter(nullptr);
    EXPECT_NE(error.find("cancelled"), std::string::npos) << error;
    EXPECT_LT(seconds(posted, served), 0.5);
    EXPECT_LT(seconds(served, ended_), 0.5);
    EXPECT_LT(longestTickGap(), 0.5);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], program_path() + " EP1,EP2,");
    // The cancelled request's connection was closed before the new instance was started.
    EXPECT_EQ(openAtStart, 0u);
    EXPECT_GE(ended, 1);
    EXPECT_EQ(rec.calls.size(), 1u); // the order went no further
}

TEST_F(HeldRequestTest, TheCloseBoxDuringTheRequestAsksAndEndsIt)
{
    std::string seen;
    runHeldOrder([&] {
        answerNextBox(QMessageBox::Yes, &seen);
        closeRequest(w.get());
    });
    EXPECT_EQ(seen, "Do you want to exit?|Tessarindle Desktop");
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(w->form().jobCancelled);
    EXPECT_NE(error.find("cancelled"), std::string::npos) << error;
    const auto held = server.requests("lookup.example", "/held");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].finished, 0); // ended by the close box, not by a reply
    EXPECT_EQ(rec.calls.size(), 1u);
}

TEST_F(HeldRequestTest, NoSecondOrderStartsWhileOneWaits)
{
    runHeldOrder([&] {
        // The start button is disabled during an order; its handler refuses a nested start as well.
        run_order(w->form());
        w->form().Inet1.Cancel();
    });
    EXPECT_NE(error.find("cancelled"), std::string::npos) << error;
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"default EP1|", "default EP2|"}));
}

TEST_F(HeldRequestTest, CancelJobIsServedWhileABoxIsUp)
{
    std::vector<std::string> started;
    set_program_starter([&](const std::string& p, const std::vector<std::string>& a) {
        started.push_back(p + (a.empty() ? "" : " " + a[0]));
    });
    std::string seen;
    bool fpTicked = true, boxStood = false;
    runHeldOrder([&] {
        whenBoxShows([&](QMessageBox* box) {
            seen = box->text().toStdString();
            // The box keeps every other control of the window, but not "Cancel Job".
            userClick(w->ui()->fp);
            fpTicked = w->ui()->fp->isChecked();
            userClick(w->ui()->cancel);
            boxStood = box->isVisible();
            box->button(QMessageBox::No)->click();
        });
        closeRequest(w.get()); // the close box of a running order asks first
    });
    set_program_starter(nullptr);
    EXPECT_EQ(seen, "Do you want to exit?");
    EXPECT_TRUE(boxStood);
    EXPECT_FALSE(fpTicked);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], program_path() + " EP1,EP2,");
    EXPECT_TRUE(w->form().jobCancelled);
    EXPECT_NE(error.find("cancelled"), std::string::npos) << error;
    EXPECT_GE(ended, 1);
    EXPECT_EQ(rec.calls.size(), 1u);
}

// Requests that run beside an order: the family search and the version reminder, against a fake
// server reached through the settings, with an order whose retriever asks the server for a page.
class SideRequestTest : public WindowTest
{
  protected:
    tsupport::FakeServer server;
    FakeOpener opener;
    std::optional<tsupport::TempDir> noOpenerDir;
    std::optional<tsupport::ScopedEnv> noOpenerPath;

    void SetUp() override
    {
        WindowTest::SetUp();
        reg_create_key(kSettingsKey);
        reg_set_value(kSettingsKey, "ACT", "3");
        reg_set_value(kSettingsKey, "PROXY", server.proxy());
    }
    // The family search of EP1000001, whose page comes at once but, with no opener on PATH, cannot be
    // opened: ExecuteLink says so in a box.
    void familyPageWithNoOpener()
    {
        noOpenerDir.emplace();
        noOpenerPath.emplace("PATH", noOpenerDir->path().c_str());
        server.route(hosts::kFamily, "/Desktop_TS/famlegalmulti.asp",
                     tsupport::Reply::text("<html>family</html>"));
        w->ui()->Text3->setText("EP1000001");
    }
    // Each number's retriever asks for "/held", whose n-th request gets replies[n] (the last repeats);
    // `during` runs once from the window's loop, as soon as the first number's request has come.
    void orderAsking(const std::vector<tsupport::Reply>& replies, const std::function<void()>& during = {})
    {
        server.route("lookup.example", "/held", replies);
        rec.actions["default"] = [this, during](Form1& f, std::string&) {
            f.Inet1.AccessType = Inet::icNamedProxy;
            f.Inet1.Proxy = server.proxy();
            f.Inet1.RequestTimeout = 60;
            if (during && rec.calls.size() == 1)
                whenTrue([this] { return !orderRequests().empty(); }, during);
            EXPECT_EQ(f.Inet1.OpenURL("http://lookup.example/held"), "order page");
        };
    }
    // Runs `then` once from the window's loop, as soon as `ready` holds.
    void whenTrue(const std::function<bool()>& ready, const std::function<void()>& then)
    {
        QTimer::singleShot(20, w.get(), [this, ready, then] {
            if (ready())
                then();
            else
                whenTrue(ready, then);
        });
    }
    std::vector<tsupport::Request> orderRequests() { return server.requests("lookup.example", "/held"); }
    std::vector<tsupport::Request> familyRequests()
    {
        return server.requests(hosts::kFamily, "/Desktop_TS/famlegalmulti.asp");
    }
    std::string familyPage() const { return home.home() + "/pdf/EP1000001.htm"; }

    // What a close request from the window manager found while a box stood.
    struct CloseUnderABox {
        std::string box;      // the box's text
        bool taken = true;    // the main window took the request
        bool visible = false; // the main window was still shown after it
        bool asked = false;   // a second box came up ("Do you want to exit?")
    };
    // A question that comes up over `box` next is answered No, so that nothing ends here; `asked` tells
    // that it came.
    static void answerAQuestionOverItNo(QMessageBox* box, bool& asked)
    {
        QTimer::singleShot(0, [&asked, box] {
            auto* other = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (other && other != box) {
                asked = true;
                other->button(QMessageBox::No)->click();
            }
        });
    }
    // Once the next box shows, the window manager asks the main window to close; then the box is
    // answered OK.
    void closeRequestUnderTheNextBox(CloseUnderABox& seen)
    {
        whenBoxShows([this, &seen](QMessageBox* box) {
            seen.box = box->text().toStdString();
            answerAQuestionOverItNo(box, seen.asked);
            seen.taken = closeRequest(w.get());
            QApplication::processEvents();
            seen.visible = w->isVisible();
            box->button(QMessageBox::Ok)->click();
        });
    }
};

TEST_F(SideRequestTest, AFamilySearchClickedDuringAnOrderDoesNotHoldIt)
{
    // The family page comes only once the order has ended, the order's first page only once the search
    // has asked for its own.
    server.route(hosts::kFamily, "/Desktop_TS/famlegalmulti.asp",
                 tsupport::Reply::text("<html>family</html>").heldUntil(2, "order ended"));
    w->ui()->Text1->setPlainText("EP1\nEP2");
    w->ui()->Text3->setText("EP1000001");
    const tsupport::Reply page = tsupport::Reply::text("order page");
    orderAsking({page.heldUntil(2, "family asked"), page}, [&] {
        w->ui()->Command2->click(); // the button stays enabled during an order
        whenTrue([&] { return !familyRequests().empty(); }, [&] { server.arriveAt("family asked"); });
    });
    w->ui()->Command1->click();
    // The order's requests came back with their own replies and the order ended, while the family page
    // it had asked for first was still held.
    EXPECT_EQ(rec.calls.size(), 2u);
    ASSERT_NE(w->reportWindow(), nullptr);
    EXPECT_FALSE(w->ui()->Command2->isEnabled()); // the search still waits
    EXPECT_FALSE(tsupport::file_exists(familyPage()));
    const auto family = familyRequests();
    const auto order = orderRequests();
    ASSERT_EQ(family.size(), 1u);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_LT(family[0].arrived, order[0].finished);
    EXPECT_EQ(family[0].finished, 0);

    server.arriveAt("order ended");
    EXPECT_TRUE(serveUntil([&] { return w->ui()->Command2->isEnabled(); }));
    EXPECT_EQ(tsupport::read_file(familyPage()), "<html>family</html>\r\n");
    EXPECT_EQ(opener.opened(), std::vector<std::string>{familyPage()});
}

TEST_F(SideRequestTest, AnOrderStartedWhileAFamilySearchWaitsRunsToItsEnd)
{
    server.route(hosts::kFamily, "/Desktop_TS/famlegalmulti.asp",
                 tsupport::Reply::text("<html>family</html>").heldUntil(2, "order ended"));
    w->ui()->Text3->setText("EP1000001");
    w->ui()->Command2->click();
    ASSERT_TRUE(serveUntil([&] { return !familyRequests().empty(); }));
    w->ui()->Text1->setPlainText("EP1\nEP2");
    orderAsking({tsupport::Reply::text("order page")});
    w->ui()->Command1->click();
    // The order ran to its end while the family page was held: it did not run inside the search's wait.
    EXPECT_EQ(rec.calls.size(), 2u);
    EXPECT_NE(w->reportWindow(), nullptr);
    EXPECT_FALSE(w->ui()->Command2->isEnabled());
    EXPECT_FALSE(tsupport::file_exists(familyPage()));

    server.arriveAt("order ended");
    EXPECT_TRUE(serveUntil([&] { return w->ui()->Command2->isEnabled(); }));
    EXPECT_EQ(tsupport::read_file(familyPage()), "<html>family</html>\r\n");
    EXPECT_EQ(opener.opened(), std::vector<std::string>{familyPage()});
}

TEST_F(SideRequestTest, ABoxRaisedWhileTheOrdersRequestWaitsLetsTheRequestEnd)
{
    // The family page's box comes up in the middle of the order's request.
    familyPageWithNoOpener();
    // The order's reply goes only once the box stands.
    server.route("lookup.example", "/held", tsupport::Reply::text("order page").heldUntil(2, "box up"));
    w->ui()->Text1->setPlainText("EP1");
    std::string seen, reply, error;
    QPointer<QMessageBox> standing;
    bool boxStoodAtTheReply = false;
    rec.actions["default"] = [&](Form1& f, std::string&) {
        f.Inet1.AccessType = Inet::icNamedProxy;
        f.Inet1.Proxy = server.proxy();
        f.Inet1.RequestTimeout = 60;
        QTimer::singleShot(0, [&] { w->ui()->Command2->click(); });
        whenBoxShows([&](QMessageBox* box) {
            standing = box;
            seen = box->text().toStdString();
            // Should the box hold the request, it is answered here in the end, so that the test ends.
            QTimer::singleShot(20000, box, [box] { box->button(QMessageBox::Ok)->click(); });
            server.arriveAt("box up");
        });
        try {
            reply = f.Inet1.OpenURL("http://lookup.example/held");
        } catch (const TransferError& e) {
            error = e.what();
        }
        boxStoodAtTheReply = standing && standing->isVisible();
    };
    w->ui()->Command1->click();
    // The request ended with its reply while the box stood, and the order ended beneath it.
    EXPECT_EQ(seen.rfind("error Opening Link to " + home.home() + "/pdf/EP1000001.htm", 0), 0u) << seen;
    EXPECT_EQ(reply, "order page") << error;
    EXPECT_TRUE(boxStoodAtTheReply);
    EXPECT_EQ(rec.calls.size(), 1u);
    const auto sent = orderRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_GT(sent[0].finished, 0);
    // The box goes once answered.
    ASSERT_FALSE(standing.isNull());
    EXPECT_TRUE(standing->isVisible());
    userClick(standing->button(QMessageBox::Ok));
    EXPECT_TRUE(serveUntil([&] { return !QApplication::activeModalWidget(); }));
}

// While a box is up the main window refuses the window manager's close request: it stays, with its
// order, and nothing is asked.
TEST_F(SideRequestTest, ACloseRequestWhileTheFamilySearchsBoxIsUpIsRefused)
{
    familyPageWithNoOpener();
    const auto searched = [&] { return w->ui()->Command2->isEnabled(); };

    // With no order.
    CloseUnderABox idle;
    closeRequestUnderTheNextBox(idle);
    w->ui()->Command2->click();
    // The box stands beside the search, which ends beneath it.
    ASSERT_TRUE(serveUntil([&] { return searched() && !idle.box.empty(); }));
    EXPECT_EQ(idle.box.rfind("error Opening Link to " + home.home() + "/pdf/EP1000001.htm", 0), 0u)
        << idle.box;
    EXPECT_FALSE(idle.taken);
    EXPECT_TRUE(idle.visible);
    EXPECT_FALSE(idle.asked);
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(w->isVisible());

    // During an order: the order runs on to its report.
    CloseUnderABox during;
    std::vector<bool> cancelShown;
    w->ui()->Text1->setPlainText("EP1\nEP2");
    rec.actions["default"] = [&](Form1&, std::string& n) {
        cancelShown.push_back(w->ui()->cancel->isVisible());
        if (n != "EP1")
            return;
        closeRequestUnderTheNextBox(during);
        w->ui()->Command2->click();
        // The retriever lets the window serve its events until the search has ended and its box gone.
        EXPECT_TRUE(serveUntil([&] { return searched() && !during.box.empty(); }));
    };
    w->ui()->Command1->click();
    EXPECT_EQ(during.box.rfind("error Opening Link to " + home.home() + "/pdf/EP1000001.htm", 0), 0u)
        << during.box;
    EXPECT_FALSE(during.taken);
    EXPECT_TRUE(during.visible);
    EXPECT_FALSE(during.asked);
    EXPECT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(cancelShown, (std::vector<bool>{true, true}));
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(w->form().jobCancelled);
    EXPECT_NE(w->reportWindow(), nullptr);
    EXPECT_TRUE(w->isVisible());

    // With the box gone, the close request of an idle window ends the program at once.
    EXPECT_TRUE(closeRequest(w.get()));
    EXPECT_EQ(ended, 1);
}

TEST_F(SideRequestTest, ACloseRequestWhileTheVersionBoxIsUpIsRefused)
{
    server.route(hosts::kLookup2, "/tesver.txt", tsupport::Reply::text("3.0.999"));
    CloseUnderABox seen;
    closeRequestUnderTheNextBox(seen);
    w->afterShow();
    ASSERT_TRUE(
        serveUntil([&] { return w->windowTitle().toStdString() == kIdleCaption && !seen.box.empty(); }));
    EXPECT_EQ(seen.box, "A newer version is available\nPlease update your software");
    EXPECT_FALSE(seen.taken);
    EXPECT_TRUE(seen.visible);
    EXPECT_FALSE(seen.asked);
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(closeRequest(w.get()));
    EXPECT_EQ(ended, 1);
}

// "Do you want to exit?" is asked after the close request has been refused: a second close request while
// it stands is refused like any under a box, and No leaves the window with its order and "Cancel Job" -
// also after a close request that was first refused under the family search's box.
TEST_F(SideRequestTest, ASecondCloseWhileTheExitQuestionStandsIsRefused)
{
    familyPageWithNoOpener();
    for (const bool refusedFirst : {false, true}) {
        SCOPED_TRACE(refusedFirst ? "after a close refused under the family box" : "the first close");
        struct UnderTheQuestion {
            std::string question; // its text and title
            int questions = 0;    // how many came up
            bool taken = true;    // the main window took the second request
            bool asked = false;   // a second question came up over the first
            bool alone = false;   // the question still stood, and no other box
            bool windowStood = false, cancelStood = false;
        } seen;
        CloseUnderABox family;
        std::vector<bool> cancelShown;
        bool firstTaken = true;
        rec.calls.clear();
        w->ui()->Text1->setPlainText("EP1\nEP2\nEP3");
        rec.actions["default"] = [&](Form1&, std::string& n) {
            cancelShown.push_back(w->ui()->cancel->isVisible());
            if (n != "EP1")
                return;
            if (refusedFirst) {
                closeRequestUnderTheNextBox(family);
                w->ui()->Command2->click();
                EXPECT_TRUE(
                    serveUntil([&] { return !family.box.empty() && w->ui()->Command2->isEnabled(); }));
            }
            whenBoxShows([&](QMessageBox* box) {
                ++seen.questions;
                seen.question = box->text().toStdString() + "|" + box->windowTitle().toStdString();
                answerAQuestionOverItNo(box, seen.asked);
                seen.taken = closeRequest(w.get());
                QApplication::processEvents();
                seen.alone = box->isVisible() && QApplication::activeModalWidget() == box;
                seen.windowStood = w->isVisible();
                seen.cancelStood = w->ui()->cancel->isVisible();
                box->button(QMessageBox::No)->click();
            });
            firstTaken = closeRequest(w.get());
            // The retriever lets the window serve its events until the question has been answered.
            EXPECT_TRUE(serveUntil([&] { return seen.questions > 0 && !QApplication::activeModalWidget(); }));
        };
        w->ui()->Command1->click();
        EXPECT_FALSE(firstTaken);
        EXPECT_EQ(seen.question, "Do you want to exit?|Tessarindle Desktop");
        EXPECT_EQ(seen.questions, 1);
        EXPECT_FALSE(seen.taken);
        EXPECT_FALSE(seen.asked);
        EXPECT_TRUE(seen.alone);
        EXPECT_TRUE(seen.windowStood);
        EXPECT_TRUE(seen.cancelStood);
        if (refusedFirst) {
            EXPECT_EQ(family.box.rfind("error Opening Link to " + home.home() + "/pdf/EP1000001.htm", 0), 0u)
                << family.box;
            EXPECT_FALSE(family.taken);
            EXPECT_FALSE(family.asked);
        }
        // No: the order ran on to its report, in the window, with "Cancel Job" to the end.
        EXPECT_EQ(rec.calls.size(), 3u);
        EXPECT_EQ(cancelShown, (std::vector<bool>{true, true, true}));
        EXPECT_EQ(ended, 0);
        EXPECT_FALSE(w->form().jobCancelled);
        EXPECT_TRUE(w->isVisible());
        EXPECT_NE(w->reportWindow(), nullptr);
    }
    // The idle window's close request ends the program at once.
    EXPECT_TRUE(closeRequest(w.get()));
    EXPECT_EQ(ended, 1);
}

// A box raised beside an order (a link that cannot be opened: the family search's page, the contact
// address) holds nothing: the order's requests go on and the order ends while the box stands.
TEST_F(SideRequestTest, ABoxBesideAnOrderHoldsNone)
{
    familyPageWithNoOpener();
    struct Raiser {
        const char* name;
        std::function<void()> raise; // from the window's loop, during the order's first request
        std::string said;            // how the box's text begins
    };
    const Raiser raisers[] = {
        {"family search", [&] { w->ui()->Command2->click(); },
         "error Opening Link to " + home.home() + "/pdf/EP1000001.htm"},
        {"contact link", [&] { emit w->ui()->Label4->linkActivated(w->ui()->Label4->text()); },
         "error Opening Link to mailto:info@quorvane.example"},
    };
    for (const Raiser& r : raisers) {
        SCOPED_TRACE(r.name);
        server.clearRequests();
        rec.calls.clear();
        QPointer<QMessageBox> standing;
        std::string said;
        std::size_t sentAtTheBox = 0;
        std::vector<bool> boxAtNumber;
        w->ui()->Text1->setPlainText("EP1\nEP2\nEP3");
        // The first page comes only once the box stands; the order's later requests are counted there.
        const std::string boxUp = std::string("box up: ") + r.name;
        const tsupport::Reply page = tsupport::Reply::text("order page");
        orderAsking({page.heldUntil(2, boxUp), page}, [&] {
            whenBoxShows([&](QMessageBox* box) {
                standing = box;
                said = box->text().toStdString();
                sentAtTheBox = orderRequests().size();
                // Should the box hold the order, it is answered here in the end, so that the test ends.
                QTimer::singleShot(20000, box, [box] { box->button(QMessageBox::Ok)->click(); });
                server.arriveAt(boxUp);
            });
            r.raise();
        });
        rec.actions["default"] = [&, held = rec.actions["default"]](Form1& f, std::string& n) {
            boxAtNumber.push_back(standing && standing->isVisible());
            held(f, n);
        };
        w->ui()->Command1->click();
        // The order ended, every request answered, while the box still stood unanswered.
        ASSERT_FALSE(standing.isNull());
        EXPECT_TRUE(standing->isVisible());
        EXPECT_EQ(said.rfind(r.said, 0), 0u) << said;
        EXPECT_EQ(sentAtTheBox, 1u);
        const auto order = orderRequests();
        ASSERT_EQ(order.size(), 3u);
        for (const auto& sent : order)
            EXPECT_GT(sent.finished, 0);
        EXPECT_EQ(boxAtNumber, (std::vector<bool>{false, true, true}));
        EXPECT_EQ(rec.calls.size(), 3u);
        EXPECT_NE(w->reportWindow(), nullptr);
        EXPECT_TRUE(w->ui()->cancel->isHidden());
        standing->button(QMessageBox::Ok)->click();
        QApplication::processEvents();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    EXPECT_EQ(ended, 0);
}

// Notes every request to end the application's event loop, whoever makes it.
class QuitWatch : public QObject
{
  public:
    int quits = 0;
    QuitWatch() { qApp->installEventFilter(this); }
    ~QuitWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (receiver == qApp && event->type() == QEvent::Quit)
            ++quits;
        return false;
    }
};

// A box over a window that stands alone, the main window hidden, ends nothing when it goes: the program
// ends only by its own end, and the window stays with what was typed into it. Every window of a form
// but the main one is opened as the user opens it, and the boxes come as the program raises them, in the
// application's own loop.
TEST_F(SideRequestTest, ABoxOverALoneWindowEndsNothing)
{
    server.route(hosts::kLookup2, "/tesver.txt", tsupport::Reply::text("3.0.999"));
    struct Opening {
        std::function<void()> open;
        const char* edit; // a text box of the window that keeps what was typed, or none
    };
    // How the user opens each window, by the name its form gives it.
    const std::map<std::string, Opening> openings = {
        {"Dialog", {[&] { w->ui()->msetup->trigger(); }, "Text1"}},
        {"fexplorer", {[&] { w->ui()->fmam->trigger(); }, "pn"}},
        {"usptoTip", {[&] { w->ui()->huspto->trigger(); }, nullptr}},
        {"epooTip", {[&] { w->ui()->uespace->trigger(); }, nullptr}},
        {"Form2", {[&] { w->ui()->whatnew->trigger(); }, nullptr}},
        {"report",
         {[&] {
              w->ui()->Text1->setPlainText("EP1");
              w->ui()->Command1->click();
          },
          nullptr}},
    };
    // The windows are those of the forms, so that a window left out here is a failing row.
    std::vector<std::string> lones;
    const auto forms = tsupport::form_windows(std::string(TESSARINDLE_SOURCE_DIR) + "/desktop/shell/ui");
    for (const auto& [file, window] : forms) {
        EXPECT_FALSE(window.empty()) << file;
        if (window != w->objectName().toStdString())
            lones.push_back(window);
    }
    EXPECT_EQ(lones.size() + 1, forms.size()); // the main window is one of the forms
    struct Raiser {
        const char* name;
        const char* window; // only over this window, or over every one
        std::function<void(QWidget* lone)> raise;
        std::string said; // how the box's text begins
    };
    const Raiser raisers[] = {
        {"version reminder", nullptr, [&](QWidget*) { w->afterShow(); }, "A newer version is available"},
        // No opener on PATH: the help page cannot be opened, and ExecuteLink says so in a box.
        {"help link", "Dialog",
         [](QWidget* lone) {
             auto* help = lone->findChild<QLabel*>("Label5");
             ASSERT_NE(help, nullptr);
             emit help->linkActivated(help->text());
         },
         "error Opening Link to http://"},
    };
    enum class Way { OkButton, CloseBox };
    for (const std::string& name : lones) {
        const auto opening = openings.find(name);
        if (opening == openings.end()) {
            ADD_FAILURE() << "the window " << name << " of a form is not opened here";
            continue;
        }
        const Opening& lone = opening->second;
        for (const Raiser& raiser : raisers)
            for (const Way way : {Way::OkButton, Way::CloseBox}) {
                if (raiser.window && raiser.window != name)
                    continue;
                SCOPED_TRACE(name + ", " + raiser.name +
                             (way == Way::OkButton ? ", OK" : ", the box's close box"));
                tsupport::TempDir noOpener;
                std::optional<tsupport::ScopedEnv> path;
                if (std::string(raiser.name) == "help link")
                    path.emplace("PATH", noOpener.path().c_str());

                // The window is the one that the opening shows.
                QWidgetList shown;
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->isVisible())
                        shown << top;
                lone.open();
                QApplication::processEvents();
                QWidget* window = nullptr;
                int opened = 0;
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->isVisible() && !shown.contains(top)) {
                        window = top;
                        ++opened;
                    }
                ASSERT_EQ(opened, 1);
                EXPECT_EQ(window->objectName().toStdString(), name);
                w->hide(); // as the setup and equivalents windows do themselves
                QLineEdit* edit = lone.edit ? window->findChild<QLineEdit*>(lone.edit) : nullptr;
                if (lone.edit) {
                    ASSERT_NE(edit, nullptr);
                    edit->setText("typed here");
                }

                QuitWatch watch;
                std::string said;
                QWidget* owner = nullptr;
                bool reached = false, windowStood = false;
                QTimer bound; // should no box come, the loop ends here, so that the test ends
                bound.setSingleShot(true);
                QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(3); });
                bound.start(20000);
                QTimer::singleShot(0, [&] {
                    whenBoxShows([&](QMessageBox* box) {
                        said = box->text().toStdString();
                        owner = box->parentWidget();
                        if (way == Way::OkButton)
                            userClick(box->button(QMessageBox::Ok));
                        else
                            closeRequest(box);
                        // The box is gone: the loop is ended from here, with a status of the test's own.
                        QTimer::singleShot(0, [&] {
                            reached = true;
                            windowStood = window->isVisible();
                            QCoreApplication::exit(7);
                        });
                    });
                    raiser.raise(window);
                });
                const int status = QApplication::exec();
                bound.stop();
                EXPECT_EQ(status, 7);
                EXPECT_EQ(watch.quits, 0);
                EXPECT_TRUE(reached);
                EXPECT_EQ(said.rfind(raiser.said, 0), 0u) << said;
                EXPECT_EQ(owner, window); // the box stood over the lone window
                EXPECT_TRUE(windowStood);
                EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
                if (edit) {
                    EXPECT_EQ(edit->text().toStdString(), "typed here");
                }
                EXPECT_EQ(ended, 0);

                if (name == "Dialog") { // the setup window
                    // The setup window's OK still saves what was typed, and gives the main window back.
                    auto* ok = window->findChild<QPushButton*>("OKButton");
                    ASSERT_NE(ok, nullptr);
                    ok->click();
                    EXPECT_EQ(reg_get_value(kSettingsKey, "TEMPDIR", ""), "typed here");
                } else {
                    window->close();
                }
                w->show();
                QApplication::processEvents();
                QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
    }
}

TEST_F(SideRequestTest, TheVersionReminderWaitsForTheOrderAndHoldsNone)
{
    // The reminder's reply goes only once the order's first request has come.
    server.route(hosts::kLookup2, "/tesver.txt",
                 tsupport::Reply::text("3.0.999").heldUntil(2, "order asked"));
    const auto reminder = [&] { return server.requests(hosts::kLookup2, "/tesver.txt"); };
    // Every box is answered as it shows; what was running then is noted.
    std::string seen;
    bool orderRunningAtTheBox = false;
    std::function<void()> answer = [&] {
        QTimer::singleShot(10, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen = box->text().toStdString() + "|" + box->windowTitle().toStdString();
                orderRunningAtTheBox = w->form().orderRunning;
                box->button(QMessageBox::Ok)->click();
                return;
            }
            answer();
        });
    };
    answer();
    w->afterShow();
    // The start-up went on while the reply was held.
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(serveUntil([&] { return !reminder().empty(); }));
    EXPECT_EQ(reminder()[0].finished, 0);

    // The start button clicked while the reminder waits: the order runs in the window's own loop, the
    // reply comes in the middle of it, and no box stands in its way.
    w->ui()->Text1->setPlainText("EP1\nEP2");
    std::vector<bool> boxDuringTheOrder;
    const tsupport::Reply page = tsupport::Reply::text("order page");
    // The second page waits until the window has the reminder's reply and has checked it again: the
    // reminder checks on a timer of the window's, and the check after a tick that found the reply in has
    // seen it.
    bool replyIn = false, checkedAfterTheReply = false;
    orderAsking({page.heldUntil(2, "order asked"), page.heldUntil(2, "reply read")}, [&] {
        std::vector<QTimer*> checks;
        for (QTimer* t : w->findChildren<QTimer*>())
            if (t->isActive() && t->interval() == 50)
                checks.push_back(t);
        ASSERT_EQ(checks.size(), 1u);
        // Connected after the reminder's own check, so each call follows a check.
        QObject::connect(checks[0], &QTimer::timeout, w.get(), [&] {
            if (checkedAfterTheReply)
                return;
            if (replyIn) {
                checkedAfterTheReply = true;
                server.arriveAt("reply read");
                return;
            }
            replyIn = !w->form().Inet2[0]->StillExecuting();
        });
    });
    rec.actions["default"] = [this, held = rec.actions["default"], &boxDuringTheOrder](Form1& f,
                                                                                       std::string& n) {
        held(f, n);
        boxDuringTheOrder.push_back(QApplication::activeModalWidget() != nullptr);
    };
    w->ui()->Command1->click();
    EXPECT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(boxDuringTheOrder, (std::vector<bool>{false, false}));
    EXPECT_TRUE(seen.empty());
    const auto order = orderRequests();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_GT(reminder()[0].finished, 0);
    EXPECT_LT(reminder()[0].finished, order[1].finished); // the reply came during the order
    EXPECT_TRUE(checkedAfterTheReply);

    // Then the reminder says its text and sets the caption.
    EXPECT_TRUE(serveUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, "A newer version is available\nPlease update your software|Tessarindle");
    EXPECT_FALSE(orderRunningAtTheBox);
    EXPECT_EQ(w->windowTitle().toStdString(), kIdleCaption);
}

// A gate that an lp stand-in waits at until the test lets it go.
class PrinterGate
{
  public:
    explicit PrinterGate(std::string fifo) : fifo_(std::move(fifo))
    {
        made_ = ::mkfifo(fifo_.c_str(), 0600) == 0;
    }
    ~PrinterGate() { letGo(); }
    bool made() const { return made_; }
    const std::string& path() const { return fifo_; }
    // A line for the waiting lp; nothing when no lp holds the gate.
    void letGo()
    {
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        [[maybe_unused]] const ssize_t n = ::write(fd, "\n", 1);
        ::close(fd);
    }

  private:
    std::string fifo_;
    bool made_ = false;
};

TEST_F(WindowTest, PrintingWithAHungPrinterLeavesTheWindowServing)
{
    // An lp first on PATH that hangs until the test lets it go: it notes its arguments, holds the gate
    // (opened for reading and writing, which never waits), says that it waits there, and notes its end.
    // Should the window wait for lp, lp goes after two minutes, so that the test ends and fails.
    tsupport::TempDir bin;
    PrinterGate gate(bin.file("gate"));
    ASSERT_TRUE(gate.made());
    const std::string waiting = bin.file("lp.waiting"), gone = bin.file("lp.ended");
    tsupport::write_file(bin.file("lp"), "#!/bin/sh\nprintf '%s|' \"$@\" > '" + bin.file("lp.args") +
                                             "'\nexec 3<> '" + gate.path() + "'\n: > '" + waiting +
                                             "'\ntimeout 120 head -n 1 <&3 > /dev/null\n: > '" + gone +
                                             "'\n");
    std::filesystem::permissions(bin.file("lp"), std::filesystem::perms::owner_all);
    tsupport::ScopedEnv path("PATH", (bin.path() + ":/usr/bin:/bin").c_str());
    const auto r = reportOfDownloads({"EP1"});
    r->checkAll(true);

    userClick(r->ui()->Command3); // "Print Checked"
    // The click was done with while lp could not have ended: only the test lets it go.
    EXPECT_FALSE(tsupport::file_exists(gone)) << "the click waited for lp";
    // The window is served on while lp hangs at the gate: a timer of the window's ticks there.
    int ticks = 0;
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start();
    EXPECT_TRUE(serveUntil([&] { return tsupport::file_exists(waiting) && ticks >= 6; }));
    tick.stop();
    EXPECT_EQ(tsupport::read_file(bin.file("lp.args")), "--|" + home.home() + "/pdf/EP1.pdf|");
    // The close box is served while lp still waits.
    EXPECT_TRUE(closeRequest(r.get()));
    EXPECT_FALSE(r->isVisible());
    EXPECT_FALSE(tsupport::file_exists(gone)) << "lp ended before the window was done with it";
    // Let go, lp ends and is reaped.
    gate.letGo();
    EXPECT_TRUE(wait_for_openers(30));
    EXPECT_TRUE(tsupport::file_exists(gone));
}

// Takes what reaches this process's own standard output and error (the terminal it was started from)
// while it lives; `end` gives it back and restores the streams.
class TerminalCapture
{
  public:
    TerminalCapture()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        out_ = ::dup(1);
        err_ = ::dup(2);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~TerminalCapture() { end(); }
    std::string end()
    {
        if (out_ >= 0) {
            std::fflush(stdout);
            std::fflush(stderr);
            ::dup2(out_, 1);
            ::dup2(err_, 2);
            ::close(out_);
            ::close(err_);
            out_ = err_ = -1;
        }
        return tsupport::read_file(file_);
    }

  private:
    tsupport::TempDir dir_;
    std::string file_ = dir_.file("terminal");
    int out_ = -1, err_ = -1;
};

// The program's diagnostics file of this run (set in main) from `from` bytes on.
std::string diagnosticsSince(std::size_t from)
{
    const std::string all = tsupport::read_file(std::getenv("TESSARINDLE_DIAGNOSTICS"));
    return from < all.size() ? all.substr(from) : "";
}

// Answers every message box with its default button while it lives, noting each one's text and title.
class BoxesAnswered
{
  public:
    std::vector<std::string> seen;
    BoxesAnswered()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->isHidden())
                return;
            seen.push_back(box->text().toStdString() + "|" + box->windowTitle().toStdString() + "|" +
                           (box->icon() == QMessageBox::Warning ? "warning" : "other"));
            box->buttons().first()->click();
        });
        timer_.start();
    }

  private:
    QTimer timer_;
};

// Each document's path as the boxes name it, one entry a mention.
std::vector<std::string> documentsNamed(const std::vector<std::string>& boxes,
                                        const std::vector<std::string>& docs)
{
    std::vector<std::string> named;
    for (const std::string& box : boxes)
        for (const std::string& doc : docs)
            for (std::size_t at = box.find(doc); at != std::string::npos; at = box.find(doc, at + 1))
                named.push_back(doc);
    std::sort(named.begin(), named.end());
    return named;
}

// A print that lp refuses, or that cannot start, is said in a box over the window, in the program's own
// words; lp's words go to the diagnostics, never to the terminal; a print that lp takes says nothing.
// An lp that cannot be started is no printer to set up: the box says that the print command could not
// be started and why, as the diagnostics do.
TEST_F(WindowTest, APrintThePrinterDoesNotTakeIsSaidInTheWindow)
{
    struct Case {
        const char* what;
        const char* lp; // the stand-in's script, or none on PATH
        bool refused;
        const char* says;     // what lp writes
        int notStarted = 0;   // why lp could not be started
        bool runnable = true; // the stand-in may be run
    };
    const Case cases[] = {
        {"no default printer", "echo 'lp: Error - No default destination.' >&2\nexit 1\n", true,
         "No default destination"},
        {"a printer that takes it", "echo \"request id is office-7 (1 file(s)) for $2\"\nexit 0\n", false,
         "request id is office-7"},
        {"no lp at all", nullptr, true, nullptr, ENOENT},
        {"an lp that may not be run", "exit 0\n", true, nullptr, EACCES, false},
    };
    const auto r = reportOfDownloads({"EP1", "US2"});
    r->checkAll(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tsupport::TempDir bin; // the only folder on PATH, so no lp of the machine is ever started
        if (c.lp) {
            tsupport::write_file(bin.file("lp"), std::string("#!/bin/sh\n") + c.lp);
            std::filesystem::permissions(bin.file("lp"), c.runnable
                                                             ? std::filesystem::perms::owner_all
                                                             : std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::owner_write);
        }
        tsupport::ScopedEnv path("PATH", bin.path().c_str());
        const std::size_t diagnosed = tsupport::read_file(std::getenv("TESSARINDLE_DIAGNOSTICS")).size();
        BoxesAnswered boxes;
        TerminalCapture terminal;
        userClick(r->ui()->Command3); // "Print Checked"
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (r->printing() && Clock::now() < until)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(r->printing());
        EXPECT_TRUE(wait_for_openers(30));
        // The box does not hold the window: it stands once the watch has ended, and is answered from the
        // window's loop like any other; a print that was taken gets none in the same time.
        const auto answered =
            Clock::now() + (c.refused ? std::chrono::seconds(30) : std::chrono::milliseconds(500));
        const auto boxUp = [] {
            return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
        };
        while ((!c.refused || boxes.seen.empty() || boxUp()) && Clock::now() < answered)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        const std::string said = terminal.end();

        EXPECT_EQ(said, "") << "the terminal got words";
        const std::string diagnosedNow = diagnosticsSince(diagnosed);
        if (c.says) {
            EXPECT_EQ(std::count(diagnosedNow.begin(), diagnosedNow.end(), '\n'), 2) << diagnosedNow;
            EXPECT_NE(diagnosedNow.find(c.says), std::string::npos) << diagnosedNow;
        }
        const std::string reason =
            std::string(std::strerror(c.notStarted)) + " (error " + std::to_string(c.notStarted) + ")";
        if (c.notStarted) {
            // Once a document.
            EXPECT_EQ(diagnosedNow,
                      "lp could not be started: " + reason + "\nlp could not be started: " + reason + "\n");
        }
        // Each document as it is on this machine, where the user finds it.
        const std::vector<std::string> docs = {home.home() + "/pdf/EP1.pdf", home.home() + "/pdf/US2.pdf"};
        if (c.refused) {
            ASSERT_FALSE(boxes.seen.empty());
            EXPECT_EQ(documentsNamed(boxes.seen, docs), docs);
            for (const std::string& box : boxes.seen) {
                EXPECT_NE(box.find("not printed"), std::string::npos) << box;
                EXPECT_EQ(box.find("No default destination"), std::string::npos) << "lp's words in a box";
                EXPECT_EQ(box.substr(box.find('|')), "|Tessarindle Desktop|warning");
                const std::string why =
                    c.notStarted ? "\n\nThe print command (lp) could not be started: " + reason + "."
                                 : "\n\nPlease check that a default printer is set up.";
                EXPECT_EQ(box.substr(0, box.find('|')).substr(box.find("\n\n")), why) << box;
            }
        } else {
            EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front();
        }
        EXPECT_TRUE(r->isVisible());
        EXPECT_TRUE(w->isVisible());
    }
}

// An opener that starts and fails at once (a link, a document, a folder that nothing on the desktop can
// open: xdg-open ends with status 3) is said in the "error Opening Link to " box, with what it said,
// without the window waiting for it; its words go to the diagnostics too, never to the terminal the
// program was started from.
TEST_F(WindowTest, AnOpenerThatFailsSaysSoInABoxAndItsWordsGoToTheDiagnostics)
{
    tsupport::TempDir bin;
    tsupport::write_file(bin.file("xdg-open"),
                         "#!/bin/sh\necho \"opening $1\"\n"
                         "echo 'xdg-open: no method available for opening' >&2\nexit 3\n");
    std::filesystem::permissions(bin.file("xdg-open"), std::filesystem::perms::owner_all);
    tsupport::ScopedEnv path("PATH", bin.path().c_str());
    const auto r = reportOfDownloads({"EP1"});
    QApplication::processEvents();
    const struct {
        const char* what;
        std::function<void()> start;
        std::string opened;
    } cases[] = {
        {"the e-mail link", [&] { emit w->ui()->Label4->linkActivated("#"); }, "mailto:"},
        {"a document of the report", [&] { r->openLine(0); }, home.home() + "/pdf/EP1.pdf"},
        {"the report's folder", [&] { userClick(r->ui()->Command2); }, home.home() + "/pdf"},
        {"the folder of Explore downloaded", [&] { w->ui()->meed->trigger(); }, home.home() + "/pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t diagnosed = tsupport::read_file(std::getenv("TESSARINDLE_DIAGNOSTICS")).size();
        BoxesAnswered boxes;
        TerminalCapture terminal;
        c.start();
        EXPECT_TRUE(boxes.seen.empty()) << "the window waited for the opener";
        EXPECT_TRUE(wait_for_openers(30));
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (boxes.seen.empty() && Clock::now() < until)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(terminal.end(), "");
        const std::string diagnosedNow = diagnosticsSince(diagnosed);
        EXPECT_NE(diagnosedNow.find("opening " + c.opened), std::string::npos) << diagnosedNow;
        EXPECT_NE(diagnosedNow.find("no method available"), std::string::npos) << diagnosedNow;
        ASSERT_EQ(boxes.seen.size(), 1u);
        const std::string& box = boxes.seen[0];
        EXPECT_EQ(box.rfind("error Opening Link to " + c.opened, 0), 0u) << box;
        EXPECT_NE(box.find("\n\nThe desktop's opener (xdg-open) ended with status 3:\nopening " + c.opened),
                  std::string::npos)
            << box;
        EXPECT_NE(box.find("\nxdg-open: no method available for opening|ExecuteLink|other"),
                  std::string::npos)
            << box;
    }
}

// Every way the report and the main window's menus lead to the desktop's opener, found by using each of
// them as a user does with a stand-in opener first: the report's buttons, a double click on its line and
// every item of the menus. With no xdg-open on PATH, or only a file of that name that may not be run,
// each of them says in a box that the opener could not be started, with the system's reason.
TEST_F(WindowTest, EveryWayToTheOpenerSaysAnOpenerThatCannotStart)
{
    tsupport::write_file(home.home() + "/pdf/bnslog.csv", "\"Date\",\"Patent\",\"Ref\",\"Result\"\r\n");
    std::vector<std::string> started;
    set_program_starter([&](const std::string& p, const std::vector<std::string>&) { started.push_back(p); });
    // A file dialog is cancelled as soon as it stands.
    QTimer cancelDialogs;
    cancelDialogs.setInterval(10);
    QObject::connect(&cancelDialogs, &QTimer::timeout, [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible())
                dialog->reject();
    });
    cancelDialogs.start();

    struct Way {
        std::string name;
        std::function<void()> use;
    };
    std::vector<Way> ways;
    std::unique_ptr<ReportWindow> report;
    // Each use of the report on a report of its own, as Close ends one.
    auto onAReport = [&](const std::function<void(ReportWindow&)>& use) {
        return [&, use] {
            report = reportOfDownloads({"EP1"});
            QApplication::processEvents();
            use(*report);
        };
    };
    const ReportWindow probe;
    for (QPushButton* button : probe.findChildren<QPushButton*>()) {
        const QString name = button->objectName();
        ways.push_back({"report " + name.toStdString(),
                        onAReport([name](ReportWindow& r) { userClick(r.findChild<QPushButton*>(name)); })});
    }
    ways.push_back(
        {"report double click", onAReport([](ReportWindow& r) { userDoubleClick(r.ui()->List1, 0); })});
    std::function<void(const QList<QAction*>&)> addItems = [&](const QList<QAction*>& actions) {
        for (QAction* action : actions) {
            if (action->menu())
                addItems(action->menu()->actions());
            else if (!action->isSeparator())
                ways.push_back(
                    {"menu " + action->objectName().toStdString(), [action] { action->trigger(); }});
        }
    };
    addItems(w->menuBar()->actions());

    // A use, its boxes answered, the openers it started ended, and every window it opened closed again.
    auto useOnce = [&](const Way& way) {
        QWidgetList shown;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                shown << top;
        BoxesAnswered boxes;
        way.use();
        EXPECT_TRUE(wait_for_openers(30));
        serveUntil([] { return QApplication::activeModalWidget() == nullptr; });
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && !shown.contains(top) && !qobject_cast<QMessageBox*>(top))
                top->close();
        report.reset();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!w->isVisible())
            w->show(); // after a way that ends the program, which here goes on
        return boxes.seen;
    };
    struct ToTheOpener {
        const Way* way;
        std::string target; // what the opener was given
    };
    std::vector<ToTheOpener> toTheOpener;
    std::set<std::string> names;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        FakeOpener opener;
        useOnce(way);
        const std::vector<std::string> opened = opener.opened();
        EXPECT_LE(opened.size(), 1u);
        if (!opened.empty()) {
            toTheOpener.push_back({&way, opened[0]});
            names.insert(way.name);
        }
    }
    // The ways found include those of the report and the menu's folder.
    for (const char* way : {"report Command2", "report double click", "menu meed"})
        EXPECT_TRUE(names.count(way)) << way << " handed nothing to the opener";

    const struct {
        const char* what;
        bool file; // a file named xdg-open, not a program, stands first on PATH
        int reason;
    } openers[] = {{"no xdg-open on PATH", false, ENOENT}, {"an xdg-open that may not be run", true, EACCES}};
    for (const auto& o : openers) {
        tsupport::TempDir bin;
        if (o.file) {
            tsupport::write_file(bin.file("xdg-open"), "#!/bin/sh\nexit 0\n");
            ::chmod(bin.file("xdg-open").c_str(), 0644);
        }
        tsupport::ScopedEnv path("PATH", bin.path().c_str()); // no opener of the machine is found
        for (const ToTheOpener& t : toTheOpener) {
            SCOPED_TRACE(std::string(o.what) + ": " + t.way->name);
            const std::vector<std::string> seen = useOnce(*t.way);
            EXPECT_EQ(seen,
                      std::vector<std::string>{"error Opening Link to " + t.target +
                                               "\n\nThe desktop's opener (xdg-open) could not be started: " +
                                               std::strerror(o.reason) + " (error " +
                                               std::to_string(o.reason) + ")|ExecuteLink|other"});
        }
    }
    set_program_starter(nullptr);
}

// A report left standing while a later order runs acts on the documents it lists, in the folder it was
// filled from, as a user drives it: a line ticked and printed with lp, opened with a double click, its
// folder explored. Closed by the window system in the middle of that order, it comes back at the order's
// end with the new lines, and a Print Checked that finds nothing to print says so.
TEST_F(WindowTest, AStandingReportActsOnItsOwnDocumentsDuringALaterOrder)
{
    FakeOpener opener;
    tsupport::TempDir bin;
    const std::string printed = bin.file("printed");
    tsupport::write_file(bin.file("lp"), "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + printed + "'\n");
    std::filesystem::permissions(bin.file("lp"), std::filesystem::perms::owner_all);
    tsupport::ScopedEnv path("PATH", (bin.path() + ":" + std::getenv("PATH")).c_str());
    BoxesAnswered boxes;

    const std::string first = home.home() + "/pdf/Acme_1/";
    struct During {
        bool ran = false, ticked = false, orderRunning = false;
        std::string printed;
        std::vector<std::string> opened, boxes;
        bool closed = false;
    } during;
    rec.actions["default"] = [&](Form1& f, std::string& patR) {
        std::string ref = trim_blanks(w->text2());
        if (patR == "EP1234567") {
            // As a retriever stores the document in the order's reference folder and records it.
            tsupport::write_file(first + "EP1234567.pdf", tsupport::text_pdf("EP1234567"));
            f.outFolder = "c:\\pdf\\Acme_1\\";
            std::string result = "Downloaded (1 Pages )";
            f.writelog(patR, ref, result);
            return;
        }
        // The later order runs: its folder is not known yet, and the first order's report stands.
        during.ran = true;
        during.orderRunning = w->ui()->cancel->isVisible() && jobFolder.empty();
        ReportWindow* r = w->reportWindow();
        ASSERT_TRUE(r && r->isVisible());
        QListWidget* list = r->ui()->List1;
        ASSERT_EQ(list->count(), 1);
        userTick(list, 0);
        during.ticked = list->item(0)->checkState() == Qt::Checked;
        userClick(r->ui()->Command3); // "Print Checked"
        EXPECT_TRUE(serveUntil([&] { return !r->printing(); }));
        userDoubleClick(list, 0);
        userClick(r->ui()->Command2); // "Explore"
        EXPECT_TRUE(wait_for_openers(30));
        QApplication::processEvents();
        during.printed = tsupport::read_file(printed);
        during.opened = opener.opened();
        during.boxes = boxes.seen;
        during.closed = closeRequest(r) && !r->isVisible();
        std::string result = "Not found (Patent not found)";
        f.writelog(patR, ref, result);
    };

    w->ui()->Text1->setPlainText("EP1234567");
    w->ui()->Text2->setText("Acme 1");
    userClick(w->ui()->Command1);
    ASSERT_NE(w->reportWindow(), nullptr);
    ASSERT_TRUE(w->reportWindow()->isVisible());

    w->ui()->Text1->setPlainText("EP7654321");
    w->ui()->Text2->clear();
    userClick(w->ui()->Command1);
    ASSERT_TRUE(during.ran);
    EXPECT_TRUE(during.orderRunning);
    EXPECT_TRUE(during.ticked);
    EXPECT_EQ(during.printed, "--|" + first + "EP1234567.pdf|");
    EXPECT_EQ(during.opened, (std::vector<std::string>{first, first + "EP1234567.pdf"}));
    EXPECT_TRUE(during.boxes.empty()) << during.boxes.front();
    EXPECT_TRUE(during.closed);

    // At the order's end the report shows its lines again, in its own folder; nothing of them is a PDF.
    ReportWindow* r = w->reportWindow();
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->isVisible());
    ASSERT_EQ(r->ui()->List1->count(), 1);
    EXPECT_EQ(r->ui()->List1->item(0)->text().toStdString().rfind("EP7654321", 0), 0u);
    userTick(r->ui()->List1, 0);
    userClick(r->ui()->Command3);
    ASSERT_TRUE(serveUntil([&] { return boxes.seen.size() == 1; }));
    userTick(r->ui()->List1, 0);
    userClick(r->ui()->Command3);
    ASSERT_TRUE(serveUntil([&] { return boxes.seen.size() == 2; }));
    EXPECT_EQ(boxes.seen, (std::vector<std::string>{
                              "None of the ticked documents is a PDF file in " + home.home() +
                                  "/pdf/: nothing was printed.|Tessarindle Desktop|other",
                              "No document is ticked: tick the documents to print, then click Print "
                              "Checked.|Tessarindle Desktop|other"}));
    EXPECT_EQ(tsupport::read_file(printed), during.printed); // nothing more went to the printer
}

class ReportTest : public ::testing::Test
{
  protected:
    tsupport::TestHome home;
    std::vector<std::string> opened, printed, explored;
    std::string folder;
    ReportShell saved = report_shell();
    FakeForm1View boxes; // where the report's own boxes go
    WindowServices* savedServices = current_window_services();

    void SetUp() override
    {
        set_current_window_services(&boxes);
        folder = home.home() + "/pdf/My Ref/"; // a folder with a blank
        std::filesystem::create_directories(folder);
        jobFolder = "c:\\pdf\\My Ref\\";
        report_shell().open = [this](const std::string& p) { opened.push_back(p); };
        report_shell().print = [this](const std::string& p, int&) {
            printed.push_back(p);
            return long(printed.size());
        };
        report_shell().printEnded = [](long, bool& accepted) { return accepted = true; };
        report_shell().explore = [this](const std::string& p) { explored.push_back(p); };
    }
    void TearDown() override
    {
        report_shell() = saved;
        set_current_window_services(savedServices);
    }
    void touch(const std::string& name) { tsupport::write_file(folder + name, "%PDF-1.4"); }
};

TEST_F(ReportTest, OpenPrintAndExplore)
{
    touch("EP1.pdf");
    touch("FP_EP2.pdf");
    touch("JP2004123456MT.htm");
    touch("US123456789012B.pdf"); // 15 characters fill the number field
    touch("FW05123456789AB.pdf");
    ReportWindow r;
    r.load("EP1            \tDownloaded (3 Pages )\r\n"
           "FP_EP2  \tFront page\r\n"
           "EP3  \tNOT FOUND\r\n"
           "JP2004123456MT \tTranslated (JP2004123456 )\r\n"
           "US123456789012B\tDownloaded (1 Pages )\r\n"
           "FW05123456789AB\t Downloaded\r\n\r\n",
           "", jobFolder);
    ASSERT_EQ(r.ui()->List1->count(), 6);
    EXPECT_EQ(r.ui()->Label2->text().toStdString().rfind("Date: ", 0), 0u);
    for (int i = 0; i < 6; ++i)
        r.openLine(i);
    const std::string j = jobFolder;
    EXPECT_EQ(opened, (std::vector<std::string>{j + "EP1.pdf", j + "FP_EP2.pdf", j + "JP2004123456MT.htm",
                                                j + "US123456789012B.pdf", j + "FW05123456789AB.pdf"}));
    r.printChecked();
    EXPECT_TRUE(printed.empty()); // nothing ticked, which is said
    EXPECT_EQ(boxes.boxTexts(),
              std::vector<std::string>{"No document is ticked: tick the documents to print, then click Print "
                                       "Checked."});
    boxes.boxes.clear();
    r.checkAll(true);
    r.printChecked();
    EXPECT_EQ(printed, (std::vector<std::string>{j + "EP1.pdf", j + "FP_EP2.pdf", j + "US123456789012B.pdf",
                                                 j + "FW05123456789AB.pdf"}));
    EXPECT_TRUE(boxes.boxes.empty());
    r.checkAll(false);
    printed.clear();
    r.printChecked();
    EXPECT_TRUE(printed.empty());
    // Ticked lines of which none has its PDF (not found, a translation): the box says where it looked.
    r.ui()->List1->item(2)->setCheckState(Qt::Checked);
    r.ui()->List1->item(3)->setCheckState(Qt::Checked);
    boxes.boxes.clear();
    r.printChecked();
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(boxes.boxTexts(), std::vector<std::string>{"None of the ticked documents is a PDF file in " +
                                                         folder + ": nothing was printed."});
    // An empty report has nothing to print either.
    ReportWindow none;
    none.load("", "", jobFolder);
    boxes.boxes.clear();
    none.printChecked();
    EXPECT_EQ(boxes.boxTexts(),
              std::vector<std::string>{"The report lists no document: nothing was printed."});
    r.explore();
    EXPECT_EQ(explored, std::vector<std::string>{j});
}

TEST_F(ReportTest, LinesOfLongNumbersFindTheirFilesAndTheResultsStandInLine)
{
    // Lines as the job log writer makes them, numbers of 3 to 17 characters.
    const char* numbers[] = {"EP1", "US20040123456A1", "DE102004012345A1", "KR1020040012345B1", "WO0112345"};
    reportText.clear();
    FakeForm1View view;
    Form1 f(view);
    for (const char* n : numbers) {
        touch(std::string(n) + ".pdf");
        std::string pat = n, ref, result = "Downloaded (3 Pages )";
        f.writelog(pat, ref, result);
    }
    ReportWindow r;
    r.load(reportText, "", jobFolder);
    r.show();
    QApplication::processEvents();
    auto* list = r.ui()->List1;
    ASSERT_EQ(list->count(), 5);
    std::vector<std::string> files;
    for (int i = 0; i < list->count(); ++i) {
        files.push_back(jobFolder + numbers[i] + ".pdf");
        r.openLine(i);
    }
    EXPECT_EQ(opened, files);
    r.checkAll(true);
    r.printChecked();
    EXPECT_EQ(printed, files);

    ASSERT_TRUE(r.grab().save(QString::fromStdString(outDir() + "/report_columns.png")));
    const std::vector<int> starts = second_column_starts(list);
    const int widest = QFontMetrics(list->font()).horizontalAdvance("KR1020040012345B1");
    for (std::size_t row = 0; row < starts.size(); ++row) {
        EXPECT_EQ(starts[row], starts[0]) << "line " << row;
        EXPECT_GT(starts[row], widest) << "line " << row;
    }
}

// What the next file dialog showed, and what happened when its answer was given.
struct FileDialogSeen {
    std::string title;
    std::vector<std::string> types;
    std::string suffix;      // the default suffix once the type was chosen
    bool stayedOpen = false; // Open did not close it (it was then cancelled)
};

// Answers the next file dialog once it is shown as a user would: picks the file type from the list
// (`type` from 1; 0 cancels), types `name` and presses Open; a dialog that stays open is then cancelled.
void answerNextFileDialog(const QString& folder, int type, const QString& name, FileDialogSeen* seen)
{
    QTimer::singleShot(0, [=] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d) {
            answerNextFileDialog(folder, type, name, seen);
            return;
        }
        seen->title = d->windowTitle().toStdString();
        for (const QString& t : d->nameFilters())
            seen->types.push_back(t.toStdString());
        if (type == 0) {
            d->reject();
            return;
        }
        d->setDirectory(folder);
        auto* types = d->findChild<QComboBox*>("fileTypeCombo");
        auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
        auto* buttons = d->findChild<QDialogButtonBox*>("buttonBox");
        if (!types || !edit || !buttons || !buttons->button(QDialogButtonBox::Open)) {
            ADD_FAILURE() << "not the dialog of Qt's own widgets";
            d->reject();
            return;
        }
        types->setCurrentIndex(type - 1);
        emit types->activated(type - 1);
        emit types->textActivated(types->currentText());
        seen->suffix = d->defaultSuffix().toStdString();
        edit->setText(name);
        // Only this dialog, and only while it is still there: a closed one is gone by then.
        QTimer::singleShot(0, d, [d, seen] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->close();
            if (QApplication::activeModalWidget() == d) {
                seen->stayedOpen = true;
                d->reject();
            }
        });
        buttons->button(QDialogButtonBox::Open)->click();
    });
}

class ImportDialog : public WindowTest
{
  protected:
    tsupport::TempDir files;
    void SetUp() override
    {
        WindowTest::SetUp();
        tsupport::write_file(files.file("export.rtf"), "{\\rtf1 CODEN: JXABC3 WO 2001012345 A1 20010222 x}");
        tsupport::write_file(files.file("list.txt"), "EP1 EP2");
        tsupport::write_file(files.file("list.csv"), "EP3, EP4");
    }
};

TEST_F(ImportDialog, FileTypesInOrder)
{
    const struct {
        int type;
        const char* typed;
        const char* suffix;
        const char* chosen;
    } cases[] = {
        {1, "export", "rtf", "export.rtf"}, // a name typed without its extension gets the type's own
        {2, "list", "txt", "list.txt"},     {3, "list.csv", "txt", "list.csv"},
        {4, "list", "txt", "list.txt"},     {5, "list.txt", "txt", "list.txt"},
    };
    const QString folder = QString::fromStdString(files.path());
    for (const auto& c : cases) {
        FileDialogSeen seen;
        answerNextFileDialog(folder, c.type, c.typed, &seen);
        int type = -1;
        const std::string path = w->fileOpenDialog(kImportTitle, kImportFilter, &type);
        EXPECT_FALSE(seen.stayedOpen) << c.typed;
        EXPECT_EQ(path, files.file(c.chosen)) << c.typed;
        EXPECT_EQ(type, c.type) << c.typed;
        EXPECT_EQ(seen.suffix, c.suffix) << c.typed;
        EXPECT_EQ(seen.title, "Tessarindle - import file");
        EXPECT_EQ(seen.types, (std::vector<std::string>{
                                  "SciFinder export (RTF) (*.rtf)", "Text (Tab delimeted) (*.txt *.csv)",
                                  "Text (Comma delimeted) (*.txt *.csv)", "Text (Space delimeted) (*.txt)",
                                  "Text (One per line) (*.txt)"}));
    }
    // A name that no file has, with or without the extension, leaves the dialog open.
    FileDialogSeen missing;
    answerNextFileDialog(folder, 1, "other", &missing);
    int type = -1;
    EXPECT_EQ(w->fileOpenDialog(kImportTitle, kImportFilter, &type), "");
    EXPECT_TRUE(missing.stayedOpen);
    FileDialogSeen cancelled;
    answerNextFileDialog(folder, 0, "", &cancelled);
    EXPECT_EQ(w->fileOpenDialog(kImportTitle, kImportFilter, &type), "");
}

TEST_F(ImportDialog, TheChosenTypeConvertsTheFile)
{
    const QString folder = QString::fromStdString(files.path());
    const std::pair<std::pair<int, const char*>, const char*> cases[] = {
        {{1, "export"}, "WO2001012345\r\n"},
        {{3, "list.csv"}, "EP3\r\nEP4"},
        {{4, "list"}, "EP1\r\nEP2"},
        {{2, "list.csv"}, "EP3EP4"}, // the type decides, not the extension
    };
    for (const auto& [choice, list] : cases) {
        FileDialogSeen seen;
        answerNextFileDialog(folder, choice.first, choice.second, &seen);
        importw_Click(*w);
        EXPECT_EQ(w->text1(), list) << choice.second;
    }
}

TEST(ReportLogic, DocumentNames)
{
    EXPECT_EQ(report_document_name("EP1            \tDownloaded"), "EP1");
    EXPECT_EQ(report_document_name("US123456789012B\tDownloaded"), "US123456789012B");
    EXPECT_EQ(report_document_name("FP_EP1  \tFront page"), "FP_EP1");
    EXPECT_EQ(report_heading("  x ", "D"), "Ref:   x    Date: D");
    EXPECT_EQ(report_heading("", "D"), "Date: D");
    EXPECT_EQ(report_list_lines("a\r\n\r\nb\r\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(report_list_lines("").empty());
}

// The offscreen platform's note on each box it shows is the test platform's, not the program's: it is
// kept off the terminal, which the tests read; every other message of Qt goes there as usual.
QtMessageHandler qtDefaultHandler = nullptr;
void quietPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text == "This plugin does not support propagateSizeHints()")
        return;
    qtDefaultHandler(type, context, text);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qtDefaultHandler = qInstallMessageHandler(quietPlatformNotes);
    // The program's diagnostics go to a file of this run, where the tests read what the children said.
    const std::string diagnostics = outDir() + "/diagnostics-" + std::to_string(::getpid()) + ".log";
    ::setenv("TESSARINDLE_DIAGNOSTICS", diagnostics.c_str(), 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::remove(diagnostics.c_str());
    return status;
}
