#include "shell/form1.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "retrieval/national/document_check.h"
#include "shell/datetext.h"
#include "shell/joblog.h"
#include "shell/retrieval_setup.h"

std::string reportText;
std::string jobFolder;

Form1::Form1(Form1View& v) : view(v), writeFailuresBefore(write_failures())
{
    Inet2[0] = std::make_unique<Inet>();
    // The version reminder and the family search are no requests of the order's numbers.
    Inet2[0]->BesideOrder = true;
    Inet3.BesideOrder = true;
}

Form1::~Form1() = default;

void Form1::DoEvents(int times)
{
    for (int i = 0; i < times; ++i)
        view.processEvents();
}

void Form1::driveTransfers()
{
    // StillExecuting moves a control's request on, a blocking one as well as a polled one.
    Inet1.StillExecuting();
    for (const auto& control : Inet2)
        if (control)
            control->StillExecuting();
    Inet3.StillExecuting();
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

namespace
{

// A box's text with the system's reason for `error` (an errno value) behind it; the text alone for 0.
std::string with_reason(const std::string& text, int error)
{
    return error != 0 ? text + ": " + std::strerror(error) : text;
}

} // namespace

void Form1::writelog(std::string& patR, std::string& RefR, std::string& Fr)
{
    // A file of the number that could not be written is said as that, over what a later source said;
    // a document that came stands.
    if (write_failures() != writeFailuresBefore && !says_document_came(Fr) && skeleton::failure_rank(Fr) != 4)
        Fr = skeleton::write_failure(patR.rfind("FP_", 0) == 0 ? patR.substr(3) : patR);
    writeFailuresBefore = write_failures();
    reportText += report_line(patR, Fr);

    std::string folder = read_setting("PDFDIR");
    CAddFolder(folder);
    const std::string logPath = job_log_path(folder);

    clean_log_field(patR);
    clean_log_field(RefR);
    clean_log_field(Fr);
    logged = true;
    loggedNumber = patR;
    loggedResult = Fr;

    std::string text;
    const std::string when = general_date_now();
    for (const std::string& ref : log_references(RefR))
        text += log_record(when, patR, ref, Fr);
    const bool written = append_job_log(logPath, text);
    const int error = errno;
    // A lost record is said once; a missing PDF folder is the reason given when it is the cause.
    if (notePdfFolder(folder))
        noteStorage(native_path(logPath), written,
                    written ? ""
                            : with_reason("The job log cannot be written: " + native_path(logPath), error));
}

namespace
{

// Why a folder that was to be made is not there: something else stands in its place, or it could not
// be made, for the reason making it now gives.
std::string folder_missing(const std::string& what, const std::string& folder)
{
    struct stat st {
    };
    if (::stat(native_path(folder).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return what + " is not a folder: " + native_path(folder);
    const int error = make_folder(folder) || errno == EEXIST ? 0 : errno;
    return with_reason(what + " cannot be created: " + native_path(folder), error);
}

} // namespace

bool Form1::notePdfFolder(const std::string& folder)
{
    const bool made = folder_exists(folder);
    noteStorage(native_path(with_backslash(folder)), made,
                made ? "" : folder_missing("The PDF folder", folder));
    return made;
}

namespace
{

// 0 when a file can be made and removed in the folder, else the errno value that says why not. The
// probe's name carries the process id and is never a document's; a name still standing from another
// run is passed over.
int folder_unwritable(const std::string& folder)
{
    const std::string base = with_backslash(folder) + ".vantor-check-" + std::to_string(::getpid()) + "-";
    for (int i = 0; i < 10; ++i) {
        const std::string probe = base + std::to_string(i);
        if (create_new_file(probe))
            return delete_file(probe) ? 0 : errno;
        const int error = errno;
        if (!file_exists(probe))
            return error;
    }
    return EEXIST;
}

// The failure text for a folder, or "" when it stands and can be written.
std::string folder_failure(const std::string& what, const std::string& folder)
{
    if (!folder_exists(folder))
        return folder_missing(what, folder);
    if (const int error = folder_unwritable(folder))
        return with_reason(what + " cannot be written: " + native_path(folder), error);
    return "";
}

// A folder's path in one spelling, without a trailing separator.
std::string plain_path(const std::string& folder)
{
    std::filesystem::path p = std::filesystem::path(native_path(folder)).lexically_normal();
    if (!p.has_filename() && p.has_relative_path())
        p = p.parent_path();
    return p.string();
}

// The same before anything is made: a folder not there yet must be one that can be made (one level, in
// a folder that stands and takes new entries, or in one of `madeFirst`, which passed and are made
// before it).
std::string folder_foreseen_failure(const std::string& what, const std::string& folder,
                                    std::vector<std::string>& madeFirst)
{
    struct stat st {
    };
    if (::stat(native_path(folder).c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? folder_failure(what, folder) : folder_missing(what, folder);
    const std::string path = plain_path(folder);
    std::string parent = std::filesystem::path(path).parent_path().string();
    if (parent.empty())
        parent = ".";
    const bool parentMadeFirst = std::find(madeFirst.begin(), madeFirst.end(), parent) != madeFirst.end();
    if (!parentMadeFirst) {
        // The reasons making the folder would meet: no folder to hold it, or one that takes no entry.
        int error = 0;
        if (::stat(parent.c_str(), &st) != 0)
            error = errno;
        else if (!S_ISDIR(st.st_mode))
            error = ENOTDIR;
        else if (::access(parent.c_str(), W_OK | X_OK) != 0)
            error = errno;
        if (error != 0)
            return with_reason(what + " cannot be created: " + native_path(folder), error);
    }
    madeFirst.push_back(path);
    return "";
}

} // namespace

bool Form1::checkOrderFolders(const std::string& reference)
{
    const std::string pdf = read_setting("PDFDIR");
    const std::string temp = read_setting("TEMPDIR");
    const std::string ref = trim_blanks(reference);
    const std::string name = ref.empty() ? "" : reference_folder_in(with_backslash(pdf), ref);
    // Each folder is judged before any is made, so that a refused order leaves none of them behind.
    std::vector<std::string> toBeMade;
    std::string failure = folder_foreseen_failure("The PDF folder", pdf, toBeMade);
    if (failure.empty() && !name.empty())
        failure = folder_foreseen_failure("The reference folder", with_backslash(pdf) + name, toBeMade);
    // Every retrieval keeps its pieces in the temporary folder: without it nothing could be stored.
    if (failure.empty())
        failure = folder_foreseen_failure("The temporary folder", temp, toBeMade);
    if (failure.empty()) {
        CAddFolder(pdf);
        failure = folder_failure("The PDF folder", pdf);
    }
    if (failure.empty() && !name.empty()) {
        AddNewFolder(with_backslash(pdf), name);
        failure = folder_failure("The reference folder", with_backslash(pdf) + name);
    }
    if (failure.empty()) {
        CAddFolder(temp);
        failure = folder_failure("The temporary folder", temp);
    }
    if (failure.empty())
        return true;
    storageFailed = true;
    tell_diagnostics("vantor: " + failure);
    view.messageBox(failure, "Tessarindle Desktop", MsgButtons::OK, MsgIcon::Exclamation);
    return false;
}

void Form1::noteStorage(const std::string& place, bool ok, const std::string& failure)
{
    if (ok) {
        failingPlaces_.erase(place);
        return;
    }
    storageFailed = true;
    // Every failure is a line of the diagnostics; the box only the first while the place keeps failing.
    tell_diagnostics("vantor: " + failure);
    if (failingPlaces_.insert(place).second)
        view.messageBox(failure, "Tessarindle Desktop", MsgButtons::OK, MsgIcon::Exclamation);
}
