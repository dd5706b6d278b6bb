// The objects of a PDF text found through the text itself: the library's scanner finds the object
// headers, its parser reads the objects, its filters decode the object streams; the cross-reference
// table is never read.
#include "PDTextIndex.h"

#include "PDDict.h"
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

// Where an object is: the position of its value in the text (plus one; 0 for none), or the object
// stream that holds it, which then stands at that position.
// Slot::member of an object of the text that is a stream.
constexpr int32_t kStreamObject = -2;

struct Slot {
    uint32_t at = 0;
    int32_t member = -1; // into Index::members, for an object kept in an object stream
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

// The objects of a file, by number, found by one pass of the scanner over its text.
class Index
{
  public:
    Index(PDTextSource& text, std::map<std::size_t, long> lengths)
        : s(text), known(std::move(lengths)), in(text)
    {
        budget.limit = PDParsedValueLimit(static_cast<int64_t>(text.Size()));
        scan();
        unpack();
    }

    PDTextSource& s;
    std::map<std::size_t, long> known; // stream data start -> length, from an earlier pass
    SourceInput in;                    // the scan's input
    std::vector<Slot> slots;
    std::vector<Member> members;
    std::vector<ObjStream> objStreams;
    std::vector<Guess> guesses;
    std::optional<int32_t> root; // the catalog the last trailer names

    const Slot* slot(int32_t number) const
    {
        if (number < 1 || static_cast<std::size_t>(number) >= slots.size() || slots[number].at == 0)
            return nullptr;
        return &slots[number];
    }

    // An object read by the library's parser, from the text or from its object stream.
    std::unique_ptr<PDValue> read(int32_t number)
    {
        const Slot* where = slot(number);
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

    void define(int32_t number, std::size_t valueAt)
    {
        if (number < 1 || number > kMaxNumber)
            return;
        if (static_cast<std::size_t>(number) >= slots.size())
            slots.resize(std::max<std::size_t>(static_cast<std::size_t>(number) + 1, slots.size() * 3 / 2));
        slots[number] = {static_cast<uint32_t>(valueAt + 1), -1};
    }

    // The scanner goes over the whole text once: "n g obj" starts an object, "endobj" ends it, the
    // parser reads a dictionary right before "stream" and the data are passed over; a trailer's
    // dictionary is read for its /Root.
    void scan()
    {
        PDScanner scanner(in, 1);
        bool inObject = false;
        int32_t number = 0;
        std::size_t valueAt = 0;
        int depth = 0;
        bool afterDictionary = false;
        for (;;) {
            const long before = in.Tell();
            const int32_t kind = scanner.GetToken();
            const bool closed = afterDictionary;
            afterDictionary = false;
            if (kind == eEnd) {
                if (scanner.Current() < 0)
                    return;
                // A byte that starts no token is passed over.
                if (in.Tell() == before)
                    scanner.Advance();
                continue;
            }
            if (kind == eObjdef) {
                number = PDParseInt(scanner.Text());
                valueAt = static_cast<std::size_t>(in.Tell() - 1);
                define(number, valueAt);
                inObject = true;
                depth = 0;
            } else if (kind == eDictBegin) {
                ++depth;
            } else if (kind == eDictEnd) {
                depth = std::max(depth - 1, 0);
                afterDictionary = depth == 0;
            }
            if (kind != eIdent)
                continue;
            // Each word is told once: a file of many small objects is mostly headers and "endobj".
            const PDIdent::Id word = PDIdent::Convert(scanner.Text());
            if (word == PDIdent::eEndobj) {
                inObject = false;
            } else if (word == PDIdent::eOther && std::strcmp(scanner.Text(), "trailer") == 0) {
                SourceInput input(s);
                const auto dict = value_at(input, in.Tell() - 1);
                if (const PDValue* r = dict ? dict->Find("/Root") : nullptr; r && r->IsRef())
                    root = r->Number();
            } else if (word == PDIdent::eStream && inObject && closed) {
                // The stream's own dictionary, the object's value, read again by the parser.
                const std::size_t resume = stream(number, valueAt);
                in.SeekTo(static_cast<long>(resume));
                scanner.Advance();
                inObject = false;
            }
        }
    }

    // Passes over the data of the stream object `number` whose value begins at `valueAt`; gives where
    // the text goes on: after "endstream", found where /Length says or else looked for; without one, at
    // that end or at the next object header.
    std::size_t stream(int32_t number, std::size_t valueAt)
    {
        SourceInput input(s);
        input.SeekTo(static_cast<long>(valueAt));
        PDParser parser(input);
        const std::unique_ptr<PDValue> dict(parser.ParseNew());
        PDScanner& scanner = parser.Scanner();
        if (!dict || !dict->IsDict() || !is_keyword(scanner, "stream"))
            return static_cast<std::size_t>(in.Tell() - 1);
        if (number >= 1 && static_cast<std::size_t>(number) < slots.size() && slots[number].at == valueAt + 1)
            slots[number].member = kStreamObject;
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
    std::size_t endstream_at(std::size_t at) const { return endstream_after(s, at); }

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
            const Slot* live = slot(os.number);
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
                if (const Slot* plain = slot(number); plain && plain->at > os.value + 1)
                    continue;
                if (static_cast<std::size_t>(number) >= slots.size())
                    slots.resize(static_cast<std::size_t>(number) + 1);
                slots[number] = {os.value + 1, static_cast<int32_t>(members.size())};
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
std::unique_ptr<Index> index_of(PDTextSource& text)
{
    std::map<std::size_t, long> lengths;
    for (int pass = 1;; ++pass) {
        auto index = std::make_unique<Index>(text, lengths);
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

std::unique_ptr<PDTextIndex> PDTextIndex::Of(PDTextSource& text)
{
    auto index = index_of(text);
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
    return m->index->slot(number) != nullptr;
}

bool PDTextIndex::IsStream(int32_t number) const
{
    const Slot* where = m->index->slot(number);
    return where && where->member == kStreamObject;
}

std::unique_ptr<PDValue> PDTextIndex::Read(int32_t number)
{
    return m->index->read(number);
}
