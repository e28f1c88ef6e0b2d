/*
 * Keeps typed values by numeric tag for a COM-style property bag, together with the set of tags
 * marked as changed. Setters go through setValue, and both it and the getters compare the stored
 * type before they cast. Enumerators walk a copied set of tags, so later changes to the bag do not
 * reach them. clone and copyFrom carry values from bag to bag through the public interface.
 * section_ guards the bag's state, and since methods call one another while holding it, it has to
 * let the same thread in again.
 */
#include "devices/com/CmxDynamicPropertyBag.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>

#include "support/dsc/abstime.h"
#include "support/dsc/bstr.h"
#include "support/dsc/utf8.h"

using qvsysapi::HResult;
using namespace qvsysapi;

namespace {

class SectionGuard {
  public:
    explicit SectionGuard(Wareloft::CqvCS& section) noexcept : section_(section) { section_.lock(0); }
    ~SectionGuard() { section_.unlock(); }
    SectionGuard(const SectionGuard&) = delete;
    SectionGuard& operator=(const SectionGuard&) = delete;

  private:
    Wareloft::CqvCS& section_;
};

using Bool = CmxTemplatePropertyValue<bool>;
using Int = CmxTemplatePropertyValue<int>;
using UInt = CmxTemplatePropertyValue<unsigned int>;
using Double = CmxTemplatePropertyValue<double>;
using GuidValue = CmxTemplatePropertyValue<Guid>;
using Text = CmxTemplatePropertyValue<CqvBStr>;
using Time = CmxTemplatePropertyValue<mxSysAttrTimestampUTC>;

// Fills `out` with the snapshot or clone at `position` of `tags`.
template <typename Enumerator, typename... Args>
HResult handOut(ImxSysEnumPropertyTag** out, Args&&... args) {
    // createInstance turns a failed allocation into an int, so both forms end as kOutOfMemory and
    // neither crosses the interface.
    try {
        *out = CQVComObject<Enumerator>::createInstance(static_cast<Args&&>(args)...);
        return kOk;
    } catch (int) {
        return kOutOfMemory;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

}  // namespace

// ---- Tag enumerators ----

CQVComEnumOnSTL::CQVComEnumOnSTL(IUnknown* owner, const std::set<uint32_t>* tags,
                                 std::set<uint32_t>::const_iterator position) noexcept
    : owner_(owner), tags_(tags), position_(position) {
    // The reference keeps the owner, and with it the set behind tags_ and position_, alive as long
    // as this enumerator. A null owner means the set is kept in another way, as in
    // CmxSysEnumPropertyTagsSTL, which deletes it itself.
    if (owner_ != nullptr) {
        owner_->addRef();
    }
}

CQVComEnumOnSTL::~CQVComEnumOnSTL() {
    if (owner_ != nullptr) {
        owner_->release();
    }
}

const QVInterfaceMapEntry* CQVComEnumOnSTL::interfaceMap() {
    static const QVInterfaceMapEntry map[] = {
        {&kIID_ImxSysEnumPropertyTag, qvInterfaceOffset<CQVComEnumOnSTL, ImxSysEnumPropertyTag>(),
         kQVSimpleMapEntry},
        {nullptr, 0, 0},
    };
    return map;
}

// Copies up to `count` tags and moves on past them. With three tags left, a request for five
// copies three, sets `fetched` to 3 and answers kFalse. `fetched` may be null only for a count of
// 1, where the result alone tells whether a tag came.
HResult CQVComEnumOnSTL::next(uint32_t count, uint32_t* tags, uint32_t* fetched) {
    if (tags == nullptr || (count != 1 && fetched == nullptr)) {
        return kNullPointer;
    }
    if (tags_ == nullptr) {
        return kFail;
    }
    uint32_t copied = 0;
    while (copied < count && position_ != tags_->end()) {
        tags[copied++] = *position_++;
    }
    if (fetched != nullptr) {
        *fetched = copied;
    }
    return copied == count ? kOk : kFalse;
}

HResult CQVComEnumOnSTL::skip(uint32_t count) {
    if (tags_ == nullptr) {
        return kFail;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (position_ == tags_->end()) {
            return kFalse;
        }
        ++position_;
    }
    return kOk;
}

HResult CQVComEnumOnSTL::reset() {
    if (tags_ == nullptr) {
        return kFail;
    }
    position_ = tags_->begin();
    return kOk;
}

HResult CQVComEnumOnSTL::clone(ImxSysEnumPropertyTag** out) {
    if (out == nullptr) {
        return kNullPointer;
    }
    *out = nullptr;
    // The clone walks the same set from the same position, so it gets keeper() as the owner it
    // holds a reference to.
    return handOut<CQVComEnumOnSTL>(out, keeper(), tags_, position_);
}

CmxSysEnumPropertyTagsSTL::CmxSysEnumPropertyTagsSTL(std::set<uint32_t>* tags) noexcept
    : CQVComEnumOnSTL(nullptr, tags, tags->begin()) {}

CmxSysEnumPropertyTagsSTL::~CmxSysEnumPropertyTagsSTL() {
    delete tags_;
}

// ---- The bag ----

CmxDynamicPropertyBag::CmxDynamicPropertyBag() = default;

CmxDynamicPropertyBag::~CmxDynamicPropertyBag() {
    // The map holds plain pointers to values that setValue made with new, so erasing an entry
    // alone would not free its value.
    for (auto& entry : values_) {
        delete entry.second;
    }
}

const QVInterfaceMapEntry* CmxDynamicPropertyBag::interfaceMap() {
    // One offset serves the four identifiers: a caller that asks for an older interface gets the
    // ImxSysPropertyBag4 pointer, so that interface has to begin with the older ones' methods in
    // their order.
    static const ptrdiff_t offset = qvInterfaceOffset<CmxDynamicPropertyBag, ImxSysPropertyBag4>();
    static const QVInterfaceMapEntry map[] = {
        {&kIID_ImxSysPropertyBag4, offset, kQVSimpleMapEntry},
        {&kIID_ImxSysPropertyBag3, offset, kQVSimpleMapEntry},
        {&kIID_ImxSysPropertyBag2, offset, kQVSimpleMapEntry},
        {&kIID_ImxSysPropertyBag, offset, kQVSimpleMapEntry},
        {nullptr, 0, 0},
    };
    return map;
}

HResult CmxDynamicPropertyBag::snapshot(const std::set<uint32_t>& tags, ImxSysEnumPropertyTag** out) {
    std::set<uint32_t>* copy = nullptr;
    try {
        copy = new std::set<uint32_t>(tags);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    const HResult result = handOut<CmxSysEnumPropertyTagsSTL>(out, copy);
    // An enumerator that was made owns the copy and deletes it; without one the copy still belongs
    // here.
    if (result != kOk) {
        delete copy;
    }
    return result;
}

HResult CmxDynamicPropertyBag::enumerateTags(ImxSysEnumPropertyTag** out) {
    SectionGuard guard(section_);
    if (out == nullptr) {
        return kNullPointer;
    }
    *out = nullptr;
    // An empty bag gives kFalse and a null enumerator, not an enumerator without tags. kFalse is
    // no failure, so callers have to test the pointer as copyFrom does.
    if (values_.empty()) {
        return kFalse;
    }
    try {
        std::set<uint32_t> tags;
        for (const auto& entry : values_) {
            tags.insert(entry.first);
        }
        return snapshot(tags, out);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

HResult CmxDynamicPropertyBag::enumerateChangedTags(ImxSysEnumPropertyTag** out) {
    SectionGuard guard(section_);
    if (out == nullptr) {
        return kNullPointer;
    }
    *out = nullptr;
    if (changedTags_.empty()) {
        return kFalse;
    }
    return snapshot(changedTags_, out);
}

HResult CmxDynamicPropertyBag::hasTag(uint32_t tag) {
    SectionGuard guard(section_);
    return values_.count(tag) != 0 ? kOk : kFalse;
}

HResult CmxDynamicPropertyBag::getValueType(uint32_t tag, int32_t* type) {
    SectionGuard guard(section_);
    const auto it = values_.find(tag);
    if (it == values_.end()) {
        return kTagAbsent;
    }
    if (type == nullptr) {
        return kNullPointer;
    }
    *type = static_cast<int32_t>(it->second->type());
    return kOk;
}

HResult CmxDynamicPropertyBag::removeValue(uint32_t tag) {
    SectionGuard guard(section_);
    const auto it = values_.find(tag);
    if (it == values_.end()) {
        return kTagAbsent;
    }
    delete it->second;
    values_.erase(it);
    changedTags_.erase(tag);
    return kOk;
}

HResult CmxDynamicPropertyBag::removeAll() {
    SectionGuard guard(section_);
    for (auto& entry : values_) {
        delete entry.second;
    }
    values_.clear();
    changedTags_.clear();
    return kOk;
}

// Stores a value under `tag` and marks it changed, even when the new value equals the old. A tag
// keeps its type until it is removed: after setInt32, a setDouble on the same tag answers
// kTypeMismatch and changes nothing.
template <typename T>
HResult CmxDynamicPropertyBag::setValue(uint32_t tag, uint32_t type, const T& value) {
    SectionGuard guard(section_);
    try {
        const auto it = values_.find(tag);
        if (it != values_.end()) {
            if (it->second->type() != type) {
                return kTypeMismatch;
            }
            // The copy and the mark may run out of memory, so both come before the assignment; a
            // failure in either leaves the stored value as it was.
            T copy(value);
            changedTags_.insert(tag);
            // The cast rests on the type check above and on each setter pairing one type constant
            // with one T, as the getters do too.
            static_cast<CmxTemplatePropertyValue<T>*>(it->second)->value = copy;
            return kOk;
        }
        auto* created = new CmxTemplatePropertyValue<T>(type, value);
        // `created` belongs to the map only once emplace succeeds. Before that, a failure takes
        // back the mark and the value, and the rethrown bad_alloc becomes kOutOfMemory below.
        try {
            changedTags_.insert(tag);
            values_.emplace(tag, created);
        } catch (...) {
            changedTags_.erase(tag);
            delete created;
            throw;
        }
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

// Any non-zero value is stored as true, so a 7 set here comes out of getBool as 1.
HResult CmxDynamicPropertyBag::setBool(uint32_t tag, int32_t value) {
    return setValue<bool>(tag, kTypeBool, value != 0);
}
HResult CmxDynamicPropertyBag::setInt32(uint32_t tag, int32_t value) {
    return setValue<int>(tag, kTypeInt32, value);
}
HResult CmxDynamicPropertyBag::setUInt32(uint32_t tag, uint32_t value) {
    return setValue<unsigned int>(tag, kTypeUInt32, value);
}
HResult CmxDynamicPropertyBag::setDouble(uint32_t tag, double value) {
    return setValue<double>(tag, kTypeDouble, value);
}
HResult CmxDynamicPropertyBag::setGuid(uint32_t tag, const Guid* value) {
    if (value == nullptr) {
        return kNullPointer;
    }
    return setValue<Guid>(tag, kTypeGuid, *value);
}
HResult CmxDynamicPropertyBag::setTimestamp(uint32_t tag, const mxSysAttrTimestampUTC* value) {
    if (value == nullptr) {
        return kNullPointer;
    }
    return setValue<mxSysAttrTimestampUTC>(tag, kTypeTimestamp, *value);
}

HResult CmxDynamicPropertyBag::setString(uint32_t tag, const wchar_t* value) {
    if (value == nullptr) {
        return kNullPointer;
    }
    // Held through setValue, which locks again, so the type checked here cannot change before the
    // store. Checking first also spares the copy on a mismatch.
    SectionGuard guard(section_);
    const auto it = values_.find(tag);
    if (it != values_.end() && it->second->type() != kTypeString) {
        return kTypeMismatch;
    }
    CqvBStr copy(const_cast<wchar_t*>(value), false);
    if (copy.get() == nullptr) {
        return kOutOfMemory;
    }
    return setValue<CqvBStr>(tag, kTypeString, copy);
}

template <typename T>
HResult CmxDynamicPropertyBag::getValue(uint32_t tag, uint32_t type, T* out) {
    SectionGuard guard(section_);
    if (out == nullptr) {
        return kNullPointer;
    }
    const auto it = values_.find(tag);
    if (it == values_.end()) {
        return kTagAbsent;
    }
    if (it->second->type() != type) {
        return kTypeMismatch;
    }
    *out = static_cast<CmxTemplatePropertyValue<T>*>(it->second)->value;
    return kOk;
}

HResult CmxDynamicPropertyBag::getBool(uint32_t tag, int32_t* value) {
    if (value == nullptr) {
        return kNullPointer;
    }
    // Read through a real bool, since the stored value is a bool and the caller's is an int32_t.
    // On failure `value` becomes 0, while getInt32 leaves its own untouched.
    bool stored = false;
    const HResult result = getValue<bool>(tag, kTypeBool, &stored);
    *value = result == kOk && stored ? 1 : 0;
    return result;
}

HResult CmxDynamicPropertyBag::getInt32(uint32_t tag, int32_t* value) {
    return getValue<int>(tag, kTypeInt32, value);
}
HResult CmxDynamicPropertyBag::getUInt32(uint32_t tag, uint32_t* value) {
    return getValue<unsigned int>(tag, kTypeUInt32, value);
}
HResult CmxDynamicPropertyBag::getDouble(uint32_t tag, double* value) {
    return getValue<double>(tag, kTypeDouble, value);
}
HResult CmxDynamicPropertyBag::getGuid(uint32_t tag, Guid* value) {
    return getValue<Guid>(tag, kTypeGuid, value);
}
HResult CmxDynamicPropertyBag::getTimestamp(uint32_t tag, mxSysAttrTimestampUTC* value) {
    return getValue<mxSysAttrTimestampUTC>(tag, kTypeTimestamp, value);
}

// Hands out a fresh copy made by allocBStr, which belongs to the caller and stays good when the
// bag changes. After a failure `value` holds null.
HResult CmxDynamicPropertyBag::getString(uint32_t tag, wchar_t** value) {
    SectionGuard guard(section_);
    if (value == nullptr) {
        return kNullPointer;
    }
    *value = nullptr;
    const auto it = values_.find(tag);
    if (it == values_.end()) {
        return kTagAbsent;
    }
    if (it->second->type() != kTypeString) {
        return kTypeMismatch;
    }
    const CqvBStr& stored = static_cast<Text*>(it->second)->value;
    // A stored null string is a success with a null result, which copyFrom turns into an empty
    // text.
    if (stored.get() == nullptr) {
        return kOk;
    }
    try {
        *value = allocBStr(stored.get());
    } catch (const std::exception&) {
        return kOutOfMemory;
    }
    return *value != nullptr ? kOk : kOutOfMemory;
}

HResult CmxDynamicPropertyBag::getTimestampFields(uint32_t tag, mxSysTimestampFields* out) {
    if (out == nullptr) {
        return kNullPointer;
    }
    *out = {-1, -1, -1, -1, -1, -1};
    mxSysAttrTimestampUTC time{0, 0};
    const HResult result = getTimestamp(tag, &time);
    // A time of zero means no date: the result stays kOk and the fields stay at -1. A time that
    // does not convert ends the same way, so callers have to look at the fields as well.
    if (result != kOk || (time.fraction == 0 && time.seconds == 0)) {
        return result;
    }
    try {
        // tm counts years from 1900 and months from 0, so a tm_year of 124 and a tm_mon of 0 come
        // out as year 2024, month 1.
        struct tm local {};
        qv::dsc::AbsTimeToLocalTime(local, qv::dsc::AbsTime{time.fraction, time.seconds}, true);
        *out = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour,        local.tm_min,     local.tm_sec};
    } catch (const std::exception&) {
        *out = {-1, -1, -1, -1, -1, -1};
    }
    return result;
}

HResult CmxDynamicPropertyBag::clone(ImxSysPropertyBag** out) {
    if (out == nullptr) {
        return kNullPointer;
    }
    *out = nullptr;
    QVDynamicPropertyBag* copy = nullptr;
    try {
        copy = QVDynamicPropertyBag::createInstance();
    } catch (int) {
        return kOutOfMemory;
    }
    // Held over the whole copy, so no other thread changes this bag between the calls copyFrom
    // makes back into it.
    SectionGuard guard(section_);
    // Running out of memory half way gives no half copy: the new bag goes again.
    if (copy->copyFrom(this) == kOutOfMemory) {
        copy->release();
        return kOutOfMemory;
    }
    copy->clearChangedTags();
    *out = copy;
    return kOk;
}

HResult CmxDynamicPropertyBag::clearChangedTags() {
    SectionGuard guard(section_);
    const bool had = !changedTags_.empty();
    changedTags_.clear();
    return had ? kOk : kFalse;
}

// Leaves the section held after returning, so a caller can make several calls as one step. The
// same thread has to call unlock as many times as lock.
HResult CmxDynamicPropertyBag::lock() {
    section_.lock(0);
    ++lockDepth_;
    return kOk;
}

HResult CmxDynamicPropertyBag::unlock() {
    SectionGuard guard(section_);
    if (lockDepth_ <= 0) {
        return kFail;
    }
    --lockDepth_;
    // Two holds exist here: the guard's own and the one lock() left. This call gives back
    // lock()'s, and the guard gives back its own at the end. The lockDepth_ check keeps an unlock
    // without a lock from releasing a hold that is not there.
    section_.unlock();
    return kOk;
}

// Tells three cases apart: kTagAbsent for a tag without a value, kFalse for a value that was not
// marked, kOk for a mark taken away. `changedRemain`, unless null, is filled in each of them.
HResult CmxDynamicPropertyBag::clearChangedTag(uint32_t tag, int32_t* changedRemain) {
    SectionGuard guard(section_);
    HResult result = kOk;
    if (values_.count(tag) == 0) {
        result = kTagAbsent;
    } else if (changedTags_.erase(tag) == 0) {
        result = kFalse;
    }
    if (changedRemain != nullptr) {
        *changedRemain = changedTags_.empty() ? 0 : 1;
    }
    return result;
}

HResult CmxDynamicPropertyBag::markChanged(uint32_t tag) {
    SectionGuard guard(section_);
    if (values_.count(tag) == 0) {
        return kTagAbsent;
    }
    try {
        changedTags_.insert(tag);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    return kOk;
}

namespace {

// Collects every tag an enumerator yields.
HResult collect(ImxSysEnumPropertyTag* enumerator, std::set<uint32_t>& out) {
    uint32_t tag = 0;
    while (enumerator->next(1, &tag, nullptr) == kOk) {
        out.insert(tag);
    }
    return kOk;
}

// The time of calendar fields; 0 for a year before 1904 or a time that does not convert.
mxSysAttrTimestampUTC timeOfFields(const mxSysTimestampFields& fields) {
    // The -1 fields that getTimestampFields gives for a missing date end here as a zero time, so
    // an unset time survives the trip through the fields.
    if (fields.year <= 1903) {
        return {0, 0};
    }
    struct tm local {};
    local.tm_year = fields.year - 1900;
    local.tm_mon = fields.month - 1;
    local.tm_mday = fields.day;
    local.tm_hour = fields.hour;
    local.tm_min = fields.minute;
    local.tm_sec = fields.second;
    local.tm_isdst = -1;
    try {
        qv::dsc::AbsTime time{};
        qv::dsc::LocalDateTimeToAbsTime(time, local);
        if (time.fraction == 0 && time.seconds == INT64_MIN) {
            return {0, 0};
        }
        return {time.fraction, time.seconds};
    } catch (const std::exception&) {
        return {0, 0};
    }
}

}  // namespace

// Empties this bag, then copies `source` tag by tag through its interface, so another
// implementation of that interface can be the source, though not this bag itself. An error part
// way returns at once and leaves the tags copied so far.
HResult CmxDynamicPropertyBag::copyFrom(ImxSysPropertyBag* source) {
    if (source == nullptr) {
        return kNullPointer;
    }
    SectionGuard guard(section_);
    removeAll();
    // Kept aside until the end because the setters below mark each tag they store. The final
    // assignment replaces those marks with the source's; a source without ImxSysPropertyBag2
    // leaves none.
    std::set<uint32_t> changed;
    try {
        QVComRef<ImxSysPropertyBag2> newer;
        const bool hasNewer =
            source->queryInterface(kIID_ImxSysPropertyBag2, reinterpret_cast<void**>(newer.out())) == kOk &&
            newer;
        QVComRef<ImxSysPropertyBag3> withTimes;
        source->queryInterface(kIID_ImxSysPropertyBag3, reinterpret_cast<void**>(withTimes.out()));
        if (hasNewer) {
            QVComRef<ImxSysEnumPropertyTag> changedTags;
            if (newer->enumerateChangedTags(changedTags.out()) == kOk && changedTags) {
                collect(changedTags.get(), changed);
            }
        }
        QVComRef<ImxSysEnumPropertyTag> tags;
        const HResult listed = source->enumerateTags(tags.out());
        if (listed < 0) {
            return listed;
        }
        uint32_t tag = 0;
        while (tags && tags->next(1, &tag, nullptr) == kOk) {
            int32_t type = 0;
            HResult result = source->getValueType(tag, &type);
            if (result < 0) {
                return result;
            }
            switch (type) {
                case kTypeBool: {
                    int32_t v = 0;
                    result = source->getBool(tag, &v);
                    if (result >= 0) {
                        result = setBool(tag, v);
                    }
                    break;
                }
                case kTypeInt32: {
                    int32_t v = 0;
                    result = source->getInt32(tag, &v);
                    if (result >= 0) {
                        result = setInt32(tag, v);
                    }
                    break;
                }
                case kTypeUInt32: {
                    uint32_t v = 0;
                    result = source->getUInt32(tag, &v);
                    if (result >= 0) {
                        result = setUInt32(tag, v);
                    }
                    break;
                }
                case kTypeDouble: {
                    double v = 0;
                    result = source->getDouble(tag, &v);
                    if (result >= 0) {
                        result = setDouble(tag, v);
                    }
                    break;
                }
                case kTypeGuid: {
                    Guid v{};
                    result = source->getGuid(tag, &v);
                    if (result >= 0) {
                        result = setGuid(tag, &v);
                    }
                    break;
                }
                case kTypeString: {
                    CqvBStr v;
                    result = source->getString(tag, &v);
                    if (result >= 0) {
                        result = setString(tag, v.get() != nullptr ? v.get() : L"");
                    }
                    break;
                }
                case kTypeTimestamp: {
                    mxSysAttrTimestampUTC v{0, 0};
                    // The direct read keeps the exact time. The calendar fields used otherwise
                    // carry whole seconds, so the fraction is lost.
                    if (hasNewer && withTimes) {
                        result = withTimes->getTimestamp(tag, &v);
                    } else {
                        mxSysTimestampFields fields{};
                        result = source->getTimestampFields(tag, &fields);
                        v = timeOfFields(fields);
                    }
                    if (result >= 0) {
                        result = setTimestamp(tag, &v);
                    }
                    break;
                }
                // A type without a case here fails the whole copy instead of being left out.
                default:
                    return kFail;
            }
            if (result < 0) {
                return result;
            }
        }
        changedTags_ = changed;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    return kOk;
}

// ---- Notification handler ----

namespace sysapicpp {

// Queries for ImxSysNotificationHandler and for IUnknown are answered from the single entry; the
// null entry ends the walk.
const QVInterfaceMapEntry* CmxNotificationHandler::interfaceMap() {
    static const QVInterfaceMapEntry map[] = {
        {&kIID_ImxSysNotificationHandler,
         qvInterfaceOffset<CmxNotificationHandler, ImxSysNotificationHandler>(), kQVSimpleMapEntry},
        {nullptr, 0, 0},
    };
    return map;
}

}  // namespace sysapicpp
