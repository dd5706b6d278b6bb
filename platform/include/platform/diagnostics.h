#pragma once
// The program's own diagnostics: what the PDF library and the child programs write for a developer, kept
// off the streams a user or a script reads. They are dropped unless $TESSARINDLE_DIAGNOSTICS names a
// file, to which they are then appended (/dev/stderr puts them back on standard error). What the program
// writes there itself goes in whole lines or not at all, so a full disk leaves no line cut short.
#include <cstdio>
#include <string>

// A descriptor for the diagnostics, opened at the first call and kept: the file, or /dev/null; -1 only
// when not even that can be opened.
int diagnostics_fd();

// Appends one line (a line end is added) to the diagnostics, whole or not at all.
void tell_diagnostics(const std::string& line);

// While one lives, what is written to the stream stderr goes to the diagnostics; the stream's own
// descriptor, and with it what the program writes there directly, stays as it was.
class DiagnosticsAsStderr
{
  public:
    DiagnosticsAsStderr();
    ~DiagnosticsAsStderr();
    DiagnosticsAsStderr(const DiagnosticsAsStderr&) = delete;
    DiagnosticsAsStderr& operator=(const DiagnosticsAsStderr&) = delete;

  private:
    std::FILE* saved_;
};
