#pragma once
// The setup window's logic: what Load puts into the controls and what OK stores.
#include <string>

// The state of the setup window's controls.
struct SetupForm {
    std::string Text1;   // TEMPDIR
    std::string Text2;   // PDFDIR
    std::string Text4;   // EPOSERVER
    bool Check1 = false; // "Allow parallel page download"
    bool Check2 = false; // "Add PDF bookmarks"
    enum Access { NoneSelected = 0, Default = 1, Direct = 2, Proxy = 3 } access = NoneSelected;
    std::string proxy;         // PROXY, filled only for ACT "3"
    std::string proxypassword; // PROXYUSERID
};

// Load: the controls filled from the settings key.
SetupForm setup_load();
// OK: creates the settings key, stores the values and creates the temporary and the PDF folder.
void setup_ok(const SetupForm& form);

// The setup window's "&Help" link: the help path of the product web server.
std::string setup_help_url();
// Its click: opens that path with ExecuteLink.
void setup_help();
