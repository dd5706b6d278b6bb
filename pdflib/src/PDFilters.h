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
// The rooms a check decodes a stream in. Each stage's output may reach `stage` bytes, the chain's end
// (after its last predictor) `last` when the library decodes every filter of the chain; what all the
// stages give (filters and predictors) is taken from `shared`, which may be shared with other streams.
struct PDDecodeRoom {
    int64_t stage;
    int64_t last;
    int64_t shared;
};
// The filters of a stream's /Filter chain when the library decodes every one of them, else -1.
int32_t PDDecodedFilters(const PDValue* stream);
// The bytes that the stages of a stream's /Filter chain that the library decodes (all of them, or those
// before the first it does not, as an image's) decode to when they decode whole within the room, else -1
// with a diagnostic; data without such filters give their own size once they can be read back, and a
// value without data 0. The stages hand their output on as it comes, so nothing is held but the end's
// output, and that only in `text` when given.
int64_t PDStreamWhole(const PDValue* stream, PDDecodeRoom& room, PDString* text = nullptr);
// Flate-compresses text followed by one LF into result, or leaves result empty when it does not shrink.
void PDCompressText(const PDString& text, PDString& result);
// Decodes a stream the reader needs (cross-reference and object streams): the whole filter chain
// with predictors. Data that end before a filter's end keep what was decoded, as readers take such
// files; a cut object stream loses the member that reaches the cut. False with a diagnostic on damage
// before any output, an unsupported filter or output beyond limit.
bool PDDecodeFull(const PDValue* stream, PDString& out, int64_t limit = kMaxDecodedBytes);
