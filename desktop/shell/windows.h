#pragma once
// The side windows of the main window: setup, equivalents lookup, the two tip windows and "What's New".
// Each is one instance, shown without blocking; the setup and equivalents windows hide the main window
// and show it again when they close.
class MainWindow;
class QWidget;

QWidget* show_setup_window(MainWindow& w);       // Dialog
QWidget* show_equivalents_window(MainWindow& w); // fexplorer
QWidget* show_uspto_tip(MainWindow& w);          // usptoTip
QWidget* show_epo_tip(MainWindow& w);            // epooTip
QWidget* show_whats_new(MainWindow& w);          // Form2
