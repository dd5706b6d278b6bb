#pragma once

#include "PDStream.h"

// A page stream being built: remembers whether a text object is open.
class PDPgStream : public PDStream
{
  public:
    PDPgStream();
    ~PDPgStream() override;

    int32_t WriteInline(PDFile& file) override;
    int32_t Write(PDFile& file) { return WriteInline(file); }

    void Append(const char* text) { AppendString(text); }
    void BeginText();
    void EndText();
    void AddGraphics(const char* text);
    // The text as a literal string (octal escapes passed through) and " Tj\n", inside a text object.
    void PrintText(const char* text);
    // "alias size Tf" and "0 Tc 0 Tw" inside a text object.
    static void SetFont(PDPgStream& stream, const char* alias, float size);
    // Empties the text and closes the text object.
    void Reset();

    float m_textWidth;
    bool m_inText;
};
