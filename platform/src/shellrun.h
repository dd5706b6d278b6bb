#pragma once
// The desktop's "open" action, shared by shell_open and ExecuteLink.
#include <string>

namespace shellrun
{

// Opens `target` with xdg-open: a link (a scheme of two or more letters and ":") as it stands, anything
// else as a Windows-form path. Returns 0 once the opener has started (it is reaped later), else an error
// number: a path that does not exist, or an opener that cannot start (`openerFailed` then true). A
// `watched` opener that fails within its first seconds is noted for take_failed_openers.
int open_target(const std::string& target, bool* openerFailed = nullptr, bool watched = false);
// The target as a box names it: a link as it stands, a path as it is on this machine.
std::string shown_target(const std::string& target);

} // namespace shellrun
