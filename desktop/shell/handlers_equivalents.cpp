// The equivalents lookup window.
#include "shell/main_window.h"
#include "shell/menu_handlers.h"

void fmam_Click(MainWindow&) {}
