#pragma once

#include <cstdint>
#include <string_view>

class PDContentItems;

// One element inside an operation or an array, read in place from its holder's compact store; valid
// while the holder lives. An item past the last element tests false and reads as empty.
class PDContentItem
{
  public:
    PDContentItem() = default;
    PDContentItem(const PDContentItems* items, int32_t at, int32_t end) : m_items(items), m_at(at), m_end(end)
    {
    }

    explicit operator bool() const { return m_items && m_at < m_end; }
    int32_t Kind() const;
    std::string_view Text() const;
    int32_t ChildCount() const;
    // Element i of an array; in a loop over many, Next is the cheaper step.
    PDContentItem Child(int32_t i) const;
    // The element after this one in the same holder.
    PDContentItem Next() const;

  private:
    const PDContentItems* m_items = nullptr;
    int32_t m_at = 0;
    int32_t m_end = 0;
};
