// Menus, help, tips, links and log viewing.
#include "shell/main_window.h"
#include "shell/menu_handlers.h"

void vlog_Click(MainWindow&) {}
void meed_Click(MainWindow&) {}
void uespace_Click(MainWindow&) {}
void huspto_Click(MainWindow&) {}
void whatnew_Click(MainWindow&) {}
void mhelp_Click(MainWindow&) {}
void Label9_Click(MainWindow&) {}
void Label4_Click(MainWindow&) {}
