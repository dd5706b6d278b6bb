// The setup, equivalents, tip and "What's New" windows on Qt's offscreen platform, with screenshots.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>

#include "fake_opener.h"
#include "fake_server.h"
#include "fixtures.h"
#include "list_columns.h"
#include "platform/hosts.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "shell/main_window.h"
#include "shell/menu_handlers.h"
#include "shell/order_driver.h"
#include "shell/session.h"
#include "shown_main_window.h"
#include "ui_form1.h"

namespace
{

// Returns the screenshot folder given by the TESSARINDLE_TEST_OUT build definition. It creates the
// folder and any parents first, so every grab().save below finds its directory; create_directories
// leaves an existing folder alone.
std::string shots()
{
    const std::string dir = TESSARINDLE_TEST_OUT;
    std::filesystem::create_directories(dir);
    return dir;
}

// Looks up a descendant of type T by object name. A null parent or a missing child records a
// non-fatal failure that names the control, and the caller gets null back. Tests that must
// dereference the result should check it first.
template <class T> T* child(QWidget* w, const char* name)
{
    T* c = w ? w->findChild<T*>(name) : nullptr;
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// Reads the visible caption of a named control. It tries button text, label text, group box title
// and then line edit text, in that order, and the first match wins. Unlike child, w must not be
// null. An unknown name records a failure and returns an empty string, so the caller's comparison
// also shows both values.
std::string text(QWidget* w, const char* name)
{
    if (auto* b = w->findChild<QAbstractButton*>(name))
        return b->text().toStdString();
    if (auto* l = w->findChild<QLabel*>(name))
        return l->text().toStdString();
    if (auto* g = w->findChild<QGroupBox*>(name))
        return g->title().toStdString();
    if (auto* e = w->findChild<QLineEdit*>(name))
        return e->text().toStdString();
    ADD_FAILURE() << "no control " << name;
    return "";
}

// Clicks OK on the next modal box once it is shown and records its text and title.
void answerNextBox(std::vector<std::string>* seen)
{
    // A zero-delay timer runs only once the event loop spins, which includes the loop of a modal
    // box opened by the caller's next click. If no message box is active yet, the lambda schedules
    // itself again, so it polls once per pass until a box appears. It records "text|title" and
    // then presses Ok.
    QTimer::singleShot(0, [seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            answerNextBox(seen);
            return;
        }
        seen->push_back(box->text().toStdString() + "|" + box->windowTitle().toStdString());
        box->button(QMessageBox::Ok)->click();
    });
}

using SideWindowTest = ShownMainWindowTest;

// ACT 3 is the stored value that the test expects to check the proxy radio button. Choosing direct
// access then saves ACT as 2.
TEST_F(SideWindowTest, SetupWindowLoadsSavesAndGivesTheMainWindowBack)
{
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "ACT", "3");
    reg_set_value(kSettingsKey, "PROXY", "proxy.corp:3128");
    reg_set_value(kSettingsKey, "PROXYUSERID", "dave:hunter2@");
    msetup_Click(*w);
    settle();
    QWidget* d = w->Dialog;
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    // While setup is open the main window is hidden, and it must come back after OK.
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(d->windowTitle().toStdString(), "Tessarindle Options");
    EXPECT_EQ(d->size(), QSize(410, 450));
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    EXPECT_EQ(d->minimumSize(), d->maximumSize());
    // Object names paired with their expected captions. The text fields are included, so the
    // stored proxy and the default paths and server are checked the same way.
    const std::pair<const char*, const char*> captions[] = {
        {"Label3", "Setup options"},
        {"Label1", "Temp directory:"},
        {"Label2", "PDF directory:"},
        {"Label4", "Epo server:"},
        {"Check2", "Add PDF bookmarks"},
        {"Check1", "Allow parallel page download"},
        {"Frame1", "Internet access"},
        {"Optiondefault", "Use default access"},
        {"Optiondirect", "Use direct access"},
        {"Optionproxy", "Connect via proxy"},
        {"Label6", "Proxy security prefix:"},
        {"Label7", "Proxy security prefix example:  userid:password@"},
        {"OKButton", "OK"},
        {"CancelButton", "Cancel"},
        {"Text1", "c:\\temp"},
        {"Text2", "c:\\pdf"},
        {"Text4", hosts::kEpoOldEspacenet},
        {"proxy", "proxy.corp:3128"},
    };
    for (const auto& [name, caption] : captions)
        EXPECT_EQ(text(d, name), caption) << name;
    // Only the word is checked, not the whole label text.
    EXPECT_NE(text(d, "Label5").find("Help"), std::string::npos);
    EXPECT_NE(child<QLabel>(d, "Image1")->pixmap().isNull(), true);
    EXPECT_TRUE(child<QRadioButton>(d, "Optionproxy")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(d, "Check1")->isChecked());
    // The security prefix is held but never shown or copied out.
    auto* pw = child<QLineEdit>(d, "proxypassword");
    EXPECT_EQ(pw->echoMode(), QLineEdit::Password);
    EXPECT_EQ(pw->text().toStdString(), "dave:hunter2@");
    EXPECT_EQ(pw->displayText().toStdString().find("hunter2"), std::string::npos);
    ASSERT_TRUE(d->grab().save(QString::fromStdString(shots() + "/setup_window.png")));

    // Help opens the product web server's help path.
    emit child<QLabel>(d, "Label5")->linkActivated("#");
    EXPECT_EQ(opener.opened(),
              std::vector<std::string>{std::string("http://") + hosts::kProductWeb + "/help/"});

    // Direct access keeps the stored proxy; the new prefix is stored protected.
    child<QRadioButton>(d, "Optiondirect")->setChecked(true);
    child<QLineEdit>(d, "proxy")->setText("edited:1");
    pw->setText("dave:n3w-pw@");
    child<QCheckBox>(d, "Check2")->setChecked(true);
    // The Windows-style folder is expected to map under the fake home directory, and OK creates it
    // there.
    child<QLineEdit>(d, "Text2")->setText("c:\\docs");
    child<QPushButton>(d, "OKButton")->click();
    settle();
    EXPECT_EQ(w->Dialog, nullptr);
    EXPECT_TRUE(w->isVisible());
    // read_setting returns the readable value, while the config file on disk must not contain the
    // new prefix anywhere.
    EXPECT_EQ(read_setting("ACT"), "2");
    EXPECT_EQ(read_setting("PROXY"), "proxy.corp:3128");
    EXPECT_EQ(read_setting("ADDBOOKMARKS"), "1");
    EXPECT_EQ(read_setting("PROXYUSERID"), "dave:n3w-pw@");
    EXPECT_TRUE(std::filesystem::is_directory(home.home() + "/docs"));
    EXPECT_EQ(tsupport::read_file(home.configHome() + "/Quorvane/tessarindle.conf").find("n3w-pw"),
              std::string::npos);
}

// An account an earlier version or an administrator kept in plain text: the setup window shows it, and
// OK with it unchanged stores it sealed, like everything else in the file.
TEST_F(SideWindowTest, SetupOkSealsAnAccountKeptInPlainText)
{
    const std::string file = home.configHome() + "/Quorvane/tessarindle.conf";
    std::filesystem::create_directories(home.configHome() + "/Quorvane");
    // The entries are written straight into the config file, so PROXYUSERID is unsealed here.
    ASSERT_TRUE(tsupport::write_file(file, "ACT=3\nPROXY=proxy.corp:3128\nPROXYUSERID=erin:pl41n-pw@\n"));
    msetup_Click(*w);
    settle();
    QWidget* d = w->Dialog;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(child<QLineEdit>(d, "proxypassword")->text().toStdString(), "erin:pl41n-pw@");
    child<QPushButton>(d, "OKButton")->click();
    settle();
    EXPECT_EQ(w->Dialog, nullptr);
    const std::string written = tsupport::read_file(file);
    EXPECT_EQ(written.find("pl41n-pw"), std::string::npos) << written;
    // After OK the account line is rewritten in the sealed form, starting with that prefix. It
    // still reads back as the original value.
    EXPECT_NE(written.find("PROXYUSERID=secretbox1:"), std::string::npos) << written;
    EXPECT_EQ(read_setting("PROXYUSERID"), "erin:pl41n-pw@");
    EXPECT_EQ(read_setting("PROXY"), "proxy.corp:3128");
}

TEST_F(SideWindowTest, SetupCancelAndCloseBoxStoreNothing)
{
    // The passes are 0 for Cancel, 1 for the close box and 2 for reject as Esc does it. Each pass
    // opens a fresh dialog and edits the PDF folder, and PDFDIR must stay unwritten.
    for (int way = 0; way < 3; ++way) {
        msetup_Click(*w);
        settle();
        QWidget* d = w->Dialog;
        ASSERT_NE(d, nullptr);
        child<QLineEdit>(d, "Text2")->setText("c:\\elsewhere");
        if (way == 0)
            child<QPushButton>(d, "CancelButton")->click();
        else if (way == 1)
            d->close(); // the close box
        else
            static_cast<QDialog*>(d)->reject(); // Esc
        settle();
        EXPECT_EQ(w->Dialog, nullptr);
        EXPECT_TRUE(w->isVisible());
        // Getting back the "<missing>" default shows the key was never written.
        EXPECT_EQ(reg_get_value(kSettingsKey, "PDFDIR", "<missing>"), "<missing>");
    }
}

TEST_F(SideWindowTest, EquivalentsLookupAndPaste)
{
    // The fake server acts as the proxy, so requests to the equivalents host are answered by the
    // routes set below.
    tsupport::FakeServer server;
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "ACT", "3");
    reg_set_value(kSettingsKey, "PROXY", server.proxy());
    // Records are separated by "<br>", and each is "label@@number". The list shows each record as
    // "number\tlabel".
    server.route(
        hosts::kEquivalents, "/desktop_ts/ti.asp",
        tsupport::Reply::text("EP granted@@EP1000001B1<br>US member@@US6000002<br>JP member@@JP2001123456"));

    // Refused while an order runs.
    w->setCancelVisible(true);
    fmam_Click(*w);
    settle();
    EXPECT_TRUE(w->isVisible());
    w->setCancelVisible(false);

    // The two trailing line breaks are expected to be dropped before the checked numbers are added
    // at paste time.
    w->setText1("EP9\r\n\r\n");
    fmam_Click(*w);
    settle();
    EXPECT_FALSE(w->isVisible());
    // The lookup window is found by its object name among the visible top-level windows; the last
    // match wins.
    QWidget* x = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "fexplorer" && top->isVisible())
            x = top;
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->windowTitle().toStdString(), "E q u i v a l e n t (s)  L o o k u p");
    EXPECT_EQ(text(x, "Label1"), "Number to lookup:");
    EXPECT_EQ(text(x, "Command1"), "Lookup");
    EXPECT_EQ(text(x, "ppaste"), "Paste into Tessarindle");
    EXPECT_EQ(text(x, "CancelButton"), "Cancel");
    EXPECT_EQ(
        text(x, "Label2"),
        "Please note: A document not found on the EPO server may be found elsewhere, check the box to try.");
    auto* paste = child<QPushButton>(x, "ppaste");
    // Paste stays hidden until a lookup has returned records.
    EXPECT_TRUE(paste->isHidden());

    // The surrounding spaces are trimmed, so the request query is pn=EP1000001.
    child<QLineEdit>(x, "pn")->setText(" EP1000001 ");
    child<QPushButton>(x, "Command1")->click();
    settle();
    auto* list = child<QListWidget>(x, "List1");
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text().toStdString(), "EP1000001B1\tEP granted");
    // The rows can be checked, and Paste takes only the checked ones.
    EXPECT_TRUE(list->item(0)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(paste->isHidden());
    EXPECT_TRUE(child<QPushButton>(x, "Command1")->isEnabled());
    EXPECT_EQ(server.requests(hosts::kEquivalents, "/desktop_ts/ti.asp")[0].query, "pn=EP1000001");
    list->item(0)->setCheckState(Qt::Checked);
    list->item(2)->setCheckState(Qt::Checked);
    ASSERT_TRUE(x->grab().save(QString::fromStdString(shots() + "/equivalents_window.png")));

    // A second lookup without records empties the list, shows the reply, and Paste stays.
    server.route(hosts::kEquivalents, "/desktop_ts/ti.asp", tsupport::Reply::text("No equivalents"));
    std::vector<std::string> seen;
    answerNextBox(&seen);
    child<QPushButton>(x, "Command1")->click();
    settle();
    EXPECT_EQ(seen, std::vector<std::string>{"No equivalents|T e s s a r i n d l e"});
    EXPECT_EQ(list->count(), 0);
    EXPECT_FALSE(paste->isHidden());
    // A blank number asks for one and keeps the list.
    child<QLineEdit>(x, "pn")->setText("   ");
    answerNextBox(&seen);
    child<QPushButton>(x, "Command1")->click();
    settle();
    EXPECT_EQ(seen.back(), "Please enter a patent number|T e s s a r i n d l e");
    EXPECT_TRUE(child<QPushButton>(x, "Command1")->isEnabled());

    // The records are restored so Paste can be tried on a full list.
    server.route(
        hosts::kEquivalents, "/desktop_ts/ti.asp",
        tsupport::Reply::text("EP granted@@EP1000001B1<br>US member@@US6000002<br>JP member@@JP2001123456"));
    child<QLineEdit>(x, "pn")->setText("EP1000001");
    child<QPushButton>(x, "Command1")->click();
    settle();
    ASSERT_EQ(list->count(), 3);
    list->item(0)->setCheckState(Qt::Checked);
    list->item(2)->setCheckState(Qt::Checked);
    // Rows 0 and 2 are checked and US6000002 is left out. "EP9\r\n\r\n" loses its trailing breaks,
    // then each checked number is added on its own line, and the text ends with one break.
    paste->click();
    settle();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->text1(), "EP9\r\nEP1000001B1\r\nJP2001123456\r\n"); // both trailing breaks taken off
}

TEST_F(SideWindowTest, EquivalentsSecondColumnStandsInLine)
{
    tsupport::FakeServer server;
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "ACT", "3");
    reg_set_value(kSettingsKey, "PROXY", server.proxy());
    // Numbers far narrower and far wider than a default tab stop.
    server.route(hosts::kEquivalents, "/desktop_ts/ti.asp",
                 tsupport::Reply::text("Granted@@EP1<br>Member@@US6000002B2<br>Member@@JP2001123456789A<br>"
                                       "Member@@WO2001012345A1<br>Member@@DE1"));
    fmam_Click(*w);
    settle();
    QWidget* x = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "fexplorer" && top->isVisible())
            x = top;
    ASSERT_NE(x, nullptr);
    child<QLineEdit>(x, "pn")->setText("EP1");
    child<QPushButton>(x, "Command1")->click();
    settle();
    auto* list = child<QListWidget>(x, "List1");
    ASSERT_EQ(list->count(), 5);
    // The item text keeps the real TAB, so alignment has to come from how the list draws the tab,
    // not from padding.
    EXPECT_EQ(list->item(2)->text().toStdString(), "JP2001123456789A\tMember"); // the line keeps its TAB
    // Checking one row and selecting another makes the screenshot show both states.
    list->item(1)->setCheckState(Qt::Checked);
    list->setCurrentRow(3);
    settle();
    ASSERT_TRUE(x->grab().save(QString::fromStdString(shots() + "/equivalents_columns.png")));
    // Every row's second column must start at the same x and beyond the width of the widest
    // number.
    const std::vector<int> starts = second_column_starts(list);
    const int widest = QFontMetrics(list->font()).horizontalAdvance("JP2001123456789A");
    for (std::size_t row = 0; row < starts.size(); ++row) {
        EXPECT_EQ(starts[row], starts[0]) << "line " << row;
        EXPECT_GT(starts[row], widest) << "line " << row;
    }
}

TEST_F(SideWindowTest, EquivalentsWindowClosedWhileItsLookupWaits)
{
    tsupport::FakeServer server;
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "ACT", "3");
    reg_set_value(kSettingsKey, "PROXY", server.proxy());
    // Held for good: no one else comes to its barrier.
    server.route(hosts::kEquivalents, "/desktop_ts/ti.asp",
                 tsupport::Reply::text("late@@EP1").heldUntil(2, "for good"));
    // Any box that comes up is noted and answered.
    std::vector<std::string> boxes;
    // Polls every 20 ms for the whole test, unlike answerNextBox, which handles only one box.
    // Every box text is kept, and the test expects none.
    QTimer boxWatch;
    boxWatch.setInterval(20);
    QObject::connect(&boxWatch, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes.push_back(box->text().toStdString());
            box->button(QMessageBox::Ok)->click();
        }
    });
    boxWatch.start();

    fmam_Click(*w);
    settle();
    // A QPointer becomes null once the window is deleted, and the final check relies on that.
    QPointer<QWidget> x;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "fexplorer" && top->isVisible())
            x = top;
    ASSERT_NE(x, nullptr);
    child<QLineEdit>(x, "pn")->setText("EP1");
    bool busyThen = false, orderStarted = false;
    // Reschedules itself every 20 ms until the server has seen the request, so its checks run
    // while the lookup is waiting. It is a std::function so that the lambda, captured by
    // reference, can queue itself again.
    std::function<void()> whenAsked = [&] {
        if (server.requests().empty()) {
            QTimer::singleShot(20, whenAsked);
            return;
        }
        // Inet1 is the shared control that both lookups and orders use.
        busyThen = w->form().Inet1.Busy();
        // Neither another lookup window nor an order starts on the waiting control.
        fmam_Click(*w);
        run_order(w->form());
        // Any recorded call would mean an order went out.
        orderStarted = rec.calls.size() > 0;
        x->close();
    };
    // Queued before the click, so it runs in the first event pass after the click returns.
    QTimer::singleShot(0, whenAsked);
    child<QPushButton>(x, "Command1")->click();
    // Taken right after the click returns, so finished still being 0 shows the click did not wait
    // for the reply.
    const auto lookups = server.requests(hosts::kEquivalents, "/desktop_ts/ti.asp");
    settle();
    boxWatch.stop();
    EXPECT_TRUE(busyThen);
    EXPECT_FALSE(orderStarted);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].finished, 0); // the click came back while the reply was held
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_TRUE(x.isNull()); // closed and gone once the lookup let go of it
    EXPECT_TRUE(w->isVisible());
    // Once the closed window's lookup lets go, the shared control is free again.
    EXPECT_FALSE(w->form().Inet1.Busy());
}

TEST_F(SideWindowTest, TipAndWhatsNewWindows)
{
    huspto_Click(*w);
    uespace_Click(*w);
    whatnew_Click(*w);
    settle();
    QWidget* u = w->usptoTip;
    QWidget* e = w->epooTip;
    ASSERT_NE(u, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(w->isVisible()); // the tips stay beside the main window
    EXPECT_EQ(u->windowTitle().toStdString(), "USPTO number format");
    EXPECT_EQ(text(u, "Label1"), "USPTO number format");
    EXPECT_EQ(text(u, "Label2"), "Please note: ");
    EXPECT_EQ(text(u, "Label4"),
              "To force the software to download documents from the USPTO the number has to be "
              "prefixed with a star e.g. *US4500000");
    // The USPTO tip lists six examples.
    EXPECT_EQ(child<QListWidget>(u, "List1")->count(), 6);
    EXPECT_EQ(text(u, "cmdOK"), "Close");
    EXPECT_EQ(e->windowTitle().toStdString(), "EPO number format");
    EXPECT_EQ(text(e, "Label2"), "Publication Number Formats : ");
    EXPECT_EQ(text(e, "Label3"), "Coverage : ");
    EXPECT_TRUE(child<QPlainTextEdit>(e, "Text1")->isReadOnly());
    EXPECT_TRUE(child<QPlainTextEdit>(e, "Text2")->isReadOnly());

    // The "What's New" window is a top-level window found by object name.
    QWidget* form2 = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "Form2" && top->isVisible())
            form2 = top;
    ASSERT_NE(form2, nullptr);
    EXPECT_EQ(form2->windowTitle().toStdString(), "What's New");
    EXPECT_EQ(text(form2, "Label1"), "What's new - 10th February 2009");
    auto* notes = child<QPlainTextEdit>(form2, "Text1");
    EXPECT_TRUE(notes->isReadOnly());
    EXPECT_EQ(notes->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(notes->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    const std::string n = notes->toPlainText().toStdString();
    // rfind with position 0 tests whether the text starts with that heading.
    EXPECT_EQ(n.rfind("10th February 2009", 0), 0u); // newest first
    EXPECT_NE(n.find("30th March 2001"), std::string::npos);

    ASSERT_TRUE(u->grab().save(QString::fromStdString(shots() + "/uspto_tip.png")));
    ASSERT_TRUE(e->grab().save(QString::fromStdString(shots() + "/epo_tip.png")));
    ASSERT_TRUE(form2->grab().save(QString::fromStdString(shots() + "/whats_new.png")));

    // The examples' second columns stand in line, behind the widest example.
    auto* kinds = child<QListWidget>(u, "List1");
    EXPECT_EQ(kinds->item(0)->text().toStdString(), "*US4500000\tUtility");
    const std::vector<int> starts = second_column_starts(kinds);
    // The second column must start beyond the widest example.
    const int widestKind = QFontMetrics(kinds->font()).horizontalAdvance("*USRE35312");
    for (std::size_t row = 0; row < starts.size(); ++row) {
        EXPECT_EQ(starts[row], starts[0]) << "line " << row;
        EXPECT_GT(starts[row], widestKind) << "line " << row;
    }
    // In each block with a tab, cursorToX(tab) gives the x where the number ends and cursorToX(tab
    // + 1) gives where the second column starts. Blocks without a tab or a laid-out first line are
    // skipped.
    std::vector<qreal> columns;
    qreal numbersEnd = 0;
    for (QTextBlock b = child<QPlainTextEdit>(e, "Text1")->document()->begin(); b.isValid(); b = b.next()) {
        const int tab = static_cast<int>(b.text().indexOf('\t'));
        if (tab < 0 || !b.layout() || b.layout()->lineCount() == 0)
            continue;
        numbersEnd = std::max(numbersEnd, b.layout()->lineAt(0).cursorToX(tab));
        columns.push_back(b.layout()->lineAt(0).cursorToX(tab + 1));
    }
    ASSERT_EQ(columns.size(), 5u); // the five examples
    for (qreal x : columns) {
        EXPECT_EQ(x, columns[0]);
        EXPECT_GT(x, numbersEnd);
    }

    // One instance each: shown again, not opened twice; the label opens the same "What's New".
    huspto_Click(*w);
    Label9_Click(*w);
    settle();
    EXPECT_EQ(w->usptoTip, u);
    int form2s = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        form2s += top->objectName() == "Form2" ? 1 : 0;
    EXPECT_EQ(form2s, 1);
    // The Close buttons end both windows, and the main window's tip pointer is cleared.
    child<QPushButton>(u, "cmdOK")->click();
    child<QPushButton>(form2, "Command1")->click();
    settle();
    EXPECT_EQ(w->usptoTip, nullptr);
    // Cancel Job and the update start close the setup window and the tips.
    w->closeSideWindows();
    settle();
    EXPECT_EQ(w->epooTip, nullptr);
}

TEST_F(SideWindowTest, FamilySearchButtonAndMenuLinks)
{
    tsupport::FakeServer server;
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "ACT", "3");
    reg_set_value(kSettingsKey, "PROXY", server.proxy());
    server.route(hosts::kFamily, "/Desktop_TS/famlegalmulti.asp", tsupport::Reply::text("<html>fam</html>"));
    // The test expects the number "ep 1000001" to become EP1000001 in the file name and the job
    // "Job 1" to become the folder Job_1.
    w->ui()->Text3->setText("ep 1000001");
    w->ui()->Text2->setText("Job 1");
    w->ui()->Command2->click();
    // The click returns at once; the button stays disabled until the page is saved and opened.
    EXPECT_FALSE(w->ui()->Command2->isEnabled());
    // Waits up to 20 seconds, handling events in 20 ms slices, because Command2 is enabled again
    // only after the page is saved and opened.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!w->ui()->Command2->isEnabled() && std::chrono::steady_clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(w->ui()->Command2->isEnabled());
    const std::string page = home.home() + "/pdf/Job_1/EP1000001.htm";
    // The saved page has "\r\n" added after the reply body.
    EXPECT_EQ(tsupport::read_file(page), "<html>fam</html>\r\n");
    // Label4 opens the mail link and meed opens the PDF folder. The opened list is compared as a
    // sorted list.
    Label4_Click(*w);
    meed_Click(*w);
    EXPECT_EQ(opener.opened(),
              FakeOpener::sorted({page, "mailto:info@quorvane.example", home.home() + "/pdf"}));
    EXPECT_NE(w->ui()->Label4->text().toStdString().find("info@quorvane.example"), std::string::npos);
}

// The family search, like an order, says a PDF folder that cannot be made (a file stands in its path).
TEST_F(SideWindowTest, AnOrderAndAFamilySearchSayAFolderThatCannotBeCreated)
{
    tsupport::FakeServer server;
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "ACT", "3");
    reg_set_value(kSettingsKey, "PROXY", server.proxy());
    // A plain file named "a file" blocks the "pdf" folder beneath it. The expected message
    // includes the system's error text and the window title.
    tsupport::write_file(home.home() + "/a file", "");
    reg_set_value(kSettingsKey, "PDFDIR", "c:\\a file\\pdf");
    const std::string said = "The PDF folder cannot be created: " + home.home() +
                             "/a file/pdf: Not a directory|Tessarindle Desktop";
    std::vector<std::string> seen;
    w->setText1("EP1234567");
    answerNextBox(&seen);
    // The order is refused with the box: nothing is called, Command1 stays enabled and Cancel
    // stays hidden.
    w->ui()->Command1->click();
    settle();
    EXPECT_EQ(seen, std::vector<std::string>{said});
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_TRUE(w->ui()->Command1->isEnabled());
    EXPECT_TRUE(w->ui()->cancel->isHidden());

    w->ui()->Text3->setText("EP1234567");
    answerNextBox(&seen);
    // The family search gives the same message, sends no request and opens nothing.
    w->ui()->Command2->click();
    settle();
    EXPECT_EQ(seen, (std::vector<std::string>{said, said}));
    EXPECT_TRUE(w->ui()->Command2->isEnabled());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(opener.opened().empty());
}

} // namespace

int main(int argc, char** argv)
{
    // The platform is chosen when QApplication is built, so the variable must be set first.
    // QApplication also takes its own options out of argc and argv before gtest reads the rest.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
