#pragma once

#include "PDObject.h"

#include <cstddef>
#include <cstdint>

class PDFile;
class PDPageCopier;
class PDValue;

// An object loaded by a page copier. Font dictionaries go to the output's font store when written;
// pages and page-tree nodes can be edited in memory before the copier writes them.
class PDFontObject : public PDObject
{
  public:
    PDFontObject(PDPageCopier* owner, PDFile* outFile, PDValue* value);
    ~PDFontObject() override;

    // Objects come and go with every page copied: freed ones are kept for reuse.
    static void* operator new(std::size_t size);
    static void operator delete(void* p) noexcept;

    PDObject* Create(PDValue* value) const override;
    int Write(PDFile& target, int32_t row) override;
    PDFontObject* AsFontObject() override { return this; }

    // ---- page editing ---------------------------------------------------------------------
    // Adds a reference under key: mode 1 at the end, any other mode first.
    void AddRef(int32_t keyNumber, int32_t objectNumber, int mode);
    // Adds a content stream reference (a fresh number from the output file for 0); gives the number.
    int32_t AddContents(int mode, int32_t objectNumber);
    // The resource dictionary value the page really uses (its own, shared or inherited); a page that has
    // none gets its own, empty one. Null when they cannot be read.
    PDValue* GetResources();
    // category: /Font or /XObject with an object number, /ProcSet with a name and number 0.
    void AddResource(int32_t categoryKey, const char* name, int32_t objectNumber);
    // /CropBox, else /MediaBox, of the page or the nearest node above; box is left alone without one.
    void GetMediaBox(float box[4]);
    PDFontObject* GetParent();
    // The /Count entry as an integer value (an indirect one is copied in), or null.
    PDValue* GetCount();
    // Cuts a kid out of this node and takes pageCount pages off the counts above.
    void Prune(int32_t kidNumber, int32_t pageCount);

    PDPageCopier* m_owner;
    PDFile* m_outFile;
    PDFontObject* m_parentLink;
    PDValue* m_resources; // not owned: lives in this object's value or in a cached object
};
