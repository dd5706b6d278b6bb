// The setup window's entry.
#include "shell/main_window.h"
#include "shell/menu_handlers.h"

void msetup_Click(MainWindow&) {}
