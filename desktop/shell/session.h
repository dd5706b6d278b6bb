#pragma once
// Start-up, command line, cancel, exit, close and update start of the main window.
#include <functional>
#include <string>
#include <vector>

class Form1;

// How "Cancel Job" and "&Update software" start a program (start_program unless a test replaces it).
using ProgramStarter = std::function<void(const std::string& program, const std::vector<std::string>& args)>;
void set_program_starter(ProgramStarter starter);

inline constexpr int kMajorVersion = 3;
inline constexpr int kMinorVersion = 0;
inline constexpr int kBuildNumber = 372;
inline constexpr const char* kLoadCaption = " T e s s a r i n d l e - Desktop edition";

// "Version:3.0 Build:372 (10/Oct/14)".
std::string version_label();

// Start-up: the installation defaults, then the PDF folder they leave, the job log move and the
// new-Espacenet box. A PDF folder that cannot be created is said here unless an order follows at once,
// whose own check says it.
void startup_prepare(Form1& f, bool orderFollows = false);
// Copies the installation defaults on the first start after an installation.
void copy_installation_defaults();
// A setting as the next start reads it once it has copied what installation defaults are due; reads
// only, so nothing is written or made.
std::string setting_at_next_start(const std::string& name);

// The command-line text as the system passes it: the arguments joined by blanks.
std::string command_line_text(int argc, char** argv);
// True when the text names an order ("/P:", or "/F:" with anything at its path: a file, a pipe, a device
// or a folder): it needs no window. The list file is not read here.
bool command_line_is_order(const std::string& c);

// What a command line asks for, its list file read once (a pipe gives its numbers only once).
struct CommandLineOrder {
    std::string text;    // the command line
    bool order = false;  // cases 1 and 2: an order, which ends the program
    std::string refusal; // why that order cannot run ("" when it can)
    std::string list;    // the number list and the reference it runs on
    std::string reference;
    bool hasReference = false;
};
CommandLineOrder read_command_line(const std::string& c);
// The one line that says why the order a command line names cannot run, or "" when it can (or when it
// names none): "/P:" without a number, a list file that is a folder, cannot be read or holds no number.
std::string command_line_refusal(const std::string& c);
// "--help" and "-h": the usage goes to standard output.
bool command_line_is_help(const std::string& c);
// The usage: the order forms, where documents and the job log go, the order's lines and exit statuses.
std::string usage_text();
// A command-line order that ran: 0 when every number ended with a document and the PDF folder and the
// job log could be used, else 1.
int order_exit_status(const Form1& f);
// The list file of a "/F:" command line as it is looked for ("" for any other command line).
std::string command_line_list_file(const std::string& c);
// Start-up step 6: runs the order of cases 1 and 2 (true; an order that cannot run is left to its refusal)
// or fills the number list (case 3, false).
bool apply_command_line(Form1& f, const CommandLineOrder& o);
bool apply_command_line(Form1& f, const std::string& c);

// The version reminder: asks the second lookup server for the current build and sets the caption.
// check_version_start sends the request and returns; check_version_end, called by the window until it
// answers true, shows the reminder once the reply is in and no order or lookup waits, and sets the
// caption. check_version does both, letting the window process events until the end.
void check_version_start(Form1& f);
bool check_version_end(Form1& f);
void check_version(Form1& f);

// "Cancel Job": cancels, starts a fresh instance with the number list and ends this one.
void cancel_job(Form1& f);
// The main window's unload: true when it may close (the program then ends). During an order it asks
// "Do you want to exit?" first, which unload_asks tells, so that the window can ask outside its close event.
bool form_unload(Form1& f);
bool unload_asks(const Form1& f);
// "E&xit" and the terminate event.
void exit_program(Form1& f);
void terminate_program(Form1& f);
// "&Update software": starts the updater on the program's own file and ends.
void update_software(Form1& f);
// The list text that "Cancel Job" hands to the new instance.
std::string cancel_list_text(const std::string& text1);
