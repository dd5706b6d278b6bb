#pragma once
// The one rule for values put into a URL: what would change the URL's structure ("&", "#", "%") and
// what no URL holds raw (blank, control characters, '"', "<", ">", "\", "^", "`", "{", "|", "}",
// non-ASCII) is percent-encoded; a real patent number is unchanged.
#include <string>

std::string query_value(const std::string& value);
// A link as it stands, with what no URL holds raw (blank, '"', "<", ">", "\", "^", "`", "{", "|", "}",
// control characters, non-ASCII) percent-encoded; "%" stays, so an encoded link is not encoded twice.
std::string link_value(const std::string& link);
