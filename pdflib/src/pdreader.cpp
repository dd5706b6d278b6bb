// The reader for a program that links the library's classes in: a file walked in place as its merge
// would walk it, and its text scanned through a few blocks for the pages it declares.
#include "marqel32_reader.h"

#include "PDDeclaredPages.h"
#include "PDOutFile.h"
#include "PDReadWalk.h"
#include "PDScanner.h"
#include "PDTextSource.h"

#include <cstdint>

PDReadWalk::PDReadWalk()
{
    // Stream data stay in the file: the walk holds none of them in memory.
    m_streamsInPlace = true;
    m_allStreamsInPlace = true;
}

int32_t PDReadWalk::WholePages(const char* path)
{
    const PDSayScope said(m_said);
    if (!Open(path, 0) || !NumbersFit())
        return 0;
    PDOutFile sink;
    sink.m_countOnly = true;
    sink.InitWrite();
    CopyPages(&sink, 1, -1);
    sink.Fits(sink.ClosingBytes());
    if (Refusal(sink.m_sizeExceeded, sink.m_numbersExhausted))
        return 0;
    return sink.PageCount();
}

namespace marqel32
{

Reading read_document(const std::string& path) noexcept
{
    Reading reading;
    try {
        // The walk reads thousands of objects, each with a scanner of its own.
        PDTraceScope trace;
        PDReadWalk walk;
        reading.whole = walk.WholePages(path.c_str());
        reading.lastRevisionComplete = walk.m_lastRevisionComplete;
        // A file the reader already refuses is none whatever its text declares: it is not scanned. The
        // text is checked against what the walk's cross-reference data list.
        if (reading.whole > 0 && reading.lastRevisionComplete) {
            if (const auto text = PDTextSource::OfFile(path.c_str()))
                reading.declared = PDDeclaredPages(*text, &walk);
        }
    } catch (...) {
        return Reading();
    }
    return reading;
}

} // namespace marqel32
