#pragma once

#include "PDLimits.h"
#include "PDString.h"

#include <cstdint>

class PDValue;

// ASCII85-decodes count bytes into output, which has room for (4 * count) / 5 + 10 bytes.
int32_t PDAscii85Decode(const unsigned char* bytes, int32_t count, unsigned char* output);
// Replaces text with the LZW-decoded bytes.
void PDLzwDecode(PDString& text, const unsigned char* bytes, int32_t count);
// Replaces text with the inflated bytes; gives the size of the last chunk, 0 on failure.
long PDFlateDecode(PDString& text, const unsigned char* bytes, int32_t count);
// Fills text from a stream value through its whole /Filter chain with predictors, data left in the file
// read in parts: 1 when every filter and predictor decoded whole, up to its own end; 0 for no stream
// dictionary, a filter the library does not decode, damaged data or data that end before a filter's end
// (the text is then empty, with a diagnostic); -1 for output beyond the limit (each stage's
// output, in bytes).
int PDDecodeStream(const PDValue* stream, PDString& text, int64_t limit = kMaxDecodedBytes);
// The bytes that the stages of a stream's /Filter chain that the library decodes (all of them, or those
// before the first it does not, as an image's) decode to when they decode whole within the limit, else
// -1; 0 for a value without data, or data without filters that can be read back (kept nowhere).
int64_t PDStreamWhole(const PDValue* stream, int64_t limit);
// Flate-compresses text followed by one LF into result, or leaves result empty when it does not shrink.
void PDCompressText(const PDString& text, PDString& result);
// Decodes a stream the reader needs (cross-reference and object streams): the whole filter chain
// with predictors. Data that end before a filter's end keep what was decoded, as readers take such
// files; a cut object stream loses the member that reaches the cut. False with a diagnostic on damage
// before any output, an unsupported filter or output beyond limit.
bool PDDecodeFull(const PDValue* stream, PDString& out, int64_t limit = kMaxDecodedBytes);
