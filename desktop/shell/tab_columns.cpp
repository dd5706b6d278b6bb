/*
 * Lays out lines that part two fields with a TAB, so that the second field starts at one
 * horizontal position. For a list, fit_tab_columns installs a TabColumnDelegate once and calls
 * fitTo, which measures the widest text before the first TAB in the list's font. paint and
 * sizeHint then use that stored tabStop_, so fitTo must run again whenever the items change. For a
 * plain-text editor, the same width becomes the editor's own tab stop distance.
 */
#include "shell/tab_columns.h"

#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <algorithm>

namespace
{

// Where the style puts an item's text, within its margins.
QRect textArea(const QStyleOptionViewItem& opt, QStyle* style)
{
    // The item is styled as if it were 16384 pixels wide, so the style's text rectangle starts
    // where it would for text of any length. Its right edge is then clamped back to the real item,
    // and the focus-frame margin plus one is taken off both sides.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &opt, opt.widget) + 1;
    QStyleOptionViewItem whole = opt;
    whole.rect.setWidth(std::max(opt.rect.width(), 1 << 14)); // the text's start, whatever its length
    QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &whole, opt.widget);
    r.setRight(opt.rect.right());
    return r.adjusted(margin, 0, -margin, 0);
}

} // namespace

void TabColumnDelegate::fitTo(const QListWidget& list)
{
    const QFontMetrics fm(list.font());
    int widest = 0;
    for (int i = 0; i < list.count(); ++i)
        widest = std::max(widest, fm.horizontalAdvance(list.item(i)->text().section('\t', 0, 0)));
    // Example: a widest number of 60 px and an average character of 7 px give a tab stop 74 px
    // from the text area's left.
    tabStop_ = widest + 2 * fm.averageCharWidth();
}

void TabColumnDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    const qsizetype tab = text.indexOf('\t');
    // Lines without a TAB are drawn unchanged by the base delegate.
    if (tab < 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    const QRect area = textArea(opt, style);
    // The style draws background, selection and focus with the text emptied. The two columns are
    // then drawn by hand over it.
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    painter->save();
    painter->setFont(opt.font);
    const bool selected = opt.state & QStyle::State_Selected;
    painter->setPen(
        opt.palette.color(opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled,
                          selected ? QPalette::HighlightedText : QPalette::Text));
    const QFontMetrics fm(opt.font);
    // The first column is cut at the tab stop or the area's width, whichever is less, and elided
    // at its right.
    const QRect first(area.left(), area.top(), std::min(tabStop_, area.width()), area.height());
    painter->drawText(first, Qt::AlignLeft | Qt::AlignVCenter,
                      fm.elidedText(text.left(tab), Qt::ElideRight, first.width()));
    const QRect second = area.adjusted(tabStop_, 0, 0, 0);
    // When the tab stop lies beyond the area's right edge, the second column is not drawn at all.
    if (second.width() > 0)
        painter->drawText(second, Qt::AlignLeft | Qt::AlignVCenter,
                          fm.elidedText(text.mid(tab + 1), Qt::ElideRight, second.width()));
    painter->restore();
}

QSize TabColumnDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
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
        // The width needed is the style's lead before the text, the tab stop, the second column's
        // width and both margins, and never less than the base hint.
        size.setWidth(std::max(size.width(), lead + tabStop_ + rest + 2 * margin));
    }
    return size;
}

void fit_tab_columns(QListWidget& list)
{
    // An existing TabColumnDelegate is reused, so repeated calls do not stack delegates.
    auto* columns = dynamic_cast<TabColumnDelegate*>(list.itemDelegate());
    if (!columns) {
        columns = new TabColumnDelegate(&list);
        list.setItemDelegate(columns);
    }
    columns->fitTo(list);
    list.viewport()->update();
}

void fit_tab_columns(QPlainTextEdit& text)
{
    const QFontMetrics fm(text.font());
    int widest = 0;
    // Lines without a TAB do not widen the stop.
    for (const QString& line : text.toPlainText().split('\n'))
        if (line.contains('\t'))
            widest = std::max(widest, fm.horizontalAdvance(line.section('\t', 0, 0)));
    text.setTabStopDistance(widest + 2 * fm.averageCharWidth());
}
