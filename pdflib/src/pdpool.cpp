/*
 * Links item pointers into a doubly linked list whose nodes come from raw blocks: AddTail takes a
 * node off the free list, carving a new block into it when that list is empty. Blocks are only
 * released together, by Reset, after which every node handed out dangles.
 */
#include "PDBlockPool.h"

#include <cstddef>
#include <new>

PDBlockPool::PDBlockPool(int32_t nodesPerBlock)
    : m_head(nullptr), m_tail(nullptr), m_count(0), m_free(nullptr), m_blocks(nullptr),
      m_nodesPerBlock(nodesPerBlock > 0 ? nodesPerBlock : 10)
{
}

PDBlockPool::~PDBlockPool()
{
    Reset();
}

PDBlockPool::Node* PDBlockPool::AddTail(void* item)
{
    if (!m_free) {
        // A block is its link to the next block followed by its nodes.
        size_t bytes = sizeof(Block) + sizeof(Node) * static_cast<size_t>(m_nodesPerBlock);
        auto* raw = static_cast<unsigned char*>(::operator new(bytes, std::nothrow));
        // On failure nothing has changed and the caller gets null.
        if (!raw)
            return nullptr;
        auto* block = reinterpret_cast<Block*>(raw);
        block->next = m_blocks;
        m_blocks = block;
        Node* nodes = reinterpret_cast<Node*>(raw + sizeof(Block));
        // Pushed from the last down, so nodes[0] is handed out first.
        for (int32_t i = m_nodesPerBlock - 1; i >= 0; --i) {
            nodes[i].next = m_free;
            m_free = &nodes[i];
        }
    }
    Node* node = m_free;
    m_free = node->next;
    node->next = nullptr;
    node->prev = m_tail;
    node->item = item;
    if (m_tail)
        m_tail->next = node;
    else
        m_head = node;
    m_tail = node;
    ++m_count;
    return node;
}

void PDBlockPool::Reset()
{
    m_head = nullptr;
    m_tail = nullptr;
    m_count = 0;
    m_free = nullptr;
    FreeBlocks();
}

void PDBlockPool::FreeBlocks()
{
    while (m_blocks) {
        Block* next = m_blocks->next;
        ::operator delete(m_blocks);
        m_blocks = next;
    }
}
