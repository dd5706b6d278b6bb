#include "shell/form1.h"

#include <chrono>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "shell/datetext.h"
#include "shell/joblog.h"
#include "shell/retrieval_setup.h"

std::string reportText;
std::string jobFolder;

Form1::Form1(Form1View& v) : view(v)
{
    Inet2[0] = std::make_unique<Inet>();
}

Form1::~Form1() = default;

void Form1::DoEvents(int times)
{
    for (int i = 0; i < times; ++i)
        view.processEvents();
}

void Form1::Delay(double& HowLong)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(HowLong);
    while (std::chrono::steady_clock::now() < until)
        view.processEvents();
}

std::string Form1::read_chunks()
{
    std::string text;
    while (true) {
        const std::string piece = Inet1.GetChunk(256, 1);
        DoEvents(1);
        if (piece.empty())
            break;
        text += piece;
    }
    return text;
}

void Form1::inf(const std::string& ee)
{
    view.setStatus(ee);
    DoEvents(2);
}

void Form1::infCN(const std::string& cninf)
{
    view.setStatus(cninf);
    DoEvents(1);
}

void Form1::writelog(std::string& patR, std::string& RefR, std::string& Fr)
{
    reportText += report_line(patR, Fr);

    std::string folder = read_setting("PDFDIR");
    CAddFolder(folder);
    const std::string logPath = with_backslash(folder) + "bnslog.csv";

    clean_log_field(patR);
    clean_log_field(RefR);
    clean_log_field(Fr);

    std::string text;
    if (!file_exists(logPath))
        text += kLogHeader;
    const std::string when = general_date_now();
    for (const std::string& ref : log_references(RefR))
        text += log_record(when, patR, ref, Fr);
    const bool written = append_file(logPath, text);
    // A lost record is said once; a missing PDF folder is the reason given when it is the cause.
    if (notePdfFolder(folder))
        noteStorage(native_path(logPath), written, "The job log cannot be written: " + native_path(logPath));
}

bool Form1::notePdfFolder(const std::string& folder)
{
    const bool made = folder_exists(folder);
    noteStorage(native_path(with_backslash(folder)), made,
                "The PDF folder cannot be created: " + native_path(folder));
    return made;
}

void Form1::noteStorage(const std::string& place, bool ok, const std::string& failure)
{
    if (ok) {
        failingPlaces_.erase(place);
        return;
    }
    storageFailed = true;
    if (failingPlaces_.insert(place).second)
        view.messageBox(failure, "Tessarindle Desktop", MsgButtons::OK, MsgIcon::Exclamation);
}
