// The equivalents lookup window fexplorer.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyledItemDelegate>

#include "shell/lookups.h"
#include "shell/main_window.h"
#include "shell/windows.h"
#include "ui_fexplorer.h"

namespace
{

// Draws a list line's number and, from one tab stop on, the text after its first TAB, so that the second
// column stands in line whatever the width of the numbers; the item's text keeps its TAB.
class TabColumnDelegate : public QStyledItemDelegate
{
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The tab stop: the widest number of the list and a gap of two characters.
    void fitTo(const QListWidget& list)
    {
        const QFontMetrics fm(list.font());
        int widest = 0;
        for (int i = 0; i < list.count(); ++i)
            widest = std::max(widest, fm.horizontalAdvance(list.item(i)->text().section('\t', 0, 0)));
        tabStop_ = widest + 2 * fm.averageCharWidth();
    }
    int tabStop() const { return tabStop_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        const qsizetype tab = text.indexOf('\t');
        if (tab < 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        const QRect area = textArea(opt, style);
        opt.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

        painter->save();
        painter->setFont(opt.font);
        const bool selected = opt.state & QStyle::State_Selected;
        painter->setPen(
            opt.palette.color(opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled,
                              selected ? QPalette::HighlightedText : QPalette::Text));
        const QFontMetrics fm(opt.font);
        const QRect first(area.left(), area.top(), std::min(tabStop_, area.width()), area.height());
        painter->drawText(first, Qt::AlignLeft | Qt::AlignVCenter,
                          fm.elidedText(text.left(tab), Qt::ElideRight, first.width()));
        const QRect second = area.adjusted(tabStop_, 0, 0, 0);
        if (second.width() > 0)
            painter->drawText(second, Qt::AlignLeft | Qt::AlignVCenter,
                              fm.elidedText(text.mid(tab + 1), Qt::ElideRight, second.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const qsizetype tab = opt.text.indexOf('\t');
        if (tab >= 0) {
            QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
            const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &opt, opt.widget) + 1;
            const int lead = textArea(opt, style).left() - opt.rect.left();
            const int rest = QFontMetrics(opt.font).horizontalAdvance(opt.text.mid(tab + 1));
            size.setWidth(std::max(size.width(), lead + tabStop_ + rest + 2 * margin));
        }
        return size;
    }

  private:
    // Where the style puts an item's text, within its margins.
    static QRect textArea(const QStyleOptionViewItem& opt, QStyle* style)
    {
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &opt, opt.widget) + 1;
        QStyleOptionViewItem whole = opt;
        whole.rect.setWidth(std::max(opt.rect.width(), 1 << 14)); // the text's start, whatever its length
        QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &whole, opt.widget);
        r.setRight(opt.rect.right());
        return r.adjusted(margin, 0, -margin, 0);
    }

    int tabStop_ = 0;
};

class EquivalentsWindow : public QDialog
{
  public:
    explicit EquivalentsWindow(MainWindow& w) : QDialog(&w), main_(&w)
    {
        ui_.setupUi(this);
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        setFixedSize(size());
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        columns_ = new TabColumnDelegate(ui_.List1);
        ui_.List1->setItemDelegate(columns_);
        connect(ui_.Command1, &QPushButton::clicked, this, [this] { lookup(); });
        connect(ui_.ppaste, &QPushButton::clicked, this, [this] { paste(); });
        connect(ui_.CancelButton, &QPushButton::clicked, this, [this] { close(); });
    }

    void lookup()
    {
        if (busy_ || !main_)
            return;
        busy_ = true;
        ui_.Command1->setEnabled(false);
        setCursor(Qt::WaitCursor);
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
        main_->setText1(equivalents_paste(main_->text1(), ticked));
        close();
    }

  protected:
    void done(int r) override
    {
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
    window->findChild<QWidget*>("pn")->setFocus();
    w.hide();
    return window;
}
