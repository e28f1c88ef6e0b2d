// The intrusive red-black tree under the ordered maps of the in-house template library.
// Nodes belong to the owner, which allocates and frees them and keeps the count.
#pragma once

#include <cstdint>

namespace qvhtl::internal {

// The links of a node; the owner's payload follows them. The parent word holds the
// parent's address with the colour in its lowest bit (1 black, 0 red). The tree's
// header is a node whose parent word is 0 and whose left link is the root, so a parent
// word below 2 marks the header.
struct RbNode {
    uintptr_t parent;
    RbNode* left;
    RbNode* right;
};

struct RbTree {
    // True when the first node goes before the second.
    using Less = bool (*)(const RbNode* node, const RbNode* other, void* context);

    // Links a red node (parent word 0) and rebalances. A node equal to existing ones goes
    // after them.
    static void insert(RbNode* header, RbNode* node, Less less, void* context) noexcept;
    // Unlinks the node, rebalances and clears the node's links.
    static void erase(RbNode* node) noexcept;
    // The next node forward (direction 1) or backward (0); with no node, the first or
    // the last one. Null past the end and for an empty tree.
    static RbNode* step(const RbNode* header, const RbNode* node, int direction) noexcept;
    // Erases every node in order and frees each with the platform deallocation.
    static void clear(RbNode* header) noexcept;
};

}  // namespace qvhtl::internal
