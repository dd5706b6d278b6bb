// Number-list import.
#include "shell/import_logic.h"
#include "shell/main_window.h"
#include "shell/menu_handlers.h"

// The window itself serves as the view that import_file asks and fills.
void importw_Click(MainWindow& w)
{
    import_file(w);
}
