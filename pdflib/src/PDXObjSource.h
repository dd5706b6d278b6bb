#pragma once

#include "PDPageCopier.h"

#include <cstdint>
#include <memory>
#include <vector>

class PDXObjList;

// A source file whose pages become form XObjects of an output file.
class PDXObjSource : public PDPageCopier
{
  public:
    PDXObjSource();
    ~PDXObjSource() override;

    // Writes page pageIndex (from 0) as a form XObject named by the list; 1, or 0 with the error
    // word set (eBadArg for an index outside the document, eBadObject for a page that lacks parts).
    int MakeFormXObject(PDXObjList& list, PDFile& output, const char* name, const char* boxText,
                        int32_t pageIndex);

    PDFile* m_formOutput;
    PDFontObject* m_pagesRootObj;

  private:
    // Page pageIndex below `node`, found by the page rule; `before` counts the pages passed, `inherited`
    // the deepest /Resources above the page. Null when the tree has no such page, and `refused` when
    // the tree is beyond the walk's limits.
    PDFontObject* FindPage(PDFontObject* node, int32_t pageIndex, int32_t& before, PDValue*& inherited,
                           bool& refused);

    // A value, or the value of the object a reference names; null when that cannot be read.
    PDValue* Resolved(PDValue* value);
    // Whether every object the resources reach, as the copy follows them, can be read, and each stream
    // among them decodes whole; those `decoded` marks were found whole already.
    bool ReachedWhole(PDValue* res, const std::vector<uint8_t>& decoded);
    // Whether every XObject the content draws is in the file, and so is each one its forms draw; each
    // form drawn is decoded whole once, and marked in `decoded`.
    bool DrawnWhole(const PDString& content, PDValue* res, std::vector<uint8_t>& decoded);
    // Whether a stream the page reaches decodes whole, paid from the rooms the check has left; its
    // decoded text kept in `text` when given.
    bool StreamWhole(PDValue* stream, int32_t objectNumber, PDString* text);
    // The bytes of samples an image declares (its rows of width x components x bits, each a whole
    // number of bytes, times its height), or -1 for a stream that is no image or does not say.
    int64_t ImageBytes(PDValue* stream);
    // The components of a colour space's samples; 0 for one the check does not know.
    int32_t Components(PDValue* space);
    // False, said, for a stream that did not decode whole (bytes below 0).
    bool Decoded(int64_t bytes, int32_t objectNumber);

    std::vector<std::unique_ptr<PDFontObject>> m_directNodes; // nodes and pages written in /Kids arrays
    int64_t m_reachedLeft = 0; // what the check may still decode of the streams the page reaches
    int64_t m_imagesLeft = 0;  // and of their images
};
