#pragma once
// Our own simple pictures for the main window's background and its start button.
#include <QPixmap>

QPixmap background_picture(const QSize& size);
QPixmap start_button_picture(const QSize& size);
