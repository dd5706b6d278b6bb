#pragma once

#include <vector>

class PDFile;

// One kind of failure the library says of a source, and the words that count its repeats in the
// source's closing line: "... and N more <repeats>, M more <repeats> (<source>)".
struct PDSaying {
    const char* repeats;
};

// What the library said of one source (a file it reads, a text it scans): each kind once, of the object
// or stream it met first, its repeats counted and told in one closing line, so that a file of thousands
// of bad objects leaves a few lines, never one an object. Past kMaxKindsSaid kinds, a further kind is
// only counted in that line, so that a file failing in every way still leaves a few.
class PDSayings
{
  public:
    // True the first time `kind` is asked for, while fewer than kMaxKindsSaid kinds were said; each
    // later ask is counted.
    bool First(const PDSaying& kind);
    // Tells, in one line, the repeats of every kind said and the failures of kinds not said, then
    // forgets every kind.
    void TellRepeats(const char* source);

  private:
    struct Asked {
        const PDSaying* kind;
        long times;
        bool said;
    };
    std::vector<Asked> m_asked;
};

// While one lives on a thread, what the library says of a source it does not know by its file (stream
// data or a text in memory) is said once in `sayings`.
class PDSayScope
{
  public:
    explicit PDSayScope(PDSayings& sayings);
    ~PDSayScope();
    PDSayScope(const PDSayScope&) = delete;
    PDSayScope& operator=(const PDSayScope&) = delete;
    // The sayings of the innermost scope of the thread, or null.
    static PDSayings* Current();

  private:
    PDSayings* m_outer;
};

// True when `kind` is to be said now: the first time in the file's sayings, or without a file in the
// scope's; always where neither is known.
bool PDSays(PDFile* file, const PDSaying& kind);
