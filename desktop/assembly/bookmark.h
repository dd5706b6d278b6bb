#pragma once
// The bookmark writer's rewriting of a file's text, apart for tests and fuzzing.
#include <optional>
#include <string>

class WindowServices;

namespace assembly_detail
{

// The new text of a library-written file with the outline of `list` and the title `title`, or nothing
// when the file does not have the expected shape or the list has an entry whose page is not a number.
std::optional<std::string> add_outline(const std::string& file, const std::string& title,
                                       const std::string& list, WindowServices* w);

// A PDF literal string, parentheses included: reserved characters escaped, non-ASCII UTF-8 text as
// UTF-16BE with a byte-order mark.
std::string pdf_text_string(const std::string& text);

} // namespace assembly_detail
