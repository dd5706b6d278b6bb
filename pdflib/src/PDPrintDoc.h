#pragma once

#include "PDFontSlot.h"
#include "PDOutFile.h"

#include <cstdint>

class PDFontObject;
class PDHeader;
class PDPgStream;
class PDStream;
class PDTable;
class PDXObjList;
class PDXObjSource;

// The document behind a handle: an output file with printed pages, merged pages and decoration.
class PDPrintDoc : public PDOutFile
{
  public:
    static constexpr int kFontSlots = 4;

    PDPrintDoc();
    ~PDPrintDoc() override;

    void FinishPages() override;

    int SetPageSize(int16_t width, int16_t height);
    int SetFont(const char* baseFont, int16_t size);
    int PrintText(int16_t x, int16_t y, const char* text);
    int GrayBar(int16_t x, int16_t y, int16_t width, int16_t height, float gray);
    int SetLineWidth(float width);
    int MoveTo(int16_t x, int16_t y);
    int DrawTo(int16_t x, int16_t y);
    int16_t CalcTableHeight(int16_t rows);
    int Table(int16_t x, int16_t y, int16_t rows, int16_t columns, const int16_t* widths);
    int FillTable(int16_t row, int16_t column, const char* text);
    int EndPage();
    int HeaderFont(const char* baseFont, int16_t size);
    int HeaderText(int16_t x, int16_t y, const char* text);
    int HeaderHLine(int16_t x1, int16_t x2, int16_t y, float thickness);
    int HeaderGrayBar(int16_t x, int16_t y, int16_t width, int16_t height, float gray);
    int HeaderPgInfo(int16_t x, int16_t y, const char* text, int32_t firstPage);
    int Merge(const char* fileName, int16_t from, int16_t to);
    int Logo(const char* fileName, int16_t mode);
    int PrintLogo();

    // Decorates a merged page before it is copied: header, page-info line, logo.
    void DecoratePage(PDFontObject* page);

    PDPgStream& PageStream();
    PDHeader& Header();
    PDPgStream& PageInfoStream();
    int32_t WriteStream(PDPgStream& stream);
    void WritePage();
    // The alias of a base font, taking a free slot for a new one; empty when all four are taken.
    PDString FontAlias(const char* baseFont);
    void WriteResources();
    void WriteXObjectEntries();
    static const char* HeaderFontName() { return "/FHdr"; }

    int16_t m_pageWidth;
    int16_t m_pageHeight;
    int16_t m_fontSize;
    int64_t m_pageInfoCounter; // counts on past any page number a 32-bit first page can start from
    PDTable* m_table;
    PDHeader* m_header;
    PDPgStream* m_pageStream;
    PDFontSlot m_fonts[kFontSlots];
    int32_t m_resourcesNumber;
    PDXObjSource* m_logoSource;
    PDXObjList* m_logoList;
    int32_t m_logoStreamNumber;
    int32_t m_headerStreamNumber;
    int32_t m_headerFontNumber;
};

// Writes text and a line end to standard error.
void PDPrintMessage(const char* text);
