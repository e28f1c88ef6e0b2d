/*
 * Implements the reference-counted objects that the framework hands out: property bags,
 * enumerators over tags, items and names, and a collection of bags. Each of them enters a shared
 * registry when it is built and leaves it when it is destroyed, which is how live objects and
 * references are totalled. A bag maps tags to typed values and tracks which tags changed, under a
 * recursive mutex that callers can also hold across several calls. Strings leave as separately
 * allocated blocks with a length in front. readValues goes the other way and copies a bag into a
 * plain map through the bag's interface alone.
 */
#include "objects.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace sysstandin {

ForkHeldMutex& registryMutex() {
    // Allocated once and never destroyed, so objects that are released during static destruction
    // at exit can still lock it. The registry below lives on for the same reason.
    static ForkHeldMutex* mutex = new ForkHeldMutex;
    return *mutex;
}

namespace {

std::unordered_set<const Counted*>& registry() {
    static auto* objects = new std::unordered_set<const Counted*>;
    return *objects;
}

bool isUnknown(const Guid& iid) {
    return sameGuid(iid, kIID_IUnknown);
}

// Stores the pointer with the exact type the caller cast it to. The address of an interface part
// can differ from that of the whole object, so the cast belongs at the call, before the type is
// lost in void.
template <typename Interface>
HResult answer(Interface* self, void** out) {
    *out = self;
    self->addRef();
    return kOk;
}

}  // namespace

Counted::Counted() {
    std::lock_guard<ForkHeldMutex> guard(registryMutex());
    registry().insert(this);
}

Counted::~Counted() {
    // This waits while referenceTotal walks the registry, so the base part it reads the count from
    // cannot disappear during the sum.
    std::lock_guard<ForkHeldMutex> guard(registryMutex());
    registry().erase(this);
}

uint32_t liveObjects() {
    std::lock_guard<ForkHeldMutex> guard(registryMutex());
    return static_cast<uint32_t>(registry().size());
}

uint64_t referenceTotal() {
    std::lock_guard<ForkHeldMutex> guard(registryMutex());
    uint64_t total = 0;
    for (const Counted* object : registry()) {
        // Counts all references on all live objects: two objects with 1 and 3 references give 4,
        // where liveObjects gives 2.
        total += object->references();
    }
    return total;
}

// Lays out a 4-byte length, the characters and a terminating zero, and returns the address of the
// characters. The length counts characters, not bytes: with a 4-byte wchar_t, "ab" takes 4 + 3 * 4
// = 16 bytes and stores 2. The block must be freed from 4 bytes before the returned pointer.
// Returns null when memory runs out.
wchar_t* newBStr(const std::wstring& text) noexcept {
    const size_t length = text.size();
    auto* block = static_cast<unsigned char*>(std::malloc(4 + (length + 1) * sizeof(wchar_t)));
    if (block == nullptr) {
        return nullptr;
    }
    const auto stored = static_cast<uint32_t>(length);
    std::memcpy(block, &stored, 4);
    auto* characters = reinterpret_cast<wchar_t*>(block + 4);
    std::memcpy(characters, text.c_str(), (length + 1) * sizeof(wchar_t));
    return characters;
}

// ---- Bag ----

HResult Bag::queryInterface(const Guid& iid, void** out) {
    if (out == nullptr) {
        return kNullPointer;
    }
    *out = nullptr;
    if (isUnknown(iid) || sameGuid(iid, kIID_ImxSysPropertyBag) || sameGuid(iid, kIID_ImxSysPropertyBag2) ||
        sameGuid(iid, kIID_ImxSysPropertyBag3) || sameGuid(iid, kIID_ImxSysPropertyBag4)) {
        return answer(static_cast<ImxSysPropertyBag4*>(this), out);
    }
    return kNoInterface;
}

HResult Bag::enumerateTags(ImxSysEnumPropertyTag** out) {
    if (out == nullptr) {
        return kNullPointer;
    }
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    *out = nullptr;
    // An empty bag answers kFalse with a null enumerator, so callers must check the pointer even
    // though the result is not a failure.
    if (values_.empty()) {
        return kFalse;
    }
    // The enumerator gets a copy of the tags, so the bag can change while it is being read; a
    // listed tag may then be gone.
    std::vector<uint32_t> tags;
    for (const auto& entry : values_) {
        tags.push_back(entry.first);
    }
    *out = new TagEnum(std::move(tags));
    return kOk;
}

HResult Bag::hasTag(uint32_t tag) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return values_.count(tag) != 0 ? kOk : kFalse;
}

HResult Bag::getValueType(uint32_t tag, int32_t* type) {
    if (type == nullptr) {
        return kNullPointer;
    }
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const auto it = values_.find(tag);
    if (it == values_.end()) {
        return kTagAbsent;
    }
    *type = it->second.type;
    return kOk;
}

HResult Bag::removeValue(uint32_t tag) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (values_.erase(tag) == 0) {
        return kTagAbsent;
    }
    // Keeps changed_ a subset of the tags in values_. Otherwise enumerateChangedTags would list a
    // tag that has no value.
    changed_.erase(tag);
    return kOk;
}

HResult Bag::removeAll() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    values_.clear();
    changed_.clear();
    return kOk;
}

template <typename F>
HResult Bag::set(uint32_t tag, int32_t type, F&& assign) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    auto it = values_.find(tag);
    // The first write fixes a tag's type until the tag is removed. After setInt32, a setString on
    // the same tag answers kTypeMismatch and leaves both value and change mark as they were.
    if (it != values_.end() && it->second.type != type) {
        return kTypeMismatch;
    }
    if (it == values_.end()) {
        it = values_.emplace(tag, Value{}).first;
        it->second.type = type;
    }
    assign(it->second);
    // The tag is marked even when the new value equals the old one.
    changed_.insert(tag);
    return kOk;
}

HResult Bag::setBool(uint32_t tag, int32_t value) {
    // Any non-zero input is stored as 1, so 5 reads back as 1.
    return set(tag, kTypeBool, [&](Value& v) { v.i = value != 0 ? 1 : 0; });
}
HResult Bag::setInt32(uint32_t tag, int32_t value) {
    return set(tag, kTypeInt32, [&](Value& v) { v.i = value; });
}
HResult Bag::setUInt32(uint32_t tag, uint32_t value) {
    return set(tag, kTypeUInt32, [&](Value& v) { v.u = value; });
}
HResult Bag::setDouble(uint32_t tag, double value) {
    return set(tag, kTypeDouble, [&](Value& v) { v.d = value; });
}
HResult Bag::setGuid(uint32_t tag, const Guid* value) {
    if (value == nullptr) {
        return kNullPointer;
    }
    return set(tag, kTypeGuid, [&](Value& v) { v.g = *value; });
}
HResult Bag::setString(uint32_t tag, const wchar_t* value) {
    if (value == nullptr) {
        return kNullPointer;
    }
    HResult injected = kOk;
    // Only bags made as filters ask for an injected failure. It is taken before the write, so a
    // failing call leaves the bag unchanged.
    if (filter_ && takeFilterWriteFailure(injected)) {
        return injected;
    }
    return set(tag, kTypeString, [&](Value& v) { v.s = value; });
}
HResult Bag::setTimestamp(uint32_t tag, const mxSysAttrTimestampUTC* value) {
    if (value == nullptr) {
        return kNullPointer;
    }
    return set(tag, kTypeTimestamp, [&](Value& v) { v.t = *value; });
}

// The caller must hold mutex_, and may use the returned pointer only while it does, since another
// thread could remove the value afterwards. result tells an absent tag from one of another type.
const Value* Bag::find(uint32_t tag, int32_t type, HResult& result) {
    const auto it = values_.find(tag);
    if (it == values_.end()) {
        result = kTagAbsent;
        return nullptr;
    }
    if (it->second.type != type) {
        result = kTypeMismatch;
        return nullptr;
    }
    result = kOk;
    return &it->second;
}

HResult Bag::getBool(uint32_t tag, int32_t* value) {
    if (value == nullptr) {
        return kNullPointer;
    }
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    HResult result;
    // On failure the output becomes 0. The number and GUID getters below differ: they leave the
    // output untouched unless the value was found.
    const Value* v = find(tag, kTypeBool, result);
    *value = v != nullptr ? v->i : 0;
    return result;
}

HResult Bag::getInt32(uint32_t tag, int32_t* value) {
    if (value == nullptr) {
        return kNullPointer;
    }
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    HResult result;
    if (const Value* v = find(tag, kTypeInt32, result)) {
        *value = v->i;
    }
    return result;
}

HResult Bag::getUInt32(uint32_t tag, uint32_t* value) {
    if (value == nullptr) {
        return kNullPointer;
    }
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    HResult result;
    if (const Value* v = find(tag, kTypeUInt32, result)) {
        *value = v->u;
    }
    return result;
}

HResult Bag::getDouble(uint32_t tag, double* value) {
    if (value == nullptr) {
        return kNullPointer;
    }
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    HResult result;
    if (const Value* v = find(tag, kTypeDouble, result)) {
        *value = v->d;
    }
    return result;
}

HResult Bag::getGuid(uint32_t tag, Guid* value) {
    if (value == nullptr) {
        return kNullPointer;
    }
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    HResult result;
    if (const Value* v = find(tag, kTypeGuid, result)) {
        *value = v->g;
    }
    return result;
}

HResult Bag::getString(uint32_t tag, wchar_t** value) {
    if (value == nullptr) {
        return kNullPointer;
    }
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    *value = nullptr;
    HResult result;
    // The caller owns the new block. The output was set to null before the lookup, so it is also
    // defined when the tag is absent or has another type.
    if (const Value* v = find(tag, kTypeString, result)) {
        *value = newBStr(v->s);
        if (*value == nullptr) {
            return kOutOfMemory;
        }
    }
    return result;
}

HResult Bag::getTimestamp(uint32_t tag, mxSysAttrTimestampUTC* value) {
    if (value == nullptr) {
        return kNullPointer;
    }
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    HResult result;
    // An absent or mismatched tag yields a zero timestamp along with the error.
    const Value* v = find(tag, kTypeTimestamp, result);
    *value = v != nullptr ? v->t : mxSysAttrTimestampUTC{0, 0};
    return result;
}

HResult Bag::getTimestampFields(uint32_t tag, mxSysTimestampFields* out) {
    if (out == nullptr) {
        return kNullPointer;
    }
    *out = {-1, -1, -1, -1, -1, -1};
    mxSysAttrTimestampUTC time{};
    const HResult result = getTimestamp(tag, &time);
    // A timestamp of zero seconds and zero fraction counts as not set: the fields stay at -1, yet
    // the result is kOk. Callers must look at the fields and not only at the result.
    if (result == kOk && (time.seconds != 0 || time.fraction != 0)) {
        // Shifts the stored seconds to Unix time: 2082844800 becomes 0, which in a UTC zone gives
        // 1970, 1, 1, 0, 0, 0. The fields are in local time, and the fraction is dropped.
        const time_t unixSeconds = static_cast<time_t>(time.seconds - 2082844800LL);
        struct tm local {};
        if (localtime_r(&unixSeconds, &local) != nullptr) {
            *out = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                    local.tm_hour,        local.tm_min,     local.tm_sec};
        }
    }
    return result;
}

HResult Bag::clone(ImxSysPropertyBag** out) {
    if (out == nullptr) {
        return kNullPointer;
    }
    // Only the values are passed to the copy, not the changed tags or the filter mark. The two
    // bags are independent afterwards.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    *out = new Bag(values_);
    return kOk;
}

HResult Bag::clearChangedTags() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Remembered before clearing, so that the result can tell whether there was anything to clear.
    const bool had = !changed_.empty();
    changed_.clear();
    return had ? kOk : kFalse;
}

HResult Bag::enumerateChangedTags(ImxSysEnumPropertyTag** out) {
    if (out == nullptr) {
        return kNullPointer;
    }
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    *out = nullptr;
    if (changed_.empty()) {
        return kFalse;
    }
    *out = new TagEnum(std::vector<uint32_t>(changed_.begin(), changed_.end()));
    return kOk;
}

// Keeps the mutex held after returning, so other threads wait in every method that locks it. The
// calling thread can go on using the bag because the mutex is recursive. Each call needs a
// matching unlock on the same thread.
HResult Bag::lock() {
    mutex_.lock();
    ++lockDepth_;
    return kOk;
}

HResult Bag::unlock() {
    // Takes one more level for the check itself, so a thread that does not own the lock waits here
    // instead of reading lockDepth_ while it changes.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (lockDepth_ <= 0) {
        return kFail;
    }
    --lockDepth_;
    // Drops the level taken by lock; the guard drops its own on return. After a single lock the
    // mutex is held twice here, once after this line, and is free when the method ends.
    mutex_.unlock();
    return kOk;
}

HResult Bag::clearChangedTag(uint32_t tag, int32_t* changedRemain) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    HResult result = kOk;
    // Three outcomes: no such tag gives kTagAbsent, a tag that was not marked gives kFalse, and a
    // cleared mark gives kOk. changedRemain is filled in for all of them.
    if (values_.count(tag) == 0) {
        result = kTagAbsent;
    } else if (changed_.erase(tag) == 0) {
        result = kFalse;
    }
    if (changedRemain != nullptr) {
        *changedRemain = changed_.empty() ? 0 : 1;
    }
    return result;
}

HResult Bag::markChanged(uint32_t tag) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Only tags with a value can be marked, which keeps changed_ within values_.
    if (values_.count(tag) == 0) {
        return kTagAbsent;
    }
    changed_.insert(tag);
    return kOk;
}

// ---- Other objects ----

HResult OpaqueItem::queryInterface(const Guid& iid, void** out) {
    if (out == nullptr) {
        return kNullPointer;
    }
    *out = nullptr;
    // Refuses every interface but IUnknown, so a caller that asks a found item for its property
    // bag gets kNoInterface.
    return isUnknown(iid) ? answer(static_cast<IUnknown*>(this), out) : kNoInterface;
}

HResult TagEnum::queryInterface(const Guid& iid, void** out) {
    if (out == nullptr) {
        return kNullPointer;
    }
    *out = nullptr;
    if (isUnknown(iid) || sameGuid(iid, kIID_ImxSysEnumPropertyTag)) {
        return answer(static_cast<ImxSysEnumPropertyTag*>(this), out);
    }
    return kNoInterface;
}

HResult TagEnum::next(uint32_t count, uint32_t* tags, uint32_t* fetched) {
    // fetched may be null only when one tag is asked for, because then the result alone says
    // whether it arrived.
    if (tags == nullptr || (count != 1 && fetched == nullptr)) {
        return kNullPointer;
    }
    uint32_t copied = 0;
    while (copied < count && pos_ < tags_.size()) {
        tags[copied++] = tags_[pos_++];
    }
    if (fetched != nullptr) {
        *fetched = copied;
    }
    // A short read answers kFalse but still delivers. With three tags, next(2) gives two and kOk,
    // and a second next(2) gives one and kFalse.
    return copied == count ? kOk : kFalse;
}

HResult TagEnum::skip(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        // Running out leaves the position at the end; the steps already made are not undone.
        if (pos_ >= tags_.size()) {
            return kFalse;
        }
        ++pos_;
    }
    return kOk;
}

HResult TagEnum::reset() {
    pos_ = 0;
    return kOk;
}

HResult TagEnum::clone(ImxSysEnumPropertyTag** out) {
    if (out == nullptr) {
        return kNullPointer;
    }
    *out = new TagEnum(tags_, pos_);
    return kOk;
}

ItemEnum::~ItemEnum() {
    // Starts at pos_ because the references before it were moved to callers by next. Releasing
    // those as well would drop references the callers own.
    for (size_t i = pos_; i < items_.size(); ++i) {
        items_[i]->release();
    }
}

HResult ItemEnum::queryInterface(const Guid& iid, void** out) {
    if (out == nullptr) {
        return kNullPointer;
    }
    *out = nullptr;
    return isUnknown(iid) ? answer(static_cast<ImxSysEnumItems*>(this), out) : kNoInterface;
}

HResult ItemEnum::next(uint32_t count, IUnknown** items, uint32_t* fetched) {
    if (items == nullptr || (count != 1 && fetched == nullptr)) {
        return kNullPointer;
    }
    // Reading an item and advancing pos_ happen under one lock, so two threads cannot both receive
    // the same single reference.
    std::lock_guard<std::mutex> guard(mutex_);
    uint32_t delivered = 0;
    while (delivered < count && pos_ < items_.size()) {
        items[delivered++] = items_[pos_++];  // the enumerator's reference moves out
    }
    if (fetched != nullptr) {
        *fetched = delivered;
    }
    return delivered == count ? kOk : kFalse;
}

HResult NameEnum::queryInterface(const Guid& iid, void** out) {
    if (out == nullptr) {
        return kNullPointer;
    }
    *out = nullptr;
    return isUnknown(iid) ? answer(static_cast<ImxSysEnumNames*>(this), out) : kNoInterface;
}

HResult NameEnum::next(uint32_t count, wchar_t** names, uint32_t* fetched) {
    if (names == nullptr || (count != 1 && fetched == nullptr)) {
        return kNullPointer;
    }
    uint32_t delivered = 0;
    while (delivered < count && pos_ < names_.size()) {
        // Each name is a new block that the caller must free; the enumerator keeps its own copy.
        names[delivered] = newBStr(names_[pos_++]);
        if (names[delivered] == nullptr) {
            return kOutOfMemory;
        }
        ++delivered;
    }
    if (fetched != nullptr) {
        *fetched = delivered;
    }
    return delivered == count ? kOk : kFalse;
}

Collection::~Collection() {
    // Gives back the one reference per entry that add took. A bag added twice is stored and
    // released twice.
    for (ImxSysPropertyBag* bag : bags_) {
        bag->release();
    }
}

HResult Collection::queryInterface(const Guid& iid, void** out) {
    if (out == nullptr) {
        return kNullPointer;
    }
    *out = nullptr;
    if (isUnknown(iid) || sameGuid(iid, kIID_ImxSysPropertyBagCollection)) {
        return answer(static_cast<ImxSysPropertyBagCollection*>(this), out);
    }
    return kNoInterface;
}

HResult Collection::count(uint32_t* count) {
    if (count == nullptr) {
        return kNullPointer;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    *count = static_cast<uint32_t>(bags_.size());
    return kOk;
}

HResult Collection::item(uint32_t index, ImxSysPropertyBag** bag) {
    if (bag == nullptr) {
        return kNullPointer;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    *bag = nullptr;
    // An index past the end answers kInvalidArgument with a null bag. A valid one adds a reference
    // below, which the caller must release, and the collection keeps its own.
    if (index >= bags_.size()) {
        return kInvalidArgument;
    }
    *bag = bags_[index];
    (*bag)->addRef();
    return kOk;
}

HResult Collection::add(ImxSysPropertyBag* bag) {
    if (bag == nullptr) {
        return kNullPointer;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    bag->addRef();
    bags_.push_back(bag);
    return kOk;
}

// Returns false when the bag is null, or when listing the tags or reading a value fails; out then
// holds the values read up to that point. It works through the interface only and so does not
// depend on the Bag class.
bool readValues(ImxSysPropertyBag* bag, Values& out) {
    out.clear();
    if (bag == nullptr) {
        return false;
    }
    ImxSysEnumPropertyTag* tags = nullptr;
    const HResult listed = bag->enumerateTags(&tags);
    if (listed < 0) {
        return false;
    }
    // An empty bag lists no enumerator but does not fail, so it counts as read, with out left
    // empty.
    if (tags == nullptr) {
        return true;
    }
    bool ok = true;
    uint32_t tag = 0;
    // Asking for one tag at a time allows the null fetched pointer: kOk means that one arrived,
    // and the end answers kFalse.
    while (ok && tags->next(1, &tag, nullptr) == kOk) {
        Value value;
        if (bag->getValueType(tag, &value.type) != kOk) {
            ok = false;
            break;
        }
        HResult read = kOk;
        switch (value.type) {
            case kTypeBool:
                read = bag->getBool(tag, &value.i);
                break;
            case kTypeInt32:
                read = bag->getInt32(tag, &value.i);
                break;
            case kTypeUInt32:
                read = bag->getUInt32(tag, &value.u);
                break;
            case kTypeDouble:
                read = bag->getDouble(tag, &value.d);
                break;
            case kTypeGuid:
                read = bag->getGuid(tag, &value.g);
                break;
            case kTypeString: {
                wchar_t* text = nullptr;
                read = bag->getString(tag, &text);
                if (text != nullptr) {
                    value.s = text;
                    // The allocation starts at the 4-byte length in front of the characters, so
                    // that is the address to free. The text was copied into value.s before.
                    std::free(reinterpret_cast<unsigned char*>(text) - 4);
                }
                break;
            }
            default:
                continue;  // values of other kinds do not take part in matching
        }
        if (read != kOk) {
            ok = false;
        } else {
            out.emplace(tag, std::move(value));
        }
    }
    // Failures leave the loop instead of returning, so the enumerator is released on those paths
    // too.
    tags->release();
    return ok;
}

}  // namespace sysstandin
