/*
 * Builds the updater's status window, a fixed-size tool dialog with a light blue background and
 * two centred labels, and carries out the UpgradeView calls on it. The updater drives it:
 * showWindow shows the window and pumps pending events, setStatus and setCaption rewrite the lower
 * label and the title, and endProgram leaves the Qt event loop. Message boxes show only an OK
 * button, and the file dialog opens nothing.
 */
#include "upgrade_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>

namespace
{
// The window's layout is given in twips; 15 twips make one pixel at 96 dpi.
constexpr int px(int twips)
{
    // Integer division truncates, so 4680 twips give 312 pixels and 1605 give 107.
    return twips / 15;
}
} // namespace

UpgradeWindow::UpgradeWindow()
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::Tool)
{
    setObjectName("Upgrade");
    setWindowTitle("Tessarindle software update");
    setFixedSize(px(4680), px(1605));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(192, 192, 255));
    setPalette(pal);

    label1_ = new QLabel("Updating your software please wait !!!", this);
    label1_->setObjectName("Label1");
    label1_->setAlignment(Qt::AlignCenter);
    label1_->setGeometry(px(480), px(360), px(3855), px(255));

    label2_ = new QLabel("Downloading", this);
    label2_->setObjectName("Label2");
    label2_->setAlignment(Qt::AlignCenter);
    label2_->setGeometry(px(720), px(840), px(3255), px(375));
}

void UpgradeWindow::closeEvent(QCloseEvent* event)
{
    // Spontaneous close events come from the window system; a close() call from the program is not
    // spontaneous and is accepted.
    if (event->spontaneous())
        event->ignore();
    else
        event->accept();
}

void UpgradeWindow::showWindow()
{
    show();
    // Pumping events here lets the window paint before the caller goes back to its own work.
    processEvents();
}

void UpgradeWindow::setStatus(const std::string& text)
{
    label2_->setText(QString::fromStdString(text));
}
std::string UpgradeWindow::status() const
{
    return label2_->text().toStdString();
}
void UpgradeWindow::setCaption(const std::string& text)
{
    setWindowTitle(QString::fromStdString(text));
}
std::string UpgradeWindow::caption() const
{
    return windowTitle().toStdString();
}
void UpgradeWindow::processEvents()
{
    QApplication::processEvents();
}

MsgResult UpgradeWindow::messageBox(const std::string& text, const std::string& title, MsgButtons,
                                    MsgIcon icon)
{
    QMessageBox box(icon == MsgIcon::Critical ? QMessageBox::Critical : QMessageBox::Information,
                    QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok, this);
    box.exec();
    // Whatever buttons were asked for, the result is always OK.
    return MsgResult::OK;
}

std::string UpgradeWindow::fileOpenDialog(const std::string&, const std::string&, int* typeIndex)
{
    if (typeIndex)
        *typeIndex = 0;
    return "";
}

void UpgradeWindow::setBusyCursor(bool busy)
{
    // Override cursors stack, so each true call needs one matching false call.
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void UpgradeWindow::endProgram()
{
    QApplication::exit(0);
}
