#pragma once

#include "PDArr.h"
#include "PDString.h"

#include <cstdint>

// One element of a content stream: an operand, an array, or an operation with its operands.
class PDContentEl
{
  public:
    explicit PDContentEl(int32_t kind = 0);
    ~PDContentEl();
    PDContentEl(const PDContentEl&) = delete;
    PDContentEl& operator=(const PDContentEl&) = delete;

    void AddChild(PDContentEl* child) { m_children.Add(child); }
    int32_t ChildCount() const { return m_children.Count(); }
    PDContentEl* Child(int32_t i) const { return static_cast<PDContentEl*>(m_children.At(i)); }

    int32_t m_kind;
    PDString m_text;
    PDString m_operator;
    PDArr m_children; // owned
    int32_t m_offset;
};
