// The stand-in's own COM-style objects: reference counting with a registry of live
// objects (so that tests can check the balance), property bags, enumerators and the
// shared state of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "abi/fork_held_mutexes.h"
#include "abi/qvsysapi_abi.h"

namespace sysstandin {

using namespace qvsysapi;

// Every live object of the stand-in; its reference count is summed by the test hooks.
class Counted {
  public:
    Counted();
    virtual ~Counted();
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    uint32_t references() const noexcept { return refs_.load(); }

  protected:
    uint32_t up() noexcept { return ++refs_; }
    uint32_t down() noexcept {
        const uint32_t n = --refs_;
        if (n == 0) {
            delete this;
        }
        return n;
    }

  private:
    std::atomic<uint32_t> refs_{1};
};

uint32_t liveObjects();
uint64_t referenceTotal();
// The stand-in's list of mutexes held across every fork (service.cpp).
struct ForkTag;
using ForkHeldMutex = qvapal::ForkHeldMutexes<ForkTag>::Mutex;

// Guards the registry of live objects; taken inside the state's mutex and objects' own.
ForkHeldMutex& registryMutex();

// A length-prefixed wide string in a malloc block; null when there is no memory.
wchar_t* newBStr(const std::wstring& text) noexcept;

struct Value {
    int32_t type = 0;
    int32_t i = 0;  // bool and int32
    uint32_t u = 0;
    double d = 0;
    Guid g{};
    std::wstring s;
    mxSysAttrTimestampUTC t{};
};

using Values = std::map<uint32_t, Value>;

// A property bag of the stand-in. A filter bag (made by the framework for a search) may
// be told by a test hook to refuse string writes.
class Bag final : public ImxSysPropertyBag4, public Counted {
  public:
    explicit Bag(Values values = {}, bool filter = false) : values_(std::move(values)), filter_(filter) {}

    HResult queryInterface(const Guid& iid, void** out) override;
    uint32_t addRef() override { return up(); }
    uint32_t release() override { return down(); }

    HResult enumerateTags(ImxSysEnumPropertyTag** out) override;
    HResult hasTag(uint32_t tag) override;
    HResult getValueType(uint32_t tag, int32_t* type) override;
    HResult removeValue(uint32_t tag) override;
    HResult removeAll() override;
    HResult setBool(uint32_t tag, int32_t value) override;
    HResult setInt32(uint32_t tag, int32_t value) override;
    HResult setUInt32(uint32_t tag, uint32_t value) override;
    HResult setDouble(uint32_t tag, double value) override;
    HResult setGuid(uint32_t tag, const Guid* value) override;
    HResult setString(uint32_t tag, const wchar_t* value) override;
    HResult reserved14() override { return kNotImplemented; }
    HResult getBool(uint32_t tag, int32_t* value) override;
    HResult getInt32(uint32_t tag, int32_t* value) override;
    HResult getUInt32(uint32_t tag, uint32_t* value) override;
    HResult getDouble(uint32_t tag, double* value) override;
    HResult getGuid(uint32_t tag, Guid* value) override;
    HResult getString(uint32_t tag, wchar_t** value) override;
    HResult getTimestampFields(uint32_t tag, mxSysTimestampFields* out) override;
    HResult clone(ImxSysPropertyBag** out) override;
    HResult clearChangedTags() override;
    HResult enumerateChangedTags(ImxSysEnumPropertyTag** out) override;
    HResult getTimestamp(uint32_t tag, mxSysAttrTimestampUTC* value) override;
    HResult setTimestamp(uint32_t tag, const mxSysAttrTimestampUTC* value) override;
    HResult lock() override;
    HResult unlock() override;
    HResult clearChangedTag(uint32_t tag, int32_t* changedRemain) override;
    HResult markChanged(uint32_t tag) override;

  private:
    template <typename F>
    HResult set(uint32_t tag, int32_t type, F&& assign);
    const Value* find(uint32_t tag, int32_t type, HResult& result);

    std::recursive_mutex mutex_;
    Values values_;
    std::set<uint32_t> changed_;
    int32_t lockDepth_ = 0;
    bool filter_;
};

// An item that answers no property-bag interface.
class OpaqueItem final : public IUnknown, public Counted {
  public:
    HResult queryInterface(const Guid& iid, void** out) override;
    uint32_t addRef() override { return up(); }
    uint32_t release() override { return down(); }
};

class TagEnum final : public ImxSysEnumPropertyTag, public Counted {
  public:
    explicit TagEnum(std::vector<uint32_t> tags, size_t position = 0)
        : tags_(std::move(tags)), pos_(position) {}
    HResult queryInterface(const Guid& iid, void** out) override;
    uint32_t addRef() override { return up(); }
    uint32_t release() override { return down(); }
    HResult next(uint32_t count, uint32_t* tags, uint32_t* fetched) override;
    HResult skip(uint32_t count) override;
    HResult reset() override;
    HResult clone(ImxSysEnumPropertyTag** out) override;

  private:
    std::vector<uint32_t> tags_;
    size_t pos_;
};

// Hands out its items, each with a reference of its own; releases what it still holds.
class ItemEnum final : public ImxSysEnumItems, public Counted {
  public:
    // Takes over one reference of each item.
    explicit ItemEnum(std::vector<IUnknown*> items) : items_(std::move(items)) {}
    ~ItemEnum() override;
    HResult queryInterface(const Guid& iid, void** out) override;
    uint32_t addRef() override { return up(); }
    uint32_t release() override { return down(); }
    HResult next(uint32_t count, IUnknown** items, uint32_t* fetched) override;
    bool empty() {
        std::lock_guard<std::mutex> guard(mutex_);
        return pos_ >= items_.size();
    }

  private:
    std::mutex mutex_;
    std::vector<IUnknown*> items_;
    size_t pos_ = 0;
};

class NameEnum final : public ImxSysEnumNames, public Counted {
  public:
    explicit NameEnum(std::vector<std::wstring> names) : names_(std::move(names)) {}
    HResult queryInterface(const Guid& iid, void** out) override;
    uint32_t addRef() override { return up(); }
    uint32_t release() override { return down(); }
    HResult next(uint32_t count, wchar_t** names, uint32_t* fetched) override;

  private:
    std::vector<std::wstring> names_;
    size_t pos_ = 0;
};

class Collection final : public ImxSysPropertyBagCollection, public Counted {
  public:
    ~Collection() override;
    HResult queryInterface(const Guid& iid, void** out) override;
    uint32_t addRef() override { return up(); }
    uint32_t release() override { return down(); }
    HResult count(uint32_t* count) override;
    HResult item(uint32_t index, ImxSysPropertyBag** bag) override;
    HResult add(ImxSysPropertyBag* bag) override;

  private:
    std::mutex mutex_;
    std::vector<ImxSysPropertyBag*> bags_;
};

// Copies the values of any bag through its interface; false when the bag refuses.
bool readValues(ImxSysPropertyBag* bag, Values& out);

// ---- Shared state of the process ----

struct Item {
    Values values;
    bool refuseBagQuery = false;
};

struct Injection {
    HResult result = 0;
    std::wstring explanation;
    bool hasExplanation = false;
    bool withEmptyResult = false;
    uint32_t times = 0;
};

struct State {
    ForkHeldMutex mutex;
    std::vector<Item> inventory;
    bool inventoryLoaded = false;
    HResult instantiationResult = 0;
    uint32_t instantiationFailures = 0;
    uint32_t instantiationDelayMs = 0;
    uint32_t instantiations = 0;
    std::map<uint32_t, Injection> injections;
    std::map<uint32_t, uint32_t> operationCounts;
    HResult filterWriteResult = 0;
    uint32_t filterWriteFailures = 0;
    std::map<uint32_t, std::wstring> lastFilter;
    std::multimap<std::wstring, std::pair<ImxSysNotificationHandler*, void*>> subscriptions;
};

State& state();
// Reads the default inventory file once, when no test has loaded one.
void ensureInventory();
// Takes one injected failure of a filter write; false when none is pending.
bool takeFilterWriteFailure(HResult& result);

}  // namespace sysstandin
