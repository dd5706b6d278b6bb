#pragma once
// The job log "bnslog.csv": its report line and records, and the file itself (its header, appends that
// are whole or nothing, the move of an old log).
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

// The job log of a folder: the folder, "\\" unless it ends with one, "bnslog.csv".
std::string job_log_path(const std::string& folder);
// Appends `records` to the job log at `path`, behind the header when the log is new (missing, or left
// empty by a write that failed): all of them or, when they cannot be written whole, nothing. False, with
// errno telling why, when nothing was written.
bool append_job_log(const std::string& path, const std::string& records);
// Moves the old job log of `windowsFolder` into `pdfFolder` when that folder has no log yet (none, or
// an empty one); the old log is removed only once its copy is whole, so a copy that fails (a full disk)
// leaves it for the next start. A log already there keeps the old one in place.
void move_old_job_log(const std::string& pdfFolder, const std::string& windowsFolder);
