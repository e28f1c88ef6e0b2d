/*
 * Keeps caller-owned nodes sorted in a red-black tree, so that inserting, removing or stepping
 * costs at most a logarithmic number of moves. Insertion descends by the caller's ordering, then
 * recolours and rotates upwards; removal splices the node out and repairs the path that lost a
 * black node. Both rely on the header standing in as the root's parent, which spares rotations a
 * special case at the root. Nothing here locks, so callers must keep concurrent changes apart.
 */
#include "support/qvhtl/rbtree.h"

#include "support/qvapal/tstatus.h"

namespace qvhtl::internal {

namespace {

constexpr uintptr_t kBlack = 1;

RbNode* parentOf(const RbNode* n) noexcept {
    return reinterpret_cast<RbNode*>(n->parent & ~kBlack);
}
bool isHeader(const RbNode* n) noexcept {
    return n->parent < 2;
}
bool isBlack(const RbNode* n) noexcept {
    // Missing children count as black, so an absent uncle or nephew needs no null check.
    return n == nullptr || (n->parent & kBlack) != 0;
}
bool isRed(const RbNode* n) noexcept {
    return !isBlack(n);
}
void setBlack(RbNode* n) noexcept {
    n->parent |= kBlack;
}
void setRed(RbNode* n) noexcept {
    n->parent &= ~kBlack;
}
void setParent(RbNode* n, RbNode* p) noexcept {
    // The node keeps its own colour. The address of p must be even, or its lowest bit would change
    // that colour.
    n->parent = reinterpret_cast<uintptr_t>(p) | (n->parent & kBlack);
}
// The header's left link is the root, so the root is replaced like any left child.
void replaceChild(RbNode* p, const RbNode* old, RbNode* replacement) noexcept {
    if (p->left == old) {
        p->left = replacement;
    } else {
        p->right = replacement;
    }
}

// Lifts the right child y over x and hands y's left subtree to x, which keeps the sorted order. x
// must have a right child. Colours stay with their nodes, so callers recolour separately.
void rotateLeft(RbNode* x) noexcept {
    RbNode* y = x->right;
    x->right = y->left;
    if (y->left != nullptr) {
        setParent(y->left, x);
    }
    RbNode* p = parentOf(x);
    setParent(y, p);
    replaceChild(p, x, y);
    y->left = x;
    setParent(x, y);
}

void rotateRight(RbNode* x) noexcept {
    RbNode* y = x->left;
    x->left = y->right;
    if (y->right != nullptr) {
        setParent(y->right, x);
    }
    RbNode* p = parentOf(x);
    setParent(y, p);
    replaceChild(p, x, y);
    y->right = x;
    setParent(x, y);
}

// Finds where a walk in the given direction starts: the leftmost node for forward, the rightmost
// for 0.
RbNode* extreme(RbNode* n, int direction) noexcept {
    if (n == nullptr) {
        return nullptr;
    }
    if (direction != 0) {
        while (n->left != nullptr) {
            n = n->left;
        }
    } else {
        while (n->right != nullptr) {
            n = n->right;
        }
    }
    return n;
}

// Paths through x are one black node short. x may be null, so its parent is passed separately.
// Each round moves the shortage up or ends it by rotation; a red x simply turns black.
void repairAfterErase(RbNode* header, RbNode* x, RbNode* xParent) noexcept {
    while (x != header->left && isBlack(x)) {
        if (x == xParent->left) {
            RbNode* w = xParent->right;
            // Rotating a red sibling above the parent gives x a black sibling, which the cases
            // below need.
            if (isRed(w)) {
                setBlack(w);
                setRed(xParent);
                rotateLeft(xParent);
                w = xParent->right;
            }
            // Reddening the sibling makes its side equally short, so the shortage now belongs to
            // the whole subtree and moves up a level.
            if (isBlack(w->left) && isBlack(w->right)) {
                setRed(w);
                x = xParent;
                xParent = parentOf(xParent);
            } else {
                // Only the inner nephew is red: turn it to the outer side, where the last rotation
                // needs it.
                if (isBlack(w->right)) {
                    setBlack(w->left);
                    setRed(w);
                    rotateRight(w);
                    w = xParent->right;
                }
                // The sibling takes the parent's place and colour, while the blackened parent
                // supplies the missing black node on x's side.
                w->parent = (w->parent & ~kBlack) | (xParent->parent & kBlack);
                setBlack(xParent);
                setBlack(w->right);
                rotateLeft(xParent);
                x = header->left;
                break;
            }
        } else {
            // Mirror image of the branch above.
            RbNode* w = xParent->left;
            if (isRed(w)) {
                setBlack(w);
                setRed(xParent);
                rotateRight(xParent);
                w = xParent->left;
            }
            if (isBlack(w->left) && isBlack(w->right)) {
                setRed(w);
                x = xParent;
                xParent = parentOf(xParent);
            } else {
                if (isBlack(w->left)) {
                    setBlack(w->right);
                    setRed(w);
                    rotateLeft(w);
                    w = xParent->left;
                }
                w->parent = (w->parent & ~kBlack) | (xParent->parent & kBlack);
                setBlack(xParent);
                setBlack(w->left);
                rotateRight(xParent);
                x = header->left;
                break;
            }
        }
    }
    if (x != nullptr) {
        setBlack(x);
    }
}

}  // namespace

void RbTree::insert(RbNode* header, RbNode* node, Less less, void* context) noexcept {
    node->left = nullptr;
    node->right = nullptr;
    RbNode* current = header->left;
    if (current == nullptr) {
        header->left = node;
        node->parent = reinterpret_cast<uintptr_t>(header) | kBlack;
        return;
    }
    for (;;) {
        // A reference to the link itself, so storing into it attaches the node.
        RbNode*& next = less(node, current, context) ? current->left : current->right;
        if (next == nullptr) {
            next = node;
            node->parent = reinterpret_cast<uintptr_t>(current);  // red
            break;
        }
        current = next;
    }
    RbNode* n = node;
    for (;;) {
        RbNode* p = parentOf(n);
        // The header test comes first because the header's parent word of 0 would otherwise read
        // as a red node.
        if (isHeader(p) || isBlack(p)) {
            break;
        }
        RbNode* g = parentOf(p);  // a red parent is never the root
        if (p == g->left) {
            RbNode* uncle = g->right;
            // Recolouring keeps the black counts, but the reddened g may now clash with its own
            // parent, so the check resumes there.
            if (isRed(uncle)) {
                setBlack(p);
                setBlack(uncle);
                setRed(g);
                n = g;
                continue;
            }
            // An inner child is first turned outwards. Inserting 30, 10, 20 makes 20 the right
            // child of 10; this rotation puts 20 above 10, and the next puts 20 above 30.
            if (n == p->right) {
                rotateLeft(p);
                n = p;
                p = parentOf(n);
            }
            setBlack(p);
            setRed(g);
            rotateRight(g);
        } else {
            RbNode* uncle = g->left;
            if (isRed(uncle)) {
                setBlack(p);
                setBlack(uncle);
                setRed(g);
                n = g;
                continue;
            }
            if (n == p->left) {
                rotateRight(p);
                n = p;
                p = parentOf(n);
            }
            setBlack(p);
            setRed(g);
            rotateLeft(g);
        }
        break;
    }
    // The recolouring above may have left the root red.
    setBlack(header->left);
}

void RbTree::erase(RbNode* z) noexcept {
    RbNode* header = parentOf(z);
    while (!isHeader(header)) {
        header = parentOf(header);
    }
    RbNode* y = z;
    RbNode* x = nullptr;
    if (z->left == nullptr) {
        x = z->right;
    } else if (z->right == nullptr) {
        x = z->left;
    } else {
        // The successor is leftmost in the right subtree, so it has at most a right child, x, to
        // reattach.
        y = extreme(z->right, 1);
        x = y->right;
    }
    RbNode* xParent = nullptr;
    bool removedBlack = false;
    if (y != z) {
        // The successor takes the erased node's place and colour.
        removedBlack = isBlack(y);
        // Nodes are relinked and no payload is copied, so pointers to the remaining nodes stay
        // valid.
        setParent(z->left, y);
        y->left = z->left;
        if (y != z->right) {
            xParent = parentOf(y);
            if (x != nullptr) {
                setParent(x, xParent);
            }
            xParent->left = x;
            y->right = z->right;
            setParent(z->right, y);
        } else {
            // y is z's own right child and keeps its right subtree, so the gap lies directly under
            // y.
            xParent = y;
        }
        replaceChild(parentOf(z), z, y);
        y->parent = z->parent;
    } else {
        removedBlack = isBlack(z);
        xParent = parentOf(z);
        if (x != nullptr) {
            setParent(x, xParent);
        }
        replaceChild(xParent, z, x);
    }
    // Taking out a red node changes no black count, so no repair is needed.
    if (removedBlack) {
        repairAfterErase(header, x, xParent);
    }
    z->parent = 0;
    z->left = nullptr;
    z->right = nullptr;
}

RbNode* RbTree::step(const RbNode* header, const RbNode* node, int direction) noexcept {
    if (node == nullptr) {
        return extreme(header->left, direction);
    }
    RbNode* side = direction != 0 ? node->right : node->left;
    if (side != nullptr) {
        return extreme(side, direction);
    }
    // Climbs until it leaves a subtree on the near side. With 20 over 10 and 30, stepping forward
    // from 10 gives 20, and from 30 it reaches the header and gives null.
    RbNode* p = parentOf(node);
    while (!isHeader(p) && node == (direction != 0 ? p->right : p->left)) {
        node = p;
        p = parentOf(p);
    }
    return isHeader(p) ? nullptr : p;
}

void RbTree::clear(RbNode* header) noexcept {
    RbNode* node = step(header, nullptr, 1);
    while (node != nullptr) {
        // The successor is fetched first, since erase clears the links and the block is then
        // freed.
        RbNode* next = step(header, node, 1);
        erase(node);
        // Frees the raw block without running a destructor on the payload.
        nQVAPAL000::deallocate(node);
        node = next;
    }
}

}  // namespace qvhtl::internal
