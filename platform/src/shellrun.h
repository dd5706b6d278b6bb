#pragma once
// The desktop's "open" action, shared by shell_open and ExecuteLink.
#include <string>

namespace shellrun
{

// Opens `target` with xdg-open: a link (a scheme of two or more letters and ":") as it stands, anything
// else as a Windows-form path. Returns 0 when it opened, else an error number (the errno of a start
// that failed, or xdg-open's exit status).
int open_target(const std::string& target);

} // namespace shellrun
