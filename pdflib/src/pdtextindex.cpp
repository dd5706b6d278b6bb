// The objects of a PDF text found through the text itself: the library's scanner finds the object
// headers, its parser reads the objects, its filters decode the object streams; the cross-reference
// table is never read.
#include "PDTextIndex.h"

#include "PDDict.h"
#include "PDFile.h"
#include "PDFilters.h"
#include "PDIdent.h"
#include "PDInput.h"
#include "PDLimits.h"
#include "PDMemInput.h"
#include "PDObjMap.h"
#include "PDParser.h"
#include "PDScanner.h"
#include "PDString.h"
#include "PDTextSource.h"
#include "PDValue.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{

constexpr std::size_t npos = std::string_view::npos;
// The library reads no object from this number up, and its parser takes a reference to one for 0.
constexpr int32_t kMaxNumber = PDObjMap::kOutputBase - 1;
// Passes over the text: a later one knows the lengths that the objects of the earlier one give.
constexpr int kMaxPasses = 3;
// Decoded object streams kept for the walk.
constexpr std::size_t kObjStmCache = 2;

// The text as the scanner's input, byte for byte, read through a small window of its own.
class SourceInput : public PDInput
{
  public:
    explicit SourceInput(PDTextSource& text) : PDInput(nullptr), m_text(text) { m_window = m_buffer; }

    bool Eof() override { return Tell() >= Size(); }
    void SetMark() override { m_mark = Tell(); }
    void RestoreMark() override
    {
        if (m_mark >= m_base && m_mark <= m_base + m_fill)
            m_pos = static_cast<int32_t>(m_mark - m_base);
        else if (m_mark >= 0)
            SeekTo(m_mark);
        m_mark = -1;
    }
    void ClearMark() override { m_mark = -1; }
    bool FillBuffer() override
    {
        if (m_pos < m_fill)
            return true;
        const long next = m_base + m_fill;
        // The bytes from a nearby mark stay, so that restoring it needs no new read.
        const long from = m_mark >= m_base && m_mark <= next && next - m_mark < kWindow / 2 ? m_mark : next;
        Load(from);
        m_pos = static_cast<int32_t>(next - from);
        return m_pos < m_fill;
    }
    long Tell() const override { return m_base + m_pos; }
    void SeekTo(long position) override
    {
        m_base = std::clamp<long>(position, 0, Size());
        m_pos = m_fill = 0;
    }
    long Size() const override { return static_cast<long>(m_text.Size()); }
    long ReadAt(long position, unsigned char* buffer, long n) override
    {
        if (position < 0 || n <= 0)
            return 0;
        return static_cast<long>(
            m_text.Read(static_cast<std::size_t>(position), buffer, static_cast<std::size_t>(n)));
    }

  private:
    static constexpr long kWindow = 1024;

    void Load(long from)
    {
        m_base = from;
        m_fill = static_cast<int32_t>(ReadAt(from, m_buffer, kWindow));
    }

    PDTextSource& m_text;
    long m_base = 0;
    long m_mark = -1;
    unsigned char m_buffer[kWindow];
};

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

// Just past "endstream" when it stands at `at` after line ends or blanks, else npos.
std::size_t endstream_after(PDTextSource& text, std::size_t at)
{
    for (int c = text.Byte(at); c == '\r' || c == '\n' || c == ' '; c = text.Byte(at))
        ++at;
    return text.Matches(at, "endstream") ? at + 9 : npos;
}

bool is_keyword(const PDScanner& scanner, const char* word)
{
    return scanner.Kind() == eIdent && std::strcmp(scanner.Text(), word) == 0;
}

bool is_name(const PDValue* v, const char* name)
{
    return v && v->IsText() && v->Text().Equals(name);
}

// The value at `at`, read by the library's parser; null when nothing can be read there.
std::unique_ptr<PDValue> value_at(PDInput& input, long at)
{
    input.SeekTo(at);
    PDParser parser(input);
    std::unique_ptr<PDValue> v(parser.ParseNew());
    if (!v || v->Type() == PDValue::eTypeNone)
        return nullptr;
    return v;
}

// The first match of a search at or after `from`, remembering the last answer: a file of many streams
// that lack their end asks for the same answer again and again.
class CachedFind
{
  public:
    template <class Finder> std::size_t operator()(std::size_t from, Finder find)
    {
        if (asked != npos && from >= asked && (found == npos || from <= found))
            return found;
        asked = from;
        found = find(from);
        return found;
    }

  private:
    std::size_t asked = npos, found = npos;
};

// ---- the fast pass --------------------------------------------------------------------------
//
// Most of a text is stretches the scanner would read as nothing but numbers, words, names, arrays and
// dictionary brackets. The pass looks for the few bytes that can change what such a stretch means and
// takes everything between them as read: the start of a string, a comment or a hexadecimal string,
// "obj" after a blank (an object header), "str" (a stream) and "tra" (a trailer). A header there is
// read by the scanner's own rule; whatever the pass cannot settle that way, the scanner reads.

// The bytes of the text around a position, in memory: the text itself when it is there, else a
// stretch read straight from the file with some bytes before it kept, for the look back of a stop.
class Window
{
  public:
    static constexpr std::size_t kBehind = 4096; // bytes before the position a stop may look back over
    static constexpr std::size_t kAhead = 64;    // bytes after a stop it may look at
    static constexpr std::size_t kStretch = 256 * 1024;

    explicit Window(PDTextSource& text) : m_text(text), m_size(text.Size())
    {
        if (const unsigned char* whole = text.InMemory()) {
            m_bytes = whole;
            m_hi = m_size;
        } else {
            m_own.reset(new unsigned char[kBehind + kStretch]);
        }
    }

    // Puts the bytes from `at` (and up to kBehind before it) in memory; false when they cannot be read.
    bool Cover(std::size_t at)
    {
        if (at >= m_lo && (at + kAhead < m_hi || m_hi == m_size))
            return true;
        if (!m_own)
            return at < m_hi;
        m_lo = at > kBehind ? at - kBehind : 0;
        const std::size_t want = std::min(kBehind + kStretch, m_size - m_lo);
        const std::size_t got = m_text.ReadThrough(m_lo, m_own.get(), want);
        m_bytes = m_own.get() - m_lo;
        m_hi = m_lo + got;
        return got == want;
    }
    // The byte at an absolute position within [Lo(), Hi()).
    unsigned char operator[](std::size_t at) const { return m_bytes[at]; }
    const unsigned char* At(std::size_t at) const { return m_bytes + at; }
    std::size_t Lo() const { return m_lo; }
    std::size_t Hi() const { return m_hi; }
    // Where stops are looked for up to: the end of the text, or short of the bytes' end by kAhead.
    std::size_t Limit() const { return m_hi >= m_size ? m_size : m_hi - kAhead; }

  private:
    PDTextSource& m_text;
    std::size_t m_size;
    std::unique_ptr<unsigned char[]> m_own;
    const unsigned char* m_bytes = nullptr; // indexed by absolute position
    std::size_t m_lo = 0, m_hi = 0;
};

// Whether the pass stops at a byte: `b(k)` gives the byte k places from it (-1 for none). It stops at
// "obj" after a byte that may be a blank (a header's), at "(" and "%", at a "<" that may begin a
// hexadecimal string (one alone, or the first of three or more) and at "tr" (of "stream", "trailer").
template <class Bytes> bool is_stop(Bytes b)
{
    switch (b(0)) {
    case 'j':
        return b(-1) == 'b' && b(-2) == 'o' && b(-3) >= 0 && b(-3) <= 0x20;
    case '(':
    case '%':
        return true;
    case '<':
        return (b(-1) != '<' && b(1) != '<') || (b(1) == '<' && b(2) == '<');
    case 't':
        return b(1) == 'r';
    default:
        return false;
    }
}

// The stops among a run of bytes, as is_stop finds them, a bit for each byte: each reads three bytes
// before the run and two after it. A block of them at a time.
constexpr std::size_t kStopBlock = 256;
#if defined(__x86_64__)
struct Sse2Stops {
    static constexpr std::size_t kWidth = 16;
    [[gnu::always_inline]] static inline uint32_t Of(const unsigned char* p)
    {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
        const __m128i lt = _mm_cmpeq_epi8(v, _mm_set1_epi8('<'));
        const __m128i lt1 = _mm_cmpeq_epi8(v1, _mm_set1_epi8('<'));
        const __m128i alone = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v0, _mm_set1_epi8('<')), lt1), lt);
        const __m128i three = _mm_and_si128(lt, _mm_and_si128(lt1, _mm_cmpeq_epi8(v2, _mm_set1_epi8('<'))));
        const __m128i tr =
            _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('t')), _mm_cmpeq_epi8(v1, _mm_set1_epi8('r')));
        const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 3));
        const __m128i v2b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2));
        const __m128i obj = _mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('j')), _mm_cmpeq_epi8(v0, _mm_set1_epi8('b'))),
            _mm_and_si128(_mm_cmpeq_epi8(v2b, _mm_set1_epi8('o')),
                          _mm_cmpeq_epi8(_mm_min_epu8(v3, _mm_set1_epi8(0x20)), v3)));
        const __m128i one = _mm_or_si128(_mm_or_si128(obj, _mm_cmpeq_epi8(v, _mm_set1_epi8('('))),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('%')));
        return static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(one, tr), _mm_or_si128(alone, three))));
    }
    static void Block(const unsigned char* p, uint64_t* bits)
    {
        for (std::size_t k = 0; k < kStopBlock / 64; ++k)
            bits[k] = static_cast<uint64_t>(Of(p + 64 * k)) |
                      static_cast<uint64_t>(Of(p + 64 * k + 16)) << 16 |
                      static_cast<uint64_t>(Of(p + 64 * k + 32)) << 32 |
                      static_cast<uint64_t>(Of(p + 64 * k + 48)) << 48;
    }
};

struct Avx2Stops {
    static constexpr std::size_t kWidth = 32;
    [[gnu::always_inline, gnu::target("avx2")]] static inline uint32_t Of(const unsigned char* p)
    {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
        const __m256i lt = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('<'));
        const __m256i lt1 = _mm256_cmpeq_epi8(v1, _mm256_set1_epi8('<'));
        const __m256i alone =
            _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v0, _mm256_set1_epi8('<')), lt1), lt);
        const __m256i three =
            _mm256_and_si256(lt, _mm256_and_si256(lt1, _mm256_cmpeq_epi8(v2, _mm256_set1_epi8('<'))));
        const __m256i tr = _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('t')),
                                            _mm256_cmpeq_epi8(v1, _mm256_set1_epi8('r')));
        const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 3));
        const __m256i v2b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 2));
        const __m256i obj = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('j')),
                             _mm256_cmpeq_epi8(v0, _mm256_set1_epi8('b'))),
            _mm256_and_si256(_mm256_cmpeq_epi8(v2b, _mm256_set1_epi8('o')),
                             _mm256_cmpeq_epi8(_mm256_min_epu8(v3, _mm256_set1_epi8(0x20)), v3)));
        const __m256i one = _mm256_or_si256(_mm256_or_si256(obj, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('('))),
                                            _mm256_cmpeq_epi8(v, _mm256_set1_epi8('%')));
        return static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(one, tr), _mm256_or_si256(alone, three))));
    }
    [[gnu::target("avx2")]] static void Block(const unsigned char* p, uint64_t* bits)
    {
        for (std::size_t k = 0; k < kStopBlock / 64; ++k)
            bits[k] = static_cast<uint64_t>(Of(p + 64 * k)) | static_cast<uint64_t>(Of(p + 64 * k + 32))
                                                                  << 32;
    }
};
#endif

// One byte at a time, where no vector of them is to be had.
struct ByteStops {
    static void Block(const unsigned char* p, uint64_t* bits)
    {
        for (std::size_t k = 0; k < kStopBlock / 64; ++k)
            bits[k] = 0;
        for (std::size_t k = 0; k < kStopBlock; ++k)
            if (is_stop([p, k](std::ptrdiff_t d) {
                    return static_cast<int>(p[static_cast<std::ptrdiff_t>(k) + d]);
                }))
                bits[k / 64] |= uint64_t{1} << (k % 64);
    }
};

// The state of the scanner between two tokens of one pass over the whole text: a scanner that begins
// at `pos` with it goes on as that pass would.
struct LexState {
    std::size_t pos = 0;
    bool inObject = false;
    int32_t number = 0;      // the object the last header began
    std::size_t valueAt = 0; // where its value begins
    int depth = 0;           // of dictionaries in it
    bool afterDictionary = false;
};

// Where an object is: the position of its value in the text (plus one; 0 for none), or the object
// stream that holds it, which then stands at that position.
// Slot::member of a plain object, and of an object of the text that is a stream.
constexpr int32_t kPlainObject = -1;
constexpr int32_t kStreamObject = -2;

struct Slot {
    uint32_t at = 0;
    int32_t member = kPlainObject; // into Index::members, for an object kept in an object stream
};

struct Member {
    int32_t stream = 0; // into Index::objStreams
    int32_t offset = 0; // from the start of the decoded data
};

struct ObjStream {
    int32_t number = 0;
    uint32_t value = 0; // where its dictionary begins
    uint32_t data = 0, length = 0;
};

// Stream data whose /Length names an object the text had not shown where the data began.
struct Guess {
    int32_t lengthObject = 0;
    std::size_t data = 0;
    std::size_t end = npos; // where the text went on after the data
};

// The objects of a file, by number, found by one pass over its text. Where the text defines a number
// more than once and the last cross-reference section names one of the definitions, that one is the
// object; else the last.
class Index
{
  public:
    Index(PDTextSource& text, std::map<std::size_t, long> lengths, const PDFile* table)
        : s(text), known(std::move(lengths)), table(table)
    {
        budget.limit = PDParsedValueLimit(static_cast<int64_t>(text.Size()));
        scan();
        settle();
        unpack();
    }

    PDTextSource& s;
    std::map<std::size_t, long> known; // stream data start -> length, from an earlier pass
    const PDFile* table;               // what its cross-reference sections list; may be null
    // By number: Slot::at, and Slot::member once any object is no plain one (most files hold a million
    // plain objects at most, in room the table makes at once).
    std::vector<uint32_t> slots;
    std::vector<int32_t> kinds;
    std::vector<Member> members;
    std::vector<ObjStream> objStreams;
    std::vector<Guess> guesses;
    std::optional<int32_t> root; // the catalog the last trailer names

    std::optional<Slot> slot(int32_t number) const
    {
        if (number < 1 || static_cast<std::size_t>(number) >= slots.size() || slots[number] == 0)
            return std::nullopt;
        return Slot{slots[number], member_of(static_cast<std::size_t>(number))};
    }

    int32_t member_of(std::size_t n) const { return n < kinds.size() ? kinds[n] : kPlainObject; }

    void set_slot(std::size_t n, uint32_t at, int32_t member)
    {
        slots[n] = at;
        set_member(n, member);
    }

    void set_member(std::size_t n, int32_t member)
    {
        if (member != kPlainObject && kinds.empty())
            kinds.resize(slots.size(), kPlainObject);
        if (!kinds.empty())
            kinds[n] = member;
    }

    // An object read by the library's parser, from the text or from its object stream.
    std::unique_ptr<PDValue> read(int32_t number)
    {
        const auto where = slot(number);
        if (!where)
            return nullptr;
        // The walk's reads are paid for, as one object may be asked for again and again.
        if (where->member < 0) {
            SourceInput input(s);
            input.m_budget = &budget;
            auto v = value_at(input, static_cast<long>(where->at) - 1);
            if (budget.Spent())
                return nullptr;
            return v;
        }
        const Member& m = members[static_cast<std::size_t>(where->member)];
        const PDString* data = decoded(m.stream);
        if (!data || m.offset < 0 || m.offset >= data->Length())
            return nullptr;
        PDMemInput input(data->Data() + m.offset, data->Length() - m.offset);
        input.m_budget = &budget;
        PDParser parser(input);
        if (!parser.ReadStored())
            return nullptr;
        std::unique_ptr<PDValue> v(parser.TakeResult());
        if (!v || v->Type() == PDValue::eTypeNone)
            return nullptr;
        return v;
    }

    // The count that a header "n g obj" of object `lengthObject` at a line start after `from` gives,
    // when it leads from `from` to an "endstream": for a length object that data read as text hid.
    std::optional<long> length_written_after(int32_t lengthObject, std::size_t from)
    {
        for (std::size_t at = s.FindLineEnd(from); at != npos && candidates < maxCandidates;
             at = s.FindLineEnd(at + 1)) {
            if (!is_digit(s.Byte(at + 1)))
                continue;
            ++candidates;
            SourceInput input(s);
            input.SeekTo(static_cast<long>(at + 1));
            PDScanner scanner(input, 1);
            if (scanner.GetToken() != eObjdef || PDParseInt(scanner.Text()) != lengthObject ||
                scanner.GetToken() != eNumber)
                continue;
            const long n = PDParseInt(scanner.Text());
            if (n >= 0 && static_cast<std::size_t>(n) <= at - from && endstream_at(from + n) != npos)
                return n;
        }
        return std::nullopt;
    }

  private:
    long candidates = 0;
    const long maxCandidates = PDStreamEndCandidateLimit(static_cast<int64_t>(s.Size()));
    CachedFind endstreams, nextHeaders;
    std::list<std::pair<int32_t, PDString>> cache; // decoded object streams, the latest first
    int64_t decodedBytes = 0;                      // what the object streams decoded to, each time
    PDParseBudget budget;                          // the values the walk's reads made

    // How the last cross-reference section stands to a slot's definition: not looked at yet; it may name
    // it (at or before its header, with nothing but blanks and comments between), which a read at its
    // offset decides; it names it; it does not. Looked at only for a number defined more than once.
    static constexpr uint8_t kUnknown = 0, kUnnamed = 1, kMayBeNamed = 2, kNamed = 3;
    std::vector<uint8_t> naming;    // by number, once a number is defined again
    std::vector<uint32_t> later;    // by number: the last definition after one that may be named
    std::vector<int32_t> contested; // numbers that `later` holds
    static constexpr uint32_t kLaterStream = 0x80000000u;

    // Room for object `number` in the slots and what goes with them.
    void grow(std::size_t number)
    {
        if (number < slots.size())
            return;
        const std::size_t size = std::max(number + 1, slots.size() * 3 / 2);
        slots.resize(size);
        if (!kinds.empty())
            kinds.resize(size, kPlainObject);
        if (!naming.empty())
            naming.resize(size, kUnknown);
        if (!later.empty())
            later.resize(size, 0);
    }

    // The object stream the last section puts object `number` in, 0 for none.
    int32_t named_stream(int32_t number) const
    {
        long offset = 0;
        int32_t stream = 0;
        return table && table->LastSectionEntry(number, offset, stream) ? stream : 0;
    }

    // The offset the last section gives object `number`, 0 for none.
    long named_offset(int32_t number) const
    {
        long offset = 0;
        int32_t stream = 0;
        return table && table->LastSectionEntry(number, offset, stream) ? offset : 0;
    }

    // How the last section stands to the definition that slot `n` holds. A plain definition not looked
    // at yet is the first at or after the offset the section gives, if any is: each one before it was
    // looked at when a later one took its place.
    uint8_t naming_of(std::size_t n)
    {
        if (naming.empty())
            naming.resize(slots.size(), kUnknown);
        if (naming[n] == kUnknown) {
            const long offset = named_offset(static_cast<int32_t>(n));
            naming[n] = offset > 0 && static_cast<std::size_t>(offset) < slots[n] ? kMayBeNamed : kUnnamed;
        }
        return naming[n];
    }

    [[gnu::always_inline]] void define(int32_t number, std::size_t valueAt)
    {
        if (number < 1 || number > kMaxNumber)
            return;
        // Most numbers are met once, in the room the table made.
        const std::size_t n = static_cast<std::size_t>(number);
        if (n < slots.size() && slots[n] == 0 && naming.empty()) {
            slots[n] = static_cast<uint32_t>(valueAt + 1);
            return;
        }
        define_again(number, valueAt);
    }

    [[gnu::noinline]] void define_again(int32_t number, std::size_t valueAt)
    {
        grow(static_cast<std::size_t>(number));
        const std::size_t n = static_cast<std::size_t>(number);
        if (table && slots[n] != 0 && naming_of(n) == kMayBeNamed) {
            // The definition the table's offset leads to stays until a read decides.
            if (later.empty())
                later.resize(slots.size(), 0);
            if (later[n] == 0)
                contested.push_back(number);
            later[n] = static_cast<uint32_t>(valueAt + 1);
            return;
        }
        set_slot(n, static_cast<uint32_t>(valueAt + 1), kPlainObject);
        if (!naming.empty())
            naming[n] = kUnknown;
    }

    // Whether a read of object `number` where the last section puts it, as the library reads it,
    // meets the definition whose value begins at `valueAt`.
    bool named_at(int32_t number, std::size_t valueAt)
    {
        const long offset = named_offset(number);
        if (offset <= 0)
            return false;
        SourceInput input(s);
        input.SeekTo(offset);
        PDScanner scanner(input, 1);
        return scanner.GetToken() == eObjdef && PDParseInt(scanner.Text()) == number &&
               static_cast<std::size_t>(input.Tell() - 1) == valueAt;
    }

    // The definitions that the table may name against later ones of the same number, decided.
    void settle()
    {
        for (const int32_t number : contested) {
            const std::size_t n = static_cast<std::size_t>(number);
            if (named_at(number, slots[n] - 1)) {
                naming[n] = kNamed;
                continue;
            }
            const uint32_t last = later[n];
            set_slot(n, last & ~kLaterStream, (last & kLaterStream) ? kStreamObject : kPlainObject);
            naming[n] = kUnnamed;
        }
    }

    // Whether the last section names, for object `number`, the definition its slot holds: decided by
    // a read when only the offset said so.
    bool slot_named(int32_t number)
    {
        if (!table)
            return false;
        const std::size_t n = static_cast<std::size_t>(number);
        if (naming_of(n) == kMayBeNamed)
            naming[n] = member_of(n) < 0 && named_at(number, slots[n] - 1) ? kNamed : kUnnamed;
        return naming[n] == kNamed;
    }

    // The pass over the text: stretches between stops taken as read, each stop settled where it
    // stands or by the scanner from the last exact state.
    void scan()
    {
        // The numbers a table lists are room enough for most texts.
        if (table && table->Size() > 1)
            grow(static_cast<std::size_t>(std::min<int32_t>(table->Size() - 1, kMaxNumber)));
#if defined(__x86_64__)
        static const bool avx2 = __builtin_cpu_supports("avx2");
        if (avx2)
            scan_with(Avx2Stops::Block);
        else
            scan_with(Sse2Stops::Block);
#else
        scan_with(ByteStops::Block);
#endif
    }

    void scan_with(void (*stops)(const unsigned char*, uint64_t*))
    {
        Window w(s);
        const std::size_t size = s.Size();
        LexState state;        // exact after its position: where the scanner goes on from
        std::size_t exact = 0; // no stop before it needs the bytes before it
        std::size_t at = 0;
        uint64_t bits[kStopBlock / 64];
        // The stretches of plain entries that the table's reader read hold no byte that stops the pass:
        // it goes past them.
        const std::vector<PDFile::EntryRun> entries = entry_runs();
        std::size_t nextEntries = 0;
        const auto past_entries = [&] {
            while (nextEntries < entries.size() &&
                   at >= static_cast<std::size_t>(entries[nextEntries].start)) {
                at = std::max(at, static_cast<std::size_t>(entries[nextEntries].end));
                ++nextEntries;
            }
        };
        while (at < size) {
            past_entries();
            if (at >= size || !w.Cover(at))
                return;
            const std::size_t limit = w.Limit();
            while (at < limit) {
                if (nextEntries < entries.size() &&
                    at >= static_cast<std::size_t>(entries[nextEntries].start)) {
                    past_entries();
                    continue;
                }
                // A block at once where three bytes before it and two after it stand in the window.
                if (at >= w.Lo() + 3 && at + kStopBlock <= limit && at + kStopBlock + 2 <= w.Hi()) {
                    const std::size_t base = at, end = at + kStopBlock;
                    stops(w.At(base), bits);
                    for (std::size_t k = 0; k < kStopBlock / 64 && at < end; ++k) {
                        for (uint64_t m = bits[k]; m != 0 && at < end; m &= m - 1) {
                            const std::size_t stop =
                                base + 64 * k + static_cast<std::size_t>(__builtin_ctzll(m));
                            if (stop < at)
                                continue; // read already, as part of what an earlier stop settled
                            // Headers are most of the stops: theirs is read in place.
                            const std::size_t moved = w[stop] == 'j' ? header_stop(w, stop, exact, state)
                                                                     : settle(w, stop, exact, state);
                            if (moved != npos)
                                at = moved;
                        }
                    }
                    at = std::max(at, end);
                    continue;
                }
                const auto near = [&](std::ptrdiff_t d) {
                    const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(at) + d;
                    return k >= static_cast<std::ptrdiff_t>(w.Lo()) ? byte_at(w, static_cast<std::size_t>(k))
                                                                    : -1;
                };
                if (is_stop(near)) {
                    if (const std::size_t moved = settle(w, at, exact, state); moved != npos) {
                        at = moved;
                        continue;
                    }
                }
                ++at;
            }
        }
    }

    // The stretches of plain entries of the table's reader, in the order of the text.
    std::vector<PDFile::EntryRun> entry_runs() const
    {
        std::vector<PDFile::EntryRun> runs;
        if (!table)
            return runs;
        for (const PDFile::EntryRun& r : table->PlainEntryRuns())
            if (r.start >= 0 && r.start < r.end && static_cast<std::size_t>(r.end) <= s.Size())
                runs.push_back(r);
        std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
        return runs;
    }

    // What a stop changes: npos for nothing, else where the pass goes on.
    std::size_t settle(const Window& w, std::size_t stop, std::size_t& exact, LexState& state)
    {
        switch (w[stop]) {
        case 'j':
            return header_stop(w, stop, exact, state);
        case '(':
            return exact = string_end(w, stop);
        case '%':
            return exact = comment_end(w, stop);
        case '<':
            return brackets(w, stop, exact, state);
        default:
            return keyword(w, stop, exact, state);
        }
    }

    // "obj" that ends at `stop` after a byte below the printable ones: a header of the usual shape is
    // read in place, any other by the scanner's rule.
    [[gnu::always_inline]] std::size_t header_stop(const Window& w, std::size_t stop, std::size_t& exact,
                                                   LexState& state)
    {
        if (const std::size_t past = usual_header(w, stop - 2, exact, state); past != npos)
            return past;
        return other_header(w, stop, exact, state);
    }

    [[gnu::noinline]] std::size_t other_header(const Window& w, std::size_t stop, std::size_t& exact,
                                               LexState& state)
    {
        // Only a blank before "obj" may end a header.
        if (!PDScanner::IsBlank(w[stop - 3]))
            return npos;
        if (const std::size_t past = plain_header(w, stop - 2, exact, state); past != npos)
            return past;
        return header(w, stop - 2, exact, state);
    }

    // Settles a stop by the scanner from the last exact state: it reads on until a token boundary past
    // the stop, which becomes the exact state.
    std::size_t read_on(LexState& state, std::size_t& exact, std::size_t past)
    {
        lex(state, past);
        exact = state.pos;
        return state.pos;
    }

    // The byte at `at`, -1 at the end of the text.
    int byte_at(const Window& w, std::size_t at) const
    {
        return at < s.Size() ? w[at] : -1;
    }

    // Where the run of word bytes that ends at `end` begins, no further back than `exact` or the
    // window's start.
    static std::size_t word_start(const Window& w, std::size_t end, std::size_t exact)
    {
        std::size_t from = end;
        while (from > exact && from > w.Lo() && PDScanner::IsWordByte(w[from - 1]))
            --from;
        return from;
    }

    // Whether a token begins at `at`, a word byte after which the scanner would read a word: 1 when
    // one does, 0 when the byte is inside a word or a name, -1 when the bytes before it cannot tell.
    static int token_begins(const Window& w, std::size_t at, std::size_t exact)
    {
        const std::size_t from = word_start(w, at, exact);
        if (from > exact) {
            if (from == w.Lo())
                return -1;
            if (w[from - 1] == '/')
                return 0;
        }
        // Bytes of a run that begin no word are tokens of one byte, or passed over.
        for (std::size_t k = from; k < at; ++k)
            if (PDScanner::StartsWord(w[k]))
                return 0;
        return 1;
    }

    // What the word [from, end) before blanks reads as where it begins a token: its number when the
    // scanner reads it as an integer that may begin a header, -1 for none, -2 when the bytes before it
    // cannot tell.
    static long integer_word(const Window& w, std::size_t from, std::size_t end, std::size_t exact)
    {
        if (from > exact) {
            if (from == w.Lo())
                return -2;
            if (w[from - 1] == '/')
                return -1;
        }
        std::size_t k = from;
        while (k < end && !PDScanner::StartsWord(w[k]))
            ++k;
        if (k == end || w[k] < '0' || w[k] > '9')
            return -1;
        int64_t n = 0;
        for (; k < end; ++k) {
            if (w[k] < '0' || w[k] > '9')
                return -1;
            n = std::min<int64_t>(n * 10 + (w[k] - '0'), 0x80000000LL);
        }
        return static_cast<long>(std::min<int64_t>(n, INT32_MAX));
    }

    // A header as writers write one: an integer where a token begins, blanks, an integer, blanks and
    // "obj" at `o` before a byte that ends a word, all within the 16 bytes before "obj" and after
    // `exact`. The scanner's rule reads that as the header of the first integer; npos for any other
    // shape, which header() reads.
    std::size_t plain_header(const Window& w, std::size_t o, std::size_t& exact, LexState& state)
    {
#if defined(__x86_64__)
        const std::size_t valueAt = o + 3;
        if (valueAt >= s.Size() || o < w.Lo() + 24 || !ends_word(w[valueAt]))
            return npos;
        // Bit k of each mask for the byte at o - 16 + k.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w.At(o - 16)));
        const __m128i digits = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                             _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), v));
        const auto is = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
        const __m128i blanks =
            _mm_or_si128(_mm_or_si128(_mm_or_si128(is(' '), is('\n')), _mm_or_si128(is('\r'), is('\t'))),
                         _mm_or_si128(is('\f'), is('\0')));
        const uint64_t digit = static_cast<uint32_t>(_mm_movemask_epi8(digits));
        const uint64_t blank = static_cast<uint32_t>(_mm_movemask_epi8(blanks));
        // The bytes of one kind from bit `from` down.
        const auto run = [](uint64_t mask, int from) { return __builtin_clzll(~(mask << (63 - from))); };
        int at = 15 - run(blank, 15);
        int part = 0;
        for (const uint64_t kind : {digit, blank, digit}) {
            part = at >= 0 ? run(kind, at) : 0;
            if (part == 0)
                return npos;
            at -= part;
        }
        if (at < 0)
            return npos;
        // The number's digits, and the byte before them, which ends a word where no exact reading does.
        const int count = part;
        const std::size_t first = o - 16 + static_cast<std::size_t>(at) + 1;
        if (first < exact)
            return npos;
        if (first > exact && !((blank >> at) & 1) &&
            (PDScanner::IsWordByte(w[first - 1]) || w[first - 1] == '/'))
            return npos;
        int32_t number = INT32_MAX; // nine digits and more: no object of the library's
        if (count <= 8) {
            uint64_t eight = 0;
            std::memcpy(&eight, w.At(first + static_cast<std::size_t>(count) - 8), 8);
            if (count < 8)
                eight &= ~uint64_t{0} << (8 * (8 - count)); // the bytes before the digits read as zeros
            eight = (eight & 0x0F0F0F0F0F0F0F0FULL) * 2561 >> 8;
            eight = (eight & 0x00FF00FF00FF00FFULL) * 6553601 >> 16;
            number = static_cast<int32_t>((eight & 0x0000FFFF0000FFFFULL) * 42949672960001ULL >> 32);
        }
        return took_header(number, valueAt, exact, state);
#else
        (void)w;
        (void)o;
        (void)exact;
        (void)state;
        return npos;
#endif
    }

    // The header most writers write: "n 0 obj" with one blank on each side of the 0, and n of up to
    // seven digits after a blank, read from two words of the window where plain_header would take it
    // alike; npos for any other, which plain_header reads.
    [[gnu::always_inline]] std::size_t usual_header(const Window& w, std::size_t o, std::size_t& exact,
                                                    LexState& state)
    {
        const std::size_t valueAt = o + 3;
        if (valueAt >= s.Size() || o < w.Lo() + 24)
            return npos;
        // The eight bytes before "obj", the last of them the highest.
        uint64_t before = 0;
        std::memcpy(&before, w.At(o - 8), 8);
        if ((before >> 40) != 0x203020) // " 0 "
            return npos;
        // The eight bytes that end with the number's last digit: a byte is no digit where a bit is set.
        uint64_t digits = 0;
        std::memcpy(&digits, w.At(o - 11), 8);
        const uint64_t low = digits ^ 0x3030303030303030ULL;
        const uint64_t other =
            (low & 0xF0F0F0F0F0F0F0F0ULL) |
            (((low & 0x0F0F0F0F0F0F0F0FULL) + 0x0606060606060606ULL) & 0x1010101010101010ULL);
        if (other == 0)
            return npos;
        const int count = __builtin_clzll(other) >> 3;
        if (count == 0)
            return npos;
        const std::size_t first = o - 3 - static_cast<std::size_t>(count);
        if (first < exact)
            return npos;
        if (const unsigned char c = w[first - 1]; first > exact && c != ' ' && c != '\n' && c != '\r')
            return npos;
        if (!ends_word(w[valueAt]))
            return npos;
        // The bytes before the digits read as zeros.
        uint64_t eight = digits & (~uint64_t{0} << (8 * (8 - count)));
        eight = (eight & 0x0F0F0F0F0F0F0F0FULL) * 2561 >> 8;
        eight = (eight & 0x00FF00FF00FF00FFULL) * 6553601 >> 16;
        const int32_t number =
            static_cast<int32_t>((eight & 0x0000FFFF0000FFFFULL) * 42949672960001ULL >> 32);
        return took_header(number, valueAt, exact, state);
    }

    // Whether a byte ends a word: the usual ones after "obj" are told at once.
    [[gnu::always_inline]] static bool ends_word(unsigned char c)
    {
        constexpr uint64_t kUsual =
            uint64_t{1} << ' ' | uint64_t{1} << '\n' | uint64_t{1} << '\r' | uint64_t{1} << '<';
        if (c < 64 && ((kUsual >> c) & 1))
            return true;
        return !PDScanner::IsWordByte(c);
    }

    // The header of object `number` whose value begins at `valueAt`, read: the exact state is after it.
    [[gnu::always_inline]] std::size_t took_header(int32_t number, std::size_t valueAt, std::size_t& exact,
                                                   LexState& state)
    {
        define(number, valueAt);
        state = LexState{};
        state.pos = valueAt;
        state.inObject = true;
        state.number = number;
        state.valueAt = valueAt;
        exact = valueAt;
        return valueAt;
    }

    // "obj" after a blank at `o`: a header when the scanner's rule reads one there, which then is the
    // exact state; what the bytes before it cannot tell, the scanner settles.
    std::size_t header(const Window& w, std::size_t o, std::size_t& exact, LexState& state)
    {
        const std::size_t size = s.Size();
        const std::size_t valueAt = o + 3;
        if (valueAt >= size)
            return read_on(state, exact, o + 2);
        if (PDScanner::IsWordByte(w[valueAt]))
            return npos; // a longer word
        const auto unsure = [&] { return read_on(state, exact, o + 2); };
        // The word before the blanks, and the one before that.
        std::size_t end1 = o - 1;
        while (end1 > exact && end1 > w.Lo() && PDScanner::IsBlank(w[end1 - 1]))
            --end1;
        if (end1 == exact || end1 == w.Lo())
            return unsure();
        const std::size_t from1 = word_start(w, end1, exact);
        if (from1 == end1)
            return npos; // no word: a bracket, a name's slash
        long number = -1;
        std::size_t lookFrom = end1 + 1;
        if (from1 > exact && from1 > w.Lo() && PDScanner::IsBlank(w[from1 - 1]) && w[from1] >= '0' &&
            w[from1] <= '9') {
            std::size_t end2 = from1 - 1;
            while (end2 > exact && end2 > w.Lo() && PDScanner::IsBlank(w[end2 - 1]))
                --end2;
            if (end2 == exact || end2 == w.Lo())
                return unsure();
            const std::size_t from2 = word_start(w, end2, exact);
            if (from2 < end2) {
                number = integer_word(w, from2, end2, exact);
                if (number == -2)
                    return unsure();
                lookFrom = end2 + 1;
            }
        }
        if (number < 0) {
            number = integer_word(w, from1, end1, exact);
            if (number == -2)
                return unsure();
            if (number < 0)
                return npos;
            lookFrom = end1 + 1;
        }
        // The scanner's own look-ahead from the integer's blank decides.
        const unsigned char* after = nullptr;
        const int32_t kind = PDScanner::LookAhead(w.At(lookFrom), w.At(w.Hi()), after);
        if (kind != eObjdef || after != w.At(valueAt))
            return unsure();
        return took_header(static_cast<int32_t>(number), valueAt, exact, state);
    }

    // Just past the string that begins at `open`, as the scanner reads it.
    std::size_t string_end(const Window& w, std::size_t open)
    {
        int level = 0;
        for (std::size_t k = open + 1; k < w.Hi(); ++k) {
            const unsigned char c = w[k];
            if (c == '\\') {
                ++k; // the byte after it is the string's; a line end after it is nothing
            } else if (c == '(') {
                ++level;
            } else if (c == ')') {
                if (level == 0)
                    return k + 1;
                --level;
            }
        }
        if (w.Hi() >= s.Size())
            return s.Size(); // a string the text ends in
        // Longer than the window: the scanner reads it.
        SourceInput input(s);
        input.SeekTo(static_cast<long>(open));
        PDScanner scanner(input, 1);
        scanner.GetToken();
        return static_cast<std::size_t>(input.Tell());
    }

    // The line end that ends the comment which begins at `percent`; the end of the text for none.
    std::size_t comment_end(const Window& w, std::size_t percent)
    {
        for (std::size_t k = percent + 1; k < w.Hi(); ++k)
            if (w[k] == '\n' || w[k] == '\r')
                return k;
        if (w.Hi() >= s.Size())
            return s.Size();
        const std::size_t end = s.FindLineEnd(percent + 1);
        return end == npos ? s.Size() : end;
    }

    // A run of "<": pairs of them open dictionaries, one left over begins a hexadecimal string.
    std::size_t brackets(const Window& w, std::size_t at, std::size_t& exact, LexState& state)
    {
        std::size_t from = at;
        while (from > exact && from > w.Lo() && w[from - 1] == '<')
            --from;
        std::size_t end = at;
        while (end < w.Hi() && w[end] == '<')
            ++end;
        if ((from > exact && from == w.Lo()) || (end == w.Hi() && end < s.Size()))
            return read_on(state, exact, at);
        if ((end - from) % 2 == 0)
            return end;
        // The hexadecimal string ends at ">"; after its first byte, whatever that is, "]" or the end of
        // the text end it as no string.
        if (end >= s.Size())
            return exact = s.Size();
        if (w[end] == '>')
            return exact = end + 1;
        for (std::size_t k = end + 1; k < w.Hi(); ++k) {
            if (w[k] == '>')
                return exact = k + 1;
            if (w[k] == ']')
                return exact = k;
        }
        if (w.Hi() >= s.Size())
            return exact = s.Size();
        return read_on(state, exact, end - 1);
    }

    // "tr" at `at`: the keyword "stream" (from the byte before) where a token begins, which the scanner
    // settles from the last exact state, as the object before it decides whether it is a stream's; the
    // keyword "trailer" there, whose dictionary names the catalog.
    std::size_t keyword(const Window& w, std::size_t at, std::size_t& exact, LexState& state)
    {
        const auto word_at = [&](std::size_t from, std::string_view word) {
            const std::size_t end = from + word.size();
            return end <= s.Size() && end <= w.Hi() &&
                   std::memcmp(w.At(from), word.data(), word.size()) == 0 &&
                   !PDScanner::IsWordByte(byte_at(w, end));
        };
        if (at > w.Lo() && word_at(at - 1, "stream")) {
            const int begins = token_begins(w, at - 1, exact);
            return begins == 0 ? npos : read_on(state, exact, at + 4);
        }
        if (!word_at(at, "trailer"))
            return npos;
        const int begins = token_begins(w, at, exact);
        if (begins == 0)
            return npos;
        if (begins < 0)
            return read_on(state, exact, at + 6);
        SourceInput input(s);
        const auto dict = value_at(input, static_cast<long>(at + 7));
        if (const PDValue* r = dict ? dict->Find("/Root") : nullptr; r && r->IsRef())
            root = r->Number();
        return at + 7;
    }

    // The library's scanner over the text from `state`, token by token as one pass over the whole text
    // reads them: "n g obj" starts an object, "endobj" ends it, the parser reads a dictionary right
    // before "stream" and the data are passed over; a trailer's dictionary is read for its /Root. It
    // reads on until a token boundary past `past` that a scanner can begin at: an object's value, the
    // end of a stream's data, or a blank; `state` is then that boundary's.
    void lex(LexState& state, std::size_t past)
    {
        SourceInput input(s);
        input.SeekTo(static_cast<long>(state.pos));
        PDScanner scanner(input, 1);
        for (;;) {
            const long before = input.Tell();
            const int32_t kind = scanner.GetToken();
            const bool closed = state.afterDictionary;
            state.afterDictionary = false;
            if (kind == eEnd) {
                if (scanner.Current() < 0) {
                    state.pos = s.Size();
                    return;
                }
                // A byte that starts no token is passed over.
                if (input.Tell() == before)
                    scanner.Advance();
            } else if (kind == eObjdef) {
                state.number = PDParseInt(scanner.Text());
                state.valueAt = static_cast<std::size_t>(input.Tell() - 1);
                define(state.number, state.valueAt);
                state.inObject = true;
                state.depth = 0;
                if (state.valueAt > past) {
                    state.pos = state.valueAt;
                    return;
                }
                continue;
            } else if (kind == eDictBegin) {
                ++state.depth;
            } else if (kind == eDictEnd) {
                state.depth = std::max(state.depth - 1, 0);
                state.afterDictionary = state.depth == 0;
            } else if (kind == eIdent) {
                // Each word is told once: a file of many small objects is mostly headers and "endobj".
                const PDIdent::Id word = PDIdent::Convert(scanner.Text());
                if (word == PDIdent::eEndobj) {
                    state.inObject = false;
                } else if (word == PDIdent::eOther && std::strcmp(scanner.Text(), "trailer") == 0) {
                    SourceInput dictInput(s);
                    const auto dict = value_at(dictInput, input.Tell() - 1);
                    if (const PDValue* r = dict ? dict->Find("/Root") : nullptr; r && r->IsRef())
                        root = r->Number();
                } else if (word == PDIdent::eStream && state.inObject && closed) {
                    // The stream's own dictionary, the object's value, read again by the parser.
                    const std::size_t resume =
                        stream(state.number, state.valueAt, static_cast<std::size_t>(input.Tell() - 1));
                    input.SeekTo(static_cast<long>(resume));
                    scanner.Advance();
                    state.inObject = false;
                    if (resume > past) {
                        state.pos = resume;
                        return;
                    }
                    continue;
                }
            }
            const long at = input.Tell() - 1;
            if (at > static_cast<long>(past) && PDScanner::IsBlank(s.Byte(static_cast<std::size_t>(at)))) {
                state.pos = static_cast<std::size_t>(at);
                return;
            }
        }
    }

    // Passes over the data of the stream object `number` whose value begins at `valueAt`; gives where
    // the text goes on: after "endstream", found where /Length says or else looked for; without one, at
    // that end or at the next object header; `otherwise` when its value is no stream's dictionary.
    std::size_t stream(int32_t number, std::size_t valueAt, std::size_t otherwise)
    {
        SourceInput input(s);
        input.SeekTo(static_cast<long>(valueAt));
        PDParser parser(input);
        const std::unique_ptr<PDValue> dict(parser.ParseNew());
        PDScanner& scanner = parser.Scanner();
        if (!dict || !dict->IsDict() || !is_keyword(scanner, "stream"))
            return otherwise;
        if (number >= 1 && static_cast<std::size_t>(number) < slots.size()) {
            if (slots[number] == valueAt + 1)
                set_member(static_cast<std::size_t>(number), kStreamObject);
            else if (!later.empty() && later[number] == valueAt + 1)
                later[number] |= kLaterStream;
        }
        // The data begin after the keyword's line end: LF, CR LF, or a CR alone.
        const std::size_t after = static_cast<std::size_t>(input.Tell() - 1); // the byte after the keyword
        const bool cr = s.Byte(after) == '\r';
        std::size_t data = after + 1;
        if (s.Byte(after) != '\n' && s.Byte(data) == '\n')
            ++data;
        data = std::min(data, s.Size());
        const PDValue* length = dict->GetVal(eKeyLength);
        std::optional<long> count;
        if (length && length->IsInt() && length->Number() >= 0)
            count = length->Number();
        else if (length && length->IsRef())
            count = indirect_length(length->Number(), data);
        if (count && static_cast<std::size_t>(*count) > s.Size() - data)
            count.reset();
        const auto size = [](long n) { return static_cast<std::size_t>(n); };
        if (count && cr && data > after + 1 && endstream_at(data + size(*count)) == npos &&
            endstream_at(data - 1 + size(*count)) != npos)
            --data; // a CR alone ended the line, and the LF is data
        std::size_t end = count ? endstream_at(data + size(*count)) : npos;
        std::size_t held = count ? size(*count) : 0;
        if (end == npos) {
            const std::size_t found =
                endstreams(data, [this](std::size_t from) { return s.Find("endstream", from); });
            if (found != npos) {
                end = found + 9;
                // The line end before "endstream" is no data.
                held = found - data;
                if (held > 0 && s.Byte(data + held - 1) == '\n')
                    --held;
                if (held > 0 && s.Byte(data + held - 1) == '\r')
                    --held;
            } else if (count) {
                end = data + size(*count);
            } else {
                end = header_after(data);
                held = end - data;
            }
        }
        if (length && length->IsRef() && !count)
            guesses.push_back({length->Number(), data, end});
        const PDValue* type = dict->GetVal(eKeyType);
        if (is_name(type, "/XRef")) {
            if (const PDValue* r = dict->Find("/Root"); r && r->IsRef())
                root = r->Number();
        } else if (is_name(type, "/ObjStm") && number >= 1 && number <= kMaxNumber) {
            objStreams.push_back({number, static_cast<uint32_t>(valueAt), static_cast<uint32_t>(data),
                                  static_cast<uint32_t>(held)});
        }
        return end;
    }

    // Just past "endstream" when it stands at `at` after line ends or blanks, else npos.
    std::size_t endstream_at(std::size_t at) const
    {
        return endstream_after(s, at);
    }

    // The length that object `lengthObject` gives the data from `data`: one met already, one an earlier
    // pass found, or the object written right after the data's "endstream" and "endobj", as writers put
    // it, whose count leads to that "endstream".
    std::optional<long> indirect_length(int32_t lengthObject, std::size_t data)
    {
        if (slot(lengthObject)) {
            const auto v = read(lengthObject);
            if (v && v->IsInt() && v->Number() >= 0)
                return v->Number();
        }
        if (const auto it = known.find(data); it != known.end())
            return it->second;
        for (std::size_t at = s.Find("endstream", data); at != npos && candidates < maxCandidates;
             at = s.Find("endstream", at + 9)) {
            ++candidates;
            SourceInput input(s);
            input.SeekTo(static_cast<long>(at));
            PDScanner scanner(input, 1);
            scanner.GetToken();
            if (scanner.GetToken() != eIdent || PDIdent::Convert(scanner.Text()) != PDIdent::eEndobj)
                continue;
            if (scanner.GetToken() != eObjdef || PDParseInt(scanner.Text()) != lengthObject)
                continue;
            if (scanner.GetToken() != eNumber)
                continue;
            const long n = PDParseInt(scanner.Text());
            if (n >= 0 && static_cast<std::size_t>(n) <= at - data && endstream_at(data + n) == at + 9)
                return n;
        }
        return std::nullopt;
    }

    // Where the first "n g obj" header that begins a line at or after `from` stands; the end of the
    // text when there is none.
    std::size_t header_after(std::size_t from)
    {
        const std::size_t found = nextHeaders(from, [this](std::size_t start) {
            for (std::size_t at = s.FindLineEnd(start); at != npos; at = s.FindLineEnd(at + 1)) {
                if (!is_digit(s.Byte(at + 1)))
                    continue;
                SourceInput input(s);
                input.SeekTo(static_cast<long>(at + 1));
                PDScanner scanner(input, 1);
                if (scanner.GetToken() == eObjdef)
                    return at + 1;
            }
            return npos;
        });
        return found == npos ? s.Size() : found;
    }

    // The objects each object stream holds, where that stream stands later in the text than any plain
    // object of the same number.
    void unpack()
    {
        for (std::size_t i = 0; i < objStreams.size(); ++i) {
            const ObjStream& os = objStreams[i];
            const auto live = slot(os.number);
            if (!live || live->member >= 0 || live->at != os.value + 1)
                continue; // written again later
            const PDString* data = decoded(static_cast<int32_t>(i));
            if (!data)
                continue;
            SourceInput input(s);
            const auto dict = value_at(input, os.value);
            const PDValue* n = dict ? dict->Find("/N") : nullptr;
            const PDValue* first = dict ? dict->Find("/First") : nullptr;
            if (!n || !n->IsInt() || !first || !first->IsInt() || first->Number() < 0 ||
                first->Number() > data->Length())
                continue;
            const PDString pairs = data->Mid(0, first->Number());
            PDMemInput header(pairs.Data(), pairs.Length());
            PDScanner scanner(header, 0);
            for (int32_t k = 0; k < n->Number(); ++k) {
                if (scanner.GetToken() != eNumber)
                    break;
                const int32_t number = PDParseInt(scanner.Text());
                if (scanner.GetToken() != eNumber)
                    break;
                const int64_t offset = static_cast<int64_t>(first->Number()) + PDParseInt(scanner.Text());
                if (number < 1 || number > kMaxNumber || offset > INT32_MAX)
                    continue;
                // The one the last section names stays; else a plain object written later.
                const bool here = named_stream(number) == os.number;
                if (const auto held = slot(number);
                    held && !here && (slot_named(number) || held->at > os.value + 1))
                    continue;
                grow(static_cast<std::size_t>(number));
                set_slot(static_cast<std::size_t>(number), os.value + 1,
                         static_cast<int32_t>(members.size()));
                if (table) {
                    naming_of(static_cast<std::size_t>(number));
                    naming[static_cast<std::size_t>(number)] = here ? kNamed : kUnnamed;
                }
                members.push_back({static_cast<int32_t>(i), static_cast<int32_t>(offset)});
            }
        }
    }

    // The decoded data of an object stream, through the library's filters.
    const PDString* decoded(int32_t stream)
    {
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->first == stream) {
                cache.splice(cache.begin(), cache, it);
                return &cache.front().second;
            }
        }
        const ObjStream& os = objStreams[static_cast<std::size_t>(stream)];
        SourceInput input(s);
        const auto dict = value_at(input, os.value);
        if (!dict || !dict->IsDict())
            return nullptr;
        // Streams decoded again and again, as kids from a few streams in turn ask, are paid too.
        if (decodedBytes > PDObjStmDecodedLimit(static_cast<int64_t>(s.Size())))
            return nullptr;
        auto* bytes = new unsigned char[static_cast<std::size_t>(os.length) + 1];
        if (s.Read(os.data, bytes, os.length) != os.length) {
            delete[] bytes;
            return nullptr;
        }
        bytes[os.length] = 0;
        dict->SetStreamData(bytes, static_cast<int32_t>(os.length));
        PDString out;
        const bool whole = PDDecodeFull(dict.get(), out, PDDecodedLimit(static_cast<int64_t>(s.Size())));
        decodedBytes += out.Length();
        if (!whole)
            return nullptr;
        cache.emplace_front(stream, std::move(out));
        if (cache.size() > kObjStmCache)
            cache.pop_back();
        return &cache.front().second;
    }
};

// The index of a file whose stream lengths the text agrees with: a pass that guessed where data whose
// length object it had not met yet ended is made again with the lengths those objects give.
std::unique_ptr<Index> index_of(PDTextSource& text, const PDFile* table)
{
    std::map<std::size_t, long> lengths;
    for (int pass = 1;; ++pass) {
        auto index = std::make_unique<Index>(text, lengths, table);
        bool agreed = true;
        for (const Guess& g : index->guesses) {
            if (lengths.count(g.data))
                continue;
            // The length object as indexed; else one that the data taken for text may have hidden.
            std::optional<long> length;
            if (const auto v = index->read(g.lengthObject); v && v->IsInt() && v->Number() >= 0)
                length = v->Number();
            else
                length = index->length_written_after(g.lengthObject, g.data);
            if (!length || static_cast<std::size_t>(*length) > text.Size() - g.data)
                continue;
            const std::size_t end = endstream_after(text, g.data + static_cast<std::size_t>(*length));
            if (end == npos || end == g.end)
                continue;
            lengths[g.data] = *length;
            agreed = false;
        }
        if (agreed)
            return index;
        if (pass == kMaxPasses)
            return nullptr;
    }
}

} // namespace

struct PDTextIndex::Impl {
    std::unique_ptr<Index> index;
};

std::unique_ptr<PDTextIndex> PDTextIndex::Of(PDTextSource& text, const PDFile* table)
{
    auto index = index_of(text, table);
    if (!index || text.Failed())
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->index = std::move(index);
    return std::unique_ptr<PDTextIndex>(new PDTextIndex(std::move(impl)));
}

PDTextIndex::PDTextIndex(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}

PDTextIndex::~PDTextIndex() = default;

std::optional<int32_t> PDTextIndex::Root() const
{
    return m->index->root;
}

bool PDTextIndex::Holds(int32_t number) const
{
    return m->index->slot(number).has_value();
}

bool PDTextIndex::IsStream(int32_t number) const
{
    const auto where = m->index->slot(number);
    return where && where->member == kStreamObject;
}

std::unique_ptr<PDValue> PDTextIndex::Read(int32_t number)
{
    return m->index->read(number);
}
