#pragma once
// Helpers shared by the assembly sources.
#include <cstddef>
#include <string>

namespace assembly_detail
{

// Page dictionaries in the line layouts our writers use: "/Type /Page" followed by CR, or, when
// there is none, followed by LF.
std::size_t count_page_dicts(const std::string& bytes);

// Occurrences of `needle` in `hay`, not overlapping.
std::size_t count_occurrences(const std::string& hay, const std::string& needle);

} // namespace assembly_detail
