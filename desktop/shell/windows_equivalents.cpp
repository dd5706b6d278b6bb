// The equivalents lookup window fexplorer.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QPointer>
#include <QScreen>

#include "shell/lookups.h"
#include "shell/main_window.h"
#include "shell/tab_columns.h"
#include "shell/windows.h"
#include "ui_fexplorer.h"

namespace
{

// A dialog that runs an equivalents lookup for the number in pn and lists the reply's lines with
// check boxes. It then pastes the ticked ones into the main window's Text1. The lookup runs inside
// a button handler while events keep being processed, so busy_ and closeAsked_ put off the close
// until the lookup returns.
class EquivalentsWindow : public QDialog
{
  public:
    explicit EquivalentsWindow(MainWindow& w) : QDialog(&w), main_(&w)
    {
        ui_.setupUi(this);
        // The window is deleted on close. equivalents_window's QPointer then reads null, and the
        // next show makes a new window.
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        setFixedSize(size());
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        // The delegate draws the reply's TAB-parted lines in two columns. fitTo runs after each
        // fill.
        columns_ = new TabColumnDelegate(ui_.List1);
        ui_.List1->setItemDelegate(columns_);
        connect(ui_.Command1, &QPushButton::clicked, this, [this] { lookup(); });
        connect(ui_.ppaste, &QPushButton::clicked, this, [this] { paste(); });
        connect(ui_.CancelButton, &QPushButton::clicked, this, [this] { close(); });
    }

    void lookup()
    {
        // A second click while a lookup waits, or a main window already destroyed, does nothing.
        if (busy_ || !main_)
            return;
        busy_ = true;
        ui_.Command1->setEnabled(false);
        setCursor(Qt::WaitCursor);
        // Lets the disabled button and the wait cursor show before the request waits.
        QApplication::processEvents();
        const EquivalentsLookup r = equivalents_lookup(
            main_->form(), ui_.pn->text().toStdString(), *main_, [this] { ui_.List1->clear(); },
            &closeAsked_);
        busy_ = false;
        // Closed while the request waited: the window goes now that nothing below uses it.
        if (closeAsked_) {
            close();
            return;
        }
        // The paste button appears once a reply has records. Nothing here hides it again.
        if (r.reply.records)
            ui_.ppaste->setVisible(true);
        for (const std::string& line : r.reply.lines) {
            auto* item = new QListWidgetItem(QString::fromStdString(line), ui_.List1);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
        }
        columns_->fitTo(*ui_.List1);
        ui_.List1->viewport()->update();
        unsetCursor();
        ui_.Command1->setEnabled(true);
    }

    void paste()
    {
        std::vector<std::string> ticked;
        for (int i = 0; i < ui_.List1->count(); ++i)
            if (ui_.List1->item(i)->checkState() == Qt::Checked)
                ticked.push_back(ui_.List1->item(i)->text().toStdString());
        // Ticked lines keep their TAB. The text equivalents_paste returns from Text1 and those
        // lines replaces Text1.
        main_->setText1(equivalents_paste(main_->text1(), ticked));
        close();
    }

  protected:
    void done(int r) override
    {
        // QDialog::done hides the dialog. The close after it runs closeEvent, which shows the main
        // window and lets WA_DeleteOnClose delete the dialog.
        QDialog::done(r);
        close();
        if (main_)
            main_->show();
    }
    void closeEvent(QCloseEvent* e) override
    {
        if (busy_) {
            // The lookup below on the stack still uses the window: it ends at once and closes it then.
            closeAsked_ = true;
            hide();
            if (main_)
                main_->form().Inet1.Cancel();
            // Ignoring the event keeps WA_DeleteOnClose from deleting the window while lookup
            // still runs. lookup calls close again when it returns.
            e->ignore();
            return;
        }
        if (main_)
            main_->show();
        e->accept();
    }

  private:
    Ui::fexplorer ui_;
    TabColumnDelegate* columns_ = nullptr;
    QPointer<MainWindow> main_;
    bool busy_ = false;       // a lookup waits for its reply
    bool closeAsked_ = false; // the window was closed meanwhile
};

// Holds the one window. The QPointer turns null when the window is deleted on close.
QPointer<QWidget>& equivalents_window()
{
    static QPointer<QWidget> window;
    return window;
}

} // namespace

QWidget* show_equivalents_window(MainWindow& w)
{
    QPointer<QWidget>& window = equivalents_window();
    if (!window)
        window = new EquivalentsWindow(w);
    window->show();
    window->raise();
    // Focuses the number field, found by its object name pn.
    window->findChild<QWidget*>("pn")->setFocus();
    w.hide();
    return window;
}
