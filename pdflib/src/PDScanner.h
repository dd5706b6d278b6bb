#pragma once

#include <cstdint>

class PDInput;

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

// Tokenizer of PDF syntax with one byte of look-ahead.
class PDScanner
{
  public:
    static constexpr int32_t kMaxText = 9999;

    PDScanner(PDInput& input, int16_t objectLookAhead);
    PDScanner(const PDScanner&) = delete;
    PDScanner& operator=(const PDScanner&) = delete;

    int32_t GetToken();
    void ReadRest();
    // Reads the next byte as the current character (CR read as a blank).
    void Advance();
    // Makes the current token a kind 12 that ends every container.
    void ForceEnd();

    int32_t Kind() const { return m_kind; }
    const char* Text() const { return m_text; }
    int32_t TextLength() const { return m_len; }
    int Current() const { return m_cur; }
    bool CurrentWasCR() const { return m_curWasCR; }
    PDInput& Input() const { return *m_input; }
    bool Trace() const { return m_trace; }

  private:
    void Put(int c);
    void ReadLiteral();
    void ReadHex();
    void LookAheadForObject();
    int ReadLook();

    int32_t m_kind;
    char m_text[kMaxText + 1];
    PDInput* m_input;
    uint16_t m_len;
    int m_cur; // -1 at the end of the input
    bool m_curWasCR;
    bool m_trace;
    int16_t m_lookAhead;
};
