// Content streams: the page-stream builder.
#include "PDContentEl.h"
#include "PDContentReader.h"
#include "PDFile.h"
#include "PDFilters.h"
#include "PDFormat.h"
#include "PDLimits.h"
#include "PDMemInput.h"
#include "PDPgStream.h"
#include "PDScanner.h"
#include "PDStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

// ---- PDStream -------------------------------------------------------------------------------

PDStream::PDStream() : m_compress(0) {}

PDStream::~PDStream() = default;

// Writes the bare text with no object or stream wrapper and returns its byte count, so the caller
// can place it inside an object of its own.
int32_t PDStream::WriteInline(PDFile& file)
{
    file.WriteString(m_text);
    return m_text.Length();
}

int32_t PDStream::WriteObject(PDFile& file, int32_t objectNumber)
{
    // A number of 0 asks the file for a fresh id; any other number is written under as given.
    if (objectNumber == 0)
        objectNumber = file.NewId();
    // When the file refuses to begin the object, nothing is written but the number is still
    // returned.
    if (!file.BeginObject(objectNumber, 0))
        return objectNumber;
    // /Length counts only the bytes of m_text, and no /Filter entry is written here.
    file.WriteToken("<</Length");
    file.WriteInt(m_text.Length());
    file.WriteToken(">>");
    file.NewLine();
    file.WriteToken("stream");
    file.NewLine();
    file.WriteString(m_text);
    file.WriteToken("endstream");
    file.EndObject();
    return objectNumber;
}

void PDStream::AppendBytes(const char* bytes, int32_t count)
{
    // A null pointer or a count of 0 or less adds nothing.
    if (bytes && count > 0)
        m_text.Append(count, bytes);
}

void PDStream::AppendString(const char* text)
{
    if (!text)
        return;
    // A space goes between the old text and the new unless the old one already ends in LF, CR or a
    // space, so tokens from separate calls never run together; empty text gets no leading space.
    const int32_t n = m_text.Length();
    if (n > 0) {
        char last = m_text[n - 1];
        if (last != '\n' && last != '\r' && last != ' ')
            m_text += ' ';
    }
    m_text.Append(static_cast<int32_t>(std::strlen(text)), text);
}

int PDStream::Decode(const PDValue* stream, int64_t limit)
{
    return PDDecodeStream(stream, m_text, limit);
}

void PDStream::Compress(const PDString& text, PDString& result)
{
    PDCompressText(text, result);
}

// ---- PDPgStream -----------------------------------------------------------------------------

PDPgStream::PDPgStream() : m_textWidth(0), m_inText(false) {}

PDPgStream::~PDPgStream() = default;

int32_t PDPgStream::WriteInline(PDFile& file)
{
    // Writing while a BT is still open only warns; the text is written as it stands.
    if (m_inText)
        std::fprintf(stderr, "PDPgStream::Write - \"ET\" probably missing\n");
    return PDStream::WriteInline(file);
}

void PDPgStream::BeginText()
{
    // m_inText makes BT and ET idempotent, so consecutive PrintText calls share one BT ... ET
    // block.
    if (!m_inText) {
        Append("BT\n");
        m_inText = true;
    }
}

void PDPgStream::EndText()
{
    if (m_inText) {
        Append("ET\n");
        m_inText = false;
    }
}

void PDPgStream::AddGraphics(const char* text)
{
    // Any open text object is closed first, since graphics operators belong outside BT ... ET.
    EndText();
    Append(text);
}

void PDPgStream::PrintText(const char* text)
{
    BeginText();
    PDString lit;
    // A null text prints as an empty string; the text is escaped into a string literal before Tj
    // is added.
    PDEscapeString(text ? text : "", text ? static_cast<int32_t>(std::strlen(text)) : 0, lit, true);
    lit += " Tj\n";
    Append(lit.c_str());
}

void PDPgStream::SetFont(PDPgStream& stream, const char* alias, float size)
{
    // The font operator goes inside a text object, opening one if none is open; the alias, a
    // space, the size as PDFormatReal writes it, then Tf, followed by zero character and word
    // spacing.
    stream.BeginText();
    PDString op(alias);
    op += ' ';
    op += PDFormatReal(size);
    op += " Tf\n";
    stream.Append(op.c_str());
    stream.Append("0 Tc 0 Tw");
}

void PDPgStream::Reset()
{
    // Clearing the flag with the text means the next PrintText starts a fresh BT.
    m_text.Empty();
    m_inText = false;
}

// ---- PDContentItems -------------------------------------------------------------------------

static_assert(kMaxTokenBytes < (1 << 28), "a token's length fits the size field of an entry");

void PDContentItems::AddToken(int32_t kind, const char* text, int32_t length)
{
    // An entry packs the length into the upper 28 bits of sizeKind and the kind into the low 4;
    // kind 3 with length 10 gives 10 << 4 | 3 = 163. value starts at 0, so unused inline bytes
    // stay zero.
    Entry e{0, static_cast<uint32_t>(length) << 4 | static_cast<uint32_t>(kind)};
    if (length <= kInlineText) {
        // Text of up to kInlineText bytes is kept in the value field itself.
        std::memcpy(&e.value, text, static_cast<size_t>(length));
    } else {
        // Longer text is appended to m_texts, and value holds its offset there.
        e.value = static_cast<uint32_t>(m_texts.size());
        m_texts.append(text, static_cast<size_t>(length));
    }
    Push(e);
}

void PDContentItems::Push(const Entry& e)
{
    const auto at = static_cast<uint32_t>(m_size);
    // Entries live in blocks that never move once allocated: the first kDoublings blocks grow from
    // kFirstBlock by doubling, later ones all hold kLastBlock. A new block is made only when the
    // next index falls in the block just past the last.
    const uint32_t block = BlockOf(at);
    if (block == m_blocks.size())
        m_blocks.emplace_back(new Entry[block < kDoublings ? kFirstBlock << block : kLastBlock]);
    m_blocks[block][at - BlockStart(block)] = e;
    ++m_size;
}

int32_t PDContentItems::OpenArray()
{
    // The head is pushed with count and extent 0; CloseArray fills them in once the elements are
    // read.
    Push({0, static_cast<uint32_t>(eArrayBegin)});
    return Size() - 1;
}

void PDContentItems::CloseArray(int32_t at, int32_t count)
{
    Entry& e = At(at);
    e.value = static_cast<uint32_t>(count);
    // The extent is every entry pushed after the head, nested ones included. For [1 [2 3] 4]
    // starting at 0, the inner head at 2 closes at size 5 with extent 2 and count 2, and the outer
    // closes at size 6 with extent 5 and count 3.
    e.sizeKind = static_cast<uint32_t>(Size() - at - 1) << 4 | static_cast<uint32_t>(eArrayBegin);
}

bool PDContentItems::IsArray(int32_t at) const
{
    return Kind(at) == eArrayBegin;
}

std::string_view PDContentItems::Text(int32_t at) const
{
    // Array heads have no text.
    if (IsArray(at))
        return {};
    const Entry& e = At(at);
    const size_t length = e.sizeKind >> 4;
    if (length <= static_cast<size_t>(kInlineText))
        return std::string_view(reinterpret_cast<const char*>(&e.value), length);
    // The view points into m_texts, so it lasts only while nothing more is appended there.
    return std::string_view(m_texts).substr(e.value, length);
}

int32_t PDContentItems::Count(int32_t at) const
{
    return IsArray(at) ? static_cast<int32_t>(At(at).value) : 0;
}

int32_t PDContentItems::Extent(int32_t at) const
{
    return IsArray(at) ? static_cast<int32_t>(At(at).sizeKind >> 4) : 0;
}

// Returns the i-th of `count` siblings between first and end, or end for an index out of range.
int32_t PDContentItems::Find(int32_t first, int32_t end, int32_t count, int32_t i) const
{
    if (i < 0 || i >= count)
        return end;
    // When the span holds exactly `count` entries, no sibling is an array, so direct indexing
    // works.
    if (end - first == count)
        return first + i; // no arrays among them
    int32_t at = first;
    // Otherwise each sibling is stepped over along with its nested entries. For the outer array
    // above (first 1, end 6, count 3, i 2) the walk goes 1 -> 2 -> 5, the entry holding 4.
    while (i-- > 0)
        at += 1 + Extent(at);
    return at;
}

// ---- PDContentItem --------------------------------------------------------------------------

int32_t PDContentItem::Kind() const
{
    // An empty item reports kind -1.
    return *this ? m_items->Kind(m_at) : -1;
}

std::string_view PDContentItem::Text() const
{
    return *this ? m_items->Text(m_at) : std::string_view();
}

int32_t PDContentItem::ChildCount() const
{
    return *this ? m_items->Count(m_at) : 0;
}

PDContentItem PDContentItem::Child(int32_t i) const
{
    if (!*this)
        return {};
    // end lies one past this array's last nested entry, which bounds the search among its
    // children.
    const int32_t end = m_at + 1 + m_items->Extent(m_at);
    return {m_items, m_items->Find(m_at + 1, end, m_items->Count(m_at), i), end};
}

PDContentItem PDContentItem::Next() const
{
    if (!*this)
        return {};
    // The next sibling lies past this item and all of its nested entries.
    return {m_items, m_at + 1 + m_items->Extent(m_at), m_end};
}

// ---- PDContentReader ------------------------------------------------------------------------

namespace
{

// A word that reads as a number; reals count: 0.5, .5, -.5, +1.5.
bool LooksNumeric(const char* t)
{
    // One optional sign, then one optional dot, then a digit must follow: "-.5" passes, while "-",
    // "." and "+." do not.
    const char* digits = (t[0] == '-' || t[0] == '+') ? t + 1 : t;
    if (*digits == '.')
        ++digits;
    return *digits >= '0' && *digits <= '9';
}

} // namespace

// m_offset stays -1 until ReadOperation records where the operation began.
PDContentEl::PDContentEl(int32_t kind) : m_kind(kind), m_offset(-1), m_first(0), m_count(0) {}

PDContentItem PDContentEl::Child(int32_t i) const
{
    const int32_t end = m_items.Size();
    // The search runs over the whole of m_items from m_first; for an array element m_first is 1,
    // which passes over the head.
    return {&m_items, m_items.Find(m_first, end, m_count, i), end};
}

PDContentReader::PDContentReader(const PDString& content, int32_t maxItems)
    : m_copy(content), m_tokenStart(0), m_tokenEnd(0),
      m_maxItems(std::min(maxItems, PDContentItems::kMaxEntries)), m_stopped(false)
{
    // The input reads from m_copy, so it must be built before the scanner that reads through it.
    m_input = std::make_unique<PDMemInput>(m_copy.Data(), m_copy.Length());
    m_scanner = std::make_unique<PDScanner>(*m_input, 0);
}

PDContentReader::~PDContentReader() = default;

long PDContentReader::CurrentPos() const
{
    const long len = m_copy.Length();
    const int cur = m_scanner->Current();
    // A current byte below 0 means the scanner reached the end.
    if (cur < 0)
        return len;
    long p = std::min(m_input->Tell(), len);
    // The current byte was read from p - 1 unless the scanner made it up (after a string).
    const int raw = m_scanner->CurrentWasCR() ? '\r' : cur;
    // Tell is past the lookahead byte, so when the byte at p - 1 matches it (CR reported as '\r'),
    // the current position is p - 1.
    if (p > 0 && static_cast<unsigned char>(m_copy[p - 1]) == raw)
        return p - 1;
    return p;
}

long PDContentReader::SkipWhite(long pos) const
{
    const long len = m_copy.Length();
    while (pos < len) {
        char c = m_copy[pos];
        // Only space, LF and CR count as white here.
        if (c == ' ' || c == '\n' || c == '\r') {
            ++pos;
        } else if (c == '%') {
            // A comment ends at a line end: LF, CR or both, as the scanner reads it.
            while (pos < len && m_copy[pos] != '\n' && m_copy[pos] != '\r')
                ++pos;
        } else {
            break;
        }
    }
    return pos;
}

int32_t PDContentReader::NextToken()
{
    // The scanner holds one byte of lookahead, so the position is taken before the read; skipping
    // white and comments from there finds where the token itself starts.
    const long before = CurrentPos();
    int32_t kind = m_scanner->GetToken();
    m_tokenStart = SkipWhite(before);
    // The end token has zero length; any other token ends at the lookahead position, never before
    // its start.
    m_tokenEnd = kind == eEnd ? m_tokenStart : std::max(CurrentPos(), m_tokenStart);
    return kind == eIdent && LooksNumeric(m_scanner->Text()) ? eNumber : kind;
}

PDContentEl* PDContentReader::ReadElement()
{
    auto el = std::make_unique<PDContentEl>();
    // Only one item is read; null comes back when there is none, and otherwise the caller owns the
    // element returned.
    if (ReadNested(el->m_items, 0, nullptr) != Read::item)
        return nullptr;
    el->m_kind = el->m_items.Kind(0);
    if (el->m_kind == eArrayBegin) {
        el->m_first = 1;
        el->m_count = el->m_items.Count(0);
    } else {
        const std::string_view text = el->m_items.Text(0);
        el->m_text.Assign(static_cast<int32_t>(text.size()), text.data());
        // A plain token keeps only its text, so the item store is dropped.
        el->m_items = PDContentItems();
    }
    return el.release();
}

PDContentReader::Read PDContentReader::ReadNested(PDContentItems& items, int32_t depth, PDString* word)
{
    // m_stopped is sticky: once a limit is hit, every later read returns nothing.
    if (m_stopped)
        return Read::nothing;
    // The limit counts every entry of this operation, array heads and nested elements included.
    if (items.Size() >= m_maxItems) {
        std::fprintf(stderr, "content operation with more than %d elements\n", m_maxItems);
        m_stopped = true;
        return Read::nothing;
    }
    int32_t kind = NextToken();
    const char* text = m_scanner->Text();
    int32_t length = m_scanner->TextLength();
    switch (kind) {
    case eIdent:
        if (std::strcmp(text, "BI") == 0) {
            // Inline image: its dictionary and data are passed over up to "EI" and a white space.
            int32_t k;
            do
                k = m_scanner->GetToken();
            while (k != eEnd && std::strcmp(m_scanner->Text(), "ID") != 0);
            int state = 0;
            for (;;) {
                int b = m_input->ReadByte();
                if (b < 0)
                    break;
                if (state == 2 && (b == '\n' || b == '\r' || b == ' '))
                    break;
                // State 1 follows an 'E' and state 2 an "EI"; white space in state 2 ends the
                // data. For "xEI\n" the states go 0, 1, 2, and the '\n' stops the loop.
                state = b == 'E' ? 1 : (state == 1 && b == 'I') ? 2 : 0;
            }
            m_tokenEnd =
                std::max(m_tokenStart, std::min(m_input->Tell(), static_cast<long>(m_copy.Length())) - 1);
            // Data whose "EI" is the last byte of the text, with no white after it, ends at the
            // text's end.
            if (m_input->Tell() >= m_copy.Length() && state == 2)
                m_tokenEnd = m_copy.Length();
            text = "EI";
            length = 2;
        }
        // With `word` given, an identifier is the operator and ends the operation; inside an array
        // it is stored as an item.
        if (word) {
            word->Assign(length, text);
            return Read::word;
        }
        items.AddToken(kind, text, length);
        return Read::item;
    case eNumber:
    case eName:
    case eString:
    case eDictBegin:
    case eDictEnd:
        items.AddToken(kind, text, length);
        return Read::item;
    case eArrayBegin: {
        if (depth >= kMaxContentNesting) {
            std::fprintf(stderr, "content arrays nested deeper than %d\n", kMaxContentNesting);
            m_stopped = true;
            return Read::nothing;
        }
        const int32_t at = items.OpenArray();
        int32_t count = 0;
        // Elements are read until one is not an item, meaning ']', the end of the text or a stop.
        while (ReadNested(items, depth + 1, nullptr) == Read::item)
            ++count;
        items.CloseArray(at, count);
        return Read::item;
    }
    // Inside an array this closes it; at the top it ends the operation with nothing.
    case eArrayEnd:
    case eEnd:
        return Read::nothing;
    default:
        // An unknown token ends this read, but m_stopped is not set, so reading can go on
        // afterwards.
        std::fprintf(stderr, "unexpected token %d %s\n", static_cast<int>(kind), text);
        return Read::nothing;
    }
}

PDContentEl* PDContentReader::ReadOperation()
{
    auto op = std::make_unique<PDContentEl>(eIdent);
    // Where the first token begins, as NextToken will find it: not where the first operand ends.
    const long start = SkipWhite(CurrentPos());
    for (;;) {
        const Read read = ReadNested(op->m_items, 0, &op->m_operator);
        if (read == Read::nothing)
            return nullptr;
        if (read == Read::item) {
            ++op->m_count;
            continue;
        }
        const long end = std::max(m_tokenEnd, start);
        // The text spans the source bytes from the first operand through the operator.
        op->m_text.Assign(static_cast<int32_t>(end - start), m_copy.Data() + start);
        op->m_offset = static_cast<int32_t>(start);
        return op.release();
    }
}

// ---- drawn names ----------------------------------------------------------------------------

namespace
{

// Reads a content text token by token as PDContentReader reads its operations, up to where that stops,
// keeping of each operation only its last operand's text.
class OperationSkim
{
  public:
    // The same cap as PDContentReader's makes the skim stop where the reader would.
    OperationSkim(const PDString& content, int32_t maxItems)
        : m_input(content.Data(), content.Length()), m_scanner(m_input, 0),
          m_maxItems(std::min(maxItems, PDContentItems::kMaxEntries))
    {
    }

    // Reads the next operation; false at the end. `draws`: its operator is "Do".
    bool Next(bool& draws)
    {
        // The count and the last operand are reset for each operation.
        m_items = 0;
        m_last.clear();
        for (;;) {
            const Read read = Nested(0, &draws);
            if (read == Read::nothing)
                return false;
            if (read == Read::word)
                return true;
        }
    }
    // The text of the last operand of the operation read; empty for none or an array.
    const std::string& Last() const { return m_last; }

  private:
    enum class Read { nothing, item, word };

    int32_t NextToken()
    {
        const int32_t kind = m_scanner.GetToken();
        // Positions are not tracked, so this needs none of the reader's offset handling.
        return kind == eIdent && LooksNumeric(m_scanner.Text()) ? eNumber : kind;
    }

    // Passes over an inline image's dictionary and data, up to "EI" and a white space.
    void SkipInlineImage()
    {
        int32_t k;
        do
            k = m_scanner.GetToken();
        while (k != eEnd && std::strcmp(m_scanner.Text(), "ID") != 0);
        int state = 0;
        for (;;) {
            const int b = m_input.ReadByte();
            if (b < 0 || (state == 2 && (b == '\n' || b == '\r' || b == ' ')))
                break;
            state = b == 'E' ? 1 : (state == 1 && b == 'I') ? 2 : 0;
        }
    }

    Read Nested(int32_t depth, bool* draws)
    {
        if (m_stopped)
            return Read::nothing;
        if (m_items >= m_maxItems) {
            std::fprintf(stderr, "content operation with more than %d elements\n", m_maxItems);
            m_stopped = true;
            return Read::nothing;
        }
        const int32_t kind = NextToken();
        switch (kind) {
        case eIdent: {
            // The inline image check is made before skipping, because the skip changes the
            // scanner's text.
            const bool inlineImage = std::strcmp(m_scanner.Text(), "BI") == 0;
            if (inlineImage)
                SkipInlineImage();
            if (draws) {
                const char* op = m_scanner.Text();
                *draws = !inlineImage && op[0] == 'D' && op[1] == 'o' && op[2] == 0;
                return Read::word;
            }
            ++m_items;
            return Read::item;
        }
        case eNumber:
        case eName:
        case eString:
        case eDictBegin:
        case eDictEnd:
            ++m_items;
            // Only top-level operands are recorded, so tokens inside arrays never replace m_last.
            if (depth == 0)
                m_last.assign(m_scanner.Text(), static_cast<size_t>(m_scanner.TextLength()));
            return Read::item;
        case eArrayBegin:
            if (depth >= kMaxContentNesting) {
                std::fprintf(stderr, "content arrays nested deeper than %d\n", kMaxContentNesting);
                m_stopped = true;
                return Read::nothing;
            }
            ++m_items;
            while (Nested(depth + 1, nullptr) == Read::item) {
            }
            if (depth == 0)
                m_last.clear();
            return Read::item;
        case eArrayEnd:
        case eEnd:
            return Read::nothing;
        default:
            std::fprintf(stderr, "unexpected token %d %s\n", static_cast<int>(kind), m_scanner.Text());
            return Read::nothing;
        }
    }

    PDMemInput m_input;
    PDScanner m_scanner;
    int32_t m_maxItems;
    int32_t m_items = 0;
    bool m_stopped = false;
    std::string m_last;
};

} // namespace

// Calls `drawn` with the last operand of each "Do" operation, in order, until it returns false or
// the skim stops at the end or at a limit.
void PDDrawnNames(const PDString& content, int32_t maxItems,
                  const std::function<bool(std::string_view)>& drawn)
{
    OperationSkim skim(content, maxItems);
    bool draws = false;
    while (skim.Next(draws))
        if (draws && !drawn(skim.Last()))
            return;
}
