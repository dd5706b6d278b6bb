#pragma once

#include <cstdint>

// Growable array of pointers; does not own what its items point to.
class PDArr
{
  public:
    PDArr();
    virtual ~PDArr();
    PDArr(const PDArr&) = delete;
    PDArr& operator=(const PDArr&) = delete;

    void Add(void* item);
    void* At(int32_t i) const;
    void* Take();
    int32_t Count() const { return m_count; }

    void** m_items;
    int32_t m_count;
    int32_t m_capacity;
    int32_t m_step;
};
