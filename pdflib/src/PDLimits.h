#pragma once

#include <cstdint>

// Named limits against hostile input; exceeding one is a diagnostic and a failed read.
inline constexpr int32_t kMaxDictKeys = 4000;           // keys of one dictionary (16-bit tables)
inline constexpr int32_t kMaxArrayElements = 1000000;   // elements of one array
inline constexpr int32_t kMaxNestingDepth = 100;        // arrays and dictionaries inside each other
inline constexpr int32_t kMaxParseErrors = 100;         // diagnostics of one parse before it gives up
inline constexpr int32_t kMaxXrefSections = 1000;       // sections of one /Prev chain
inline constexpr int32_t kMaxXrefWarnings = 10;         // entry diagnostics printed per file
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
