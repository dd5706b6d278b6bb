// The exported document interface: handles from a table of open documents, no exception escapes.
#define MARQEL32_BUILD 1
#include "marqel32.h"

#include "PDPrintDoc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

namespace
{

// The table only: one document is still used by one thread at a time.
std::mutex g_tableLock;
// Constructed on first use, so the table exists before any exported call reaches it.
std::map<PDocHandle, PDPrintDoc*>& Table()
{
    static std::map<PDocHandle, PDPrintDoc*> table;
    return table;
}
// Last handle given out. It is read and changed only under g_tableLock.
PDocHandle g_lastHandle = 0;

PDPrintDoc* Find(PDocHandle h)
{
    if (h == 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_tableLock);
    auto it = Table().find(h);
    return it == Table().end() ? nullptr : it->second;
}

// Handles count up from 1 and wrap back to 1 after 0x7FFFFFFF. Handles still in the table are
// skipped, so 0 is never returned and an open handle is never given twice.
PDocHandle Insert(PDPrintDoc* doc)
{
    std::lock_guard<std::mutex> lock(g_tableLock);
    auto& t = Table();
    do {
        ++g_lastHandle;
        if (g_lastHandle == 0 || g_lastHandle > 0x7FFFFFFFu)
            g_lastHandle = 1;
    } while (t.count(g_lastHandle));
    t[g_lastHandle] = doc;
    return g_lastHandle;
}

// Hands the document back to the caller, who then owns it. An unknown handle gives null.
PDPrintDoc* Remove(PDocHandle h)
{
    std::lock_guard<std::mutex> lock(g_tableLock);
    auto it = Table().find(h);
    if (it == Table().end())
        return nullptr;
    PDPrintDoc* doc = it->second;
    Table().erase(it);
    return doc;
}

void Report(const char* function, const char* what)
{
    std::fprintf(stderr, "%s: %s\n", function, what);
}

// Runs fn on the handle's document; fallback for no document or a failure inside.
template <typename R, typename Fn> R Call(const char* function, PDocHandle h, R fallback, Fn fn)
{
    try {
        PDPrintDoc* doc = Find(h);
        if (!doc)
            return fallback;
        // Exceptions from fn are reported to stderr under the function name, and the caller gets
        // fallback, the same as for an unknown or zero handle.
        return static_cast<R>(fn(*doc));
    } catch (const std::exception& e) {
        Report(function, e.what());
    } catch (...) {
        Report(function, "unexpected failure");
    }
    return fallback;
}

} // namespace

extern "C" {

// Returns 0 for a null or empty file name, for a failed Create, or when an exception occurs. A
// width of 0 keeps the document's own page size.
PDocHandle PDocNew(int16_t width, int16_t height, const char* fileName)
{
    try {
        if (!fileName || !*fileName)
            return 0;
        auto doc = std::make_unique<PDPrintDoc>();
        if (!doc->Create(fileName)) {
            const int32_t error = doc->Error();
            // Only document errors that are positive and below eNotPdf go to strerror and errno;
            // anything else becomes EIO.
            const int reason = error > 0 && error < eNotPdf ? error : EIO;
            std::fprintf(stderr, "cannot create %s: %s\n", fileName, std::strerror(reason));
            // The document is destroyed before errno is set, so anything its destructor does to
            // errno is overwritten.
            doc.reset();
            errno = reason;
            return 0;
        }
        if (width != 0)
            doc->SetPageSize(width, height);
        return Insert(doc.release());
    } catch (const std::exception& e) {
        Report("PDocNew", e.what());
    } catch (...) {
        Report("PDocNew", "unexpected failure");
    }
    return 0;
}

int16_t PDocMerge(PDocHandle doc, const char* fileName, int16_t from, int16_t to)
{
    // Each exported call returns 0 for an unknown handle or an exception, the same value it would
    // give for a failure inside the document.
    return Call<int16_t>("PDocMerge", doc, 0, [&](PDPrintDoc& d) { return d.Merge(fileName, from, to); });
}

// The handle leaves the table first, so it is invalid afterwards whatever Close returns. Returns 1
// for an unknown handle or a successful Close. Otherwise it returns 0 with errno set as chosen
// below.
int16_t PDocRelease(PDocHandle doc)
{
    try {
        PDPrintDoc* d = Remove(doc);
        if (!d)
            return 1;
        std::unique_ptr<PDPrintDoc> owner(d);
        PDString name = d->Name();
        if (d->Close())
            return 1;
        // A file kept on purpose has said why already, and no write failed.
        const int32_t error = d->Error();
        // A kept target gives 0, with no message. Next comes a usable write error, then EFBIG when
        // the size limit was hit, and EIO otherwise.
        const int reason = d->m_keepTarget                ? 0
                           : error > 0 && error < eNotPdf ? error
                           : d->m_sizeExceeded            ? EFBIG
                                                          : EIO;
        if (reason != 0)
            std::fprintf(stderr, "PDocRelease: writing %s failed: %s\n", name.c_str(), std::strerror(reason));
        // Same order as in PDocNew: destroy first, then set errno.
        owner.reset();
        errno = reason;
    } catch (const std::exception& e) {
        Report("PDocRelease", e.what());
    } catch (...) {
        Report("PDocRelease", "unexpected failure");
    }
    return 0;
}

int16_t PDocNewPage(PDocHandle doc)
{
    return Call<int16_t>("PDocNewPage", doc, 0, [](PDPrintDoc& d) { return d.EndPage(); });
}

int16_t PDocSetFont(PDocHandle doc, const char* baseFont, int16_t size)
{
    return Call<int16_t>("PDocSetFont", doc, 0, [&](PDPrintDoc& d) { return d.SetFont(baseFont, size); });
}

int16_t PDocPrintText(PDocHandle doc, int16_t x, int16_t y, const char* text)
{
    return Call<int16_t>("PDocPrintText", doc, 0, [&](PDPrintDoc& d) { return d.PrintText(x, y, text); });
}

int16_t PDocGrayBar(PDocHandle doc, int16_t x, int16_t y, int16_t width, int16_t height, float gray)
{
    return Call<int16_t>("PDocGrayBar", doc, 0,
                         [&](PDPrintDoc& d) { return d.GrayBar(x, y, width, height, gray); });
}

int16_t PDocSetLineWidth(PDocHandle doc, float width)
{
    return Call<int16_t>("PDocSetLineWidth", doc, 0, [&](PDPrintDoc& d) { return d.SetLineWidth(width); });
}

int16_t PDocMoveTo(PDocHandle doc, int16_t x, int16_t y)
{
    return Call<int16_t>("PDocMoveTo", doc, 0, [&](PDPrintDoc& d) { return d.MoveTo(x, y); });
}

int16_t PDocDrawTo(PDocHandle doc, int16_t x, int16_t y)
{
    return Call<int16_t>("PDocDrawTo", doc, 0, [&](PDPrintDoc& d) { return d.DrawTo(x, y); });
}

int16_t PDocCalcTableHeight(PDocHandle doc, int16_t rows)
{
    return Call<int16_t>("PDocCalcTableHeight", doc, 0,
                         [&](PDPrintDoc& d) { return d.CalcTableHeight(rows); });
}

int16_t PDocTable(PDocHandle doc, int16_t x, int16_t y, int16_t rows, int16_t columns, const int16_t* widths)
{
    return Call<int16_t>("PDocTable", doc, 0,
                         [&](PDPrintDoc& d) { return d.Table(x, y, rows, columns, widths); });
}

int16_t PDocFillTable(PDocHandle doc, int16_t row, int16_t column, const char* text)
{
    return Call<int16_t>("PDocFillTable", doc, 0,
                         [&](PDPrintDoc& d) { return d.FillTable(row, column, text); });
}

int16_t PDocHeaderFont(PDocHandle doc, const char* baseFont, int16_t size)
{
    return Call<int16_t>("PDocHeaderFont", doc, 0,
                         [&](PDPrintDoc& d) { return d.HeaderFont(baseFont, size); });
}

int16_t PDocHeaderText(PDocHandle doc, int16_t x, int16_t y, const char* text)
{
    return Call<int16_t>("PDocHeaderText", doc, 0, [&](PDPrintDoc& d) { return d.HeaderText(x, y, text); });
}

int16_t PDocHeaderHLine(PDocHandle doc, int16_t x1, int16_t x2, int16_t y, float thickness)
{
    return Call<int16_t>("PDocHeaderHLine", doc, 0,
                         [&](PDPrintDoc& d) { return d.HeaderHLine(x1, x2, y, thickness); });
}

int16_t PDocHeaderGrayBar(PDocHandle doc, int16_t x, int16_t y, int16_t width, int16_t height, float gray)
{
    return Call<int16_t>("PDocHeaderGrayBar", doc, 0,
                         [&](PDPrintDoc& d) { return d.HeaderGrayBar(x, y, width, height, gray); });
}

int16_t PDocHeaderPgInfo(PDocHandle doc, int16_t x, int16_t y, const char* text, int32_t firstPage)
{
    return Call<int16_t>("PDocHeaderPgInfo", doc, 0,
                         [&](PDPrintDoc& d) { return d.HeaderPgInfo(x, y, text, firstPage); });
}

int16_t PDocLogo(PDocHandle doc, const char* fileName, int16_t mode)
{
    return Call<int16_t>("PDocLogo", doc, 0, [&](PDPrintDoc& d) { return d.Logo(fileName, mode); });
}

int16_t PDocPrintLogo(PDocHandle doc)
{
    return Call<int16_t>("PDocPrintLogo", doc, 0, [](PDPrintDoc& d) { return d.PrintLogo(); });
}

} // extern "C"
