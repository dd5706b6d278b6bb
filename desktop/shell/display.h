#pragma once
// Whether the window can be opened at all, decided before Qt's window system is started, and the one
// line a command line that needs the window ends with when it cannot.
#include <functional>
#include <string>

// The window's class on the window system (X11's WM_CLASS, from the application's name): the menu entry's
// StartupWMClass names it, so that task bars match the window to the entry and show its icon.
inline constexpr const char* kWindowClass = "vantor";
// The menu entry's file name without ".desktop", Wayland's name of the application.
inline constexpr const char* kDesktopEntryName = "tessarindle";

// What the environment tells Qt about the window system when it starts.
struct DisplayEnv {
    std::string qpaPlatform;    // QT_QPA_PLATFORM: a platform list separated by ";", each with ":options"
    std::string display;        // DISPLAY (X11)
    std::string waylandDisplay; // WAYLAND_DISPLAY
};
DisplayEnv display_env();

// False when the platform Qt would start on has no display to connect to. A platform other than X11 or
// Wayland (offscreen, vnc, ...) is taken to need none.
bool display_available(const DisplayEnv& env);

// The line on standard error: the program, that no window can be opened and `why`, and what to do
// instead. `missingListFile` is the list file of a "/F:" command line that names no file ("" otherwise).
std::string no_window_message(const std::string& why, const std::string& missingListFile);

// Runs `start`, which constructs the window application. Should the window system fail to start there
// (a display that does not answer, a platform that cannot be loaded), the program prints `line` and
// ends with exit status 1 instead of aborting; Qt's own messages of that start are then dropped.
void start_window_system(const std::function<void()>& start, const std::string& line);
