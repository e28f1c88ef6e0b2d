// The definitions of the attributes a session added, and what they share with other sessions. A
// fork copies the page tables of every page the process wrote, and drivers add the same few hundred
// attributes to each session they open: sessions that added the same share one block of
// definitions (16 bytes each, sorted by identifier, beside the order they were added in) and the
// shapes in it, rather than each keeping a node, a bucket and an order entry apiece.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ivi/iviengine.h"

namespace ivistandin {

// One value of any attribute type.
struct Value {
    ViInt32 i32 = 0;
    ViInt64 i64 = 0;
    ViReal64 r64 = 0.0;
    std::string str;
    ViBoolean boolean = VI_FALSE;
    ViSession session = 0;
    ViAddr addr = nullptr;
};

// What no call changes of an attribute once it is added.
struct AttributeShape {
    ViInt32 type = 0;
    std::string name;
    Value defaultValue;
};

// The shape of an attribute as added, or nullptr when the session keeps its own: drivers add the
// same few hundred attributes, with the same names and defaults, to every session they open, and
// the memory a process has written is what its forks copy the page tables of. Each shape is kept
// once for the process and never freed. A default text (a resource name, a driver setup) is each
// session's own, and so is every shape beyond a bound, so that the shared ones cannot grow without
// end. Called within a step or a change of the sessions only, which a fork waits for.
const AttributeShape* sharedAttributeShape(ViInt32 type, std::string_view name, const Value& defaultValue);

// One attribute of a session: what the session may change of it (its flags) beside its shape.
struct AttributeDef {
    ViAttr id = 0;
    IviAttrFlags flags = 0;
    const AttributeShape* shape = nullptr;

    ViInt32 type() const { return shape->type; }
    const std::string& name() const { return shape->name; }
    const Value& defaultValue() const { return shape->defaultValue; }
};

// A session's definitions, sorted by identifier (a shape of the session's own as nullptr), and the
// order they were added in.
struct AttributeBlock {
    std::vector<AttributeDef> byId;
    std::vector<ViAttr> order;
};

// The block that `from` (nullptr: none yet) becomes when `added` is added to it, shared by every
// session that added the same in the same order, or nullptr beyond a bound. Kept for the process,
// never changed. Called within a step only, which a fork waits for.
const AttributeBlock* nextSharedBlock(const AttributeBlock* from, const AttributeDef& added);

// Drivers add the same attributes in the same order to every session they open: a session's table
// follows the blocks that adding each made for the first session that added the same, and keeps a
// block of its own only once it adds, deletes or flags otherwise.
class AttributeTable {
  public:
    AttributeTable() = default;
    AttributeTable(const AttributeTable&) = delete;
    AttributeTable& operator=(const AttributeTable&) = delete;

    size_t size() const { return current() != nullptr ? current()->order.size() : 0; }
    // The identifier of the k-th attribute added (from 0) of those still there.
    // requires: k < size().
    ViAttr idAt(size_t k) const { return current()->order[k]; }

    // False when the session has no such attribute.
    bool find(ViAttr id, AttributeDef* out) {
        const AttributeDef* found = lookup(id);
        if (found == nullptr) {
            return false;
        }
        *out = *found;
        if (out->shape == nullptr) {
            out->shape = ownShape(id);
        }
        return true;
    }
    bool contains(ViAttr id) const { return lookup(id) != nullptr; }

    // requires: !contains(id).
    void add(ViAttr id, ViInt32 type, std::string_view name, IviAttrFlags flags, const Value& defaultValue) {
        const AttributeShape* shape = sharedAttributeShape(type, name, defaultValue);
        if (shape == nullptr) {
            ownShapes_.emplace_back(
                id, std::make_unique<AttributeShape>(AttributeShape{type, std::string(name), defaultValue}));
        }
        try {
            const AttributeDef added{id, flags, shape};
            if (!own_) {
                const AttributeBlock* next = nextSharedBlock(shared_, added);
                if (next != nullptr) {
                    shared_ = next;
                    return;
                }
            }
            AttributeBlock& mine = writable();
            const auto at = mine.byId.insert(position(mine, id), added);
            try {
                mine.order.push_back(id);
            } catch (...) {
                mine.byId.erase(at);
                throw;
            }
        } catch (...) {
            if (shape == nullptr) {
                ownShapes_.pop_back();
            }
            throw;
        }
    }

    // False when the session has no such attribute.
    bool erase(ViAttr id) {
        if (!contains(id)) {
            return false;
        }
        AttributeBlock& mine = writable();
        mine.byId.erase(position(mine, id));
        mine.order.erase(std::find(mine.order.begin(), mine.order.end(), id));
        const auto own = ownShapeEntry(id);
        if (own != ownShapes_.end()) {
            ownShapes_.erase(own);
        }
        return true;
    }

    // False when the session has no such attribute.
    bool setFlags(ViAttr id, IviAttrFlags flags) {
        if (!contains(id)) {
            return false;
        }
        AttributeBlock& mine = writable();
        position(mine, id)->flags = flags;
        return true;
    }

  private:
    using OwnShapes = std::vector<std::pair<ViAttr, std::unique_ptr<AttributeShape>>>;

    const AttributeBlock* current() const { return own_ ? own_.get() : shared_; }

    static std::vector<AttributeDef>::iterator position(AttributeBlock& block, ViAttr id) {
        return std::lower_bound(block.byId.begin(), block.byId.end(), id,
                                [](const AttributeDef& def, ViAttr wanted) { return def.id < wanted; });
    }

    const AttributeDef* lookup(ViAttr id) const {
        const AttributeBlock* block = current();
        if (block == nullptr) {
            return nullptr;
        }
        const auto at =
            std::lower_bound(block->byId.begin(), block->byId.end(), id,
                             [](const AttributeDef& def, ViAttr wanted) { return def.id < wanted; });
        return at != block->byId.end() && at->id == id ? &*at : nullptr;
    }

    OwnShapes::iterator ownShapeEntry(ViAttr id) {
        return std::find_if(ownShapes_.begin(), ownShapes_.end(),
                            [&](const OwnShapes::value_type& entry) { return entry.first == id; });
    }
    const AttributeShape* ownShape(ViAttr id) { return ownShapeEntry(id)->second.get(); }

    // The block of the session's own, copied from the shared one at the first change.
    AttributeBlock& writable() {
        if (!own_) {
            own_ = shared_ != nullptr ? std::make_unique<AttributeBlock>(*shared_)
                                      : std::make_unique<AttributeBlock>();
            shared_ = nullptr;
        }
        return *own_;
    }

    const AttributeBlock* shared_ = nullptr;
    std::unique_ptr<AttributeBlock> own_;
    // The shapes no other session shares (a default text of the session's own), by identifier.
    OwnShapes ownShapes_;
};

}  // namespace ivistandin
