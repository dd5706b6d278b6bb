#pragma once
// Handlers of the menus and links of the main window that belong to the setup window, the import, the
// equivalents lookup, the family search and the small menu items; each lives in its own source.
class MainWindow;

void msetup_Click(MainWindow& w);   // "&Setup"
void vlog_Click(MainWindow& w);     // "&View log"
void meed_Click(MainWindow& w);     // "&Explore downloaded"
void importw_Click(MainWindow& w);  // "&Import"
void uespace_Click(MainWindow& w);  // "E&spacenet tips"
void huspto_Click(MainWindow& w);   // "&USPTO tips"
void whatnew_Click(MainWindow& w);  // "What's &new"
void fmam_Click(MainWindow& w);     // "E&quivalent-lookup"
void mhelp_Click(MainWindow& w);    // "&Help"
void Label9_Click(MainWindow& w);   // "What's new in Version 3"
void Label4_Click(MainWindow& w);   // the contact address
void Command2_Click(MainWindow& w); // "Inpadoc family search"
