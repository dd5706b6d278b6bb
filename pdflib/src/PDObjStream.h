#pragma once

#include "PDString.h"

#include <cstdint>
#include <utility>
#include <vector>

// A decoded object stream: its data and the numbers and offsets of the objects it holds.
class PDObjStream
{
  public:
    int32_t m_number = 0;
    int32_t m_first = 0;
    PDString m_data;
    std::vector<std::pair<int32_t, int32_t>> m_entries; // object number, offset from m_first
};
