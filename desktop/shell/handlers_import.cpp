// Number-list import.
#include "shell/main_window.h"
#include "shell/menu_handlers.h"

void importw_Click(MainWindow&) {}
