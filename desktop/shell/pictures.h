#pragma once
// Our own simple pictures for the main window's background and its start button.
#include <QPixmap>

QPixmap background_picture(const QSize& size);
// With `focused`, a dotted ring inside its edge shows that the keyboard focus is on the button.
QPixmap start_button_picture(const QSize& size, bool focused = false);
