#pragma once

#include "PDPageCopier.h"

class PDPrintDoc;

// A merge source: every page that reaches the page step is decorated for the document, then copied.
class PDMergeFile : public PDPageCopier
{
  public:
    explicit PDMergeFile(PDPrintDoc* doc);
    ~PDMergeFile() override;

    void CopyPage(PDFontObject* page) override;

    PDPrintDoc* m_doc;
};
