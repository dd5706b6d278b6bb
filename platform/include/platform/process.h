#pragma once
// Starting programs: always an argument vector, never a shell or a joined command string.
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Starts `program` (a path, Windows form allowed; a bare name is looked up on PATH) with `args`, which
// pass unchanged; returns its pid, or -1 when it could not be started (missing file, not a program).
// Every program started here gets standard input, output and error and no other descriptor.
pid_t start_program(const std::string& program, const std::vector<std::string>& args);
// The same, with the child's standard output and error on `output`, a descriptor of ours (-1: ours).
pid_t start_program(const std::string& program, const std::vector<std::string>& args, int output);
// Waits without a time limit until the process has ended; returns its exit status or -1.
int wait_program(pid_t pid);
// Looks without waiting: true once the process has ended (it is reaped then, and `status` gets its exit
// status or -1), false while it still runs.
bool program_ended(pid_t pid, int& status);

// Opens a document, folder or link with its associated application (xdg-open); a link such as
// "http://..." or "mailto:..." passes as it stands, anything else is a path. Returns at once: true when
// the opener started, false for a missing path or an opener that cannot start. What the opener says,
// and why it could not start, goes to the diagnostics.
bool shell_open(const std::string& target);
// An opener of ExecuteLink that ended with a failure within its first kOpenerWatchSeconds (one still
// running then has started): what it was given, how it ended and what it wrote.
inline constexpr double kOpenerWatchSeconds = 5;
struct FailedOpener {
    std::string target; // as ExecuteLink was given it
    int status = 0;     // its exit status, when it exited
    int signal = 0;     // the signal that ended it, when one did
    std::string said;   // the start of what it wrote
    bool cut = false;   // it wrote more than that
};
// The failed openers not taken yet, in the order they ended.
std::vector<FailedOpener> take_failed_openers();
// `tell` is called, from whichever thread saw it, each time an opener has failed (nullptr: none); it
// must return at once, leaving the box to the window's own thread.
void on_failed_opener(std::function<void()> tell);
// Waits until every opener and printer started so far has ended (tests); false after `seconds`.
bool wait_for_openers(double seconds);
// Prints a document (lp); returns at once: a print job number (above 0) once lp has started, else 0,
// with `startError` the error number of a start that failed (0 otherwise). lp is never waited for; what
// it says goes to the diagnostics, as the openers' words do, and so does a start that failed.
long shell_print(const std::string& path, int* startError = nullptr);
// Looks without waiting: false while the job's lp runs; true once it has ended, with `accepted` true when
// lp took the document (exit status 0). A job's end is told once; a job not running gives true, false.
bool print_ended(long job, bool& accepted);
