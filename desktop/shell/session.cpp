#include "shell/session.h"

#include <QCryptographicHash>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/hosts.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/signature.h"
#include "shell/form1.h"
#include "shell/import_logic.h"
#include "shell/joblog.h"
#include "shell/number_cells.h"
#include "shell/order_driver.h"
#include "shell/retrieval_setup.h"

namespace
{

// The longest version text the reminder uses.
constexpr std::size_t kVersionReplyLimit = 20;

bool begins(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

std::string replace_commas(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == ',')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

// A list file may end its lines with LF alone.
std::string crlf_lines(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

std::string remove_chars(const std::string& text, const std::string& chars)
{
    std::string out;
    for (char c : text)
        if (chars.find(c) == std::string::npos)
            out += c;
    return out;
}

ProgramStarter& starter()
{
    static ProgramStarter s = [](const std::string& program, const std::vector<std::string>& args) {
        start_program(program, args);
    };
    return s;
}

} // namespace

void set_program_starter(ProgramStarter s)
{
    if (s)
        starter() = std::move(s);
    else
        starter() = [](const std::string& program, const std::vector<std::string>& args) {
            start_program(program, args);
        };
}

// The program file carries its build number, by which an update tells the build it would replace.
[[gnu::used]] static constexpr auto kProgramBuildMark = build_mark<kBuildNumber>();

std::string version_label()
{
    return "Version:" + std::to_string(kMajorVersion) + "." + std::to_string(kMinorVersion) +
           " Build:" + std::to_string(kBuildNumber) + " (10/Oct/14)";
}

namespace
{

struct InstallValue {
    const char* name;
    const char* def;
};
const InstallValue kInstallValues[] = {
    {"TEMPDIR", "c:\\temp"}, {"PDFDIR", "c:\\pdf"}, {"EPOSERVER", hosts::kEpoOldEspacenet},
    {"PARPAGEDESKTOP", "1"}, {"ADDBOOKMARKS", ""},  {"ACT", "1"},
    {"PROXY", ""},           {"PROXYUSERID", ""}};

std::string install_mark(const std::string& keyPath)
{
    return trim_blanks(cut_at_nul(reg_get_value(keyPath, "FIRSTSTART", "")));
}

// Which installation the machine-wide key holds: a digest of the installer's mark and of every value
// the copy reads, a missing value told from an empty one.
std::string installation_digest()
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    auto add = [&digest](const std::string& name) {
        const std::string a = reg_get_value(kInstallKey, name, "a");
        const bool missing = a == "a" && reg_get_value(kInstallKey, name, "b") == "b";
        const std::string field =
            name + (missing ? std::string("-") : "=" + std::to_string(a.size()) + ":" + a) + '\n';
        digest.addData(QByteArrayView(field.data(), static_cast<qsizetype>(field.size())));
    };
    add("FIRSTSTART");
    for (const InstallValue& v : kInstallValues)
        add(v.name);
    return digest.result().toHex().toStdString();
}

} // namespace

namespace
{

// Whether this start copies the installation defaults (`copy`) or only notes the installation the user
// has (`note`): the installer has marked one the user's settings have not taken yet.
struct InstallationDue {
    bool copy = false, note = false;
    std::string installation;
};

InstallationDue installation_due()
{
    InstallationDue due;
    // The installer sets FIRSTSTART in the machine-wide key, which stays as the administrator wrote it.
    if (!begins(install_mark(kInstallKey), "1"))
        return due;
    // The user's own FIRSTSTART names the installation last copied, so that each user gets each
    // installation once.
    due.installation = installation_digest();
    const std::string copied = install_mark(kSettingsKey);
    if (copied == due.installation)
        return due;
    // An earlier version's mark names no installation: it is taken to be this one, so that settings the
    // user changed since are not overwritten.
    (copied == "0" ? due.note : due.copy) = true;
    return due;
}

} // namespace

void copy_installation_defaults()
{
    const InstallationDue due = installation_due();
    if (due.note)
        reg_set_value(kSettingsKey, "FIRSTSTART", due.installation);
    if (!due.copy)
        return;
    reg_create_key(kSettingsKey);
    for (const InstallValue& v : kInstallValues)
        reg_set_value(kSettingsKey, v.name, reg_get_value(kInstallKey, v.name, v.def));
    reg_set_value(kSettingsKey, "FIRSTSTART", due.installation);
}

std::string setting_at_next_start(const std::string& name)
{
    if (installation_due().copy)
        for (const InstallValue& v : kInstallValues)
            if (name == v.name)
                return cut_at_nul(trim_blanks(reg_get_value(kInstallKey, v.name, v.def)));
    return read_setting(name);
}

void startup_prepare(Form1& f, bool orderFollows)
{
    // The folder made and given the old log is the installation's, so no default one is left empty.
    copy_installation_defaults();
    const std::string pdf = read_setting("PDFDIR");
    CAddFolder(pdf);
    if (!orderFollows)
        f.notePdfFolder(pdf);
    move_old_job_log(pdf, windows_dir());
    f.view.setCheck1(begins(read_setting("NEWESPACE"), "1"));
}

std::string command_line_text(int argc, char** argv)
{
    std::string c;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            c += ' ';
        c += argv[i];
    }
    return c;
}

// A list file named on the command line is where the shell that started us sees it: a relative
// name is taken against the working folder, not against the home folder as a setting is.
static std::string list_file_path(const std::string& c)
{
    std::string path = trim_blanks(c).substr(3);
    const bool drive = path.size() >= 2 && path[1] == ':';
    if (path.empty() || path[0] == '/' || path[0] == '\\' || path[0] == '~' || drive)
        return path;
    std::vector<char> cwd(4096);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr)
        return path;
    return std::string(cwd.data()) + "/" + path;
}

std::string command_line_list_file(const std::string& c)
{
    if (c.size() <= 2 || !begins(upper_ascii(trim_blanks(c)), "/F:"))
        return "";
    return list_file_path(c);
}

namespace
{

bool names_a_number(const std::string& list)
{
    for (const std::string& line : split_order_list(list))
        if (clean_order_line(line).size() > 2)
            return true;
    return false;
}

} // namespace

bool command_line_is_order(const std::string& c)
{
    if (c.size() <= 2)
        return false;
    const std::string v = upper_ascii(trim_blanks(c));
    // A list file is anything that stands at its path: a file, a pipe, a device, or a folder (refused).
    // /dev/stdin with standard input closed names a list that cannot be read.
    if (begins(v, "/P:"))
        return true;
    const std::string path = begins(v, "/F:") ? list_file_path(c) : "";
    return !path.empty() && (path_exists(path) || names_closed_descriptor(path));
}

CommandLineOrder read_command_line(const std::string& c)
{
    CommandLineOrder o;
    o.text = c;
    if (!command_line_is_order(c))
        return o;
    o.order = true;
    // The reference is upper-cased whole, its letters beyond ASCII too.
    const std::string v = upper_text(trim_blanks(c));
    if (begins(v, "/P:")) {
        std::string numbers = v.substr(3);
        const std::size_t r = numbers.find("/R:");
        if (r != std::string::npos) {
            o.reference = trim_blanks(numbers.substr(r + 3));
            o.hasReference = true;
            numbers = trim_blanks(numbers.substr(0, r));
        }
        // A row a script passes may give the country code a cell of its own.
        o.list = replace_commas(join_country_cells(numbers, ',', clean_order_line));
        if (!names_a_number(o.list))
            o.refusal = "vantor: /P: names no number (/P:<number>,<number>... [/R:<reference>])";
        return o;
    }
    // The path keeps its letter case: file names on Linux are case-sensitive.
    const std::string path = list_file_path(c);
    const std::string named = "vantor: the list file " + native_path(path);
    if (folder_exists(path)) {
        o.refusal = named + " is a folder";
        return o;
    }
    // Read once, to its end: a pipe gives its numbers only to the first read.
    errno = 0;
    const std::optional<std::string> bytes = read_stream(path);
    if (!bytes) {
        const int error = errno;
        o.refusal = named + " cannot be read" + (error != 0 ? std::string(": ") + std::strerror(error) : "");
        return o;
    }
    // Its rows' cells are parted before the commas go: a quoted cell's comma parts, a number's does not.
    o.list = crlf_lines(
        remove_chars(join_country_cells(list_file_text(*bytes), '\t', clean_order_line), ",.-/\\"));
    if (!names_a_number(o.list))
        o.refusal = named + " holds no number";
    return o;
}

std::string command_line_refusal(const std::string& c)
{
    return read_command_line(c).refusal;
}

bool command_line_is_help(const std::string& c)
{
    return c == "--help" || c == "-h";
}

std::string usage_text()
{
    // The folder the next order uses: the installation's, when that start copies its defaults.
    const std::string pdf = native_path(setting_at_next_start("PDFDIR"));
    return R"(Usage: vantor /P:<number>[,<number>...] [/R:<reference>]
       vantor /F:<list file>
       vantor [<number>,<number>...]

/P: runs one order on the numbers, /F: on a file with one number a line; /R: gives the order a
reference (or billing code). An order needs no window and ends the program when it has run.
Any other text opens the window with those numbers in the list.

Documents: <PDF folder>/<number>.pdf, in a subfolder named after the reference when the
           order has one. Job log: <PDF folder>/bnslog.csv.
PDF folder: )" +
           pdf +
           R"( (setting PDFDIR, changed in the setup window)

An order writes to standard error "[i/N] <number>" as a number starts, "[i/N] <number>
<result>" as it ends (the result as the job log records it) and "<N> numbers: <d> with a
document, <f> without" at the end.
Exit status: 0 when every number ended with a document; 1 when one did not, or the PDF folder
or the job log could not be used; 2 when the command line cannot run an order.
)";
}

int order_exit_status(const Form1& f)
{
    return f.storageFailed || f.orderDocuments < f.orderNumbers ? 1 : 0;
}

bool apply_command_line(Form1& f, const CommandLineOrder& o)
{
    if (o.order) {
        // An order that cannot run ends the program before it, with its one line.
        if (!o.refusal.empty())
            return true;
        if (o.hasReference)
            f.view.setText2(o.reference);
        f.view.setText1(o.list);
        run_order(f);
        return true;
    }
    if (o.text.size() > 2)
        f.view.setText1(replace_commas(o.text));
    return false;
}

bool apply_command_line(Form1& f, const std::string& c)
{
    return apply_command_line(f, read_command_line(c));
}

void check_version_start(Form1& f)
{
    Inet& inet = *f.Inet2[0];
    inet.Protocol = Inet::icHTTP;
    inet.RequestTimeout = 10;
    apply_access_type(inet);
    f.DoEvents(4);
    inet.URL = std::string("http://") + hosts::kLookup2 + "/tesver.txt";
    // Only a version text of up to 20 characters is used: a longer reply is not read on.
    inet.MaxReplyBytes = kVersionReplyLimit;
    // The reply is waited for beside the window's work, never in a loop of its own that an order could
    // start inside.
    inet.Execute(inet.URL);
    f.versionPending = true;
}

bool check_version_end(Form1& f)
{
    if (!f.versionPending)
        return true;
    Inet& inet = *f.Inet2[0];
    // The box waits for the order or the lookup that runs, so that it holds neither.
    if (inet.StillExecuting() || f.orderRunning || f.Inet1.Busy())
        return false;
    f.versionPending = false;
    // A failed or timed-out request gives an empty reply, and an error status no version.
    const int status = inet.ResponseCode();
    const std::string reply = status >= 200 && status <= 299 ? inet.GetChunk(kVersionReplyLimit) : "";
    if (!reply.empty() && reply.size() <= kVersionReplyLimit) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (true) {
            const std::size_t at = reply.find('.', start);
            fields.push_back(reply.substr(start, at == std::string::npos ? std::string::npos : at - start));
            if (at == std::string::npos)
                break;
            start = at + 1;
        }
        // The build number is read from the start of the third field, so a line end behind it (as a
        // version file usually has) does not hide it; a field without leading digits shows nothing.
        if (fields.size() >= 3) {
            const std::string field = trim_blanks(fields[2]);
            std::size_t n = 0;
            while (n < field.size() && field[n] >= '0' && field[n] <= '9')
                ++n;
            if (n > 0 && n < 10 && std::stol(field.substr(0, n)) > kBuildNumber)
                f.view.messageBox("A newer version is available\r\nPlease update your software",
                                  "Tessarindle", MsgButtons::OK, MsgIcon::None);
        }
    }
    f.setCaption(kIdleCaption);
    return true;
}

void check_version(Form1& f)
{
    check_version_start(f);
    while (!check_version_end(f))
        f.DoEvents(1);
}

std::string cancel_list_text(const std::string& text1)
{
    if (text1.size() <= 4)
        return "";
    std::string out;
    for (char c : text1) {
        if (c == '\n' || c == ',')
            continue;
        out += c == '\r' ? ',' : c;
    }
    return out;
}

void cancel_job(Form1& f)
{
    f.jobCancelled = true;
    f.Inet1.Cancel();
    // Every other request ends here too, so that the new instance starts with no connection of ours open.
    for (const auto& control : f.Inet2)
        if (control)
            control->Cancel();
    f.Inet3.Cancel();
    const std::string list = cancel_list_text(f.view.text1());
    f.view.closeSideWindows();
    std::vector<std::string> args;
    if (!list.empty())
        args.push_back(list);
    starter()(program_path(), args);
    f.view.setCancelVisible(false);
    f.DoEvents(1);
    f.view.closeMainWindow();
    f.view.endProgram();
}

bool unload_asks(const Form1& f)
{
    return f.view.cancelVisible();
}

bool form_unload(Form1& f)
{
    if (unload_asks(f)) {
        if (f.view.messageBox("Do you want to exit?", "Tessarindle Desktop", MsgButtons::YesNo,
                              MsgIcon::None) != MsgResult::Yes)
            return false;
    }
    f.jobCancelled = true;
    f.Inet1.Cancel(); // a request the close interrupted ends with the program
    f.view.endProgram();
    return true;
}

void exit_program(Form1& f)
{
    f.view.endProgram();
}

void terminate_program(Form1& f)
{
    f.jobCancelled = true;
    f.view.endProgram();
}

void update_software(Form1& f)
{
    f.view.closeSideWindows();
    starter()(with_backslash(program_folder()) + "quellix", {program_path()});
    f.view.closeMainWindow();
    f.view.endProgram();
}
