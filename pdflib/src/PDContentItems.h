#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

// The elements inside an operation or an array of a content stream, held compactly: one 8-byte entry
// each, in source order with an array's entry before its own elements. A token of up to four bytes (most
// numbers and names) is kept in its entry, a longer one in a buffer of texts side by side. The entries
// grow in blocks that never move, so a content text of millions of numbers costs 8 bytes for each.
class PDContentItems
{
  public:
    // Entries one holder may keep: an entry's size field is 28 bits wide.
    static constexpr int32_t kMaxEntries = (1 << 28) - 1;

    int32_t Size() const { return m_entries ? static_cast<int32_t>(m_entries->size()) : 0; }
    bool Full() const { return Size() >= kMaxEntries; }
    void AddToken(int32_t kind, const char* text, int32_t length);
    // An array's entry; its elements follow it, then CloseArray records how many there were.
    int32_t OpenArray();
    void CloseArray(int32_t at, int32_t count);

    int32_t Kind(int32_t at) const { return static_cast<int32_t>(At(at).sizeKind & 0xF); }
    // A token's text; empty for an array.
    std::string_view Text(int32_t at) const;
    // The elements of an array; 0 for a token.
    int32_t Count(int32_t at) const;
    // The entries after the one at `at` that belong to it: an array's elements and theirs.
    int32_t Extent(int32_t at) const;
    // The entry of the element `i` of a holder whose `count` elements fill the entries first..end-1;
    // end when there is no such element.
    int32_t Find(int32_t first, int32_t end, int32_t count, int32_t i) const;

  private:
    static constexpr int32_t kInlineText = 4;
    struct Entry {
        uint32_t value;    // a short token: its text; a longer one: where its text begins; an array: its
                           // element count
        uint32_t sizeKind; // the text length or the array's extent, above 4 bits of kind
    };
    const Entry& At(int32_t at) const { return (*m_entries)[static_cast<size_t>(at)]; }
    Entry& At(int32_t at) { return (*m_entries)[static_cast<size_t>(at)]; }
    void Push(const Entry& e);
    bool IsArray(int32_t at) const;

    // Made with the first element, so that an operation without operands allocates nothing for them.
    std::unique_ptr<std::deque<Entry>> m_entries;
    std::string m_texts;
};
