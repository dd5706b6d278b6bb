// Menus, help, tips, links and log viewing.
#include "platform/paths.h"
#include "shell/main_window.h"
#include "shell/menu_handlers.h"
#include "shell/menus.h"
#include "shell/windows.h"

void vlog_Click(MainWindow& w)
{
    view_log(w);
}
// Needs no window: explore_downloaded takes no arguments, and neither does write_help_page below.
void meed_Click(MainWindow&)
{
    explore_downloaded();
}
void uespace_Click(MainWindow& w)
{
    show_epo_tip(w);
}
void huspto_Click(MainWindow& w)
{
    show_uspto_tip(w);
}
void whatnew_Click(MainWindow& w)
{
    show_whats_new(w);
}
void mhelp_Click(MainWindow&)
{
    write_help_page();
}
// The label opens the same window as the whatnew menu entry, through show_whats_new.
void Label9_Click(MainWindow& w)
{
    show_whats_new(w);
}
void Label4_Click(MainWindow&)
{
    mail_link();
}
