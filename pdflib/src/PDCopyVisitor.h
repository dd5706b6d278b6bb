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
    // Room a walk leaves to the next, so that the walk of each page needs no allocation of its own.
    struct Room {
        std::vector<int32_t> found;
        std::vector<int32_t> stack;
    };

    // A walk with room borrows it while it lasts.
    PDCopyVisitor(PDPageCopier* copier, PDFile* output, bool load, Room* room = nullptr);
    ~PDCopyVisitor() override;

    void OnRef(int32_t keyNumber, PDValue* ref) override;
    // Writes every object that value reaches, depth first in reference order.
    void CopyAll(PDValue* value);

  private:
    PDPageCopier* m_copier;
    PDFile* m_output;
    bool m_load;
    Room* m_room;
    std::vector<int32_t> m_found;
    std::vector<int32_t> m_stack; // an explicit stack keeps long reference chains off the call stack
};
