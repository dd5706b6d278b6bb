#pragma once

#include <cstdint>

// Doubly linked list whose nodes are taken from blocks of a fixed number of nodes.
class PDBlockPool
{
  public:
    struct Node {
        Node* next;
        Node* prev;
        void* item;
    };

    explicit PDBlockPool(int32_t nodesPerBlock = 10);
    ~PDBlockPool();
    PDBlockPool(const PDBlockPool&) = delete;
    PDBlockPool& operator=(const PDBlockPool&) = delete;

    // Appends a node at the tail, reusing a free node first.
    Node* AddTail(void* item);
    void Reset();
    void FreeBlocks();

    Node* Head() const { return m_head; }
    Node* Tail() const { return m_tail; }
    int32_t Count() const { return m_count; }

  private:
    struct Block {
        Block* next;
    };

    Node* m_head;
    Node* m_tail;
    int32_t m_count;
    Node* m_free;
    Block* m_blocks;
    int32_t m_nodesPerBlock;
};
