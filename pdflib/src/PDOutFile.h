#pragma once

#include "PDBlockPool.h"
#include "PDFile.h"

#include <cstdint>
#include <string>
#include <vector>

class PDExtraObject;
class PDValue;

// A file being written that keeps fonts, extra objects and named destinations until it is finished.
class PDOutFile : public PDFile
{
  public:
    PDOutFile();
    ~PDOutFile() override;

    int Kind() const override { return 1; }
    PDOutFile* AsOutFile() override { return this; }
    int WriteContents() override;
    void WriteCatalogEntries() override;
    virtual void WriteStoredFonts();

    // Takes over font, a font dictionary value whose references are already output numbers.
    void StoreFont(PDValue* font, int32_t outputNumber);
    // Takes over object.
    void AddExtraObject(PDExtraObject* object);
    void AddNamedDest(const char* name, int32_t pageIndex);
    int32_t StoredFontCount() const;

    // What the file holds at one moment, so that what a refused source added can be taken back.
    struct Mark {
        long position = 0;
        int32_t column = -1;
        int32_t nextNumber = 1;
        size_t pageEntries = 0;
        size_t leaves = 0;
        size_t pages = 0;
        int32_t pagePos = 0;
        int32_t error = 0;
        bool numbersExhausted = false;
        bool sizeExceeded = false;
        std::vector<size_t> fonts; // fonts stored in each group
        long fontBytes = 0;
    };
    Mark MarkOutput() const;
    // Cuts the file back to the mark: its bytes, numbers, page entries, stored fonts, error word and
    // whether its numbers or its size ran out. A failed write is not taken back: bytes before the mark
    // may be lost.
    void RollBack(const Mark& mark);
    // At most what closing the file adds: stored fonts, objects for unwritten numbers, the page tree,
    // the catalog, the cross-reference table and the trailer.
    long ClosingBytes() const;

    struct FontGroup {
        std::string baseFont;
        std::vector<int32_t> numbers;
        std::vector<PDValue*> fonts;
    };

    PDBlockPool m_extras;
    PDBlockPool m_namedDests;
    std::vector<FontGroup> m_fontStore;
    long m_fontBytes = 0; // at most what the stored fonts take when written
    int32_t m_destsRoot;

  private:
    void WriteNameTree();
    void WriteNullsForUnwritten();
    void FreeFonts();
};
