#pragma once

#include "PDContentItem.h"
#include "PDContentItems.h"
#include "PDString.h"

#include <cstdint>

// One element of a content stream: an operand, an array, or an operation with its operands. What an
// array or an operation holds is kept in its compact store and read through PDContentItem.
class PDContentEl
{
  public:
    explicit PDContentEl(int32_t kind = 0);
    PDContentEl(const PDContentEl&) = delete;
    PDContentEl& operator=(const PDContentEl&) = delete;

    int32_t ChildCount() const { return m_count; }
    // Operand or element i, in source order; in a loop over many, Child(0) and Next are the cheaper steps.
    PDContentItem Child(int32_t i) const;

    int32_t m_kind;
    PDString m_text;
    PDString m_operator;
    int32_t m_offset;
    PDContentItems m_items; // the operands or elements, from m_first on
    int32_t m_first;
    int32_t m_count;
};
