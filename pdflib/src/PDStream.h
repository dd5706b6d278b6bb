#pragma once

#include "PDLimits.h"

#include "PDString.h"

#include <cstdint>

class PDFile;
class PDValue;

// Content text of a page or form, written as a stream object.
class PDStream
{
  public:
    PDStream();
    virtual ~PDStream();
    PDStream(const PDStream&) = delete;
    PDStream& operator=(const PDStream&) = delete;

    // Writes the text at the current place through the token writer; gives its length.
    virtual int32_t WriteInline(PDFile& file);
    // Writes the stream as an object (a fresh number for 0); gives the number.
    virtual int32_t WriteObject(PDFile& file, int32_t objectNumber);
    virtual int Spare() { return 0; }

    void AppendBytes(const char* bytes, int32_t count);
    // One blank first unless the text is empty or ends in a blank, CR or LF.
    void AppendString(const char* text);
    // Fills the text from a stream value by its filters: 1 when every filter decoded whole, up to its own
    // end; 0 for a filter the library does not decode, damaged data or data cut before a filter's end, -1
    // when the decoded text would pass the size limit (the text is then empty).
    int Decode(const PDValue* stream, int64_t limit = kMaxDecodedBytes);
    // Flate form of text followed by a LF, or empty when it would not shrink.
    static void Compress(const PDString& text, PDString& result);

    PDString m_text;
    int32_t m_compress;
};
