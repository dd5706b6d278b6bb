/*
 * Paints the main window's two pictures with QPainter: a white background with a pale top band and
 * a faint page mark, and a green, rounded start button with an arrow into a tray and its caption.
 * Each call builds a new pixmap at the size it is given.
 */
#include "shell/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

QPixmap background_picture(const QSize& size)
{
    QPixmap pm(size);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A pale band under the status line and a faint page mark at the lower right.
    QLinearGradient band(0, 0, size.width(), 0);
    band.setColorAt(0, QColor(214, 228, 245));
    band.setColorAt(1, QColor(245, 249, 255));
    // The band is 52 pixels high whatever the window's size.
    p.fillRect(QRect(0, 0, size.width(), 52), band);
    p.setPen(QPen(QColor(222, 230, 240), 3));
    p.setBrush(QColor(247, 250, 253));
    // The page is 70 by 92 pixels and sits 22 pixels in from the right edge and 58 up from the
    // bottom.
    const QRect page(size.width() - 92, size.height() - 150, 70, 92);
    p.drawRoundedRect(page, 4, 4);
    // QRect's bottom() is top + 91 here, so the ruled lines fall 18, 30, 42, 54, 66 and 78 pixels
    // below the top: six lines.
    for (int y = page.top() + 18; y < page.bottom() - 10; y += 12)
        p.drawLine(page.left() + 12, y, page.right() - 12, y);
    return pm;
}

QPixmap start_button_picture(const QSize& size, bool focused)
{
    QPixmap pm(size);
    // A transparent fill leaves the corners outside the rounded rectangle clear.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, QColor(86, 170, 86));
    g.setColorAt(1, QColor(34, 118, 40));
    p.setPen(QPen(QColor(24, 90, 30), 1));
    p.setBrush(g);
    // The half-pixel inset puts the one-pixel outline on pixel centres, so the whole border stays
    // inside the pixmap.
    p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 8, 8);
    // An arrow into a tray: "get the documents".
    const int cx = 26, cy = size.height() / 2;
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(cx, cy - 12, cx, cy + 6);
    p.drawLine(cx - 7, cy, cx, cy + 7);
    p.drawLine(cx + 7, cy, cx, cy + 7);
    p.drawLine(cx - 12, cy + 12, cx + 12, cy + 12);
    QFont f = p.font();
    f.setBold(true);
    f.setPointSize(13);
    p.setFont(f);
    p.drawText(QRect(48, 0, size.width() - 56, size.height()), Qt::AlignVCenter | Qt::AlignLeft,
               "Start order");
    if (focused) {
        p.setPen(QPen(Qt::white, 2, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(4, 4, size.width() - 8, size.height() - 8), 5, 5);
    }
    return pm;
}
