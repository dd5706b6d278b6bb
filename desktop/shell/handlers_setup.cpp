// The setup window's entry.
#include "shell/main_window.h"
#include "shell/menu_handlers.h"
#include "shell/windows.h"

void msetup_Click(MainWindow& w)
{
    show_setup_window(w);
}
