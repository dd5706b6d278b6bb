#pragma once
// Text steps that the retrievers and the shell share.
#include <string>

namespace base
{

// `text` with every occurrence of `what`, found from the left without overlap, replaced by `with`, in
// one pass: what a replacement brings is not searched again. An empty `what` leaves the text as it is.
std::string replace_all(const std::string& text, const std::string& what, const std::string& with);

} // namespace base
