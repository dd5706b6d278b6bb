#include "platform/window_services.h"

#include <cstdio>

namespace
{
WindowServices* g_services = nullptr;
}

WindowServices* current_window_services()
{
    return g_services;
}

void set_current_window_services(WindowServices* services)
{
    g_services = services;
}

MsgResult message_box(const std::string& text, const std::string& title, MsgButtons buttons, MsgIcon icon)
{
    if (g_services)
        return g_services->messageBox(text, title, buttons, icon);
    // No window: the box becomes one line on standard error and is answered with OK.
    std::string line = title.empty() ? text : title + ": " + text;
    std::string out;
    for (char c : line) {
        if (c == '\r')
            continue;
        out += (c == '\n') ? ' ' : c;
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
    return MsgResult::OK;
}
