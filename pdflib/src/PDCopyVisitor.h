#pragma once

#include "PDVisitor.h"

#include <cstdint>
#include <vector>

class PDFile;
class PDPageCopier;

// Collects the references of a value that lead to objects the copier still has to write.
class PDCopyVisitor : public PDVisitor
{
  public:
    PDCopyVisitor(PDPageCopier* copier, PDFile* output, bool load);
    ~PDCopyVisitor() override;

    void OnRef(int32_t keyNumber, PDValue* ref) override;
    // Writes every object that value reaches, depth first in reference order.
    void CopyAll(PDValue* value);

  private:
    PDPageCopier* m_copier;
    PDFile* m_output;
    bool m_load;
    std::vector<int32_t> m_found;
};
