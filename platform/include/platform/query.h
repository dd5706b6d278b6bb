#pragma once
// The one rule for values put into a URL's query: what would change the URL's structure (blank,
// control characters, "&", "#", "%", non-ASCII) is percent-encoded; a real patent number is unchanged.
#include <string>

std::string query_value(const std::string& value);
