#pragma once

#include "PDString.h"

#include <cstdint>
#include <vector>

class PDFile;
class PDFontObject;
class PDValue;

// The form XObjects made from a source, under one base resource name.
class PDXObjList
{
  public:
    PDXObjList();
    virtual ~PDXObjList();

    void SetName(const char* name);
    // The resource name of the form at position k: the base name, then its first 15 bytes and k.
    PDString NameAt(int32_t k) const;
    // Adds the forms and their procedure sets to a page's resources.
    void AddToPage(PDFontObject* page);
    // "/Xqx Do /Xqx1 Do ..."; an empty list leaves text unchanged.
    void GetDoOps(PDString& text) const;
    // "/XObject <<" each name and reference ">>".
    void WriteResourceEntries(PDFile& file) const;
    int32_t Count() const { return static_cast<int32_t>(m_numbers.size()); }

    std::vector<int32_t> m_numbers;
    PDValue* m_resources; // not owned: held in the source copier's cache
    PDString m_baseName;
};
