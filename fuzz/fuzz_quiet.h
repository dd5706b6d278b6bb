#pragma once
// The libraries' own diagnostics, written through the C stream stderr, go to /dev/null. Descriptor 2
// itself is never touched: a sanitizer's report, written there, still reaches the log.
#include <cstdio>

inline void FuzzQuietDiagnostics()
{
    static std::FILE* const quiet = [] {
        std::FILE* sink = std::fopen("/dev/null", "w");
        if (sink)
            stderr = sink;
        return sink;
    }();
    (void)quiet;
}
