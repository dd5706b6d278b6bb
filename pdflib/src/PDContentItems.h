#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The elements inside an operation or an array of a content stream, held compactly: one 8-byte entry
// each, in source order with an array's entry before its own elements. A token of up to four bytes (most
// numbers and names) is kept in its entry, a longer one in a buffer of texts side by side. The entries
// grow in blocks that never move, so a content text of millions of numbers costs 8 bytes for each.
class PDContentItems
{
  public:
    // Entries one holder may keep: an entry's size field is 28 bits wide.
    static constexpr int32_t kMaxEntries = (1 << 28) - 1;

    PDContentItems() = default;
    // A moved-from holder is empty, as its count goes with its blocks.
    PDContentItems(PDContentItems&& other) noexcept
        : m_blocks(std::exchange(other.m_blocks, {})), m_size(std::exchange(other.m_size, 0)),
          m_texts(std::exchange(other.m_texts, {}))
    {
    }
    PDContentItems& operator=(PDContentItems&& other) noexcept
    {
        m_blocks = std::exchange(other.m_blocks, {});
        m_size = std::exchange(other.m_size, 0);
        m_texts = std::exchange(other.m_texts, {});
        return *this;
    }

    int32_t Size() const { return m_size; }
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
    // Blocks double from 16 entries up to 65,536, then stay at that size: a short operation allocates
    // little, a long one few times.
    static constexpr uint32_t kFirstBlock = 16, kDoublings = 13, kLastBlock = kFirstBlock << (kDoublings - 1);
    static constexpr uint32_t kInDoublings = kFirstBlock * ((1u << kDoublings) - 1);
    static uint32_t BlockOf(uint32_t at)
    {
        return at < kInDoublings ? static_cast<uint32_t>(std::bit_width(at / kFirstBlock + 1)) - 1
                                 : kDoublings + (at - kInDoublings) / kLastBlock;
    }
    static uint32_t BlockStart(uint32_t block)
    {
        return block < kDoublings ? kFirstBlock * ((1u << block) - 1)
                                  : kInDoublings + (block - kDoublings) * kLastBlock;
    }
    const Entry& At(int32_t at) const
    {
        const uint32_t block = BlockOf(static_cast<uint32_t>(at));
        return m_blocks[block][static_cast<uint32_t>(at) - BlockStart(block)];
    }
    Entry& At(int32_t at)
    {
        const uint32_t block = BlockOf(static_cast<uint32_t>(at));
        return m_blocks[block][static_cast<uint32_t>(at) - BlockStart(block)];
    }
    void Push(const Entry& e);
    bool IsArray(int32_t at) const;

    // Made with the first element, so that an operation without operands allocates nothing for them.
    std::vector<std::unique_ptr<Entry[]>> m_blocks;
    int32_t m_size = 0;
    std::string m_texts;
};
