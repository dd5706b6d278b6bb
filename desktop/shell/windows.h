#pragma once
// The side windows of the main window: setup, equivalents lookup, the two tip windows and "What's New".
// Each is one instance, shown without blocking; the setup and equivalents windows hide the main window
// and show it again when they close.
#include <string>

class MainWindow;
class QFileDialog;
class QWidget;

QWidget* show_setup_window(MainWindow& w);       // Dialog
QWidget* show_equivalents_window(MainWindow& w); // fexplorer
QWidget* show_uspto_tip(MainWindow& w);          // usptoTip
QWidget* show_epo_tip(MainWindow& w);            // epooTip
QWidget* show_whats_new(MainWindow& w);          // Form2

// The file-open dialog: `filter` in the "Name|*.ext;*.other|..." form, a file that must exist, links not
// followed, and the chosen type's first extension added to a name typed without one. `typeIndex` gets the
// chosen type's number (1 for the first).
std::string run_open_dialog(QWidget* owner, const std::string& title, const std::string& filter,
                            int* typeIndex);
// The same dialog set up without being shown, and the number of its chosen type.
void setup_open_dialog(QFileDialog& dialog, const std::string& title, const std::string& filter);
int open_dialog_type(const QFileDialog& dialog);
