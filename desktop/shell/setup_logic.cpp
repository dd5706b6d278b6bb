/*
 * Moves the setup window's values between a plain SetupForm and the settings. setup_load reads
 * each value with read_setting and setting_flag. setup_ok creates kSettingsKey, writes every value
 * under it and creates the two folders. setup_help_url builds the link that setup_help opens.
 */
#include "shell/setup_logic.h"

#include "platform/folders.h"
#include "platform/hosts.h"
#include "platform/registry.h"
#include "platform/settings.h"

SetupForm setup_load()
{
    SetupForm s;
    s.Text1 = read_setting("TEMPDIR");
    s.Text2 = read_setting("PDFDIR");
    s.Text4 = read_setting("EPOSERVER");
    s.proxypassword = read_setting("PROXYUSERID");
    s.Check1 = setting_flag("PARPAGEDESKTOP");
    s.Check2 = setting_flag("ADDBOOKMARKS");
    const std::string act = read_setting("ACT");
    // ACT picks the option: "1", "2" or "3". Any other value, empty included, leaves access at
    // NoneSelected, so no option is ticked and proxy stays empty.
    if (act == "1") {
        s.access = SetupForm::Default;
    } else if (act == "2") {
        s.access = SetupForm::Direct;
    } else if (act == "3") {
        s.access = SetupForm::Proxy;
        s.proxy = read_setting("PROXY");
    }
    return s;
}

void setup_ok(const SetupForm& s)
{
    reg_create_key(kSettingsKey);
    reg_set_value(kSettingsKey, "TEMPDIR", s.Text1);
    reg_set_value(kSettingsKey, "PDFDIR", s.Text2);
    reg_set_value(kSettingsKey, "EPOSERVER", s.Text4);
    AddFolder(s.Text1);
    AddFolder(s.Text2);
    reg_set_value(kSettingsKey, "PARPAGEDESKTOP", s.Check1 ? "1" : "0");
    reg_set_value(kSettingsKey, "ADDBOOKMARKS", s.Check2 ? "1" : "0");
    // NoneSelected writes no ACT and no PROXY, so the values stored before stay as they were.
    switch (s.access) {
    case SetupForm::Default:
        reg_set_value(kSettingsKey, "ACT", "1");
        break;
    case SetupForm::Direct:
        reg_set_value(kSettingsKey, "ACT", "2");
        break;
    case SetupForm::Proxy:
        reg_set_value(kSettingsKey, "ACT", "3");
        reg_set_value(kSettingsKey, "PROXY", s.proxy);
        break;
    case SetupForm::NoneSelected:
        break;
    }
    // PROXYUSERID is written whatever option is chosen.
    reg_set_value(kSettingsKey, "PROXYUSERID", s.proxypassword);
}

std::string setup_help_url()
{
    return std::string("http://") + hosts::kProductWeb + "/help/";
}

void setup_help()
{
    ExecuteLink(setup_help_url());
}
