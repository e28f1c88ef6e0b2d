// The driver's in-memory property bag, its tag enumerators and the notification handler
// that the framework handle registers with the configuration service.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "devices/com/CQVComObject.h"
#include "support/wareloft/cqvbstr.h"
#include "support/sync/cqvcs.h"

class CmxPropertyValue {
  public:
    explicit CmxPropertyValue(uint32_t type) noexcept : type_(type) {}
    virtual ~CmxPropertyValue() = default;
    uint32_t type() const noexcept { return type_; }

  private:
    uint32_t type_;
};

template <typename T>
class CmxTemplatePropertyValue : public CmxPropertyValue {
  public:
    CmxTemplatePropertyValue(uint32_t type, const T& value) : CmxPropertyValue(type), value(value) {}
    T value;
};

// A tag enumerator over a set that somebody keeps alive: the owner, when there is one,
// holds a reference for as long as the enumerator lives.
class CQVComEnumOnSTL : public virtual CQVComObjectRootEx<CQVComMultiThreadModelNoCS>,
                        public qvsysapi::ImxSysEnumPropertyTag {
  public:
    CQVComEnumOnSTL(qvsysapi::IUnknown* owner, const std::set<uint32_t>* tags,
                    std::set<uint32_t>::const_iterator position) noexcept;
    virtual ~CQVComEnumOnSTL();

    static const QVInterfaceMapEntry* interfaceMap();

    qvsysapi::HResult next(uint32_t count, uint32_t* tags, uint32_t* fetched) override;
    qvsysapi::HResult skip(uint32_t count) override;
    qvsysapi::HResult reset() override;
    qvsysapi::HResult clone(qvsysapi::ImxSysEnumPropertyTag** out) override;

  protected:
    // The object that keeps the set alive for a clone: the snapshot itself.
    virtual qvsysapi::IUnknown* keeper() noexcept { return owner_; }

    qvsysapi::IUnknown* owner_;
    const std::set<uint32_t>* tags_;
    std::set<uint32_t>::const_iterator position_;
};

// The snapshot that a bag hands out: it owns its copy of the tags.
class CmxSysEnumPropertyTagsSTL : public CQVComEnumOnSTL {
  public:
    explicit CmxSysEnumPropertyTagsSTL(std::set<uint32_t>* tags) noexcept;
    ~CmxSysEnumPropertyTagsSTL() override;

  protected:
    // A clone holds the snapshot, so the set lives as long as any clone does.
    qvsysapi::IUnknown* keeper() noexcept override { return this; }
};

class CmxDynamicPropertyBag : public virtual CQVComObjectRootEx<CQVComMultiThreadModelNoCS>,
                              public qvsysapi::ImxSysPropertyBag4 {
  public:
    CmxDynamicPropertyBag();
    virtual ~CmxDynamicPropertyBag();

    static const QVInterfaceMapEntry* interfaceMap();

    qvsysapi::HResult enumerateTags(qvsysapi::ImxSysEnumPropertyTag** out) override;
    qvsysapi::HResult hasTag(uint32_t tag) override;
    qvsysapi::HResult getValueType(uint32_t tag, int32_t* type) override;
    qvsysapi::HResult removeValue(uint32_t tag) override;
    qvsysapi::HResult removeAll() override;
    qvsysapi::HResult setBool(uint32_t tag, int32_t value) override;
    qvsysapi::HResult setInt32(uint32_t tag, int32_t value) override;
    qvsysapi::HResult setUInt32(uint32_t tag, uint32_t value) override;
    qvsysapi::HResult setDouble(uint32_t tag, double value) override;
    qvsysapi::HResult setGuid(uint32_t tag, const qvsysapi::Guid* value) override;
    qvsysapi::HResult setString(uint32_t tag, const wchar_t* value) override;
    qvsysapi::HResult reserved14() override { return qvsysapi::kNotImplemented; }
    qvsysapi::HResult getBool(uint32_t tag, int32_t* value) override;
    qvsysapi::HResult getInt32(uint32_t tag, int32_t* value) override;
    qvsysapi::HResult getUInt32(uint32_t tag, uint32_t* value) override;
    qvsysapi::HResult getDouble(uint32_t tag, double* value) override;
    qvsysapi::HResult getGuid(uint32_t tag, qvsysapi::Guid* value) override;
    qvsysapi::HResult getString(uint32_t tag, wchar_t** value) override;
    qvsysapi::HResult getTimestampFields(uint32_t tag, qvsysapi::mxSysTimestampFields* out) override;
    qvsysapi::HResult clone(qvsysapi::ImxSysPropertyBag** out) override;
    qvsysapi::HResult clearChangedTags() override;
    qvsysapi::HResult enumerateChangedTags(qvsysapi::ImxSysEnumPropertyTag** out) override;
    qvsysapi::HResult getTimestamp(uint32_t tag, qvsysapi::mxSysAttrTimestampUTC* value) override;
    qvsysapi::HResult setTimestamp(uint32_t tag, const qvsysapi::mxSysAttrTimestampUTC* value) override;
    qvsysapi::HResult lock() override;
    qvsysapi::HResult unlock() override;
    qvsysapi::HResult clearChangedTag(uint32_t tag, int32_t* changedRemain) override;
    qvsysapi::HResult markChanged(uint32_t tag) override;

    // Empties this bag and copies every value of `source` into it; the changed tags
    // become those of the source (none when the source has no such list).
    qvsysapi::HResult copyFrom(qvsysapi::ImxSysPropertyBag* source);

  private:
    template <typename T>
    qvsysapi::HResult setValue(uint32_t tag, uint32_t type, const T& value);
    template <typename T>
    qvsysapi::HResult getValue(uint32_t tag, uint32_t type, T* out);
    qvsysapi::HResult snapshot(const std::set<uint32_t>& tags, qvsysapi::ImxSysEnumPropertyTag** out);

    Wareloft::CqvCS section_;
    std::map<uint32_t, CmxPropertyValue*> values_;
    std::set<uint32_t> changedTags_;
    int32_t lockDepth_ = 0;
};

using QVDynamicPropertyBag = CQVComObject<CmxDynamicPropertyBag>;

namespace sysapicpp {

// What receives the notifications of a subscription. Its first virtual operation is the
// one the handler calls.
class NotificationHandler {
  public:
    virtual void notify(int32_t value, const std::vector<std::string>& names) = 0;
    virtual ~NotificationHandler() = default;
};

class SyncNotificationHandler : public NotificationHandler {};

class CmxNotificationHandler : public virtual CQVComObjectRootEx<CQVComMultiThreadModelNoCS>,
                               public qvsysapi::ImxSysNotificationHandler {
  public:
    virtual ~CmxNotificationHandler() = default;
    static const QVInterfaceMapEntry* interfaceMap();
    // `context` is the NotificationHandler given to subscribe.
    qvsysapi::HResult notify(void* context, int32_t value, qvsysapi::ImxSysEnumNames* names) override;
};

}  // namespace sysapicpp
