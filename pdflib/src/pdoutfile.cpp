// The output file: stored fonts, extra objects and named destinations written before the page tree.
#include "PDOutFile.h"
#include "PDDict.h"
#include "PDExtraObject.h"
#include "PDNamedDest.h"
#include "PDObjMap.h"
#include "PDValue.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{

// Up to 40 names are written in one root node. Beyond that, leaves hold about 20 names each.
constexpr int32_t kNamesPerNode = 40;
constexpr int32_t kNamesPerLeaf = 20;

// An integer element is used directly. Otherwise the leading integer of its text is parsed, so
// "500.5" gives 500, and text with no leading integer gives 0.
int32_t WidthOf(const PDValue* el)
{
    if (el->IsInt())
        return el->Number();
    int32_t n = 0;
    const char* p = el->Text().Data();
    std::from_chars(p, p + el->Text().Length(), n);
    return n;
}

// 0 when the key is missing or is not an integer.
int32_t IntEntry(const PDValue* dict, const char* key)
{
    const PDValue* v = dict->Find(key);
    return v && v->IsInt() ? v->Number() : 0;
}

// Calls fn(code, element) for each width element of a font, from /FirstChar to /LastChar.
template <typename Fn> void ForEachWidth(PDValue* font, Fn fn)
{
    PDValue* widths = font->Find("/Widths");
    if (!widths || !widths->IsArray())
        return;
    int32_t code = IntEntry(font, "/FirstChar");
    const int32_t last = IntEntry(font, "/LastChar");
    // The walk stops at /LastChar or at the end of the array. Codes outside 0 to 255 are skipped
    // but still advance, and a missing /FirstChar starts counting at 0.
    for (PDValue* el = widths->GetFirstEl(); el && code <= last; el = el->GetNext(), ++code)
        if (code >= 0 && code <= 255)
            fn(code, el);
}

// At most what a value takes when written: every value a token of its own, with the blank and line end
// around it, numbers in their longest plain form.
long WrittenBound(const PDValue* root)
{
    // Each value counts 64 bytes plus its text, and each dictionary key counts 64 plus its length.
    // The walk uses an explicit stack rather than recursion.
    constexpr long kValueBytes = 64;
    long bytes = 0;
    std::vector<const PDValue*> stack = {root};
    while (!stack.empty()) {
        const PDValue* v = stack.back();
        stack.pop_back();
        if (!v)
            continue;
        bytes += kValueBytes + v->Text().Length();
        if (v->IsArray()) {
            for (const PDValue* el = v->GetFirstEl(); el; el = el->GetNext())
                stack.push_back(el);
        } else if (const PDDict* d = v->GetDict()) {
            PDValue* value = nullptr;
            const char* name = nullptr;
            for (int32_t i = 0; d->GetEntry(i, value, name); ++i) {
                bytes += kValueBytes + static_cast<long>(name ? std::strlen(name) : 0);
                stack.push_back(value);
            }
        }
    }
    return bytes;
}

} // namespace

// ---- PDNamedDest ----------------------------------------------------------------------------

PDNamedDest::PDNamedDest(const char* name, int32_t pageIndex)
    : m_name(name), m_pageIndex(pageIndex), m_destNumber(0)
{
}

void PDNamedDest::WriteDest(PDFile& file)
{
    // The number is taken even when BeginObject fails, so that WriteEntry still has a number to
    // refer to.
    m_destNumber = file.NewId();
    if (!file.BeginObject(m_destNumber, 0))
        return;
    file.WriteToken("<</D [");
    int32_t page = file.GetPageId(m_pageIndex);
    // A page without a positive id is written as null.
    if (page > 0)
        file.WriteRef(page + PDObjMap::kOutputBase, 0);
    else
        file.WriteToken("null");
    file.WriteToken("/XYZ null null null ] >>");
    file.EndObject();
}

void PDNamedDest::WriteEntry(PDFile& file)
{
    file.WriteLiteral(m_name.c_str());
    file.WriteRef(m_destNumber, 0);
}

// Compares bytes over the shorter length, and a prefix sorts first: "ab" < "abc" < "b".
int PDCompareDestNames(const PDNamedDest* a, const PDNamedDest* b)
{
    const int32_t na = a->m_name.Length(), nb = b->m_name.Length();
    int c = std::memcmp(a->m_name.Data(), b->m_name.Data(), static_cast<size_t>(std::min(na, nb)));
    if (c != 0)
        return c;
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

// ---- PDOutFile ------------------------------------------------------------------------------

PDOutFile::PDOutFile() : m_extras(10), m_namedDests(10), m_destsRoot(0) {}

// The pools keep untyped items and only Reset their nodes, so each object is deleted here with its
// own type first.
PDOutFile::~PDOutFile()
{
    FreeFonts();
    for (PDBlockPool::Node* n = m_extras.Head(); n; n = n->next)
        delete static_cast<PDExtraObject*>(n->item);
    m_extras.Reset();
    for (PDBlockPool::Node* n = m_namedDests.Head(); n; n = n->next)
        delete static_cast<PDNamedDest*>(n->item);
    m_namedDests.Reset();
}

void PDOutFile::FreeFonts()
{
    for (FontGroup& g : m_fontStore)
        for (PDValue* v : g.fonts)
            delete v;
    m_fontStore.clear();
}

// Takes ownership of font. A font without /BaseFont, or whose output number is already in its
// group, is deleted with a message. Stored fonts are grouped by /BaseFont text, and their written
// size is added to m_fontBytes for ClosingBytes.
void PDOutFile::StoreFont(PDValue* font, int32_t outputNumber)
{
    PDValue* base = font ? font->Find("/BaseFont") : nullptr;
    if (!base) {
        delete font;
        std::fprintf(stderr, "StoreFont - error 1\n");
        return;
    }
    std::string name(base->Text().Data(), static_cast<size_t>(base->Text().Length()));
    auto it = std::find_if(m_fontStore.begin(), m_fontStore.end(),
                           [&](const FontGroup& g) { return g.baseFont == name; });
    if (it == m_fontStore.end()) {
        m_fontStore.push_back({name, {}, {}});
        it = m_fontStore.end() - 1;
    }
    if (std::find(it->numbers.begin(), it->numbers.end(), outputNumber) != it->numbers.end()) {
        std::fprintf(stderr, "StoreFont\n");
        delete font;
        return;
    }
    it->numbers.push_back(outputNumber);
    it->fonts.push_back(font);
    m_fontBytes += WrittenBound(font);
}

int32_t PDOutFile::StoredFontCount() const
{
    int32_t n = 0;
    for (const FontGroup& g : m_fontStore)
        n += static_cast<int32_t>(g.fonts.size());
    return n;
}

// Each group is handled in two passes. The first gathers, per code, the last nonzero width found
// in any font of the group. The second fills each integer width of 0 from that table. For example,
// if one font gives code 65 a width of 600 and another gives 0, both are written with 600.
void PDOutFile::WriteStoredFonts()
{
    for (FontGroup& g : m_fontStore) {
        int32_t table[256] = {};
        for (PDValue* font : g.fonts)
            ForEachWidth(font, [&](int32_t code, PDValue* el) {
                int32_t w = WidthOf(el);
                if (w != 0)
                    table[code] = w;
            });
        for (size_t i = 0; i < g.fonts.size(); ++i) {
            PDValue* font = g.fonts[i];
            ForEachWidth(font, [&](int32_t code, PDValue* el) {
                if (el->IsInt() && el->Number() == 0)
                    el->m_number = table[code];
            });
            // A font whose object cannot begin is skipped, and the rest are still written.
            if (!BeginObject(g.numbers[i], 0)) {
                std::fprintf(stderr, "Write stored font - error\n");
                continue;
            }
            WriteValue(font, 0);
            EndObject();
        }
    }
}

void PDOutFile::AddExtraObject(PDExtraObject* object)
{
    if (object)
        m_extras.AddTail(object);
}

void PDOutFile::AddNamedDest(const char* name, int32_t pageIndex)
{
    if (name)
        m_namedDests.AddTail(new PDNamedDest(name, pageIndex));
}

// A snapshot for RollBack. For fonts it keeps the count in each group, so anything stored later
// can be told apart.
PDOutFile::Mark PDOutFile::MarkOutput() const
{
    Mark mark;
    mark.position = m_outPos;
    mark.column = m_column;
    mark.nextNumber = m_objMap ? m_objMap->Next() : 1;
    mark.pageEntries = m_pageEntries.size();
    mark.leaves = m_leafNumbers.size();
    mark.pages = m_pageList.size();
    mark.pagePos = m_pagePos;
    mark.error = m_error;
    mark.numbersExhausted = m_numbersExhausted;
    mark.sizeExceeded = m_sizeExceeded;
    for (const FontGroup& g : m_fontStore)
        mark.fonts.push_back(g.fonts.size());
    mark.fontBytes = m_fontBytes;
    return mark;
}

long PDOutFile::ClosingBytes() const
{
    // A number costs its cross-reference entry and at most a null object; a page entry its part of a
    // leaf and of the nodes above it.
    constexpr long kPerNumber = 64, kPerPageEntry = 64, kFixed = 64L << 10;
    // The estimate is the font bound, plus 64 bytes per number given out, plus 64 per pair of page
    // entries, plus 64 KiB. For example, 100 numbers, 10 page entries and no fonts give 6400 + 320
    // + 65536 = 72256.
    const long numbers = m_objMap ? m_objMap->Next() : 1;
    return m_fontBytes + kPerNumber * numbers + kPerPageEntry * static_cast<long>(m_pageEntries.size() / 2) +
           kFixed;
}

void PDOutFile::RollBack(const Mark& mark)
{
    // Rolling back only works while writing with an open stream.
    if (m_mode != eModeWrite || !m_stream)
        return;
    // The bytes written since are cut off: those still in the buffer there, the others in the file. A
    // file that cannot be cut cannot be whole.
    const long written = m_outPos - static_cast<long>(m_outFill);
    if (mark.position >= written) {
        m_outFill = static_cast<size_t>(mark.position - written);
    } else {
        m_outFill = 0;
        if (::ftruncate(fileno(m_stream), mark.position) != 0 ||
            ::lseek(fileno(m_stream), mark.position, SEEK_SET) < 0) {
            // Only the first failure sets the error, and the rest of the state is left as it was.
            if (!m_writeFailed) {
                m_writeFailed = true;
                m_error = errno ? errno : EIO;
            }
            return;
        }
    }
    m_outPos = mark.position;
    m_syncedTo = std::min(m_syncedTo, mark.position);
    m_column = mark.column;
    // Objects that began at or past the mark were cut off. A 0 offset marks their numbers as
    // unwritten again.
    for (int32_t& offset : m_index)
        if (offset >= mark.position)
            offset = 0;
    // Rewinding also clears row 0 of the map, so objects from the source are numbered afresh.
    if (m_objMap)
        m_objMap->Rewind(mark.nextNumber);
    m_pageEntries.resize(std::min(m_pageEntries.size(), mark.pageEntries));
    m_leafNumbers.resize(std::min(m_leafNumbers.size(), mark.leaves));
    m_pageList.resize(std::min(m_pageList.size(), mark.pages));
    m_pagePos = mark.pagePos;
    // Fonts stored after the mark are deleted, and groups created after it are dropped by the
    // resize that follows.
    for (size_t i = 0; i < m_fontStore.size(); ++i) {
        const size_t keep = i < mark.fonts.size() ? mark.fonts[i] : 0;
        FontGroup& g = m_fontStore[i];
        for (size_t k = keep; k < g.fonts.size(); ++k)
            delete g.fonts[k];
        g.fonts.resize(std::min(g.fonts.size(), keep));
        g.numbers.resize(std::min(g.numbers.size(), keep));
    }
    m_fontStore.resize(std::min(m_fontStore.size(), mark.fonts.size()));
    m_fontBytes = mark.fontBytes;
    // The numbers and bytes given out since are free again, so running out of them went with what was cut.
    m_numbersExhausted = mark.numbersExhausted;
    m_sizeExceeded = mark.sizeExceeded;
    m_error = mark.error;
}

// A number given out for an object that never reached the file (a page outside the copied range, an
// object its source lacks) names a null object, so that no reference in the file leads nowhere.
void PDOutFile::WriteNullsForUnwritten()
{
    if (!m_objMap)
        return;
    std::vector<int32_t> leaves;
    for (int32_t leaf : m_leafNumbers)
        leaves.push_back(leaf % PDObjMap::kOutputBase);
    std::sort(leaves.begin(), leaves.end());
    // Only numbers below kOutputBase are examined. Any with a recorded offset are already in the
    // file.
    const int32_t next = std::min(m_objMap->Next(), PDObjMap::kOutputBase);
    for (int32_t n = 1; n < next; ++n) {
        if (static_cast<size_t>(n) < m_index.size() && m_index[static_cast<size_t>(n)] != 0)
            continue;
        if (std::binary_search(leaves.begin(), leaves.end(), n))
            continue;
        if (BeginObject(n + PDObjMap::kOutputBase, 0)) {
            WriteToken("null");
            EndObject();
        }
    }
}

int PDOutFile::WriteContents()
{
    WriteStoredFonts();
    // Each extra object is deleted once written, and Reset then empties the pool, so the
    // destructor finds nothing left to free.
    for (PDBlockPool::Node* n = m_extras.Head(); n; n = n->next) {
        auto* obj = static_cast<PDExtraObject*>(n->item);
        obj->Write(*this);
        delete obj;
    }
    m_extras.Reset();
    if (m_namedDests.Count() > 0)
        WriteNameTree();
    // Nulls come last, so every number given out by the steps above has been either written or
    // covered.
    WriteNullsForUnwritten();
    return PDFile::WriteContents();
}

void PDOutFile::WriteNameTree()
{
    std::vector<PDNamedDest*> dests;
    for (PDBlockPool::Node* n = m_namedDests.Head(); n; n = n->next)
        dests.push_back(static_cast<PDNamedDest*>(n->item));
    // Sorted stably by PDCompareDestNames, so equal names keep the order they were added in. The
    // destinations are written first, so that each has its number before the entries refer to it.
    std::stable_sort(dests.begin(), dests.end(),
                     [](const PDNamedDest* a, const PDNamedDest* b) { return PDCompareDestNames(a, b) < 0; });
    for (PDNamedDest* d : dests)
        d->WriteDest(*this);

    // Writes the /Limits of the first and last name and then the /Names pairs, and ends the
    // object. The caller must begin the object, and only calls this when that succeeded.
    auto writeNode = [&](size_t first, size_t count) {
        WriteToken("<<");
        WriteToken("/Limits");
        WriteToken("[");
        WriteLiteral(dests[first]->m_name.c_str());
        WriteLiteral(dests[first + count - 1]->m_name.c_str());
        WriteToken("]");
        NewLine();
        WriteToken("/Names");
        WriteToken("[");
        for (size_t i = first; i < first + count; ++i)
            dests[i]->WriteEntry(*this);
        WriteToken("]");
        WriteToken(">>");
        EndObject();
    };

    const int32_t count = static_cast<int32_t>(dests.size());
    m_destsRoot = NewId();
    if (count <= kNamesPerNode) {
        if (BeginObject(m_destsRoot, 0))
            writeNode(0, dests.size());
    } else {
        // Leaves of 20, the names left over one each to the last leaves; when more are left over
        // than there are leaves, they are spread evenly so that every name still lands in one leaf.
        const int32_t leaves = count / kNamesPerLeaf;
        const int32_t base = count / leaves;
        const int32_t extra = count % leaves;
        std::vector<int32_t> numbers;
        // The leaf numbers are taken before the root is written, since its /Kids array refers to
        // them.
        for (int32_t i = 0; i < leaves; ++i)
            numbers.push_back(NewId());
        if (BeginObject(m_destsRoot, 0)) {
            WriteToken("<<");
            WriteToken("/Kids");
            WriteToken("[");
            for (int32_t n : numbers)
                WriteRef(n, 0);
            WriteToken("]");
            WriteToken(">>");
            EndObject();
        }
        size_t first = 0;
        for (int32_t i = 0; i < leaves; ++i) {
            const size_t n = static_cast<size_t>(base + (i >= leaves - extra ? 1 : 0));
            if (BeginObject(numbers[i], 0))
                writeNode(first, n);
            first += n;
        }
    }
    // The destinations are deleted and the pool Reset, so the destructor does not delete them a
    // second time.
    for (PDNamedDest* d : dests)
        delete d;
    m_namedDests.Reset();
}

void PDOutFile::WriteCatalogEntries()
{
    PDFile::WriteCatalogEntries();
    // The /Names entry is added only when WriteNameTree set a root number.
    if (m_destsRoot) {
        WriteToken("/Names");
        WriteToken("<<");
        WriteToken("/Dests");
        WriteRef(m_destsRoot, 0);
        WriteToken(">>");
        NewLine();
    }
}
