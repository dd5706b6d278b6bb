#pragma once
// What the retrieval tests share: a private home and settings, the fake server as the named proxy, and
// the scripted main window.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_form1_view.h"
#include "fake_server.h"
#include "fixtures.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "retrieval/national/program_file.h"
#include "shell/form1.h"

struct RetrievalEnv {
    tsupport::TestHome home;
    tsupport::FakeServer server;
    FakeForm1View view;
    Form1 form{view};

    RetrievalEnv()
    {
        reg_create_key(kSettingsKey);
        set("ACT", "3");
        set("PROXY", server.proxy());
        set("TEMPDIR", "c:\\temp");
        set("PDFDIR", "c:\\pdf");
        form.Inet1.AccessType = Inet::icNamedProxy;
        form.Inet1.Proxy = server.proxy();
        reportText.clear();
        programFolderOverride.clear();
    }
    ~RetrievalEnv() { programFolderOverride.clear(); }

    void set(const std::string& name, const std::string& value) { reg_set_value(kSettingsKey, name, value); }
    // The native forms of "c:\pdf" and "c:\temp".
    std::string pdfDir() const { return home.home() + "/pdf"; }
    std::string tempDir() const { return home.home() + "/temp"; }
    std::string log() const { return tsupport::read_file(pdfDir() + "/bnslog.csv"); }

    bool sawStatus(const std::string& text) const
    {
        return std::find(view.statuses.begin(), view.statuses.end(), text) != view.statuses.end();
    }
    std::size_t countStatus(const std::string& text) const
    {
        return static_cast<std::size_t>(std::count(view.statuses.begin(), view.statuses.end(), text));
    }
};

// Files in a folder whose names start with `prefix`.
inline std::vector<std::string> files_starting(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> out;
    const tsupport::CommandResult r = tsupport::run_command({"ls", "-A", folder});
    std::string line;
    for (char c : r.out + "\n") {
        if (c == '\n') {
            if (!line.empty() && line.rfind(prefix, 0) == 0)
                out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return out;
}

// The text of one page of a PDF, as pdftotext reads it.
inline std::string page_text(const std::string& pdf, int page)
{
    const std::string n = std::to_string(page);
    return tsupport::run_command({"pdftotext", "-f", n, "-l", n, pdf, "-"}).out;
}
