#pragma once
// The desktop's "open" action, shared by shell_open and ExecuteLink.
#include <string>

namespace shellrun
{

// Opens `target` with xdg-open: a link (a scheme of two or more letters and ":") as it stands, anything
// else as a Windows-form path. Returns 0 once the opener has started (it is reaped later), else an error
// number: a path that does not exist, or an opener that cannot start.
int open_target(const std::string& target);

} // namespace shellrun
