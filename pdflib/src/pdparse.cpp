// Inputs, tokenizer, parser and visitor of PDF syntax.
#include "PDDict.h"
#include "PDFile.h"
#include "PDFileInput.h"
#include "PDIdent.h"
#include "PDLimits.h"
#include "PDMemInput.h"
#include "PDObjMap.h"
#include "PDParser.h"
#include "PDSayings.h"
#include "PDScanner.h"
#include "PDValue.h"
#include "PDVisitor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// ---- file input -----------------------------------------------------------------------------

PDFileInput::PDFileInput(PDFile& file) : PDInput(&file), m_mark(-1)
{
    // The budget pointer refers to the file's own parse budget, so every parser reading through an
    // input on this file charges one shared count. m_consumed starts at the file's current offset,
    // so Tell reports file offsets from the start.
    m_budget = &file.m_parseBudget;
    m_window = m_buffer;
    m_consumed = file.Tell();
}

// An emptied window alone does not mean the end, because FillBuffer may still read more; the end
// also needs the file offset to reach the file size.
bool PDFileInput::Eof()
{
    return m_pos >= m_fill && Tell() >= Size();
}

void PDFileInput::SetMark()
{
    // The mark is an absolute offset, not a window index, so it stays meaningful after refills and
    // can still be reached by a seek.
    m_mark = Tell();
}

void PDFileInput::RestoreMark()
{
    // A restore without a mark changes nothing.
    if (m_mark < 0)
        return;
    // If the marked offset still lies in the window, only m_pos moves; otherwise the file is
    // repositioned and the window emptied. Example: m_consumed 4096, m_fill 1000, mark 4500 gives
    // m_pos 404 with no read.
    if (m_mark >= m_consumed && m_mark <= m_consumed + m_fill)
        m_pos = static_cast<int32_t>(m_mark - m_consumed);
    else
        SeekTo(m_mark);
    // A mark serves one restore only.
    m_mark = -1;
}

void PDFileInput::ClearMark()
{
    m_mark = -1;
}

// Loads only when the window is used up, and reports whether at least one byte is now ready.
bool PDFileInput::FillBuffer()
{
    if (m_pos < m_fill)
        return true;
    int32_t keep = 0;
    // Keep the bytes from a nearby mark so that restoring it needs no seek.
    if (m_mark >= m_consumed && m_mark < m_consumed + m_fill && m_consumed + m_fill - m_mark <= kMarkRoom) {
        keep = static_cast<int32_t>(m_consumed + m_fill - m_mark);
        std::memmove(m_buffer, m_buffer + (m_mark - m_consumed), static_cast<size_t>(keep));
    }
    m_consumed += m_fill - keep;
    // A read error counts as zero bytes, so the refill reports the end just as at end of file.
    long got = m_file->Read(m_buffer + keep, kWindow);
    if (got < 0)
        got = 0;
    m_pos = keep;
    m_fill = keep + static_cast<int32_t>(got);
    return m_pos < m_fill;
}

long PDFileInput::Tell() const
{
    return m_consumed + m_pos;
}

// Negative offsets become 0, and emptying the window makes the next FillBuffer read from the new
// offset, with m_consumed equal to it so Tell returns it.
void PDFileInput::SeekTo(long position)
{
    if (position < 0)
        position = 0;
    m_file->Seek(position);
    m_consumed = position;
    m_pos = 0;
    m_fill = 0;
}

long PDFileInput::Size() const
{
    return m_file->FileSize();
}

// Reads out of sequence by saving and restoring the file's offset, so the window and m_consumed
// stay consistent with the file. A negative position, a non-positive count, a failed seek or a
// read error each give 0.
long PDFileInput::ReadAt(long position, unsigned char* buffer, long n)
{
    if (position < 0 || n <= 0)
        return 0;
    long saved = m_file->Tell();
    if (!m_file->Seek(position)) {
        m_file->Seek(saved);
        return 0;
    }
    long got = m_file->Read(buffer, n);
    m_file->Seek(saved);
    return got < 0 ? 0 : got;
}

// ---- memory input ---------------------------------------------------------------------------

PDMemInput::PDMemInput(const char* bytes, long length)
    : PDInput(nullptr), m_bytes(reinterpret_cast<const unsigned char*>(bytes)), m_mark(-1)
{
    // A null text or negative length is read as empty text.
    if (!bytes || length < 0)
        length = 0;
    // The length is capped at kMaxLength before it is cast to the 32-bit m_fill.
    if (length > kMaxLength)
        length = kMaxLength;
    m_length = length;
    // The whole text is the window, so m_pos is also the absolute offset and FillBuffer never has
    // bytes to load.
    m_window = m_bytes;
    m_fill = static_cast<int32_t>(length);
}

bool PDMemInput::Eof()
{
    return m_pos >= m_fill;
}

void PDMemInput::SetMark()
{
    // The window index is the absolute offset here, so the mark needs no conversion.
    m_mark = m_pos;
}

void PDMemInput::RestoreMark()
{
    if (m_mark >= 0)
        m_pos = static_cast<int32_t>(m_mark);
    m_mark = -1;
}

void PDMemInput::ClearMark()
{
    m_mark = -1;
}

bool PDMemInput::FillBuffer()
{
    // There is nothing to load; the result only says whether bytes remain.
    return m_pos < m_fill;
}

long PDMemInput::Tell() const
{
    return m_pos;
}

// Positions are clamped to 0 through m_length; seeking to m_length makes Eof true.
void PDMemInput::SeekTo(long position)
{
    if (position < 0)
        position = 0;
    if (position > m_length)
        position = m_length;
    m_pos = static_cast<int32_t>(position);
}

long PDMemInput::Size() const
{
    return m_length;
}

// Copies at most the bytes left after the position; a position at or past the end gives 0.
long PDMemInput::ReadAt(long position, unsigned char* buffer, long n)
{
    if (position < 0 || position >= m_length || n <= 0)
        return 0;
    if (n > m_length - position)
        n = m_length - position;
    std::memcpy(buffer, m_bytes + position, static_cast<size_t>(n));
    return n;
}

// ---- keywords -------------------------------------------------------------------------------

PDIdent::Id PDIdent::Convert(const char* text)
{
    // Matching is exact and case-sensitive; null and every other word, such as "R" or "xref", give
    // eOther.
    if (!text)
        return eOther;
    if (std::strcmp(text, "obj") == 0)
        return eObj;
    if (std::strcmp(text, "endobj") == 0)
        return eEndobj;
    if (std::strcmp(text, "stream") == 0)
        return eStream;
    if (std::strcmp(text, "endstream") == 0)
        return eEndstream;
    return eOther;
}

// ---- scanner --------------------------------------------------------------------------------

namespace
{

bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}

// Bytes that end a regular word ("%" starts a comment wherever it stands).
constexpr bool DelimiterByte(int c)
{
    // Every byte up to space, which covers the controls and NUL, and every byte from 0x80 up
    // counts. "/" is not a delimiter here; the table below keeps it out of words and name parts
    // instead.
    return c <= 0x20 || c >= 0x80 || c == '(' || c == '<' || c == '>' || c == '[' || c == ']' || c == '%';
}

// Byte classes by table, as the scanner asks them of every byte.
enum : uint8_t { kDelimiter = 1, kWord = 2, kNamePart = 4, kDigit = 8, kBlank = 16 };

// Each entry is a set of class bits built at compile time. Examples: "a" has kWord and kNamePart;
// "#" has kWord only, so a name run stops at it but a word run passes it; "5" adds kDigit; CR has
// kDelimiter and kBlank; "/" has no bit.
struct ByteClasses {
    uint8_t of[256] = {};
    constexpr ByteClasses()
    {
        for (int c = 0; c < 256; ++c) {
            const bool delimiter = DelimiterByte(c);
            of[c] = static_cast<uint8_t>(
                (delimiter ? kDelimiter : 0) | (!delimiter && c != '/' ? kWord : 0) |
                (!delimiter && c != '/' && c != '#' ? kNamePart : 0) | (c >= '0' && c <= '9' ? kDigit : 0) |
                (c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == 0 || c == '\r' ? kBlank : 0));
        }
    }
};

constexpr ByteClasses kClasses;

bool IsDelimiter(int c)
{
    // A negative value, the end of input, counts as a delimiter, and the mask keeps every index
    // inside the table.
    return c < 0 || (kClasses.of[c & 0xFF] & kDelimiter) != 0;
}

bool InClass(int c, uint8_t byteClass)
{
    // A negative value is in no class; other values must be bytes from 0 to 255.
    return c >= 0 && (kClasses.of[c] & byteClass) != 0;
}

// Gives 0 to 15 for a hexadecimal digit of either case, and -1 for any other byte.
int HexDigit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// White space of PDF syntax (a CR is read as a blank already).
bool IsWhite(int c)
{
    // CR is absent because ReadLook and the lookahead code turn it into a blank before this test.
    return c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == 0;
}

// What the parser says of the objects of a file or text, each once a source, its repeats counted.
constexpr PDSaying kTokenLong{"tokens are too long"};
constexpr PDSaying kTooManyErrors{"objects were given up after too many parse errors"};
constexpr PDSaying kNotANumber{"numbers cannot be converted"};
constexpr PDSaying kUnexpectedValue{"values are of no kind a value may be"};
constexpr PDSaying kNestedDeep{"values are nested too deep"};
constexpr PDSaying kArrayLong{"arrays have too many elements"};
constexpr PDSaying kKeyExpected{"dictionaries lack a key where one is expected"};
constexpr PDSaying kTypeNoName{"/Type entries are no name"};
constexpr PDSaying kTypeLong{"/Type names are too long"};
constexpr PDSaying kLengthKind{"/Length entries are no number or reference"};
constexpr PDSaying kLengthTwice{"dictionaries hold /Length more than once"};
constexpr PDSaying kPagesNoRef{"/Pages or /Outlines entries are no reference"};
constexpr PDSaying kNoEndstream{"streams of indirect length have no end within reach"};
constexpr PDSaying kLengthPastEnd{"streams have a /Length past the end of the data"};
constexpr PDSaying kDataUnread{"streams have data that cannot be read"};
constexpr PDSaying kIdentExpected{"objects or streams lack their closing keyword"};
constexpr PDSaying kEndstreamExpected{"streams are not ended by endstream"};
constexpr PDSaying kObjdefExpected{"objects lack their object header"};
constexpr PDSaying kNoLength{"streams have no /Length"};
constexpr PDSaying kEndobjExpected{"objects are not ended by endobj"};
constexpr PDSaying kLengthNoNumber{"/Length objects hold no number"};
constexpr PDSaying kLengthUnread{"/Length objects cannot be read"};

// The setting read by the innermost trace scope of the thread; -1 outside every scope.
thread_local int t_traceScope = -1;

} // namespace

// The scope remembers the outer setting and reads the environment once, so scanners built inside
// it do not call getenv each time.
PDTraceScope::PDTraceScope() : m_outer(t_traceScope)
{
    t_traceScope = std::getenv("PDF_TEST") != nullptr ? 1 : 0;
}

PDTraceScope::~PDTraceScope()
{
    // Putting back the outer setting lets scopes nest.
    t_traceScope = m_outer;
}

bool PDTraceScope::Tracing()
{
    // Outside every scope the environment is read again at each call.
    return t_traceScope >= 0 ? t_traceScope == 1 : std::getenv("PDF_TEST") != nullptr;
}

// The first current character is a blank, so the first GetToken skips it and reads the first real
// byte. Text starts in the inline buffer until Grow replaces it, and a nonzero lookahead lets
// integers become references or object headers.
PDScanner::PDScanner(PDInput& input, int16_t objectLookAhead)
    : m_kind(eEnd), m_text(m_inline), m_capacity(kInlineText), m_input(&input), m_len(0), m_cur(' '),
      m_curWasCR(false), m_trace(PDTraceScope::Tracing()), m_overLimit(false), m_lookAhead(objectLookAhead)
{
    m_text[0] = 0;
}

int PDScanner::ReadLook()
{
    // CR is mapped to a blank so that white-space tests need not know it; -1 for the end passes
    // through unchanged.
    int b = m_input->ReadByte();
    return b == '\r' ? ' ' : b;
}

bool PDScanner::Grow()
{
    // Once the capacity is at kMaxTokenBytes, growth is refused and m_overLimit tells callers that
    // the token was cut.
    if (m_capacity >= kMaxTokenBytes) {
        m_overLimit = true;
        return false;
    }
    // The capacity doubles plus one, but jumps to the limit once doubling would pass it. The
    // allocation has one more byte for the terminating NUL.
    int32_t capacity = m_capacity > kMaxTokenBytes / 2 ? kMaxTokenBytes : 2 * m_capacity + 1;
    std::unique_ptr<char[]> bigger(new char[static_cast<size_t>(capacity) + 1]);
    // The copy must come before m_large is replaced, because m_text may still point into the old
    // large buffer that the move frees.
    std::memcpy(bigger.get(), m_text, static_cast<size_t>(m_len) + 1);
    m_large = std::move(bigger);
    m_text = m_large.get();
    m_capacity = capacity;
    return true;
}

void PDScanner::PutBytes(const unsigned char* bytes, int32_t n)
{
    // Copies in parts as room allows; when growth is refused, the remaining bytes are dropped and
    // the text still ends in NUL.
    while (n > 0 && (m_len < m_capacity || Grow())) {
        const int32_t part = std::min(n, m_capacity - m_len);
        std::memcpy(m_text + m_len, bytes, static_cast<size_t>(part));
        m_len += part;
        bytes += part;
        n -= part;
    }
    m_text[m_len] = 0;
}

[[gnu::always_inline]] inline void PDScanner::PutRun(uint8_t byteClass)
{
    PDInput& in = *m_input;
    // Appends the current character and the following window bytes of the class, then makes the
    // byte that stopped the run current. The run also stops at the window end, and callers loop
    // while the current byte is in the class, so runs that cross a refill are joined.
    const unsigned char* from = in.m_window + in.m_pos;
    const unsigned char* const stop = in.m_window + in.m_fill;
    // The strict test leaves room for the current character plus every remaining window byte
    // within m_capacity, and the allocation's extra byte holds the NUL.
    if (stop - from < m_capacity - m_len) {
        // The rest of the window fits the text as it is, as nearly always: no growth, no limit to
        // check, and the run is copied while it is found.
        char* at = m_text + m_len;
        *at++ = static_cast<char>(m_cur);
        // Four bytes at a time while all four have the class, then one by one.
        while (stop - from >= 4 && (kClasses.of[from[0]] & kClasses.of[from[1]] & kClasses.of[from[2]] &
                                    kClasses.of[from[3]] & byteClass) != 0) {
            std::memcpy(at, from, 4);
            at += 4;
            from += 4;
        }
        while (from < stop && (kClasses.of[*from] & byteClass) != 0)
            *at++ = static_cast<char>(*from++);
        *at = 0;
        m_len = static_cast<int32_t>(at - m_text);
        in.m_pos = static_cast<int32_t>(from - in.m_window);
    } else {
        PutLongRun(byteClass);
    }
    Advance();
}

void PDScanner::PutLongRun(uint8_t byteClass)
{
    PDInput& in = *m_input;
    // The run's end is found first and then copied through PutBytes, which grows the text or stops
    // at the limit.
    int32_t end = in.m_pos;
    while (end < in.m_fill && (kClasses.of[in.m_window[end]] & byteClass) != 0)
        ++end;
    Put(m_cur);
    PutBytes(in.m_window + in.m_pos, end - in.m_pos);
    in.m_pos = end;
}

void PDScanner::SkipBlanks()
{
    PDInput& in = *m_input;
    // Blanks in the window, CR and NUL included, are passed directly; the byte read afterwards may
    // be a blank again after a refill, which GetToken's loop handles.
    while (in.m_pos < in.m_fill && (kClasses.of[in.m_window[in.m_pos]] & kBlank) != 0)
        ++in.m_pos;
    Advance();
}

void PDScanner::ForceEnd()
{
    // Only the kind changes; the input stays where it is, and every parser loop stops on eEnd.
    m_kind = eEnd;
}

void PDScanner::ReadRest()
{
    // Reads word bytes, "#" and digits included, up to a delimiter or "/".
    while (InClass(m_cur, kWord))
        PutRun(kWord);
}

// A name's "#" and two hexadecimal digits stand for that byte, so names compare by what they spell;
// "#00" and a "#" without two digits stay as written.
void PDScanner::ReadName()
{
    // Example: "/A#4G" keeps "#4" as written and continues with "G", while "/A#41" stores the byte
    // that 0x41 stands for.
    while (InClass(m_cur, kWord)) {
        if (m_cur != '#') {
            PutRun(kNamePart);
            continue;
        }
        // Passes the "#" itself; its two digits are decoded below.
        Advance();
        const int high = HexDigit(m_cur);
        if (high < 0) {
            Put('#');
            continue;
        }
        const int first = m_cur;
        Advance();
        const int low = HexDigit(m_cur);
        if (low < 0 || (high == 0 && low == 0)) {
            Put('#');
            Put(first);
            continue;
        }
        // The decoded byte is stored even if it is a delimiter or 0x80 and up, so the name is
        // compared by what it spells.
        Put(high << 4 | low);
        Advance();
    }
}

int PDScanner::SkipWhiteLook(int b)
{
    // Starts from a byte already read and returns the first byte that is neither white nor inside
    // a comment, or -1 at the end.
    for (;;) {
        while (IsWhite(b))
            b = ReadLook();
        if (b != '%')
            return b;
        // A comment ends at a line end: LF, CR or both.
        do
            b = m_input->ReadByte();
        while (b >= 0 && b != '\n' && b != '\r');
        // Turning the CR that ends a comment into a blank lets the outer loop keep skipping.
        if (b == '\r')
            b = ' ';
    }
}

// Scans window bytes without consuming them. eEnd means the window ran out before a decision,
// eNumber means neither keyword follows, and for the others "after" points at the keyword's last
// byte. Example: after "12", the bytes " 0 R]" give eRef with "after" at "R".
int32_t PDScanner::LookAhead(const unsigned char* q, const unsigned char* end, const unsigned char*& after)
{
    // Passes white space and comments; false when the bytes end first.
    auto skipWhite = [&q, end]() {
        for (;;) {
            while (q < end && (IsWhite(*q) || *q == '\r'))
                ++q;
            if (q == end)
                return false;
            if (*q != '%')
                return true;
            while (++q < end && *q != '\n' && *q != '\r') {
            }
            if (q == end)
                return false;
        }
    };
    if (!skipWhite())
        return eEnd;
    if (IsDigit(*q)) {
        // The second integer runs to a delimiter or "/".
        while (q < end && (kClasses.of[*q] & kDelimiter) == 0 && *q != '/')
            ++q;
        if (q == end || !skipWhite())
            return eEnd;
    }
    // The byte after the keyword decides, as it does in LookAheadForObject.
    if (*q == 'R') {
        // The byte after "R" must be in the window to decide.
        if (end - q < 2)
            return eEnd;
        const int n = q[1] == '\r' ? ' ' : q[1];
        if (IsWhite(n) || n == ']' || n == '>' || n == '(' || n == '/' || n == '%') {
            after = q + 1;
            return eRef;
        }
    } else if (*q == 'o') {
        // An "o" needs one more byte, or three more when it is followed by "b", to check "j" and
        // the byte after it.
        if (end - q < 2 || (q[1] == 'b' && end - q < 4))
            return eEnd;
        if (q[1] == 'b' && q[2] == 'j' && ((kClasses.of[q[3]] & kDelimiter) != 0 || q[3] == '/')) {
            after = q + 3;
            return eObjdef;
        }
    }
    // Example: "12 0 foo" or "12 /Name" leaves the first integer a plain number.
    return eNumber;
}

bool PDScanner::IsWordByte(int c)
{
    return InClass(c, kWord);
}

bool PDScanner::StartsWord(int c)
{
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.';
}

bool PDScanner::IsBlank(int c)
{
    return InClass(c, kBlank);
}

bool PDScanner::LookAheadInWindow()
{
    PDInput& in = *m_input;
    const unsigned char* after = nullptr;
    // False means undecided and nothing was consumed, so the caller reads on through the input
    // with a mark.
    const int32_t kind = LookAhead(in.m_window + in.m_pos, in.m_window + in.m_fill, after);
    if (kind == eEnd)
        return false;
    // The dropped current character was white, so replacing it with a blank loses nothing.
    if (kind == eNumber) {
        // Not a reference nor an object: the bytes stay where they were, and a blank is current.
        m_cur = ' ';
        m_curWasCR = false;
        return true;
    }
    // The token text keeps only the first integer, which ParseValue and ReadIndirect read as the
    // object number; the byte after the keyword becomes current, and m_pos moves one past it.
    const int raw = *after;
    m_kind = kind;
    m_cur = raw == '\r' ? ' ' : raw;
    m_curWasCR = raw == '\r';
    in.m_pos = static_cast<int32_t>(after + 1 - in.m_window);
    return true;
}

void PDScanner::LookAheadForObject()
{
    // The integer may end at a comment: its "%" is the current character, and comes back on a restore.
    const int ended = m_cur;
    // The window is tried first; a "%" goes straight to the marked read, because the window scan
    // would start after it.
    if (ended != '%' && LookAheadInWindow())
        return;
    m_input->SetMark();
    // Reads through the input under a mark, so the bytes can be given back if no keyword follows.
    int b = SkipWhiteLook(ended == '%' ? '%' : ReadLook());
    if (IsDigit(b)) {
        while (!IsDelimiter(b) && b != '/')
            b = ReadLook();
        b = SkipWhiteLook(b);
    }
    if (b == 'R') {
        int raw = m_input->ReadByte();
        int n = raw == '\r' ? ' ' : raw;
        // The end of input after "R" also accepts the reference.
        if (IsWhite(n) || n == ']' || n == '>' || n == '(' || n == '/' || n == '%' || n < 0) {
            m_kind = eRef;
            m_input->ClearMark();
            m_cur = n;
            m_curWasCR = raw == '\r';
            return;
        }
    } else if (b == 'o') {
        // Each ReadLook here advances, so a failed match is undone only by the restore below.
        if (ReadLook() == 'b' && ReadLook() == 'j') {
            int raw = m_input->ReadByte();
            int n = raw == '\r' ? ' ' : raw;
            if (IsDelimiter(n) || n == '/') {
                m_kind = eObjdef;
                m_input->ClearMark();
                m_cur = n;
                m_curWasCR = raw == '\r';
                return;
            }
        }
    }
    // The bytes after the integer are read again by the next GetToken, starting from a blank or
    // the saved "%".
    m_input->RestoreMark();
    m_cur = ended == '%' ? '%' : ' ';
    m_curWasCR = false;
}

void PDScanner::ReadLiteral()
{
    // GetToken has already put the opening "(", and bytes are read from the input directly.
    // Escapes are kept as written, except a backslash before a line break, which drops both.
    // Example: "(a(b)c)" raises the level to 1 at the inner "(" and ends at the last ")".
    m_kind = eString;
    int level = 0;
    // -2 means no byte is pending, since -1 is the end of input.
    int pending = -2;
    for (;;) {
        int b = pending != -2 ? pending : m_input->ReadByte();
        pending = -2;
        if (b < 0 || m_overLimit) {
            m_kind = eEnd;
            break;
        }
        if (b == '\\') {
            int n = m_input->ReadByte();
            if (n < 0) {
                m_kind = eEnd;
                break;
            }
            if (n == '\r') {
                int m = m_input->ReadByte();
                // A byte after a backslash-CR that is not LF is kept to be read as the next byte.
                if (m != '\n')
                    pending = m;
                continue;
            }
            Put('\\');
            Put(n);
            // An escaped parenthesis never changes the level, because the loop continues before
            // the level test.
            continue;
        }
        Put(b);
        if (b == '(') {
            ++level;
        } else if (b == ')') {
            // The closing ")" is part of the text.
            if (level == 0)
                break;
            --level;
        }
    }
    if (m_overLimit)
        m_kind = eEnd;
    // The byte after ")" has not been read; a blank current makes the next GetToken read it.
    m_cur = ' ';
    m_curWasCR = false;
}

void PDScanner::ReadHex()
{
    // The current character is the byte after "<".
    if (m_cur < 0) {
        m_kind = eEnd;
        return;
    }
    m_kind = eString;
    Put(m_cur);
    if (m_cur == '>') {
        Advance();
        return;
    }
    for (;;) {
        Advance();
        // Line breaks inside a hexadecimal string are white space; "]" or the end cannot be.
        if (m_cur < 0 || m_cur == ']' || m_overLimit) {
            m_kind = eEnd;
            return;
        }
        Put(m_cur);
        if (m_cur == '>') {
            Advance();
            return;
        }
    }
}

int32_t PDScanner::GetToken()
{
    // Each token starts with empty text and a fresh limit flag.
    m_len = 0;
    m_text[0] = 0;
    m_overLimit = false;
    for (;;) {
        if (m_cur < 0) {
            m_kind = eEnd;
            return m_kind;
        }
        if (IsWhite(m_cur)) {
            SkipBlanks();
            continue;
        }
        if (m_cur == '%') {
            // A comment ends at a line end: LF, CR or both.
            do
                Advance();
            while (m_cur >= 0 && m_cur != '\n' && !m_curWasCR);
            continue;
        }
        break;
    }
    int c = m_cur;
    // Integers are the only tokens that may grow into references or object headers by lookahead.
    if (IsDigit(c)) {
        m_kind = eNumber;
        do
            PutRun(kDigit);
        while (IsDigit(m_cur));
        // "]", ">", "(" and "/" may follow an integer directly, as in "[1 2]", and leave a plain
        // number with no lookahead.
        if (m_cur < 0 || m_cur == ']' || m_cur == '>' || m_cur == '(' || m_cur == '/') {
        } else if (IsWhite(m_cur) || m_cur == '%') {
            if (m_lookAhead)
                LookAheadForObject();
        } else {
            // Example: "1.5" or "12abc" continues as a word of kind eIdent, so reals are read as
            // eIdent.
            m_kind = eIdent;
            ReadRest();
        }
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        // Keywords such as obj, stream, true and null come out as eIdent.
        m_kind = eIdent;
        ReadRest();
    } else if (c == '-' || c == '+') {
        Put(c);
        Advance();
        // Signed numbers get no lookahead, so "-1 0 R" is never a reference. Example: "-12" is
        // eNumber, "-1.5" is eIdent, and "+x" is eIdent.
        if (IsDigit(m_cur) || m_cur == '.') {
            ReadRest();
            // A point or an exponent makes it a real (-3e2 is -300, not -3).
            const size_t n = static_cast<size_t>(m_len);
            m_kind = std::memchr(m_text, '.', n) || std::memchr(m_text, 'e', n) || std::memchr(m_text, 'E', n)
                         ? eIdent
                         : eNumber;
        } else {
            m_kind = eIdent;
            ReadRest();
        }
    } else if (c == '.') {
        // A real number may begin with its point (.5).
        m_kind = eIdent;
        Put(c);
        Advance();
        ReadRest();
    } else if (c == '/') {
        // The name's text keeps its leading "/".
        m_kind = eName;
        Put(c);
        Advance();
        ReadName();
    } else if (c == '(') {
        Put(c);
        ReadLiteral();
    } else if (c == '<') {
        Put(c);
        Advance();
        if (m_cur == '<') {
            m_kind = eDictBegin;
            Put('<');
            Advance();
        } else {
            ReadHex();
        }
    } else if (c == '>') {
        Put(c);
        Advance();
        if (m_cur == '>') {
            m_kind = eDictEnd;
            Put('>');
            Advance();
        } else {
            m_kind = eEnd;
        }
    } else if (c == '[' || c == ']' || c == '\\') {
        m_kind = c == '[' ? eArrayBegin : c == ']' ? eArrayEnd : eBackslash;
        Put(c);
        Advance();
    } else if (c == '\'' || c == '"') {
        m_kind = eIdent;
        Put(c);
        Advance();
    } else {
        // A byte that starts no token stays current, so callers stop here.
        m_kind = eEnd;
        Put(c);
    }
    // A token cut at the size limit is not taken for a whole one.
    if (m_overLimit)
        m_kind = eEnd;
    if (m_trace) {
        std::fprintf(stderr, "GetToken: %d %s\n", static_cast<int>(m_kind), m_text);
        std::fflush(stderr);
    }
    return m_kind;
}

// ---- parser ---------------------------------------------------------------------------------

std::string PDPrintable(const char* text)
{
    // Diagnostics stay on one line whatever bytes a token holds.
    std::string out = text ? text : "";
    // Bytes from 0x80 up are kept; only controls and DEL become ".".
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '.';
    return out;
}

bool PDFitsInt(const char* text)
{
    // Only a leading sign and digits count; the scan stops at the first other byte, and null fits.
    if (!text)
        return true;
    const bool negative = *text == '-';
    if (negative || *text == '+')
        ++text;
    int64_t n = 0;
    for (; IsDigit(*text); ++text) {
        n = n * 10 + (*text - '0');
        // Stopping once the value passes 2^31 keeps the int64 far from overflow. Example:
        // "2147483648" does not fit, while "-2147483648" does.
        if (n > 0x80000000LL)
            return false;
    }
    return negative ? n <= 0x80000000LL : n <= 0x7FFFFFFFLL;
}

int32_t PDParseInt(const char* text)
{
    // Null or text without leading digits gives 0.
    if (!text)
        return 0;
    bool negative = *text == '-';
    if (negative || *text == '+')
        ++text;
    int64_t n = 0;
    while (IsDigit(*text)) {
        n = n * 10 + (*text - '0');
        // Values saturate: "99999999999" gives 2147483647, and "-99999999999" gives -2147483648.
        if (n > 0x80000000LL)
            n = 0x80000000LL;
        ++text;
    }
    if (negative)
        return static_cast<int32_t>(-n);
    return static_cast<int32_t>(n > 0x7FFFFFFFLL ? 0x7FFFFFFFLL : n);
}

// The scanner has lookahead on, so integers may become references or object headers. m_result
// belongs to the parser until TakeResult hands it out.
PDParser::PDParser(PDInput& input)
    : m_scanner(input, 1), m_lengthVal(nullptr), m_result(new PDValue), m_key(0), m_nest(0), m_errors(0),
      m_abort(false), m_lengthSeen(false)
{
    m_typeName[0] = 0;
    if (!m_result)
        std::fprintf(stderr, "new returns NULL\n");
}

PDParser::~PDParser()
{
    delete m_result;
}

PDValue* PDParser::TakeResult()
{
    // Afterwards the caller owns the value, ReadStored and ReadIndirect return 0, and the
    // destructor frees nothing.
    PDValue* v = m_result;
    m_result = nullptr;
    return v;
}

void PDParser::Next()
{
    // Once the source's reads made all they may, nothing more of it is scanned.
    const PDParseBudget* budget = m_scanner.Input().m_budget;
    // An abort is permanent, and ForceEnd makes every parse loop see eEnd.
    if (m_abort || (budget && budget->Spent())) {
        m_abort = true;
        m_scanner.ForceEnd();
        return;
    }
    m_scanner.GetToken();
    // GetToken has already made a cut token eEnd; the file is flagged, so its callers can tell a
    // limit from a syntax error.
    if (m_scanner.OverLimit()) {
        // A string or name cut short would change the object; it is refused whole instead.
        if (Says(kTokenLong))
            std::fprintf(stderr, "token longer than %d bytes; object refused\n", kMaxTokenBytes);
        if (PDFile* file = m_scanner.Input().File())
            file->m_limitExceeded = true;
        m_abort = true;
        return;
    }
    // A long token costs by its bytes, as reading it again and again would.
    if (m_scanner.TextLength() >= kTokenBytes)
        Charge(m_scanner.TextLength() / kTokenBytes);
}

// Values are paid from what the reads of their source may make in all; past that the object is refused.
bool PDParser::Charge(int64_t values)
{
    // Without a budget every charge succeeds.
    PDParseBudget* budget = m_scanner.Input().m_budget;
    if (!budget || budget->Pay(values))
        return true;
    PDFile* file = m_scanner.Input().File();
    // The message prints only when the count before this charge was still within the limit.
    if (budget->used - values <= budget->limit)
        std::fprintf(stderr, "objects of %s make more than %lld values\n",
                     file ? file->m_name.c_str() : "the text", static_cast<long long>(budget->limit));
    if (file)
        file->m_limitExceeded = true;
    m_abort = true;
    m_scanner.ForceEnd();
    return false;
}

void PDParser::Diag()
{
    // After kMaxParseErrors errors the parse stops; the m_abort test keeps the message to one.
    if (++m_errors > kMaxParseErrors && !m_abort) {
        if (Says(kTooManyErrors))
            std::fprintf(stderr, "too many parse errors, giving up\n");
        m_abort = true;
        m_scanner.ForceEnd();
    }
}

bool PDParser::Says(const PDSaying& kind)
{
    // The file may be null for parsed text; PDSays decides whether the message prints.
    return PDSays(m_scanner.Input().File(), kind);
}

void PDParser::Fail(const PDSaying& kind, const char* message)
{
    if (Says(kind))
        std::fprintf(stderr, "%s %s\n", message, "");
}

int32_t PDParser::GetCurNumber()
{
    // -1 also comes from the text "-1", so callers cannot tell it from a failure by the value
    // alone.
    const char* t = m_scanner.Text();
    if (*t == '-' || *t == '+' || IsDigit(*t))
        return PDParseInt(t);
    if (Says(kNotANumber))
        std::fprintf(stderr, "PDParser::GetCurNumber: cannot convert %s\n", PDPrintable(t).c_str());
    return -1;
}

void PDParser::Skip()
{
    Next();
}

void PDParser::ParseValue(PDValue& value)
{
    // Each case consumes its tokens, leaving the scanner on the token after the value.
    switch (m_scanner.Kind()) {
    case eNumber:
        // Example: "4294967296" is stored as text, not as a clipped integer.
        if (!PDFitsInt(m_scanner.Text())) {
            // Kept as written, so that copying the value does not change it.
            OnIdent(value);
            break;
        }
        value.m_type = PDValue::eTypeInt;
        value.m_number = GetCurNumber();
        Next();
        break;
    case eRef:
        value.m_type = PDValue::eTypeRef;
        // The text holds only the object number; the generation was passed over in the lookahead.
        value.m_number = PDParseInt(m_scanner.Text());
        // From 1000000 up the library's numbers are its output numbers, and no object the library
        // reads has such a number: the reference names nothing, as one to object 0 does.
        if (value.m_number >= PDObjMap::kOutputBase)
            value.m_number = 0;
        Next();
        break;
    case eIdent:
    case eName:
        OnIdent(value);
        break;
    case eArrayBegin:
        Next();
        OnArray(value);
        break;
    case eString:
        OnString(value);
        break;
    case eDictBegin:
        OnDict(value);
        break;
    default:
        // Examples: a stray "]" or ">>", a backslash, or an object header where a value should be.
        if (Says(kUnexpectedValue))
            std::fprintf(stderr, "unexpected value %d %s\n", static_cast<int>(m_scanner.Kind()),
                         PDPrintable(m_scanner.Text()).c_str());
        Diag();
        value.m_type = PDValue::eTypeNone;
        // Passing the token prevents an endless loop; at eEnd nothing is left to pass.
        if (m_scanner.Kind() != eEnd)
            Next();
        break;
    }
}

void PDParser::OnIdent(PDValue& value)
{
    // Names keep their "/", and reals, true, false and null stay as text.
    value.m_type = PDValue::eTypeText;
    value.m_text.Assign(m_scanner.TextLength(), m_scanner.Text());
    Next();
}

void PDParser::OnString(PDValue& value)
{
    // Literal strings keep their parentheses and escapes, and hex strings keep their angle
    // brackets.
    value.m_type = PDValue::eTypeText;
    value.m_text.Assign(m_scanner.TextLength(), m_scanner.Text());
    Next();
}

void PDParser::OnArray(PDValue& value)
{
    // Called after "[" is consumed; elements form a list from m_nextEl through SetNext, and
    // m_number counts them.
    value.m_type = PDValue::eTypeArray;
    value.m_number = 0;
    // ForceEnd makes the loop below stop at its first check.
    if (++m_nest > kMaxNestingDepth) {
        if (Says(kNestedDeep))
            std::fprintf(stderr, "nesting deeper than %d\n", kMaxNestingDepth);
        m_abort = true;
        m_scanner.ForceEnd();
    }
    PDValue* last = nullptr;
    for (;;) {
        int32_t kind = m_scanner.Kind();
        if (kind == eEnd)
            break;
        if (kind == eArrayEnd) {
            Next();
            break;
        }
        if (value.m_number >= kMaxArrayElements) {
            if (Says(kArrayLong))
                std::fprintf(stderr, "array has more than %d elements\n", kMaxArrayElements);
            m_abort = true;
            m_scanner.ForceEnd();
            break;
        }
        // Each element costs one unit before it is allocated.
        if (!Charge(1))
            break;
        PDValue* el = new PDValue;
        if (last)
            last->SetNext(el);
        else
            value.m_nextEl = el;
        last = el;
        ++value.m_number;
        ParseValue(*el);
    }
    // The decrement also runs after an abort, so m_nest stays balanced for later objects.
    --m_nest;
}

void PDParser::OnDict(PDValue& value)
{
    // Called on the "<<" token.
    value.m_type = PDValue::eTypeDict;
    value.m_dict = new PDDict;
    // A failed charge sets m_abort, so the following Next ends the scan.
    Charge(kDictValues);
    if (++m_nest > kMaxNestingDepth) {
        if (Says(kNestedDeep))
            std::fprintf(stderr, "nesting deeper than %d\n", kMaxNestingDepth);
        // With no ForceEnd here, the abort takes effect at the following Next.
        m_abort = true;
    }
    Next();
    for (;;) {
        int32_t kind = m_scanner.Kind();
        if (kind == eDictEnd) {
            Next();
            break;
        }
        if (kind == eEnd)
            break;
        if (kind == eName) {
            OnName(*value.m_dict);
            continue;
        }
        // These tokens are skipped in key position; a skipped "<<" lets the nested dictionary's
        // entries be read as this one's.
        if (kind == eObjdef || kind == eArrayEnd || kind == eDictBegin || kind == eBackslash) {
            Next();
            continue;
        }
        // Example: a number where a key belongs; the entries read so far stay in the dictionary.
        if (Says(kKeyExpected))
            std::fprintf(stderr, "error parsing dictionary, key expected (%s)\n",
                         PDPrintable(m_scanner.Text()).c_str());
        Diag();
        m_scanner.ForceEnd();
        break;
    }
    --m_nest;
}

void PDParser::OnName(PDDict& dict)
{
    // The key is the name token; a negative index means the dictionary refused it.
    int32_t key = dict.AddKey(m_scanner.Text(), m_scanner.TextLength());
    if (key < 0) {
        m_abort = true;
        m_scanner.ForceEnd();
        return;
    }
    // A repeated key destroys the value stored before; the length must not point at it.
    if (m_lengthVal && dict.GetVal(key) == m_lengthVal)
        m_lengthVal = nullptr;
    // The value is charged before it is allocated.
    if (!Charge(1))
        return;
    PDValue* v = dict.SaveAttrVal(key, new PDValue);
    m_key = key;
    // Type and length of an object come from its own dictionary only.
    bool top = m_nest == 1;
    Next();
    int32_t kind = m_scanner.Kind();
    switch (key) {
    case eKeyType:
        // The entry keeps an empty value, and the token is left for OnDict to meet in key
        // position.
        if (kind != eName) {
            if (Says(kTypeNoName))
                std::fprintf(stderr, "/Type not followed by name\n");
            Diag();
            return;
        }
        // The entry still keeps the whole name, while m_typeName keeps at most kTypeNameSize - 1
        // bytes.
        if (m_scanner.TextLength() >= kTypeNameSize) {
            if (Says(kTypeLong))
                std::fprintf(stderr, "/Type value exceeds %d chars (%s)\n", kTypeNameSize, m_scanner.Text());
            Diag();
        }
        if (top) {
            std::strncpy(m_typeName, m_scanner.Text(), kTypeNameSize - 1);
            m_typeName[kTypeNameSize - 1] = 0;
        }
        OnIdent(*v);
        return;
    case eKeyLength:
        // Nested /Length entries are parsed as ordinary values.
        if (!top)
            break;
        if (kind != eNumber && kind != eRef) {
            if (Says(kLengthKind))
                std::fprintf(stderr, "/Length: number or reference expected\n");
            Diag();
            return;
        }
        // The later /Length wins, since m_lengthVal is reset to it.
        if (m_lengthSeen) {
            if (Says(kLengthTwice))
                std::fprintf(stderr, "OnName: /Length encountered more than once\n");
            Diag();
        }
        // ReadStreamData later overwrites this value with the byte count it read.
        m_lengthVal = v;
        m_lengthSeen = true;
        ParseValue(*v);
        return;
    case eKeyPages:
    case eKeyOutlines:
        // A catalog may hold its pages root itself.
        if (kind != eRef && !(key == eKeyPages && kind == eDictBegin)) {
            if (Says(kPagesNoRef))
                std::fprintf(stderr, "/Pages and /Outlines require reference value\n");
            Diag();
            return;
        }
        ParseValue(*v);
        return;
    default:
        break;
    }
    // At eEnd the entry keeps an empty value.
    if (kind != eEnd)
        ParseValue(*v);
}

PDValue* PDParser::ParseNew()
{
    // Per-object state is reset; the caller owns the returned value.
    m_typeName[0] = 0;
    m_lengthVal = nullptr;
    m_lengthSeen = false;
    Next();
    PDValue* v = new PDValue;
    ParseValue(*v);
    return v;
}

int32_t PDParser::ReadStored()
{
    // Returns 0 after TakeResult, on an empty source, or on an abort.
    if (!m_result)
        return 0;
    m_typeName[0] = 0;
    m_lengthVal = nullptr;
    m_lengthSeen = false;
    Next();
    if (m_scanner.Kind() == eEnd)
        return 0;
    ParseValue(*m_result);
    return m_abort ? 0 : 1;
}

bool PDParser::EndstreamAt(long position)
{
    // ReadAt leaves the sequential position alone. Example: "\r\nendstream\n" passes two bytes,
    // matches, and the final LF is a delimiter, so the result is true; "endstreamX" fails.
    unsigned char buf[64];
    long got = m_scanner.Input().ReadAt(position, buf, sizeof buf);
    long i = 0;
    while (i < got && (buf[i] == '\r' || buf[i] == '\n' || buf[i] == ' '))
        ++i;
    if (got - i < 9 || std::memcmp(buf + i, "endstream", 9) != 0)
        return false;
    return i + 9 == got || IsDelimiter(buf[i + 9]) || buf[i + 9] == '/';
}

bool PDParser::ReadStreamData(int32_t length, bool inPlace)
{
    PDInput& in = m_scanner.Input();
    // The scanner is past "stream", and its current character is the byte after the keyword. A
    // current LF means the data start at Tell.
    long p = in.Tell();
    long start = p;
    if (m_scanner.Current() != '\n') {
        unsigned char b = 0;
        // Example: "stream\r\n" with /Length 5 gives a blank current with the CR flag and p at the
        // LF. Data start after the LF unless only p + 5 meets "endstream", in which case the LF is
        // counted as data.
        if (in.ReadAt(p, &b, 1) == 1 && b == '\n') {
            start = p + 1;
            // A lone CR ends the keyword line when the counted data is followed by "endstream";
            // CR LF wins when the data counted from after the LF also meet "endstream" after a
            // line end or blank, as every writer that puts CR LF there does.
            unsigned char after = 0;
            bool crlfFits = length >= 0 && in.ReadAt(p + 1 + length, &after, 1) == 1 &&
                            (after == '\r' || after == '\n' || after == ' ') && EndstreamAt(p + 1 + length);
            if (m_scanner.CurrentWasCR() && length >= 0 && !crlfFits && EndstreamAt(p + length))
                start = p;
        }
    }
    long avail = in.Size() - start;
    if (avail < 0)
        avail = 0;
    unsigned char* data = nullptr;
    long count = 0;
    // -1 means an indirect length that could not be resolved.
    if (length == -1) {
        // Scan for "endstream" at a line end; the line end before it stays in the data.
        long capacity = kScanLimit + 1;
        if (capacity > avail)
            capacity = avail;
        data = new unsigned char[static_cast<size_t>(capacity) + 1];
        long got = in.ReadAt(start, data, capacity);
        bool found = false;
        long held = 0;
        for (; held < got; ++held) {
            unsigned char b = data[held];
            // The first line end right after "endstream" stops the scan; the length test ensures
            // nine bytes stand before it.
            if ((b == '\r' || b == '\n') && held + 1 >= 10 &&
                std::memcmp(data + held - 9, "endstream", 9) == 0) {
                ++held;
                found = true;
                break;
            }
        }
        if (!found) {
            delete[] data;
            if (Says(kNoEndstream))
                std::fprintf(stderr, "stream buffer too small (indirect length)\n");
            return false;
        }
        // Example: "abc\nendstream\n" finds the line end at 13, so held is 14 and count is 4,
        // "abc\n". The input resumes after that line end, so the next token read is endobj.
        count = held - 10;
        in.SeekTo(start + held);
        m_scanner.Advance();
    } else {
        // Negative lengths other than -1 become 0.
        if (length < 0)
            length = 0;
        if (length > avail) {
            if (Says(kLengthPastEnd))
                std::fprintf(stderr, "stream /Length %ld runs past the end of the data\n",
                             static_cast<long>(length));
            return false;
        }
        count = length;
        // Long data stay in the file until they are copied, so that they never stand whole in memory.
        inPlace =
            inPlace && in.File() && (count > PDValue::kStreamInMemory || in.File()->m_allStreamsInPlace);
        if (!inPlace) {
            data = new unsigned char[static_cast<size_t>(count) + 1];
            if (in.ReadAt(start, data, count) != count) {
                delete[] data;
                if (Says(kDataUnread))
                    std::fprintf(stderr, "stream data cannot be read\n");
                return false;
            }
        }
        // Seeking empties the window; Next then reads the keyword after the data.
        in.SeekTo(start + count);
        m_scanner.Advance();
        Next();
        if (m_scanner.Kind() != eIdent) {
            delete[] data;
            Fail(kIdentExpected, "token eIdent expected");
            return false;
        }
        if (PDIdent::Convert(m_scanner.Text()) != PDIdent::eEndstream) {
            delete[] data;
            Fail(kEndstreamExpected, "assertion PDIdent::Convert(m_curVal) == PDIdent::eEndstream failed");
            return false;
        }
    }
    if (data) {
        // The allocation leaves room for a NUL after count bytes in both branches.
        data[count] = 0;
        m_result->SetStreamData(data, static_cast<int32_t>(count));
    } else {
        // In-place data are recorded by file, offset and count.
        m_result->SetStreamInFile(in.File(), start, static_cast<int32_t>(count));
    }
    // The dictionary holds the byte count read, so no length object need follow it.
    m_lengthVal->m_type = PDValue::eTypeInt;
    m_lengthVal->m_number = static_cast<int32_t>(count);
    m_lengthVal->m_text.Empty();
    return true;
}

int32_t PDParser::ReadIndirect(bool skipStreams, bool inPlace)
{
    // Returns the object number, or 0 on failure.
    m_lengthVal = nullptr;
    m_lengthSeen = false;
    m_typeName[0] = 0;
    if (!m_result)
        return 0;
    Next();
    // The scanner gives "N G obj" as one eObjdef token whose text is N.
    if (m_scanner.Kind() != eObjdef) {
        Fail(kObjdefExpected, "token eObjdef expected");
        return 0;
    }
    int32_t number = PDParseInt(m_scanner.Text());
    Next();
    ParseValue(*m_result);
    if (m_abort)
        return 0;
    // Without "stream" the object ends here, and the token after the value, normally endobj, stays
    // current unchecked.
    if (std::strcmp(m_scanner.Text(), "stream") != 0 || m_scanner.Kind() != eIdent)
        return number;
    // m_lengthVal is set only by a /Length in the object's own dictionary.
    if (!m_lengthVal) {
        Fail(kNoLength, "assertion m_lengthVal != NULL failed");
        return 0;
    }
    int32_t length = m_lengthVal->m_number;
    // An indirect length is resolved through the file: 1 gives the length, a negative result means
    // the object is not a number, and any other result means it could not be read; both failures
    // fall back to scanning for endstream.
    if (m_lengthVal->m_type == PDValue::eTypeRef) {
        PDFile* file = m_scanner.Input().File();
        int32_t resolved = -1;
        int rc = file ? file->ResolveLength(m_lengthVal->m_number, resolved) : 0;
        if (rc == 1) {
            length = resolved;
        } else {
            if (Says(rc < 0 ? kLengthNoNumber : kLengthUnread))
                std::fprintf(stderr, rc < 0 ? "Length object does not contain number\n"
                                            : "error reading Length object\n");
            length = -1;
        }
    }
    // Skipping leaves the data unread and the /Length entry as a reference.
    if (skipStreams)
        return number;
    if (!ReadStreamData(length, inPlace))
        return 0;
    // After the data and endstream, the object must close with endobj.
    Next();
    if (m_scanner.Kind() != eIdent) {
        Fail(kIdentExpected, "token eIdent expected");
        return 0;
    }
    if (PDIdent::Convert(m_scanner.Text()) != PDIdent::eEndobj) {
        Fail(kEndobjExpected, "assertion PDIdent::Convert(m_curVal) == PDIdent::eEndobj failed");
        return 0;
    }
    return number;
}

// ---- visitor --------------------------------------------------------------------------------

void PDVisitor::Visit(PDValue* value, int32_t keyNumber)
{
    // Null values are ignored.
    if (value)
        VisitValue(keyNumber, value);
}

void PDVisitor::VisitValue(int32_t keyNumber, PDValue* value)
{
    if (!value)
        return;
    // References are reported with the key under which they were found; array elements carry their
    // array's key. Example: /Kids [1 0 R 2 0 R] calls OnRef twice with the /Kids key. Numbers,
    // text and empty values are passed over.
    switch (value->m_type) {
    case PDValue::eTypeRef:
        OnRef(keyNumber, value);
        break;
    case PDValue::eTypeArray:
        for (PDValue* el = value->m_nextEl; el; el = el->GetNext())
            VisitValue(keyNumber, el);
        break;
    case PDValue::eTypeDict:
        VisitDict(value->m_dict);
        break;
    default:
        break;
    }
}

// Does nothing here, so visiting reports nothing unless OnRef does more.
void PDVisitor::OnRef(int32_t, PDValue*) {}

void PDVisitor::VisitDict(PDDict* dict)
{
    if (!dict)
        return;
    PDValue* v = nullptr;
    int32_t key = 0;
    // The loop ends when GetEntryIdx returns false, and each entry is visited under its own key
    // number.
    for (int32_t i = 0; dict->GetEntryIdx(i, v, key); ++i)
        VisitValue(key, v);
}
