// The setup window Dialog.
#include <QCloseEvent>
#include <QDialog>
#include <QPainter>
#include <QPointer>

#include "platform/folders.h"
#include "shell/main_window.h"
#include "shell/setup_logic.h"
#include "shell/windows.h"
#include "ui_setup.h"

namespace
{

// Shorthand for QString::fromStdString, used by load.
QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Draws the title picture at the label's size: a rounded rectangle shaded left to right between
// two blues, with the name centred in bold white 14-point text.
QPixmap title_picture(const QSize& size)
{
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, size.width(), 0);
    g.setColorAt(0, QColor(0, 51, 153));
    g.setColorAt(1, QColor(51, 102, 204));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0, 0, size.width(), size.height()), 6, 6);
    QFont f = p.font();
    f.setBold(true);
    f.setPointSize(14);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, "Tessarindle");
    return pm;
}

// A non-modal dialog that fills its controls from the settings when it is made and stores them on
// OK. It is deleted on close, and show_setup_window makes a new one when w.Dialog is null.
class SetupDialog : public QDialog
{
  public:
    explicit SetupDialog(MainWindow& w) : QDialog(&w), main_(&w)
    {
        ui_.setupUi(this);
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        // Fixed at the size the designer form gives it.
        setFixedSize(size());
        setStyleSheet(
            // The check boxes and option buttons fill no box of their own: they show the colour of the
            // window or frame behind them, which the frame shades a little.
            "QDialog#Dialog, QGroupBox { background-color: rgb(153, 187, 238); }"
            "QLabel { background: transparent; }"
            "QLineEdit { background-color: white; }");
        // Drawn once, at construction, for the label's size from the designer form.
        ui_.Image1->setPixmap(title_picture(ui_.Image1->size()));
        // The security prefix is a password: it may be typed but never shown or copied out.
        ui_.proxypassword->setEchoMode(QLineEdit::Password);
        connect(ui_.OKButton, &QPushButton::clicked, this, [this] { ok(); });
        connect(ui_.CancelButton, &QPushButton::clicked, this, [this] { close(); });
        connect(ui_.Label5, &QLabel::linkActivated, this, [] { setup_help(); });
        // Loading runs once, in the constructor, so the controls show the stored values as they
        // were when the dialog was made.
        load();
    }

    void load()
    {
        const SetupForm s = setup_load();
        ui_.Text1->setText(q(s.Text1));
        ui_.Text2->setText(q(s.Text2));
        ui_.Text4->setText(q(s.Text4));
        ui_.Check1->setChecked(s.Check1);
        ui_.Check2->setChecked(s.Check2);
        ui_.proxypassword->setText(q(s.proxypassword));
        // Each option is set from the one access value, so with NoneSelected none is ticked.
        ui_.Optiondefault->setChecked(s.access == SetupForm::Default);
        ui_.Optiondirect->setChecked(s.access == SetupForm::Direct);
        ui_.Optionproxy->setChecked(s.access == SetupForm::Proxy);
        // The proxy text is empty unless ACT was "3".
        ui_.proxy->setText(q(s.proxy));
    }

    void ok()
    {
        SetupForm s;
        s.Text1 = ui_.Text1->text().toStdString();
        s.Text2 = ui_.Text2->text().toStdString();
        s.Text4 = ui_.Text4->text().toStdString();
        s.Check1 = ui_.Check1->isChecked();
        s.Check2 = ui_.Check2->isChecked();
        // The first ticked option wins. With none ticked, access stays NoneSelected and setup_ok
        // leaves ACT as stored.
        if (ui_.Optiondefault->isChecked())
            s.access = SetupForm::Default;
        else if (ui_.Optiondirect->isChecked())
            s.access = SetupForm::Direct;
        else if (ui_.Optionproxy->isChecked())
            s.access = SetupForm::Proxy;
        // The proxy text is read whatever option is ticked, but setup_ok stores it only for Proxy.
        s.proxy = ui_.proxy->text().toStdString();
        s.proxypassword = ui_.proxypassword->text().toStdString();
        // The values are written before the close, so the main window comes back with the settings
        // already stored.
        setup_ok(s);
        close();
    }

  protected:
    // Esc ends the dialog as the close box does.
    void done(int r) override
    {
        // QDialog::done hides the dialog, and close then sends the close event, so
        // WA_DeleteOnClose deletes it.
        QDialog::done(r);
        close();
        if (main_)
            main_->show();
    }
    void closeEvent(QCloseEvent* e) override
    {
        // OK, Cancel, the close box and Esc all end here, so the main window that
        // show_setup_window hid comes back.
        if (main_)
            main_->show();
        e->accept();
    }

  private:
    Ui::Dialog ui_;
    QPointer<MainWindow> main_;
};

} // namespace

QWidget* show_setup_window(MainWindow& w)
{
    // The dialog is made only while w.Dialog is null, and shown and raised each time. The main
    // window is hidden until closeEvent shows it again.
    if (!w.Dialog)
        w.Dialog = new SetupDialog(w);
    w.Dialog->show();
    w.Dialog->raise();
    w.hide();
    return w.Dialog;
}
