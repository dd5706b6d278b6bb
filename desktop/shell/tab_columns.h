#pragma once
// Two columns out of lines that part them with a TAB, in line in a proportional font: the lists of the
// equivalents lookup, the download report and the USPTO tips, and the examples of the EPO tips.
#include <QStyledItemDelegate>

class QListWidget;
class QPlainTextEdit;

// Draws a list line's number and, from one tab stop on, the text after its first TAB, so that the second
// column stands in line whatever the width of the numbers; the item's text keeps its TAB.
class TabColumnDelegate : public QStyledItemDelegate
{
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The tab stop: the widest number of the list and a gap of two characters.
    void fitTo(const QListWidget& list);
    int tabStop() const { return tabStop_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    int tabStop_ = 0;
};

// Gives `list` a TabColumnDelegate (once) and fits its tab stop to the list's lines as they are now.
void fit_tab_columns(QListWidget& list);

// Sets the text's tab stop behind the widest text before a TAB and a gap of two characters, so that the
// text after the TAB of every line stands in one column.
void fit_tab_columns(QPlainTextEdit& text);
