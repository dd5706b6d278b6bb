// The INPADOC family search.
#include "shell/main_window.h"
#include "shell/menu_handlers.h"

void Command2_Click(MainWindow&) {}
