/*
 * Checks the intrusive red-black tree by walking it and testing its colour and height rules after
 * inserts and erases, and also covers the bounded string append. The nodes sit inside Items that
 * the tests own, and the Tree wrapper adds a zeroed header whose left link is the root. A node's
 * parent word also carries its colour in the lowest bit, so the helpers here mask or test that
 * bit. RbTree::clear frees the nodes itself, so it suits nodes from the library's allocator and
 * not those in arrays or vectors.
 */
#include "support/qvhtl/rbtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "support/qvapal/text.h"
#include "support/qvapal/tstatus.h"

namespace {

using qvhtl::internal::RbNode;
using qvhtl::internal::RbTree;

struct Item {
    // Must stay the first member: itemOf and byKey cast a node's address straight to its Item.
    RbNode links;
    int key;
    int order;
};

Item* itemOf(RbNode* n) {
    return reinterpret_cast<Item*>(n);
}

// Strictly less, so equal keys compare as not less in both directions. The context is the tree's
// comparison counter, which lets a test bound the cost of inserts.
bool byKey(const RbNode* a, const RbNode* b, void* context) {
    ++*static_cast<int*>(context);
    return reinterpret_cast<const Item*>(a)->key < reinterpret_cast<const Item*>(b)->key;
}

RbNode* parentOf(const RbNode* n) {
    // Node alignment leaves the lowest address bit free for the colour; it has to be masked out
    // before the word is used as a pointer.
    return reinterpret_cast<RbNode*>(n->parent & ~uintptr_t{1});
}
bool isBlack(const RbNode* n) {
    // Missing children count as black, as the red-black rules require.
    return n == nullptr || (n->parent & 1) != 0;
}

// Black height of a subtree, or -1 when a rule of the tree is broken below it.
int checkSubtree(const RbNode* n, const RbNode* parent) {
    if (n == nullptr) {
        return 1;
    }
    if (parentOf(n) != parent) {
        return -1;
    }
    // A red node may not have a red child.
    if (!isBlack(n) && (!isBlack(n->left) || !isBlack(n->right))) {
        return -1;
    }
    const int left = checkSubtree(n->left, n);
    const int right = checkSubtree(n->right, n);
    // Testing left alone for a negative value is enough: if only the right side is broken, its -1
    // differs from the left height, which is at least 1.
    if (left < 0 || left != right) {
        return -1;
    }
    return left + (isBlack(n) ? 1 : 0);
}

class Tree {
  public:
    Tree() { std::memset(&header, 0, sizeof header); }
    void insert(Item* item) {
        // Items on the heap or reused may hold old links, so they are cleared before the node
        // joins.
        std::memset(&item->links, 0, sizeof item->links);
        RbTree::insert(&header, &item->links, &byKey, &comparisons);
    }
    std::vector<int> forward() const {
        std::vector<int> keys;
        // A null position asks for the first node in this direction; from the last one, step
        // returns null and ends the walk.
        for (RbNode* n = RbTree::step(&header, nullptr, 1); n != nullptr; n = RbTree::step(&header, n, 1)) {
            keys.push_back(itemOf(n)->key);
        }
        return keys;
    }
    std::vector<int> backward() const {
        std::vector<int> keys;
        for (RbNode* n = RbTree::step(&header, nullptr, 0); n != nullptr; n = RbTree::step(&header, n, 0)) {
            keys.push_back(itemOf(n)->key);
        }
        return keys;
    }
    bool valid() const {
        // The header has no parent and no colour bit, which sets it apart from the nodes: the root
        // is a black node whose parent is the header.
        if (header.parent != 0) {
            return false;
        }
        const RbNode* root = header.left;
        if (root == nullptr) {
            return true;
        }
        return isBlack(root) && parentOf(root) == &header && checkSubtree(root, &header) > 0;
    }

    RbNode header;
    int comparisons = 0;
};

TEST(RbTree, EmptyTreeStepsToNothing) {
    Tree t;
    EXPECT_EQ(RbTree::step(&t.header, nullptr, 1), nullptr);
    EXPECT_EQ(RbTree::step(&t.header, nullptr, 0), nullptr);
}

TEST(RbTree, SingleNodeIsTheBlackRoot) {
    Tree t;
    Item a{{}, 5, 0};
    t.insert(&a);
    EXPECT_EQ(t.header.left, &a.links);
    // The root's parent word is the header's address with the black bit added.
    EXPECT_EQ(a.links.parent, reinterpret_cast<uintptr_t>(&t.header) | 1);
    EXPECT_EQ(RbTree::step(&t.header, &a.links, 0), nullptr);  // before the first: none
    EXPECT_EQ(RbTree::step(&t.header, &a.links, 1), nullptr);
    RbTree::erase(&a.links);
    EXPECT_EQ(t.header.left, nullptr);
    EXPECT_EQ(a.links.parent, 0u);
    EXPECT_EQ(a.links.left, nullptr);
    EXPECT_EQ(a.links.right, nullptr);
}

TEST(RbTree, ANewNodeJoinsRedWhateverItsParentWordHeld) {
    Tree t;
    Item a{{}, 1, 0};
    Item b{{}, 2, 1};
    t.insert(&a);
    b.links = RbNode{1, nullptr, nullptr};  // a stale black bit
    // Calls the tree directly because the wrapper's insert would clear the stale bit this test
    // depends on.
    RbTree::insert(&t.header, &b.links, &byKey, &t.comparisons);
    EXPECT_TRUE(t.valid());
    EXPECT_EQ(b.links.parent & 1, 0u);
}

TEST(RbTree, EqualKeysKeepInsertionOrder) {
    Tree t;
    Item items[5] = {{{}, 2, 0}, {{}, 1, 1}, {{}, 2, 2}, {{}, 2, 3}, {{}, 3, 4}};
    for (Item& i : items) {
        t.insert(&i);
    }
    std::vector<int> orders;
    for (RbNode* n = RbTree::step(&t.header, nullptr, 1); n != nullptr; n = RbTree::step(&t.header, n, 1)) {
        orders.push_back(itemOf(n)->order);
    }
    // Sorted by key the items are 1, 2, 2, 2, 3; the three with key 2 keep their arrival order 0,
    // 2, 3 between orders 1 and 4.
    EXPECT_EQ(orders, (std::vector<int>{1, 0, 2, 3, 4}));
    EXPECT_TRUE(t.valid());
}

TEST(RbTree, ManyNodesStayBalancedThroughInsertsAndErases) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        std::vector<Item> items(1000);
        for (int i = 0; i < 1000; ++i) {
            // With 1000 items over 300 possible keys there must be duplicates, so erasing has to
            // remove the very node given, not just one with the same key.
            items[i] = Item{{}, static_cast<int>(random() % 300), i};
        }
        Tree t;
        for (Item& i : items) {
            t.insert(&i);
        }
        ASSERT_TRUE(t.valid());
        std::vector<int> keys;
        for (const Item& i : items) {
            keys.push_back(i.key);
        }
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(t.forward(), keys);
        std::vector<int> reversed(keys.rbegin(), keys.rend());
        EXPECT_EQ(t.backward(), reversed);

        std::vector<Item*> order;
        for (Item& i : items) {
            order.push_back(&i);
        }
        std::shuffle(order.begin(), order.end(), random);
        for (size_t n = 0; n < order.size(); ++n) {
            RbTree::erase(&order[n]->links);
            EXPECT_EQ(order[n]->links.parent, 0u);
            if (n % 50 == 0) {
                ASSERT_TRUE(t.valid()) << "after " << n << " erases";
                // Erase number n counts from 0, so after n = 50 there are 1000 - 50 - 1 = 949
                // nodes left.
                EXPECT_EQ(t.forward().size(), order.size() - n - 1);
            }
        }
        EXPECT_EQ(t.header.left, nullptr);
    }
}

// Sorted input is the worst case for a tree without rebalancing: it becomes a list and needs about
// 512 * 511 / 2 = 130816 comparisons. The limit of 512 * 20 = 10240 leaves room for a red-black
// tree, whose height for 512 nodes is at most 18.
TEST(RbTree, AscendingAndDescendingInsertsStayBalanced) {
    for (bool ascending : {true, false}) {
        std::vector<Item> items(512);
        Tree t;
        for (int i = 0; i < 512; ++i) {
            items[i] = Item{{}, ascending ? i : 512 - i, i};
            t.insert(&items[i]);
            ASSERT_TRUE(t.valid());
        }
        // A balanced tree finds the place of each node in few comparisons.
        EXPECT_LT(t.comparisons, 512 * 20);
        for (int i = 0; i < 512; i += 2) {
            RbTree::erase(&items[i].links);
        }
        ASSERT_TRUE(t.valid());
        EXPECT_EQ(t.forward().size(), 256u);
    }
}

TEST(RbTree, ClearFreesEveryNode) {
    Tree t;
    for (int i = 0; i < 100; ++i) {
        nQVAPAL000::tStatus s;
        auto* item = static_cast<Item*>(nQVAPAL000::allocate(sizeof(Item), s));
        ASSERT_NE(item, nullptr);
        // 37 and 100 share no factor, so the keys 0 to 99 occur once each in scattered order.
        item->key = (i * 37) % 100;
        item->order = i;
        t.insert(item);
    }
    RbTree::clear(&t.header);  // a leak here fails the sanitizer run
    EXPECT_EQ(t.header.left, nullptr);
}

// The size is that of the whole buffer including the NUL, so "abc" with size 8 has room for four
// more characters. Each of the two Japanese characters takes 3 bytes in UTF-8: "ab" plus both
// needs 2 + 6 + 1 = 9 bytes, and with 8 the second is dropped whole.
TEST(AppendString, BoundedAppend) {
    struct Case {
        const char* before;
        const char* text;
        size_t size;
        const char* after;
    };
    for (const Case& c :
         {Case{"abc", "defgh", 8, "abcdefg"}, Case{"abc", "de", 8, "abcde"}, Case{"", "xyz", 3, "xy"},
          Case{"abcdefg", "h", 8, "abcdefg"}, Case{"abc", "", 8, "abc"},
          // A character that does not fit whole is left out.
          Case{"ab", "日本", 8, "ab日"}, Case{"ab", "日本", 9, "ab日本"}}) {
        char buffer[16] = {};
        std::strcpy(buffer, c.before);
        nQVAPAL000::tStatus s;
        nQVAPAL000::appendString(buffer, c.text, c.size, s);
        EXPECT_STREQ(buffer, c.after) << c.before << " + " << c.text;
        EXPECT_EQ(s.code, 0);
    }
    // No NUL within the size: nothing is written.
    char full[4] = {'a', 'b', 'c', 'd'};
    nQVAPAL000::tStatus s;
    nQVAPAL000::appendString(full, "x", sizeof full, s);
    EXPECT_EQ(std::memcmp(full, "abcd", 4), 0);
    // Null on either side has to be tolerated; returning at all is the check.
    nQVAPAL000::appendString(nullptr, "x", 4, s);
    nQVAPAL000::appendString(full, nullptr, 4, s);
}

}  // namespace
