#pragma once
// The servers the retrievers ask. The shared names come from the programs' one host table; the offices
// that run several servers of one kind (the USPTO's image servers) are listed here beside them.
#include "platform/hosts.h"

namespace hosts
{

// USPTO image servers, chosen by the links of a full-text reply.
inline constexpr const char* kUsptoGrantImages1 = kUsptoGrantImages; // the default, and the US retriever's
inline constexpr const char* kUsptoGrantImages2 = "pimg-piw.uspto.gov";
inline constexpr const char* kUsptoGrantImages3 = "pdfpiw.uspto.gov";
inline constexpr const char* kUsptoAppImages1 = kUsptoAppImages; // also the US retriever's
inline constexpr const char* kUsptoAppImages2 = "pdfaiw.uspto.gov";

// Program files ("tifvert.lib", "pressel.lib"): the first source, then the second.
inline constexpr const char* kProgramFileSources[] = {kProductWeb, kCompanyWeb};

} // namespace hosts
