#pragma once

#include "PDInput.h"

#include <cstdint>
#include <memory>

enum PDTokenKind : int32_t {
    eNumber = 0,
    eRef = 1,
    eObjdef = 2,
    eIdent = 3,
    eName = 4,
    eArrayBegin = 5,
    eArrayEnd = 6,
    eString = 7,
    eDictBegin = 9,
    eDictEnd = 10,
    eBackslash = 11,
    eEnd = 12,
};

// While one lives on a thread, its scanners take the trace setting it read once, instead of each
// reading the environment.
class PDTraceScope
{
  public:
    PDTraceScope();
    ~PDTraceScope();
    PDTraceScope(const PDTraceScope&) = delete;
    PDTraceScope& operator=(const PDTraceScope&) = delete;
    // True when scanners trace their tokens (PDF_TEST is set).
    static bool Tracing();

  private:
    int m_outer;
};

// Tokenizer of PDF syntax with one byte of look-ahead.
class PDScanner
{
  public:
    // Bytes of token text held in the scanner itself; longer tokens move to a growing buffer.
    static constexpr int32_t kInlineText = 9999;

    PDScanner(PDInput& input, int16_t objectLookAhead);
    PDScanner(const PDScanner&) = delete;
    PDScanner& operator=(const PDScanner&) = delete;

    int32_t GetToken();
    void ReadRest();
    // Reads the next byte as the current character (CR read as a blank).
    [[gnu::always_inline]] void Advance()
    {
        const int b = m_input->ReadByte();
        m_curWasCR = b == '\r';
        m_cur = b == '\r' ? ' ' : b;
    }
    // Makes the current token a kind 12 that ends every container.
    void ForceEnd();

    int32_t Kind() const { return m_kind; }
    const char* Text() const { return m_text; }
    int32_t TextLength() const { return m_len; }
    int Current() const { return m_cur; }
    bool CurrentWasCR() const { return m_curWasCR; }
    PDInput& Input() const { return *m_input; }
    bool Trace() const { return m_trace; }
    // The current token ran past the token size limit; its text is incomplete.
    bool OverLimit() const { return m_overLimit; }

    // What follows an integer that white space or a comment ended, in the bytes from `q` (the byte
    // after that end) to `end`: eObjdef for "[generation] obj", eRef for "[generation] R", with `after`
    // at the byte after the keyword; eNumber for neither; eEnd when the bytes end before it is decided.
    static int32_t LookAhead(const unsigned char* q, const unsigned char* end, const unsigned char*& after);
    // A byte that a word or a name goes on over.
    static bool IsWordByte(int c);
    // A byte that begins a word (a number among them) where a token begins.
    static bool StartsWord(int c);
    // A byte the scanner passes between tokens (a CR among them).
    static bool IsBlank(int c);

  private:
    [[gnu::always_inline]] void Put(int c)
    {
        if (m_len >= m_capacity && !Grow())
            return;
        m_text[m_len++] = static_cast<char>(c);
        m_text[m_len] = 0;
    }
    // Appends bytes as Put does one by one: up to the token size limit, the rest dropped.
    void PutBytes(const unsigned char* bytes, int32_t n);
    // Puts the current character, which has the class, and the bytes of that class after it in the
    // input's window at once; the first byte without it becomes the current character.
    void PutRun(uint8_t byteClass);
    // PutRun's part where the text may have to grow or reach the size limit.
    [[gnu::noinline]] void PutLongRun(uint8_t byteClass);
    // Passes the blanks that follow the current one in the input's window, then reads the next byte.
    void SkipBlanks();
    void ReadLiteral();
    void ReadHex();
    void ReadName();
    // Skips white space and comments of the object look-ahead from byte b; gives the byte after them.
    int SkipWhiteLook(int b);
    void LookAheadForObject();
    // The look-ahead over the bytes the input's window holds, as LookAheadForObject makes it; false,
    // with nothing read, when they end before it is decided.
    bool LookAheadInWindow();
    int ReadLook();
    bool Grow();

    int32_t m_kind;
    char* m_text;
    int32_t m_capacity;
    std::unique_ptr<char[]> m_large;
    char m_inline[kInlineText + 1];
    PDInput* m_input;
    int32_t m_len;
    int m_cur; // -1 at the end of the input
    bool m_curWasCR;
    bool m_trace;
    bool m_overLimit;
    int16_t m_lookAhead;
};
