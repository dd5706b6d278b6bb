#pragma once
// A temporary file removed when a signal ends the program, so that a killed run leaves no half-written
// file beside the one it replaces. A signal handler reaches the file's name only through one fixed
// place, so a program has one such file at a time.
#include <csignal>
#include <string>
#include <vector>

namespace base
{

// The signals, chosen by each program, that remove its temporary file.
class EndingSignals
{
  public:
    explicit EndingSignals(const std::vector<int>& chosen);
    const sigset_t& set() const { return set_; }

  private:
    sigset_t set_;
};

// From now on each of `chosen` still left to its default removes the noted temporary file, then ends
// the program as the signal would; one the program was started to ignore, or one a run time already
// handles, is left as it is. SIGXFSZ, when left to its default, is ignored: past a file-size limit a
// write then fails as any write can. Whichever thread a signal lands in, it waits for a replace under way
// in another thread to finish.
void remove_temporary_on(const EndingSignals& chosen);

// SIGXFSZ, when left to its default, is ignored from now on: past a file-size limit a write fails as any
// write can, instead of ending the program.
void ignore_file_size_signal();

// Holds the signals while the temporary file is made, named, renamed or removed, so that a signal finds
// either no file or the one noted; one that came meanwhile ends the program as this is let go.
class SignalsHeld
{
  public:
    explicit SignalsHeld(const EndingSignals& chosen);
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

    // Notes the temporary file a signal removes; "" for none.
    void note(const std::string& temporary);

  private:
    sigset_t before_;
};

} // namespace base
