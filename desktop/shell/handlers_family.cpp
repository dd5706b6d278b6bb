// The INPADOC family search.
#include "shell/lookups.h"
#include "shell/main_window.h"
#include "shell/menu_handlers.h"
#include "ui_form1.h"

void Command2_Click(MainWindow& w)
{
    w.ui()->Command2->setEnabled(false);
    // The search waits for its page beside an order, never holding it; the button is enabled again
    // once the page is saved and opened.
    if (!family_search_start(w.form(), w.ui()->Text3->text().toStdString(), w.text2())) {
        w.ui()->Command2->setEnabled(true);
        return;
    }
    w.pollUntil([&w] {
        if (!family_search_end(w.form()))
            return false;
        w.ui()->Command2->setEnabled(true);
        return true;
    });
}
