// The INPADOC family search.
#include "shell/lookups.h"
#include "shell/main_window.h"
#include "shell/menu_handlers.h"
#include "ui_form1.h"

void Command2_Click(MainWindow& w)
{
    w.ui()->Command2->setEnabled(false);
    family_search(w.form(), w.ui()->Text3->text().toStdString(), w.text2());
    w.ui()->Command2->setEnabled(true);
}
