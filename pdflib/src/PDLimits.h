#pragma once

#include <algorithm>
#include <cstdint>

// Named limits against hostile input; exceeding one is a diagnostic and a failed read.
inline constexpr int32_t kMaxDictKeys = 4000;           // keys of one dictionary (16-bit tables)
inline constexpr int32_t kMaxArrayElements = 1000000;   // elements of one array
inline constexpr int32_t kMaxNestingDepth = 100;        // arrays and dictionaries inside each other
inline constexpr int32_t kMaxParseErrors = 100;         // diagnostics of one parse before it gives up
inline constexpr int32_t kMaxXrefSections = 1000;       // sections of one /Prev chain
inline constexpr int32_t kMaxPageTreeDepth = 256;       // levels of /Pages nodes
inline constexpr long kMaxPageTreeVisits = 1000000;     // nodes and pages met by one walk
inline constexpr long kMaxRepeatOutput = 8L << 20;      // output of nodes and pages met again
inline constexpr long kRepeatVisitBytes = 64;           // the least a node or page met again costs
inline constexpr int32_t kMaxResolveDepth = 4;          // nested indirect /Length and object-stream loads
inline constexpr int32_t kMaxObjStmCache = 4;           // decoded object streams kept per file
inline constexpr long kMaxFileSize = 0x7FFFFFFFL;       // offsets are 32-bit
inline constexpr int64_t kMaxDecodedBytes = 64LL << 20; // output of one decoded stream
inline constexpr int32_t kScanLimit = 32000;            // stream bytes scanned for "endstream"
inline constexpr int32_t kMaxTokenBytes = 64 << 20;     // one token: a string, name or word
inline constexpr int32_t kMaxOffsetSlack = 32;          // white space skipped before an xref stream
inline constexpr int32_t kMaxContentNesting = 100;      // arrays inside each other in a content stream
inline constexpr long kTrailerWindow = 2000;            // bytes before a file's tail holding its startxref
inline constexpr long kMaxTailBytes = 16L << 20;        // padding and comment lines after the last revision
inline constexpr int32_t kMaxFilterChain = 16;          // filters of a stream decoded side by side
inline constexpr int32_t kMaxKindsSaid = 8;             // kinds of failure said in full of one source

// Limits that grow with the input: a floor that any file gets, plus a share for each of its bytes, never
// above the fixed limit a large document keeps. A small hostile file then costs little, a real large
// one what it always could. The fuzz build gives an eighth, so that every input of the fuzzers, run
// with the sanitizers, ends well within their time-out.
#ifdef TESSARINDLE_FUZZING
inline constexpr int64_t kGrowingLimitDivisor = 8;
#else
inline constexpr int64_t kGrowingLimitDivisor = 1;
#endif
constexpr int64_t PDGrowingLimit(int64_t floor, int64_t perByte, int64_t inputBytes, int64_t ceiling)
{
    return std::min(ceiling, (floor + perByte * std::max<int64_t>(inputBytes, 0)) / kGrowingLimitDivisor);
}
// Output of nodes and pages a merge's walk meets again.
constexpr long PDRepeatOutputLimit(long fileBytes)
{
    return static_cast<long>(PDGrowingLimit(512L << 10, 48, fileBytes, kMaxRepeatOutput));
}
// Nodes and pages one walk meets: a page or a listing takes a few bytes of the file at least.
constexpr long PDPageTreeVisitLimit(long fileBytes)
{
    return static_cast<long>(PDGrowingLimit(16384, 1, fileBytes / 2, kMaxPageTreeVisits));
}
// "endstream" candidates one pass of the text scan tries for stream data whose /Length names an object
// not met yet: a stream whose count is written after it needs one or two, and takes a few bytes.
inline constexpr long kMaxStreamEndCandidates = 1000000;
constexpr long PDStreamEndCandidateLimit(int64_t textBytes)
{
    return static_cast<long>(PDGrowingLimit(16384, 1, textBytes, kMaxStreamEndCandidates));
}
// Output of one decoded stream of a file.
constexpr int64_t PDDecodedLimit(int64_t fileBytes)
{
    return PDGrowingLimit(1LL << 20, 16, fileBytes, kMaxDecodedBytes);
}
// Output of all the streams that a logo's page reaches, each decoded to see that it is whole.
constexpr int64_t PDReachedDecodedLimit(int64_t fileBytes)
{
    return PDGrowingLimit(4LL << 20, 64, fileBytes, 4 * kMaxDecodedBytes);
}
// Output of all the images that a logo's page reaches, each decoded to see that it gives the samples it
// declares: what one stream may give, and more for a larger file.
constexpr int64_t PDReachedImageLimit(int64_t fileBytes)
{
    return PDGrowingLimit(kMaxDecodedBytes, 64, fileBytes, 4 * kMaxDecodedBytes);
}
// Numbers, names and strings one content operation of a file holds, in its arrays too.
constexpr int32_t PDContentItemLimit(int64_t fileBytes)
{
    return static_cast<int32_t>(PDGrowingLimit(65536, 4, fileBytes, INT32_MAX));
}
// Output of all the object streams one opened file decodes, each time it decodes one.
constexpr int64_t PDObjStmDecodedLimit(int64_t fileBytes)
{
    return PDGrowingLimit(4LL << 20, 64, fileBytes, INT64_MAX);
}
// Values all the objects read from one file (or one text) may make: a dictionary counts kDictValues, a
// long token one for each kTokenBytes of it.
inline constexpr int64_t kDictValues = 4;
inline constexpr int32_t kTokenBytes = 16;
constexpr int64_t PDParsedValueLimit(int64_t fileBytes)
{
    return PDGrowingLimit(1LL << 17, 2, fileBytes, INT64_MAX);
}
// What the reads of one source have made against its limit; once it is passed, every further object is
// refused.
struct PDParseBudget {
    int64_t limit = INT64_MAX;
    int64_t used = 0;
    bool Pay(int64_t values)
    {
        used += values;
        return used <= limit;
    }
    bool Spent() const { return used > limit; }
};
