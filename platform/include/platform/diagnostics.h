#pragma once
// The program's own diagnostics: what the PDF library and the child programs write for a developer, kept
// off the streams a user or a script reads. They are dropped unless $TESSARINDLE_DIAGNOSTICS names a
// file, to which they are then appended (/dev/stderr puts them back on standard error). What the program
// writes there itself goes in whole lines or not at all, so a full disk leaves no line cut short.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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

// What a child program writes on its standard output and error, passed on to the diagnostics a line at
// a time: each kind of line (its text with every run of digits taken as one number) the first time it
// comes, the later lines of a kind counted and told in one closing line, so that a tool that complains
// of every row of a damaged image leaves a few lines, not one a row. Kinds beyond the first few are
// counted together.
class ChildDiagnostics
{
  public:
    // `program` names the child in the closing lines; `to` is where the lines go (the diagnostics).
    explicit ChildDiagnostics(std::string program, int to = diagnostics_fd());
    ~ChildDiagnostics();
    ChildDiagnostics(const ChildDiagnostics&) = delete;
    ChildDiagnostics& operator=(const ChildDiagnostics&) = delete;

    // The descriptor to give the child for its standard output and error.
    int output() const;
    // Once the child started (or failed to): the child alone holds the pipe's writing end.
    void started();
    // Passes on what the child wrote so far, without waiting for more.
    void pass();
    // Once the child ended: passes on what it left, a last line without its line end too, and tells
    // the counts. Nothing is waited for: what a child of its own writes later is not read.
    void finish();

    // The longest line passed on; the rest of a longer one is dropped.
    static constexpr std::size_t kLongestLine = 2000;
    // Kinds of lines told each; lines of any further kind are counted together.
    static constexpr std::size_t kKinds = 8;

  private:
    void take(std::string_view bytes);
    void line(const std::string& text);
    void tell(const std::string& text);

    struct Kind {
        std::string shape;
        std::string first;
        long times;
    };
    std::string program_;
    int to_;
    int read_ = -1;
    int write_ = -1;
    std::string partial_;
    bool overlong_ = false;
    std::vector<Kind> kinds_;
    long others_ = 0;
    bool finished_ = false;
};
