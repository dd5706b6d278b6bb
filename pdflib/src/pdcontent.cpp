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

// ---- PDStream -------------------------------------------------------------------------------

PDStream::PDStream() : m_compress(0) {}

PDStream::~PDStream() = default;

int32_t PDStream::WriteInline(PDFile& file)
{
    file.WriteString(m_text);
    return m_text.Length();
}

int32_t PDStream::WriteObject(PDFile& file, int32_t objectNumber)
{
    if (objectNumber == 0)
        objectNumber = file.NewId();
    if (!file.BeginObject(objectNumber, 0))
        return objectNumber;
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
    if (bytes && count > 0)
        m_text.Append(count, bytes);
}

void PDStream::AppendString(const char* text)
{
    if (!text)
        return;
    const int32_t n = m_text.Length();
    if (n > 0) {
        char last = m_text[n - 1];
        if (last != '\n' && last != '\r' && last != ' ')
            m_text += ' ';
    }
    m_text.Append(static_cast<int32_t>(std::strlen(text)), text);
}

int PDStream::Decode(const PDValue* stream)
{
    return PDDecodeStream(stream, m_text);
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
    if (m_inText)
        std::fprintf(stderr, "PDPgStream::Write - \"ET\" probably missing\n");
    return PDStream::WriteInline(file);
}

void PDPgStream::BeginText()
{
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
    EndText();
    Append(text);
}

void PDPgStream::PrintText(const char* text)
{
    BeginText();
    PDString lit;
    PDEscapeString(text ? text : "", text ? static_cast<int32_t>(std::strlen(text)) : 0, lit, true);
    lit += " Tj\n";
    Append(lit.c_str());
}

void PDPgStream::SetFont(PDPgStream& stream, const char* alias, float size)
{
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
    m_text.Empty();
    m_inText = false;
}

// ---- PDContentReader ------------------------------------------------------------------------

PDContentEl::PDContentEl(int32_t kind) : m_kind(kind), m_offset(-1) {}

PDContentEl::~PDContentEl()
{
    for (int32_t i = 0; i < m_children.Count(); ++i)
        delete Child(i);
}

PDContentReader::PDContentReader(const PDString& content)
    : m_copy(content), m_tokenStart(0), m_tokenEnd(0), m_stopped(false)
{
    m_input = std::make_unique<PDMemInput>(m_copy.Data(), m_copy.Length());
    m_scanner = std::make_unique<PDScanner>(*m_input, 0);
}

PDContentReader::~PDContentReader() = default;

long PDContentReader::CurrentPos() const
{
    const long len = m_copy.Length();
    const int cur = m_scanner->Current();
    if (cur < 0)
        return len;
    long p = std::min(m_input->Tell(), len);
    // The current byte was read from p - 1 unless the scanner made it up (after a string).
    const int raw = m_scanner->CurrentWasCR() ? '\r' : cur;
    if (p > 0 && static_cast<unsigned char>(m_copy[p - 1]) == raw)
        return p - 1;
    return p;
}

long PDContentReader::SkipWhite(long pos) const
{
    const long len = m_copy.Length();
    while (pos < len) {
        char c = m_copy[pos];
        if (c == ' ' || c == '\n' || c == '\r') {
            ++pos;
        } else if (c == '%') {
            while (pos < len && m_copy[pos] != '\n')
                ++pos;
        } else {
            break;
        }
    }
    return pos;
}

int32_t PDContentReader::NextToken()
{
    const long before = CurrentPos();
    int32_t kind = m_scanner->GetToken();
    m_tokenStart = SkipWhite(before);
    m_tokenEnd = kind == eEnd ? m_tokenStart : std::max(CurrentPos(), m_tokenStart);
    if (kind == eIdent) {
        // Reals count as numbers: 0.5, .5, -.5, +1.5.
        const char* t = m_scanner->Text();
        const char* digits = (t[0] == '-' || t[0] == '+') ? t + 1 : t;
        if (*digits == '.')
            ++digits;
        if (*digits >= '0' && *digits <= '9')
            kind = eNumber;
    }
    return kind;
}

PDContentEl* PDContentReader::ReadElement()
{
    return ReadNested(0);
}

PDContentEl* PDContentReader::ReadNested(int32_t depth)
{
    if (m_stopped)
        return nullptr;
    int32_t kind = NextToken();
    const char* text = m_scanner->Text();
    switch (kind) {
    case eNumber:
    case eName:
    case eString:
    case eDictBegin:
    case eDictEnd:
    case eIdent: {
        if (kind == eIdent && std::strcmp(text, "BI") == 0) {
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
                state = b == 'E' ? 1 : (state == 1 && b == 'I') ? 2 : 0;
            }
            m_tokenEnd =
                std::max(m_tokenStart, std::min(m_input->Tell(), static_cast<long>(m_copy.Length())) - 1);
            if (m_input->Tell() >= m_copy.Length() && state == 2)
                m_tokenEnd = m_copy.Length();
            auto* el = new PDContentEl(eIdent);
            el->m_text = "EI";
            return el;
        }
        auto* el = new PDContentEl(kind);
        el->m_text.Assign(m_scanner->TextLength(), text);
        return el;
    }
    case eArrayBegin: {
        if (depth >= kMaxContentNesting) {
            std::fprintf(stderr, "content arrays nested deeper than %d\n", kMaxContentNesting);
            m_stopped = true;
            return nullptr;
        }
        auto* el = new PDContentEl(eArrayBegin);
        while (PDContentEl* child = ReadNested(depth + 1))
            el->AddChild(child);
        return el;
    }
    case eArrayEnd:
    case eEnd:
        return nullptr;
    default:
        std::fprintf(stderr, "unexpected token %d %s\n", static_cast<int>(kind), text);
        return nullptr;
    }
}

PDContentEl* PDContentReader::ReadOperation()
{
    long start = -1;
    PDArr operands;
    for (;;) {
        PDContentEl* el = ReadElement();
        if (!el) {
            for (int32_t i = 0; i < operands.Count(); ++i)
                delete static_cast<PDContentEl*>(operands.At(i));
            return nullptr;
        }
        if (start < 0)
            start = m_tokenStart;
        if (el->m_kind != eIdent) {
            operands.Add(el);
            continue;
        }
        el->m_operator = el->m_text;
        const long end = std::max(m_tokenEnd, start);
        el->m_text.Assign(static_cast<int32_t>(end - start), m_copy.Data() + start);
        el->m_offset = static_cast<int32_t>(start);
        for (int32_t i = 0; i < operands.Count(); ++i)
            el->AddChild(static_cast<PDContentEl*>(operands.At(i)));
        return el;
    }
}
