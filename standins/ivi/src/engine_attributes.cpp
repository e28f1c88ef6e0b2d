// The stand-in IVI engine's typed attribute store: definitions, flags, invalidations and
// what the user set.
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine_state.h"

namespace ivistandin {

namespace {

// Bits rather than ==: 0.0 and -0.0 are equal as numbers but are different defaults, and a NaN,
// which never equals itself, must still find the shape made for it.
uint64_t realBits(const Value& v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v.r64, sizeof bits);
    return bits;
}

// Every field, doubles by their bits: a shape is shared only with one that reads the same. The
// name is compared last, where the hash and every other field already agree.
bool sameShape(const AttributeShape& shape, ViInt32 type, std::string_view name, const Value& v) {
    const Value& x = shape.defaultValue;
    return shape.type == type && x.i32 == v.i32 && x.i64 == v.i64 && realBits(x) == realBits(v) &&
           x.boolean == v.boolean && x.session == v.session && x.addr == v.addr && x.str == v.str &&
           std::string_view(shape.name) == name;
}

// Multiplying carries bits only upward, so the low bits of the product know nothing of the high
// bits of the word. The shift folds the high bits back down, where the table's mask takes its slot
// number from.
uint64_t mixed(uint64_t hash, uint64_t word) {
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
    return hash ^ (hash >> 29);
}

// Reads the same fields as sameShape, so equal shapes hash alike; a field added to one belongs in
// the other. The string adds only its length, which is enough for a hash because sameShape
// compares the text itself.
uint64_t shapeHash(ViInt32 type, std::string_view name, const Value& v) {
    uint64_t hash = std::hash<std::string_view>{}(name);
    for (const uint64_t word : {uint64_t{static_cast<uint32_t>(type)}, uint64_t{static_cast<uint32_t>(v.i32)},
                                static_cast<uint64_t>(v.i64), realBits(v), uint64_t{v.boolean},
                                uint64_t{v.session}, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v.addr)),
                                uint64_t{v.str.size()}}) {
        hash = mixed(hash, word);
    }
    return hash;
}

// Far more than the attributes of every driver together.
constexpr size_t kMostSharedShapes = 4096;

// The shared shapes by their hash, open addressing: a session adds a few hundred attributes as it
// opens, and each finds its shape with one hash of its name and, mostly, one comparison.
class ShapeTable {
  public:
    // Linear probing from the slot the hash selects, wrapping at the end. The loop has no bound of
    // its own: it ends because insert keeps at least half of the slots free. Callers hold the lock
    // of sharedAttributeShape.
    const AttributeShape* find(uint64_t hash, ViInt32 type, std::string_view name, const Value& v) const {
        // Before the first insert there are no slots: the mask would wrap round to the largest
        // size_t and the first read would be out of range.
        if (slots_.empty()) {
            return nullptr;
        }
        // The slot count is 512 or a doubling of it, so the mask does the work of a modulo.
        const size_t mask = slots_.size() - 1;
        for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            // Shapes are never removed, so a free slot proves the shape absent: place would have
            // put it here or earlier.
            if (slot.shape == nullptr) {
                return nullptr;
            }
            // The full hash is compared first, so a neighbour that merely shares the probe path is
            // passed over without reading its shape.
            if (slot.hash == hash && sameShape(*slot.shape, type, name, v)) {
                return slot.shape;
            }
        }
    }

    size_t size() const { return count_; }

    // requires: no equal shape in the table.
    const AttributeShape* insert(uint64_t hash, ViInt32 type, std::string_view name, const Value& v) {
        // The room first: a shape made is never lost to a failed growth.
        if ((count_ + 1) * 2 > slots_.size()) {
            // Keeps the table at most half full: the first insert makes 512 slots, and the 257th
            // asks for 514 and doubles them to 1024.
            grow();
        }
        // Slots hold pointers and shapes are never freed, so a pointer handed out stays valid when
        // the slots move in a growth.
        auto* shape = new AttributeShape{type, std::string(name), v};
        place(slots_, Slot{hash, shape});
        ++count_;
        return shape;
    }

  private:
    // A null shape marks a free slot. The hash is kept so that grow can place entries anew without
    // reading names again.
    struct Slot {
        uint64_t hash = 0;
        const AttributeShape* shape = nullptr;
    };

    // Takes the first free slot on the probe path and does not look for an equal shape. The vector
    // must have a free slot and a power of two as its size.
    static void place(std::vector<Slot>& slots, const Slot& entry) {
        const size_t mask = slots.size() - 1;
        size_t at = static_cast<size_t>(entry.hash) & mask;
        while (slots[at].shape != nullptr) {
            at = (at + 1) & mask;
        }
        slots[at] = entry;
    }

    // Entries are placed anew, not copied across, because the wider mask takes in one more bit of
    // the hash: hash 700 starts at slot 188 of 512 but at slot 700 of 1024.
    void grow() {
        std::vector<Slot> larger(slots_.empty() ? 512 : slots_.size() * 2);
        for (const Slot& slot : slots_) {
            if (slot.shape != nullptr) {
                place(larger, slot);
            }
        }
        // Swapped in only when complete, so an allocation that fails above leaves the old table as
        // it was.
        slots_.swap(larger);
    }

    std::vector<Slot> slots_;
    size_t count_ = 0;
};

}  // namespace

// Gives one address to all equal definitions, so that a later comparison of shapes can be a
// comparison of pointers. Null means the shape is not shared, either because its default has text
// or because the table is full; the caller must be ready for it.
const AttributeShape* sharedAttributeShape(ViInt32 type, std::string_view name, const Value& defaultValue) {
    if (!defaultValue.str.empty()) {
        return nullptr;
    }
    // Never destroyed: sessions of other threads may point into it while the process ends.
    static std::mutex* const mutex = new std::mutex;
    static ShapeTable* const shapes = new ShapeTable;
    // Hashed before the lock is taken, so threads opening sessions at once wait only for the
    // lookup and the insert.
    const uint64_t hash = shapeHash(type, name, defaultValue);
    // Held over both find and insert: two threads that miss the same shape in turn would otherwise
    // each add it, which breaks the precondition of insert and the one address per shape.
    const std::lock_guard<std::mutex> guard(*mutex);
    const AttributeShape* found = shapes->find(hash, type, name, defaultValue);
    if (found != nullptr) {
        return found;
    }
    // Tested after the lookup, so a full table still serves the shapes it has and refuses only new
    // ones.
    if (shapes->size() >= kMostSharedShapes) {
        return nullptr;
    }
    return shapes->insert(hash, type, name, defaultValue);
}

namespace {

// A step of a session's definitions: the block it was at and what it added.
struct Transition {
    // Null for the first attribute of a session, which has no block before it.
    const AttributeBlock* from;
    ViAttr id;
    IviAttrFlags flags;
    // Compared by address, not by content, so two steps match only when both hold the very same
    // shape object.
    const AttributeShape* shape;
    bool operator==(const Transition& o) const {
        return from == o.from && id == o.id && flags == o.flags && shape == o.shape;
    }
};

// Folds in the same four fields that operator== compares, the pointers by address, a whole word at
// a time.
struct TransitionHash {
    size_t operator()(const Transition& t) const {
        uint64_t hash = 1469598103934665603ull;
        for (const uint64_t word : {static_cast<uint64_t>(reinterpret_cast<uintptr_t>(t.from)), uint64_t{t.id},
                                    uint64_t{static_cast<uint32_t>(t.flags)},
                                    static_cast<uint64_t>(reinterpret_cast<uintptr_t>(t.shape))}) {
            hash = (hash ^ word) * 1099511628211ull;
        }
        return static_cast<size_t>(hash);
    }
};

// The memory all shared blocks may take together: each kind of session the process opens makes a
// block at every attribute it adds (about 0.7 MB for a driver of 250 attributes).
constexpr size_t kMostSharedBlockBytes = size_t{8} << 20;

}  // namespace

// Finds or makes the block that follows `from` when `added` is defined. Sessions that define the
// same attributes in the same order walk one chain of blocks and share them; adding A then B ends
// in a different block from B then A. A block is not changed here once it is in the map. Null
// means the memory limit is reached and nothing was made.
const AttributeBlock* nextSharedBlock(const AttributeBlock* from, const AttributeDef& added) {
    // Never destroyed: sessions of other threads may point into it while the process ends.
    static std::mutex* const mutex = new std::mutex;
    static auto* const blocks = new std::unordered_map<Transition, const AttributeBlock*, TransitionHash>;
    // Guarded by the mutex, like the map. It only grows, since blocks are never freed.
    static size_t bytes = 0;
    const Transition step{from, added.id, added.flags, added.shape};
    // One lock over lookup and creation, so a step gets a single block even when two sessions
    // reach it together.
    const std::lock_guard<std::mutex> guard(*mutex);
    const auto found = blocks->find(step);
    if (found != blocks->end()) {
        return found->second;
    }
    // The new block repeats all of the definitions before it, so a chain of n attributes stores
    // n(n+1)/2 entries: 250 attributes make 31375. This is why the limit is on bytes and not on
    // the number of blocks.
    const size_t count = (from != nullptr ? from->order.size() : 0) + 1;
    // Counts the contents of the two vectors; the block object and the map's own nodes are left
    // out, so the limit is approximate.
    const size_t size = count * (sizeof(AttributeDef) + sizeof(ViAttr));
    // Steps already known were answered above, so reaching the limit stops new blocks but not the
    // sharing of old ones.
    if (bytes + size > kMostSharedBlockBytes) {
        return nullptr;
    }
    auto* next = new AttributeBlock;
    // Room for the final count before the copy, so that the one element added below needs no
    // second allocation.
    next->byId.reserve(count);
    next->order.reserve(count);
    if (from != nullptr) {
        next->byId = from->byId;
        next->order = from->order;
    }
    // Keeps byId sorted by id, which this binary search itself relies on in `from`: adding 20 to
    // 10 and 30 puts it before 30. The id must not be in `from` already, as nothing here looks for
    // a duplicate.
    next->byId.insert(std::lower_bound(next->byId.begin(), next->byId.end(), added.id,
                                       [](const AttributeDef& def, ViAttr wanted) { return def.id < wanted; }),
                      added);
    // The second list keeps the order of definition, which the sorted one loses.
    next->order.push_back(added.id);
    blocks->emplace(step, next);
    bytes += size;
    return next;
}

namespace engine {

// --- attribute store --------------------------------------------------------------------

ViBoolean Ivi_AttributeIsAvailable(ViSession vi, ViConstString channelName, ViAttr attributeId) {
    // The result is a boolean, so there is no status to report: an unknown session and an
    // attribute that does not resolve on this channel both read as VI_FALSE.
    auto s = findSession(vi);
    if (!s) {
        return VI_FALSE;
    }
    std::lock_guard<EngineSteps::Mutex> guard(s->dataMutex);
    // resolveAttribute needs somewhere to put the definition and the key; only its status matters
    // here.
    AttributeDef def;
    std::string key;
    return resolveAttribute(*s, channelName, attributeId, 0, 0, Access::Any, &def, &key) == VI_SUCCESS
               ? VI_TRUE
               : VI_FALSE;
}

// Removes the definition and everything stored under its id, so that an attribute added later with
// the same id does not inherit values or invalidations.
ViStatus Ivi_DeleteAttribute(ViSession vi, ViAttr attributeId) {
    return withSession(vi, [&](Session& s) {
        // First, because it also tells whether the id exists: for an unknown one the rest of the
        // session stays untouched.
        if (!s.attributes.erase(attributeId)) {
            return IVI_ERROR_INVALID_ATTRIBUTE;
        }
        // Values are keyed by attribute and channel key, so one attribute may have several. The
        // iterator comes from erase when an entry goes, since the erased one can no longer be
        // advanced.
        for (auto it = s.values.begin(); it != s.values.end();) {
            it = it->first.first == attributeId ? s.values.erase(it) : std::next(it);
        }
        s.invalidations.erase(attributeId);
        // The attribute can also be a target in the lists of others, so each list is searched, not
        // only its own.
        for (auto& entry : s.invalidations) {
            auto& list = entry.second;
            list.erase(std::remove(list.begin(), list.end(), attributeId), list.end());
        }
        return VI_SUCCESS;
    });
}

// In this and the other Ivi_AddAttribute functions the callbacks, and the range table where there
// is one, are unnamed parameters: accepted to match the signature and not used. What reaches the
// store is the id, name, type, default and flags.
ViStatus Ivi_AddAttributeViInt32(ViSession vi, ViAttr attributeId, ViConstString attributeName,
                                 ViInt32 defaultValue, IviAttrFlags flags, ReadAttrViInt32_CallbackPtr,
                                 WriteAttrViInt32_CallbackPtr, IviRangeTablePtr) {
    return addTyped<IVI_VAL_INT32>(vi, attributeId, attributeName, defaultValue, flags);
}

ViStatus Ivi_AddAttributeViInt64(ViSession vi, ViAttr attributeId, ViConstString attributeName,
                                 ViInt64 defaultValue, IviAttrFlags flags, ReadAttrViInt64_CallbackPtr,
                                 WriteAttrViInt64_CallbackPtr, IviRangeTablePtr) {
    return addTyped<IVI_VAL_INT64>(vi, attributeId, attributeName, defaultValue, flags);
}

// The trailing ViInt32 is ignored as well.
ViStatus Ivi_AddAttributeViReal64(ViSession vi, ViAttr attributeId, ViConstString attributeName,
                                  ViReal64 defaultValue, IviAttrFlags flags, ReadAttrViReal64_CallbackPtr,
                                  WriteAttrViReal64_CallbackPtr, IviRangeTablePtr, ViInt32) {
    return addTyped<IVI_VAL_REAL64>(vi, attributeId, attributeName, defaultValue, flags);
}

ViStatus Ivi_AddAttributeViString(ViSession vi, ViAttr attributeId, ViConstString attributeName,
                                  ViConstString defaultValue, IviAttrFlags flags,
                                  ReadAttrViString_CallbackPtr, WriteAttrViString_CallbackPtr) {
    Value v;
    // A null default means an empty string; building a std::string from a null pointer would be
    // undefined.
    v.str = defaultValue == nullptr ? std::string() : std::string(defaultValue);
    return addAttribute(vi, attributeId, attributeName, IVI_VAL_STRING, flags, v);
}

ViStatus Ivi_AddAttributeViBoolean(ViSession vi, ViAttr attributeId, ViConstString attributeName,
                                   ViBoolean defaultValue, IviAttrFlags flags, ReadAttrViBoolean_CallbackPtr,
                                   WriteAttrViBoolean_CallbackPtr) {
    return addTyped<IVI_VAL_BOOLEAN>(vi, attributeId, attributeName, defaultValue, flags);
}

ViStatus Ivi_AddAttributeViSession(ViSession vi, ViAttr attributeId, ViConstString attributeName,
                                   ViSession defaultValue, IviAttrFlags flags, ReadAttrViSession_CallbackPtr,
                                   WriteAttrViSession_CallbackPtr) {
    return addTyped<IVI_VAL_SESSION>(vi, attributeId, attributeName, defaultValue, flags);
}

ViStatus Ivi_AddAttributeViAddr(ViSession vi, ViAttr attributeId, ViConstString attributeName,
                                ViAddr defaultValue, IviAttrFlags flags, ReadAttrViAddr_CallbackPtr,
                                WriteAttrViAddr_CallbackPtr) {
    return addTyped<IVI_VAL_ADDR>(vi, attributeId, attributeName, defaultValue, flags);
}

// Makes the set, check and get functions of one type. Set and check differ only in the last
// argument of setTyped, false to set and true to check. Strings are written out below because they
// need a null test and a buffer size.
#define IVISTANDIN_SET_CHECK_GET_(Suffix, TypeId, InType)                                            \
    ViStatus Ivi_SetAttribute##Suffix(ViSession vi, ViConstString channelName, ViAttr attributeId,   \
                                      ViInt32 optionFlags, InType value) {                           \
        return setTyped<TypeId>(vi, channelName, attributeId, optionFlags, value, false);            \
    }                                                                                                \
    ViStatus Ivi_CheckAttribute##Suffix(ViSession vi, ViConstString channelName, ViAttr attributeId, \
                                        ViInt32 optionFlags, InType value) {                         \
        return setTyped<TypeId>(vi, channelName, attributeId, optionFlags, value, true);             \
    }                                                                                                \
    ViStatus Ivi_GetAttribute##Suffix(ViSession vi, ViConstString channelName, ViAttr attributeId,   \
                                      ViInt32 optionFlags, InType* value) {                          \
        return getTyped<TypeId>(vi, channelName, attributeId, optionFlags, value);                   \
    }

// The first line, for example, defines Ivi_SetAttributeViInt32, Ivi_CheckAttributeViInt32 and
// Ivi_GetAttributeViInt32.
IVISTANDIN_SET_CHECK_GET_(ViInt32, IVI_VAL_INT32, ViInt32)
IVISTANDIN_SET_CHECK_GET_(ViInt64, IVI_VAL_INT64, ViInt64)
IVISTANDIN_SET_CHECK_GET_(ViReal64, IVI_VAL_REAL64, ViReal64)
IVISTANDIN_SET_CHECK_GET_(ViBoolean, IVI_VAL_BOOLEAN, ViBoolean)
IVISTANDIN_SET_CHECK_GET_(ViSession, IVI_VAL_SESSION, ViSession)
IVISTANDIN_SET_CHECK_GET_(ViAddr, IVI_VAL_ADDR, ViAddr)
#undef IVISTANDIN_SET_CHECK_GET_

ViStatus Ivi_SetAttributeViString(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                  ViInt32 optionFlags, ViConstString value) {
    // Tested before the session is looked up, so a null value is reported as such even with an
    // invalid handle.
    if (value == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return setValue(vi, channelName, attributeId, IVI_VAL_STRING, optionFlags, stringValue(value), false);
}

ViStatus Ivi_CheckAttributeViString(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                    ViInt32 optionFlags, ViConstString value) {
    if (value == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return setValue(vi, channelName, attributeId, IVI_VAL_STRING, optionFlags, stringValue(value), true);
}

ViStatus Ivi_GetAttributeViString(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                  ViInt32 optionFlags, ViInt32 bufferSize, ViChar* value) {
    // A negative size is refused here, before the attribute is read or copyOut sees the size.
    if (bufferSize < 0) {
        return IVI_ERROR_INVALID_VALUE;
    }
    return readValue(vi, channelName, attributeId, IVI_VAL_STRING, optionFlags,
                     [&](const Value& v) { return copyOut(v.str, bufferSize, value); });
}

ViStatus Ivi_InvalidateAttribute(ViSession vi, ViConstString channelName, ViAttr attributeId) {
    return withSession(vi, [&](Session& s) {
        AttributeDef def;
        std::string key;
        const ViStatus status = resolveAttribute(s, channelName, attributeId, 0, 0, Access::Any, &def, &key);
        if (status == VI_SUCCESS) {
            // The key from resolveAttribute selects the one stored value meant by the channel
            // name; values of the same attribute under other keys stay cached.
            auto it = s.values.find({attributeId, key});
            if (it != s.values.end()) {
                // Only the cached mark goes. The entry stays, and with it what it records about
                // being set by the user.
                it->second.cached = false;
            }
        }
        return status;
    });
}

ViStatus Ivi_InvalidateAllAttributes(ViSession vi) {
    return withSession(vi, [&](Session& s) {
        for (auto& entry : s.values) {
            entry.second.cached = false;
        }
        return VI_SUCCESS;
    });
}

// Records that `attributeId` invalidates `attributeToInvalidate`, in that direction only. The last
// parameter is ignored.
ViStatus Ivi_AddAttributeInvalidation(ViSession vi, ViAttr attributeId, ViAttr attributeToInvalidate,
                                      ViBoolean) {
    return withSession(vi, [&](Session& s) {
        // Both ids must be defined, and they are tested before operator[] below, which would
        // otherwise leave an empty list for an unknown attribute.
        if (!s.attributes.contains(attributeId) || !s.attributes.contains(attributeToInvalidate)) {
            return IVI_ERROR_INVALID_ATTRIBUTE;
        }
        auto& list = s.invalidations[attributeId];
        // Each target is listed once; adding a pair again succeeds and changes nothing.
        if (std::find(list.begin(), list.end(), attributeToInvalidate) == list.end()) {
            list.push_back(attributeToInvalidate);
        }
        return VI_SUCCESS;
    });
}

ViStatus Ivi_DeleteAttributeInvalidation(ViSession vi, ViAttr attributeId, ViAttr attributeToInvalidate) {
    return withSession(vi, [&](Session& s) {
        // Only the source must exist. Removing a target that was never listed is a success without
        // effect.
        if (!s.attributes.contains(attributeId)) {
            return IVI_ERROR_INVALID_ATTRIBUTE;
        }
        const auto it = s.invalidations.find(attributeId);
        if (it != s.invalidations.end()) {
            auto& list = it->second;
            list.erase(std::remove(list.begin(), list.end(), attributeToInvalidate), list.end());
        }
        return VI_SUCCESS;
    });
}

ViStatus Ivi_AttributeIsCached(ViSession vi, ViConstString channelName, ViAttr attributeId,
                               ViBoolean* isCached) {
    if (isCached == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return withSession(vi, [&](Session& s) {
        AttributeDef def;
        std::string key;
        const ViStatus status = resolveAttribute(s, channelName, attributeId, 0, 0, Access::Any, &def, &key);
        if (status == VI_SUCCESS) {
            // An attribute with no stored value counts as not cached. When the name or channel
            // does not resolve, the output is left unwritten.
            auto it = s.values.find({attributeId, key});
            *isCached = it != s.values.end() && it->second.cached ? VI_TRUE : VI_FALSE;
        }
        return status;
    });
}

ViStatus Ivi_GetNumAttributes(ViSession vi, ViInt32* numAttributes) {
    if (numAttributes == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return withSession(vi, [&](Session& s) {
        *numAttributes = static_cast<ViInt32>(s.attributes.size());
        return VI_SUCCESS;
    });
}

ViStatus Ivi_GetNthAttribute(ViSession vi, ViInt32 index, ViAttr* attributeId) {
    if (attributeId == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return withSession(vi, [&](Session& s) {
        // Must precede the cast below: -1 as a size_t is huge and would be reported as too high
        // instead of as below one.
        if (index < 1) {
            return IVI_ERROR_INDEX_IS_ONE_BASED;
        }
        // Valid indexes run from 1 to the count: with 3 attributes, 3 reads idAt(2) and 4 is
        // refused.
        if (static_cast<size_t>(index) > s.attributes.size()) {
            return IVI_ERROR_INDEX_IS_TOO_HIGH;
        }
        *attributeId = s.attributes.idAt(static_cast<size_t>(index) - 1);
        return VI_SUCCESS;
    });
}

// Runs `body` on the definition of an existing attribute.
template <typename Body>
ViStatus withAttribute(ViSession vi, ViAttr attributeId, Body&& body) {
    // `body` gets a local definition filled in by find, and its status becomes the result. It is
    // not called for an unknown id, so the getters below leave their outputs alone in that case.
    return withSession(vi, [&](Session& s) {
        AttributeDef def;
        if (!s.attributes.find(attributeId, &def)) {
            return IVI_ERROR_INVALID_ATTRIBUTE;
        }
        return body(def);
    });
}

ViStatus Ivi_GetAttributeFlags(ViSession vi, ViAttr attributeId, IviAttrFlags* flags) {
    if (flags == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return withAttribute(vi, attributeId, [&](const AttributeDef& def) {
        *flags = def.flags;
        return VI_SUCCESS;
    });
}

ViStatus Ivi_SetAttributeFlags(ViSession vi, ViAttr attributeId, IviAttrFlags flags) {
    return withSession(vi, [&](Session& s) {
        // setFlags tells by its result whether the attribute exists, so no separate lookup is
        // needed.
        return s.attributes.setFlags(attributeId, flags) ? VI_SUCCESS : IVI_ERROR_INVALID_ATTRIBUTE;
    });
}

ViStatus Ivi_GetAttributeType(ViSession vi, ViAttr attributeId, ViInt32* dataType) {
    if (dataType == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return withAttribute(vi, attributeId, [&](const AttributeDef& def) {
        *dataType = def.type();
        return VI_SUCCESS;
    });
}

ViStatus Ivi_GetAttributeName(ViSession vi, ViAttr attributeId, ViInt32 bufferSize, ViChar* attributeName) {
    return withAttribute(vi, attributeId,
                         [&](const AttributeDef& def) { return copyOut(def.name(), bufferSize, attributeName); });
}

namespace {
// Shared by the two queries below; `ever` chooses which of the two marks of the stored value is
// read.
ViBoolean userSetFlag(ViSession vi, ViConstString channelName, ViAttr attributeId, bool ever) {
    ViBoolean result = VI_FALSE;
    // The status is dropped on purpose of the boolean result: a bad session, an unresolved
    // attribute and a value never stored all leave VI_FALSE.
    withSession(vi, [&](Session& s) {
        AttributeDef def;
        std::string key;
        const ViStatus status = resolveAttribute(s, channelName, attributeId, 0, 0, Access::Any, &def, &key);
        if (status == VI_SUCCESS) {
            auto it = s.values.find({attributeId, key});
            if (it != s.values.end() && (ever ? it->second.everSetByUser : it->second.setByUser)) {
                result = VI_TRUE;
            }
        }
        return status;
    });
    return result;
}
}  // namespace

ViBoolean Ivi_AttributeWasSetByUser(ViSession vi, ViConstString channelName, ViAttr attributeId) {
    return userSetFlag(vi, channelName, attributeId, false);
}

ViBoolean Ivi_AttributeEverSetByUser(ViSession vi, ViConstString channelName, ViAttr attributeId) {
    return userSetFlag(vi, channelName, attributeId, true);
}

}  // namespace engine
}  // namespace ivistandin
