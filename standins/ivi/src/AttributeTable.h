// The definitions of the attributes a session added, and the shapes they share with other
// sessions. A fork copies the page tables of every page the process wrote, and drivers add a few
// hundred attributes to each session they open: a session keeps its definitions in one block of
// 16 bytes each, sorted by identifier, beside the order they were added in, rather than a node, a
// bucket and an order entry apiece.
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

class AttributeTable {
  public:
    AttributeTable() = default;
    AttributeTable(const AttributeTable&) = delete;
    AttributeTable& operator=(const AttributeTable&) = delete;

    size_t size() const { return order_.size(); }
    // The identifier of the k-th attribute added (from 0) of those still there.
    // requires: k < size().
    ViAttr idAt(size_t k) const { return order_[k]; }

    AttributeDef* find(ViAttr id) {
        const auto at = position(id);
        return at != byId_.end() && at->id == id ? &*at : nullptr;
    }
    bool contains(ViAttr id) { return find(id) != nullptr; }

    // requires: !contains(id).
    void add(ViAttr id, ViInt32 type, std::string_view name, IviAttrFlags flags, const Value& defaultValue) {
        const AttributeShape* shape = sharedAttributeShape(type, name, defaultValue);
        if (shape == nullptr) {
            ownShapes_.push_back(
                std::make_unique<AttributeShape>(AttributeShape{type, std::string(name), defaultValue}));
            shape = ownShapes_.back().get();
        }
        const auto at = byId_.insert(position(id), AttributeDef{id, flags, shape});
        try {
            order_.push_back(id);
        } catch (...) {
            byId_.erase(at);
            throw;
        }
    }

    // False when the session has no such attribute.
    bool erase(ViAttr id) {
        const auto at = position(id);
        if (at == byId_.end() || at->id != id) {
            return false;
        }
        const auto own =
            std::find_if(ownShapes_.begin(), ownShapes_.end(),
                         [&](const std::unique_ptr<AttributeShape>& s) { return s.get() == at->shape; });
        if (own != ownShapes_.end()) {
            ownShapes_.erase(own);
        }
        byId_.erase(at);
        order_.erase(std::find(order_.begin(), order_.end(), id));
        return true;
    }

  private:
    std::vector<AttributeDef>::iterator position(ViAttr id) {
        return std::lower_bound(byId_.begin(), byId_.end(), id,
                                [](const AttributeDef& def, ViAttr wanted) { return def.id < wanted; });
    }

    std::vector<AttributeDef> byId_;
    std::vector<ViAttr> order_;
    // The shapes no other session shares (a default text of the session's own).
    std::vector<std::unique_ptr<AttributeShape>> ownShapes_;
};

}  // namespace ivistandin
