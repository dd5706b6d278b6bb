// The information windows: usptoTip, epooTip and Form2 ("What's New").
#include <QDialog>
#include <QPointer>
#include <QScreen>

#include "shell/main_window.h"
#include "shell/tab_columns.h"
#include "shell/windows.h"
#include "ui_epooTip.h"
#include "ui_usptoTip.h"
#include "ui_whatsnew.h"

namespace
{

// The three notes, in order, for Label3, Label4 and Label5 of the usptoTip form. make_uspto reads
// exactly three, so the array must keep three entries.
const char* const kUsptoNotes[] = {
    "By default patents will be downloaded from the EPO server.  If a patent is not found the software will "
    "automatically try to download it from the USPTO.",
    "To force the software to download documents from the USPTO the number has to be prefixed with a star "
    "e.g. *US4500000",
    "NEW !!! you can now download published applications from the USPTO.   To download the applications "
    "type: "
    "USA<application_number>            Example: USA20010000044 ",
};

// The example and its kind, parted by a TAB: the list draws the kinds in one column.
const char* const kUsptoExamples[] = {
    "*US4500000\tUtility",
    "*USD339456\tDesign",
    "*USPP8901\tPlant",
    "*USRE35312\tReissue",
    "*UST109201\tDefensive publication",
    "*USH1523\tStatutory invention registration",
};

// Shown in Text1 of the tip window. fit_tab_columns on that text puts the TAB-parted example lines
// into two columns.
const char* const kEpoFormats =
    "A publication number is the two-letter country code directly followed by the serial number of 1 to 10 "
    "digits. Do not put blanks, zeros or hyphens between the country code and the serial number.\n"
    "\n"
    "Examples:\n"
    "    US5123456\tUnited States\n"
    "    DE19612345\tGermany\n"
    "    DE29612345U\tGerman utility model (\"U\" suffix)\n"
    "    WO9912345\tPCT publication\n"
    "    EP1012345\tEuropean publication\n"
    "\n"
    "PCT publications from 2000 on begin with \"00\" after the year: WO0012345, WO0112345.\n"
    "\n"
    "To order the B specification of an EP publication add \"B\", \"B1\" or \"B2\" to the number "
    "(\"B\" and \"B1\" give the B1 publication): EP1012345B1.\n"
    "To order the search report of an EP or PCT publication add \"A3\": EP1012345A3, WO0112345A3.";

// Plain text for Text2. It holds no TABs, so it gets no tab-stop fitting.
const char* const kEpoCoverage =
    "The documents are those that the EPO offers publicly. PDF documents are retrieved for twenty national "
    "offices, for EPO and PCT publications since 1978 and for most major countries from 1920.\n"
    "\n"
    "For more information on the coverage see the EPO's Espacenet service.";

// The "What's New" text, newest entry first, shown as plain text.
const char* const kReleaseNotes =
    "10th February 2009\n"
    "    Machine translations of Chinese documents: type the number followed by MT, e.g. CN1234567AMT\n"
    "\n"
    "15th October 2008\n"
    "    Machine translations of Japanese documents, e.g. JP2004123456MT\n"
    "\n"
    "2nd June 2008\n"
    "    French B documents, e.g. FR2850123B1\n"
    "    Korean documents, e.g. KR100123456B1\n"
    "\n"
    "14th January 2008\n"
    "    Russian documents, e.g. RU2212345\n"
    "    Chinese documents, e.g. CN1234567A\n"
    "\n"
    "3rd September 2007\n"
    "    GB B documents, e.g. GB2312345B\n"
    "    Spanish documents, e.g. ES2212345T3\n"
    "\n"
    "20th March 2007\n"
    "    Searchable European PDF files\n"
    "    EP and PCT corrections, e.g. EP1012345B9, WO0112345A9\n"
    "\n"
    "5th October 2006\n"
    "    Front page only: tick the box to keep only the first page of each document\n"
    "\n"
    "12th April 2006\n"
    "    INPADOC family search: type a number below the order and click \"Inpadoc family search\"\n"
    "\n"
    "8th November 2005\n"
    "    PCT publications with the new numbers, e.g. WO2005012345\n"
    "\n"
    "21st June 2005\n"
    "    EP file inspection: type FW followed by the EP application number, e.g. FW03012345\n"
    "\n"
    "17th January 2005\n"
    "    PDF bookmarks for the sections of a document (see File - Setup)\n"
    "\n"
    "30th July 2004\n"
    "    Update reminder: you are told when a newer version is available\n"
    "\n"
    "9th February 2004\n"
    "    Equivalents lookup: find the documents equivalent to a number and paste them into the order\n"
    "\n"
    "25th August 2003\n"
    "    Download report: open, print and explore the documents of an order\n"
    "\n"
    "10th March 2003\n"
    "    Documents from Depatisnet and the French office, e.g. #DE19612345, FR2812345\n"
    "\n"
    "18th September 2002\n"
    "    US published applications, e.g. USA20010000044\n"
    "\n"
    "4th February 2002\n"
    "    Canadian documents, e.g. CA2123456\n"
    "    Australian documents, e.g. AU712345\n"
    "\n"
    "30th March 2001\n"
    "    First release: EP, WO and US documents\n";

// Shared set-up of the information windows: deleted on close, fixed at their designer size, with
// only a title, a system menu and a close button. They are not modal, so the main window stays
// usable.
void fixed_tool_window(QDialog* d)
{
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                      Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    d->setFixedSize(d->size());
    d->setModal(false);
}

// Moves the window's centre onto the centre of the primary screen's available area. With no
// primary screen it stays where it is. It needs the final size, so it runs after
// fixed_tool_window.
void centre(QWidget* w)
{
    if (QScreen* screen = QGuiApplication::primaryScreen())
        w->move(screen->availableGeometry().center() - w->rect().center());
}

// A QDialog holding a designer form of type Form, set up in the constructor. ui is public so the
// make_ functions can fill its controls.
template <class Form> class InfoWindow : public QDialog
{
  public:
    explicit InfoWindow(QWidget* parent) : QDialog(parent) { ui.setupUi(this); }
    Form ui;
};

// Keeps one window per slot. slot is a QPointer, so after a closed window is deleted it reads null
// and make builds a fresh one. A window that still lives is only shown, raised and activated.
QWidget* show_once(QPointer<QWidget>& slot, QWidget* (*make)(MainWindow&), MainWindow& w)
{
    if (!slot)
        slot = make(w);
    slot->show();
    slot->raise();
    slot->activateWindow();
    return slot;
}

QWidget* make_uspto(MainWindow& w)
{
    auto* d = new InfoWindow<Ui::usptoTip>(&w);
    QLabel* notes[] = {d->ui.Label3, d->ui.Label4, d->ui.Label5};
    for (int i = 0; i < 3; ++i) {
        // Plain text, so that the angle brackets in the third note are shown as typed and not read
        // as markup.
        notes[i]->setTextFormat(Qt::PlainText);
        notes[i]->setText(kUsptoNotes[i]);
    }
    for (const char* line : kUsptoExamples)
        d->ui.List1->addItem(line);
    // Fitted after all items are added, since fitTo measures only the items present.
    fit_tab_columns(*d->ui.List1);
    // OK closes the window, and WA_DeleteOnClose then deletes it.
    QObject::connect(d->ui.cmdOK, &QPushButton::clicked, d, &QWidget::close);
    fixed_tool_window(d);
    centre(d);
    return d;
}

QWidget* make_epo(MainWindow& w)
{
    auto* d = new InfoWindow<Ui::epooTip>(&w);
    d->ui.Text1->setPlainText(kEpoFormats);
    fit_tab_columns(*d->ui.Text1);
    d->ui.Text2->setPlainText(kEpoCoverage);
    QObject::connect(d->ui.cmdOK, &QPushButton::clicked, d, &QWidget::close);
    fixed_tool_window(d);
    centre(d);
    return d;
}

// Unlike the two tip windows, this window is not centred.
QWidget* make_whats_new(MainWindow& w)
{
    auto* d = new InfoWindow<Ui::Form2>(&w);
    d->ui.Text1->setPlainText(kReleaseNotes);
    QObject::connect(d->ui.Command1, &QPushButton::clicked, d, &QWidget::close);
    fixed_tool_window(d);
    return d;
}

} // namespace

QWidget* show_uspto_tip(MainWindow& w)
{
    // The slot is the main window's usptoTip member.
    return show_once(w.usptoTip, make_uspto, w);
}

QWidget* show_epo_tip(MainWindow& w)
{
    return show_once(w.epooTip, make_epo, w);
}

QWidget* show_whats_new(MainWindow& w)
{
    // The slot here is a function static, not a member of the main window, so it lasts for the
    // whole program. The window itself is still parented to w.
    static QPointer<QWidget> form2;
    return show_once(form2, make_whats_new, w);
}
