/*
 * Decides from the environment, before Qt starts, whether a window can be opened, and words the
 * one-line refusal. It also runs the window system's start under a temporary message handler.
 * During that start Qt's messages are held in a static list, and a fatal one prints the caller's
 * line and exits with status 1. After a successful start the previous handler is put back and
 * given the held messages in order.
 */
#include "shell/display.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace
{

std::string env_text(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// One message Qt gave while its window system started, kept to be passed on once the start succeeded.
// The context's texts are the source's own literals and categories, which outlive the start.
struct HeldMessage {
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};

std::vector<HeldMessage>& held()
{
    static std::vector<HeldMessage> messages;
    return messages;
}
// Points at start_window_system's line only while its start runs; the handler reads it unchecked,
// so it is set before that handler is installed.
const std::string* failureLine = nullptr;

void hold_start_message(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // fflush(nullptr) comes first because _exit flushes no stdio buffers and runs no atexit
    // handlers or static destructors.
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", failureLine->c_str());
        std::fflush(nullptr);
        ::_exit(1);
    }
    held().push_back({type, context.file, context.line, context.function, context.category, text});
}

} // namespace

DisplayEnv display_env()
{
    return {env_text("QT_QPA_PLATFORM"), env_text("DISPLAY"), env_text("WAYLAND_DISPLAY")};
}

bool display_available(const DisplayEnv& env)
{
    if (env.qpaPlatform.empty())
        return !env.display.empty() || !env.waylandDisplay.empty();
    // Qt tries the platforms of the list in turn: one that can start is enough.
    std::size_t start = 0;
    // With DISPLAY set and "wayland;xcb" but no WAYLAND_DISPLAY, wayland is passed over and xcb
    // returns true; empty entries, as after a trailing ";", never count.
    while (start <= env.qpaPlatform.size()) {
        std::size_t end = env.qpaPlatform.find(';', start);
        if (end == std::string::npos)
            end = env.qpaPlatform.size();
        const std::string entry = env.qpaPlatform.substr(start, end - start);
        // Options after ':' are dropped, so "xcb:opt" is judged as xcb; any name starting with
        // "wayland" needs WAYLAND_DISPLAY.
        const std::string name = entry.substr(0, entry.find(':'));
        if (name == "xcb") {
            if (!env.display.empty())
                return true;
        } else if (name.rfind("wayland", 0) == 0) {
            if (!env.waylandDisplay.empty())
                return true;
        } else if (!name.empty()) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::string no_window_message(const std::string& why, const std::string& missingListFile)
{
    if (!missingListFile.empty())
        return "vantor: the list file " + missingListFile +
               " does not exist (and no window can be opened: " + why + ")";
    return "vantor: no window can be opened: " + why +
           " (an order without a window is /P:<numbers> or /F:<list file>)";
}

void start_window_system(const std::function<void()>& start, const std::string& line)
{
    failureLine = &line;
    held().clear();
    const QtMessageHandler previous = qInstallMessageHandler(hold_start_message);
    start();
    qInstallMessageHandler(previous);
    failureLine = nullptr;
    // When no handler was installed before (previous is null), the held messages are dropped
    // rather than printed.
    for (const HeldMessage& m : held()) {
        const QMessageLogContext context(m.file, m.line, m.function, m.category);
        if (previous)
            previous(m.type, context, m.text);
    }
    held().clear();
}
