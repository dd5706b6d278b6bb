// The print document: printed pages, merges with their decoration, and the closing resources.
#include "PDDict.h"
#include "PDFontObject.h"
#include "PDFormat.h"
#include "PDHeader.h"
#include "PDMergeFile.h"
#include "PDObjMap.h"
#include "PDPgStream.h"
#include "PDPrintDoc.h"
#include "PDScanner.h"
#include "PDTable.h"
#include "PDValue.h"
#include "PDXObjList.h"
#include "PDXObjSource.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace
{

// Font size used until SetFont is called. The table's row height and CalcTableHeight follow it as
// fontSize + 2, so 12 gives rows 14 units high.
constexpr int16_t kDefaultFontSize = 12;

// Formats two longs into a 64-byte buffer; snprintf cuts anything longer, so the format must stay
// short.
std::string Fmt(const char* format, long a, long b)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

// Same as Fmt for four values in a 96-byte buffer. It serves rectangles and the two-point line
// segments of the table grid.
std::string Fmt4(const char* format, long a, long b, long c, long d)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, format, a, b, c, d);
    return buf;
}

// "%<width>.<decimals>f" in the C locale.
std::string Fixed(double x, int width, int decimals)
{
    PDString s = PDFormatFixed(x, decimals);
    std::string out(s.Data(), static_cast<size_t>(s.Length()));
    // Pads on the left only; a longer result is kept whole. Fixed(1.5, 4, 1) gives " 1.5".
    if (static_cast<int>(out.size()) < width)
        out.insert(0, static_cast<size_t>(width) - out.size(), ' ');
    return out;
}

// "1 0 0 1 x y Tm\n"
std::string TextMatrix(long x, long y)
{
    return "1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm\n";
}

// Clamps gray into 0..1 before writing it: 1.7 becomes 1, -0.3 becomes 0, and NaN fails both
// comparisons and becomes 0. After filling, it resets the fill to black so later text is not drawn
// gray.
void GrayBarInto(PDPgStream& s, int16_t x, int16_t y, int16_t w, int16_t h, float gray)
{
    double g = gray;
    if (!(g <= 1))
        g = g > 1 ? 1 : 0;
    if (g < 0)
        g = 0;
    s.AddGraphics((Fixed(g, 4, 2) + " g\n").c_str());
    s.AddGraphics((Fmt4("%ld %ld %ld %ld re f 0 g\n", x, y, w, h)).c_str());
}

// A base font name as a PDF name: bytes outside the regular characters as #xx.
std::string NameText(const char* name)
{
    std::string out = "/";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        // Escapes blanks, control and non-ASCII bytes, the PDF delimiters and '#' itself, so
        // "Arial Bold" becomes "/Arial#20Bold".
        if (*p <= 0x20 || *p >= 0x7f || std::strchr("()<>[]{}/%#", *p)) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "#%02X", *p);
            out += buf;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

} // namespace

// Messages of the print document go to standard error, one per line.
void PDPrintMessage(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
}

// ---- small parts ----------------------------------------------------------------------------

PDHeader::PDHeader() : m_fontSize(0) {}

// Takes a fresh object number on every call and keeps it in m_number, so the resource dictionary
// can refer to the font afterwards. If the object cannot begin, the number is still returned but
// nothing is written.
int32_t PDFontSlot::Write(PDFile& file)
{
    m_number = file.NewId();
    if (!file.BeginObject(m_number, 0))
        return m_number;
    file.WriteToken("<</Type");
    file.WriteToken("/Font");
    file.WriteToken("/Subtype");
    file.WriteToken("/Type1");
    file.WriteToken("/Name");
    file.WriteString(m_alias);
    file.NewLine();
    file.WriteToken("/Encoding");
    file.WriteToken("/WinAnsiEncoding");
    file.WriteToken("/BaseFont");
    file.WriteToken(NameText(m_baseFont.c_str()).c_str());
    file.WriteToken(">>");
    file.EndObject();
    return m_number;
}

// The full table width is the sum of all m_columns widths: WidthBefore of one past the last
// column.
int32_t PDTable::Width() const
{
    return WidthBefore(m_columns + 1);
}

// Sums the widths of the columns before the 1-based `column`, capped at m_columns and kMaxColumns.
// With widths {50,30,20}, WidthBefore(1)=0, WidthBefore(3)=80 and Width()=100.
int32_t PDTable::WidthBefore(int32_t column) const
{
    int32_t sum = 0;
    for (int32_t j = 0; j < column - 1 && j < m_columns && j < kMaxColumns; ++j)
        sum += m_widths[j];
    return sum;
}

void PDTable::DrawRow(PDPgStream& stream, int32_t i) const
{
    // Row lines go downward from m_y: line i lies i row heights below the top edge.
    const long y = m_y - i * m_rowHeight;
    stream.Append(Fmt4("%ld %ld m %ld %ld l", m_x, y, m_x + Width(), y).c_str());
}

void PDTable::DrawColumn(PDPgStream& stream, int32_t j) const
{
    // Line j sits at the left edge of 1-based column j+1, so j=0 is the left border and
    // j=m_columns is the right border.
    const long x = m_x + WidthBefore(j + 1);
    stream.Append(Fmt4("%ld %ld m %ld %ld l", x, m_y, x, m_y - m_rows * m_rowHeight).c_str());
}

// Draws rows+1 horizontal and columns+1 vertical lines as paths only; the caller strokes them all
// at once.
void PDTable::DrawGrid(PDPgStream& stream) const
{
    for (int32_t i = 0; i <= m_rows; ++i)
        DrawRow(stream, i);
    for (int32_t j = 0; j <= m_columns; ++j)
        DrawColumn(stream, j);
}

// Replaces whatever factory m_factory held with a PDFontObject bound to this file and the
// document.
PDMergeFile::PDMergeFile(PDPrintDoc* doc) : m_doc(doc)
{
    delete m_factory;
    m_factory = new PDFontObject(this, doc, nullptr);
    m_streamsInPlace = true;
    m_allStreamsInPlace = true;
}

PDMergeFile::~PDMergeFile() = default;

// The page is decorated with header, page info and logo before the base class copies it, so the
// copy carries them.
void PDMergeFile::CopyPage(PDFontObject* page)
{
    m_doc->DecoratePage(page);
    PDPageCopier::CopyPage(page);
}

// ---- PDPrintDoc -----------------------------------------------------------------------------

PDPrintDoc::PDPrintDoc()
    : m_pageWidth(595), m_pageHeight(842), m_fontSize(kDefaultFontSize), m_pageInfoCounter(0),
      m_table(nullptr), m_header(nullptr), m_pageStream(nullptr), m_resourcesNumber(0), m_logoSource(nullptr),
      m_logoList(nullptr), m_logoStreamNumber(0), m_headerStreamNumber(0), m_headerFontNumber(0)
{
    // Each slot gets its fixed alias "/F0", "/F1", … once; a slot's base font is filled on first
    // use by FontAlias.
    for (int i = 0; i < kFontSlots; ++i) {
        char alias[8];
        std::snprintf(alias, sizeof alias, "/F%d", i);
        m_fonts[i].m_alias = alias;
    }
}

PDPrintDoc::~PDPrintDoc()
{
    delete m_table;
    delete m_header;
    delete m_pageStream;
    delete m_logoSource;
    delete m_logoList;
}

// Only stored: WritePage reads the size when a page ends, so the page in progress takes the size
// current at EndPage.
int PDPrintDoc::SetPageSize(int16_t width, int16_t height)
{
    m_pageWidth = width;
    m_pageHeight = height;
    return 1;
}

// Creates the page stream on first drawing. The resources object number is reserved only once and
// shared by every page; WriteResources fills it at the end.
PDPgStream& PDPrintDoc::PageStream()
{
    if (!m_pageStream) {
        m_pageStream = new PDPgStream;
        if (m_resourcesNumber == 0)
            m_resourcesNumber = NewId();
        m_pageStream->BeginText();
    }
    return *m_pageStream;
}

// First reuses the slot that already holds this base font, then takes the first free slot. When
// every slot is taken with other fonts it returns an empty alias.
PDString PDPrintDoc::FontAlias(const char* baseFont)
{
    for (PDFontSlot& slot : m_fonts)
        if (!slot.Free() && slot.m_baseFont.Equals(baseFont))
            return slot.m_alias;
    for (PDFontSlot& slot : m_fonts)
        if (slot.Free()) {
            slot.m_baseFont = baseFont;
            return slot.m_alias;
        }
    return PDString();
}

int PDPrintDoc::SetFont(const char* baseFont, int16_t size)
{
    // Set before the check, so a refused font still changes the row height of later tables.
    m_fontSize = size;
    PDString alias = baseFont && *baseFont ? FontAlias(baseFont) : PDString();
    if (alias.IsEmpty()) {
        PDPrintMessage("Cannot set font");
        return 0;
    }
    PDPgStream::SetFont(PageStream(), alias.c_str(), size);
    return 1;
}

int PDPrintDoc::PrintText(int16_t x, int16_t y, const char* text)
{
    PDPgStream& s = PageStream();
    s.BeginText();
    s.Append(TextMatrix(x, y).c_str());
    s.PrintText(text);
    return 1;
}

int PDPrintDoc::GrayBar(int16_t x, int16_t y, int16_t width, int16_t height, float gray)
{
    GrayBarInto(PageStream(), x, y, width, height, gray);
    return 1;
}

int PDPrintDoc::SetLineWidth(float width)
{
    PageStream().AddGraphics((Fixed(width, 4, 2) + " w").c_str());
    return 1;
}

int PDPrintDoc::MoveTo(int16_t x, int16_t y)
{
    PageStream().AddGraphics(Fmt("%ld %ld m", x, y).c_str());
    return 1;
}

int PDPrintDoc::DrawTo(int16_t x, int16_t y)
{
    PageStream().AddGraphics(Fmt("%ld %ld l S", x, y).c_str());
    return 1;
}

int16_t PDPrintDoc::CalcTableHeight(int16_t rows)
{
    // A height beyond what the result holds is given as the largest it holds.
    const int32_t height = static_cast<int32_t>(rows) * (static_cast<int32_t>(m_fontSize) + 2);
    // Clamps instead of wrapping, so 3000 rows at size 12 (42000) yield 32767.
    return static_cast<int16_t>(std::clamp<int32_t>(height, INT16_MIN, INT16_MAX));
}

// A new call replaces the earlier table, and FillTable then addresses only the latest one. Widths
// past `columns` are zeroed.
int PDPrintDoc::Table(int16_t x, int16_t y, int16_t rows, int16_t columns, const int16_t* widths)
{
    if (columns < 0 || columns > PDTable::kMaxColumns || (columns > 0 && !widths)) {
        PDPrintMessage("Table: between 0 and 10 columns with their widths expected");
        return 0;
    }
    if (!m_table)
        m_table = new PDTable;
    PDTable& t = *m_table;
    t.m_x = x;
    t.m_y = y;
    t.m_rows = rows;
    t.m_columns = columns;
    for (int i = 0; i < PDTable::kMaxColumns; ++i)
        t.m_widths[i] = i < columns ? widths[i] : 0;
    t.m_rowHeight = m_fontSize + 2;
    PDPgStream& s = PageStream();
    // Butt caps, miter joins, a black stroke and a thin 0.2 line width hold for the grid; one S
    // strokes every line drawn.
    s.AddGraphics("0 J 0 j 0 G 0.2 w");
    t.DrawGrid(s);
    s.AddGraphics("S\n");
    return 1;
}

// Columns and rows are 1-based. Only the column is checked.
int PDPrintDoc::FillTable(int16_t row, int16_t column, const char* text)
{
    if (!m_table || column < 1 || column > m_table->m_columns)
        return 0;
    const PDTable& t = *m_table;
    PDPgStream& s = PageStream();
    s.BeginText();
    // Text starts 2 units right of the column's left line and 2 above the row's lower line. Row 1
    // therefore sits just above m_y - rowHeight.
    s.Append(TextMatrix(t.m_x + t.WidthBefore(column) + 2, t.m_y - row * t.m_rowHeight + 2).c_str());
    s.PrintText(text);
    return 1;
}

// Closes an open text object before the stream is written as an object of its own, and returns
// that object's number.
int32_t PDPrintDoc::WriteStream(PDPgStream& stream)
{
    stream.EndText();
    return stream.WriteObject(*this, 0);
}

void PDPrintDoc::WritePage()
{
    // The contents object is written before the page so the page can refer to it. The page-tree
    // leaf comes from AddPageRef.
    const int32_t contents = WriteStream(*m_pageStream);
    const int32_t page = NewId();
    const int32_t leaf = AddPageRef(page);
    if (!BeginObject(page, 0))
        return;
    WriteToken("<</Type");
    WriteToken("/Page");
    WriteToken("/Parent");
    WriteRef(leaf, 0);
    NewLine();
    WriteToken("/MediaBox");
    WriteToken("[0");
    WriteToken("0");
    WriteInt(m_pageWidth);
    WriteInt(m_pageHeight);
    WriteToken("]");
    WriteToken("/Resources");
    WriteRef(m_resourcesNumber, 0);
    WriteToken("/Contents");
    WriteRef(contents, 0);
    NewLine();
    WriteToken(">>");
    EndObject();
}

int PDPrintDoc::EndPage()
{
    // With nothing drawn since the last page, no empty page is made.
    if (!m_pageStream)
        return 1;
    WritePage();
    // Clearing the stream makes the next drawing call start a new page.
    delete m_pageStream;
    m_pageStream = nullptr;
    return 1;
}

// ---- running header -------------------------------------------------------------------------

PDHeader& PDPrintDoc::Header()
{
    // The header stream is made once and starts by resetting fill gray, text rise, render mode and
    // horizontal scaling.
    if (!m_header) {
        m_header = new PDHeader;
        m_header->m_stream.BeginText();
        m_header->m_stream.Append("0 g 0 Ts 0 Tr 100 Tz");
    }
    return *m_header;
}

PDPgStream& PDPrintDoc::PageInfoStream()
{
    return Header().m_pageInfo;
}

// A null name counts as "". Repeating the same font with another size is allowed. Since an empty
// name leaves m_fontName empty, HeaderText still refuses.
int PDPrintDoc::HeaderFont(const char* baseFont, int16_t size)
{
    PDHeader& h = Header();
    const char* name = baseFont ? baseFont : "";
    if (!h.m_fontName.IsEmpty() && !h.m_fontName.Equals(name)) {
        PDPrintMessage("Only one font for header implemented");
        return 0;
    }
    h.m_fontName = name;
    h.m_fontSize = size;
    PDPgStream::SetFont(h.m_stream, HeaderFontName(), size);
    return 1;
}

int PDPrintDoc::HeaderText(int16_t x, int16_t y, const char* text)
{
    PDHeader& h = Header();
    if (h.m_fontName.IsEmpty()) {
        PDPrintMessage("Font for header text not set");
        return 0;
    }
    h.m_stream.BeginText();
    h.m_stream.Append(TextMatrix(x, y).c_str());
    h.m_stream.PrintText(text);
    return 1;
}

// Draws the line as a filled rectangle from x1 with width x2 - x1 and height `thickness`.
int PDPrintDoc::HeaderHLine(int16_t x1, int16_t x2, int16_t y, float thickness)
{
    std::string op = "1 i " + std::to_string(x1) + " " + std::to_string(y) + " " + std::to_string(x2 - x1) +
                     " " + Fixed(thickness, 4, 1) + " re f\n";
    Header().m_stream.AddGraphics(op.c_str());
    return 1;
}

int PDPrintDoc::HeaderGrayBar(int16_t x, int16_t y, int16_t width, int16_t height, float gray)
{
    GrayBarInto(Header().m_stream, x, y, width, height, gray);
    return 1;
}

// Replaces any earlier page-info text. `firstPage` is the number given to the next decorated page
// that shows it.
int PDPrintDoc::HeaderPgInfo(int16_t x, int16_t y, const char* text, int32_t firstPage)
{
    PDPgStream& s = PageInfoStream();
    s.Reset();
    s.m_textWidth = 0;
    s.BeginText();
    s.Append(TextMatrix(x, y).c_str());
    s.PrintText(text);
    m_pageInfoCounter = firstPage;
    return 1;
}

// ---- merging --------------------------------------------------------------------------------

int PDPrintDoc::Merge(const char* fileName, int16_t from, int16_t to)
{
    // A merge reads thousands of objects, each with a scanner of its own.
    PDTraceScope trace;
    // Ends the page in progress so the document's own pages come before the merged ones.
    EndPage();
    // The header stream and its font are written at the first merge only; later merges reuse these
    // two numbers.
    if (m_header && m_headerStreamNumber == 0) {
        m_headerStreamNumber = WriteStream(m_header->m_stream);
        PDFontSlot slot;
        slot.m_baseFont = m_header->m_fontName;
        slot.m_alias = HeaderFontName();
        m_headerFontNumber = slot.Write(*this);
    }
    // After a failed write, or once the document's own pages took every number, nothing more
    // reaches the output.
    if (m_mode != eModeWrite || m_writeFailed || m_numbersExhausted || m_sizeExceeded)
        return 0;
    if (IsOutputFile(fileName)) {
        // Its pages cannot be merged into the file that replaces it; the earlier file is kept.
        std::fprintf(stderr, "%s is the output file; not merged, and left as it was\n", fileName);
        KeepTarget();
        return 0;
    }
    PDMergeFile source(this);
    // What the source's streams and values say, they say once of it, as its objects do.
    const PDSayScope said(source.m_said);
    int opened = source.Open(fileName, 0);
    if (opened) {
        if (!source.NumbersFit()) {
            std::fprintf(stderr, "object numbers of %s reach %d or more; not merged\n", fileName,
                         PDObjMap::kOutputBase);
            source.Close();
            return 0;
        }
        // A source is merged whole or not at all: what a refused one wrote is taken back.
        const Mark mark = MarkOutput();
        // Kept so a refused source does not advance the page numbering.
        const int64_t pageInfo = m_pageInfoCounter;
        // A page of the range misses the output's tree only once the output's numbers ran out, refused below.
        source.CopyPages(this, from, to);
        // The file must still hold what closing adds within the size its offsets can name.
        Fits(ClosingBytes());
        // Only a size or number limit first reached during this merge counts against the source;
        // one already set at the mark does not.
        const char* refusal = source.Refusal(m_sizeExceeded && !mark.sizeExceeded,
                                             m_numbersExhausted && !mark.numbersExhausted);
        if (refusal) {
            std::fprintf(stderr, "%s %s; refused\n", fileName, refusal);
            opened = 0;
            RollBack(mark);
            m_pageInfoCounter = pageInfo;
        } else if (m_writeFailed) {
            // The output cannot be whole any more; releasing it says so.
            opened = 0;
        }
        source.Close();
    }
    return opened;
}

// Header, page info and logo are added only to merged pages passing through PDMergeFile::CopyPage.
// The header needs a header stream written by Merge.
void PDPrintDoc::DecoratePage(PDFontObject* page)
{
    if (m_headerStreamNumber) {
        page->AddContents(1, m_headerStreamNumber);
        PDPgStream& info = PageInfoStream();
        if (!info.m_text.IsEmpty()) {
            PDPgStream line;
            line.m_text = "0 g ";
            const char* p = info.m_text.Data();
            const int32_t n = info.m_text.Length();
            for (int32_t i = 0; i < n; ++i) {
                // Expands %p to the current counter and %% to %. Any other '%' is copied as it
                // stands. "Page %p" with counter 5 becomes "Page 5".
                if (p[i] == '%' && i + 1 < n && p[i + 1] == 'p') {
                    line.m_text += std::to_string(m_pageInfoCounter).c_str();
                    ++i;
                } else if (p[i] == '%' && i + 1 < n && p[i + 1] == '%') {
                    line.m_text += '%';
                    ++i;
                } else {
                    line.m_text += p[i];
                }
            }
            // Carries the text state over, so WriteStream closes the text object the copied
            // operators opened.
            line.m_inText = info.m_inText;
            page->AddContents(1, WriteStream(line));
            // Advances only for pages that show page info.
            ++m_pageInfoCounter;
        }
        page->AddResource(eKeyFont, HeaderFontName(), m_headerFontNumber);
        page->AddResource(eKeyProcSet, "/Text", 0);
    }
    if (m_logoSource && m_logoList)
        m_logoList->AddToPage(page);
    if (m_logoStreamNumber)
        page->AddContents(0, m_logoStreamNumber);
}

// ---- logo -----------------------------------------------------------------------------------

int PDPrintDoc::Logo(const char* fileName, int16_t mode)
{
    // Returns 0 for no name or no form, -2 when a logo is already set, -1 when the file cannot be
    // opened, and 1 on success.
    if (!fileName || !*fileName)
        return 0;
    if (m_logoSource)
        return -2;
    // The source outlives the scope in which what it says is said once of it.
    std::unique_ptr<PDXObjSource> source(new PDXObjSource);
    const PDSayScope said(source->m_said);
    // On every early return the unique_ptr frees the source.
    if (!source->Open(fileName, 0))
        return -1;
    // A logo whose page makes no whole form adds nothing: the document stays as it was.
    const Mark mark = MarkOutput();
    auto* list = new PDXObjList;
    list->SetName("/Xqx");
    if (!source->MakeFormXObject(*list, *this, "/Xqx", nullptr, 0) ||
        (m_sizeExceeded && !mark.sizeExceeded)) {
        std::fprintf(stderr, "%s: its first page makes no form; no logo\n", fileName);
        RollBack(mark);
        delete list;
        return 0;
    }
    delete m_logoList;
    m_logoList = list;
    m_logoSource = source.release();
    PDString ops;
    m_logoList->GetDoOps(ops);
    // A nonzero mode writes the logo as its own stream, saved and restored with q/Q, and adds it
    // to every merged page. Mode 0 puts it into the header stream.
    if (mode != 0) {
        PDPgStream s;
        s.Append("q ");
        s.Append(ops.c_str());
        s.Append(" Q");
        m_logoStreamNumber = s.WriteObject(*this, NewId());
    } else {
        PDPgStream& h = Header().m_stream;
        // Do may not stand inside a text object, so the header's text is ended first.
        h.EndText();
        h.Append(ops.c_str());
    }
    return 1;
}

// Returns -1 before a logo was set; otherwise it draws the logo on the current page, outside any
// text object.
int PDPrintDoc::PrintLogo()
{
    if (!m_logoSource || !m_logoList)
        return -1;
    PDString ops;
    m_logoList->GetDoOps(ops);
    PDPgStream& s = PageStream();
    s.EndText();
    s.Append(ops.c_str());
    return 1;
}

// ---- finishing ------------------------------------------------------------------------------

void PDPrintDoc::WriteXObjectEntries()
{
    if (m_logoList)
        m_logoList->WriteResourceEntries(*this);
}

// Font objects are written first so each slot has its m_number when the dictionary refers to it.
void PDPrintDoc::WriteResources()
{
    for (PDFontSlot& slot : m_fonts)
        if (!slot.Free())
            slot.Write(*this);
    if (!BeginObject(m_resourcesNumber, 0))
        return;
    WriteToken("<</ProcSet");
    WriteToken("[/PDF");
    WriteToken("/Text]");
    WriteXObjectEntries();
    WriteToken("/Font<<");
    for (PDFontSlot& slot : m_fonts)
        if (!slot.Free()) {
            WriteString(slot.m_alias);
            WriteRef(slot.m_number, 0);
        }
    WriteToken(">>");
    WriteToken(">>");
    EndObject();
}

void PDPrintDoc::FinishPages()
{
    // Writes the last page before the shared resources.
    EndPage();
    // Zero means no page stream was ever made, and then there is no resources object to write.
    if (m_resourcesNumber)
        WriteResources();
    // A document without a page is no reason to lose the file that stands at its name.
    struct stat st {
    };
    // Only when writing, with no page at all, and an existing file at the target that is not
    // already kept.
    if (m_mode == eModeWrite && m_pageEntries.empty() && !m_target.path.empty() &&
        ::stat(m_target.path.c_str(), &st) == 0 && !m_keepTarget) {
        std::fprintf(stderr, "%s: no page was added; the earlier file is kept\n", m_name.c_str());
        KeepTarget();
    }
}
