#pragma once

#include "PDPageCopier.h"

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
};
