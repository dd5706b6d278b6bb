// The equivalents lookup window.
#include "shell/main_window.h"
#include "shell/menu_handlers.h"
#include "shell/windows.h"

void fmam_Click(MainWindow& w)
{
    // The window uses Inet1, the control of the order's requests.
    if (w.cancelVisible() || w.form().orderRunning || w.form().Inet1.Busy())
        return;
    show_equivalents_window(w);
}
