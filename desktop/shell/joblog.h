#pragma once
// The pieces of the job log writer: the report line and the "bnslog.csv" record.
#include <string>
#include <vector>

inline constexpr const char* kLogHeader = "\"Date\",\"Patent\",\"Ref\",\"Result\"\r\n";

// The number trimmed, upper-cased and padded with blanks to at least 15 characters, a TAB, the result, CR LF.
std::string report_line(const std::string& patR, const std::string& Fr);
// Double quotes, CR and LF become blanks.
void clean_log_field(std::string& text);
// The references of the records: the non-empty parts of a reference split at "!!", or the reference.
std::vector<std::string> log_references(const std::string& RefR);
// One record: four quoted fields separated by commas, CR LF.
std::string log_record(const std::string& when, const std::string& patR, const std::string& ref,
                       const std::string& Fr);
// Whether a record's result says that a document came (downloaded, taken from the cache, translated).
bool says_document_came(const std::string& result);
// Upper case of the ASCII letters (bytes beyond ASCII stay as they are).
std::string upper_ascii(std::string text);
