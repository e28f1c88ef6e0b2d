// The stand-in framework: searches over the shared inventory, and simple answers for the
// operations that only exist to be forwarded.
#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <thread>

#include "objects.h"

namespace sysstandin {

namespace {

// Position under which the companion's describeTextNumber counts calls and looks up injections.
// The framework's own method of that name uses 39, so an injection for one leaves the other alone.
constexpr uint32_t kCompanionPosition = 104;

// Counts the call and takes one injected answer for `position`.
bool takeInjection(uint32_t position, Injection& out) {
    State& s = state();
    // The count, the lookup and the decrement share one lock, so two threads cannot both take the
    // last answer left for a position.
    std::lock_guard<ForkHeldMutex> guard(s.mutex);
    // Counting comes before the lookup, so calls that end with an injected answer are counted too.
    ++s.operationCounts[position];
    const auto it = s.injections.find(position);
    if (it == s.injections.end() || it->second.times == 0) {
        return false;
    }
    out = it->second;
    // The entry goes away with its last use. With times at 2, the first call leaves 1, the second
    // reaches 0 and erases the entry, and the third finds nothing and returns false.
    if (--it->second.times == 0) {
        s.injections.erase(it);
    }
    return true;
}

// Returns a new block that passes to whoever receives the out parameter, or null when the
// injection carries no explanation.
wchar_t* explanationOf(const Injection& injection) {
    return injection.hasExplanation ? newBStr(injection.explanation) : nullptr;
}

// Compares character by character after towlower, so case is ignored as far as the current C
// locale maps it. Names of different length are never equal, which also keeps the index valid for
// both strings.
bool sameName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Builds a new object on each call, so a caller that changes a found bag does not change the
// inventory. An item marked refuseBagQuery becomes an object that answers to IUnknown only.
IUnknown* objectOf(const Item& item) {
    if (item.refuseBagQuery) {
        return new OpaqueItem;
    }
    return static_cast<ImxSysPropertyBag4*>(new Bag(item.values));
}

// The items whose string properties equal every string of `wanted`.
ItemEnum* matching(const Values& wanted) {
    ensureInventory();
    std::vector<IUnknown*> found;
    State& s = state();
    // The lock stays held while objects are built, and each Counted constructor takes the registry
    // mutex. The order is therefore state first, registry second; code that needs both must keep
    // it or risk a deadlock.
    std::lock_guard<ForkHeldMutex> guard(s.mutex);
    for (const Item& item : s.inventory) {
        bool match = true;
        for (const auto& [tag, value] : wanted) {
            // Values of other types do not narrow the search. A filter that is empty or holds no
            // strings therefore matches the whole inventory.
            if (value.type != kTypeString) {
                continue;
            }
            // The alias filter of the background search names the same alias.
            const auto it = item.values.find(tag == tag::kAliasFilter ? tag::kUserAlias : tag);
            // An item that lacks the property, or holds it with another type, does not match; a
            // missing value is not treated as an empty string.
            if (it == item.values.end() || it->second.type != kTypeString ||
                !sameName(it->second.s, value.s)) {
                match = false;
                break;
            }
        }
        if (match) {
            found.push_back(objectOf(item));
        }
    }
    return new ItemEnum(std::move(found));
}

// Null text adds no condition, so every item is found. An empty string is a real condition and
// finds only items whose alias is empty.
ItemEnum* byAlias(const wchar_t* text) {
    Values wanted;
    if (text != nullptr) {
        Value name;
        name.type = kTypeString;
        name.s = text;
        wanted.emplace(tag::kUserAlias, std::move(name));
    }
    return matching(wanted);
}

ItemEnum* emptyItems() {
    return new ItemEnum({});
}

// Answers `result` and hands back an explanation for the operations that give one.
HResult checked(uint32_t position, wchar_t** explanation, int32_t* flag) {
    Injection injection;
    // An injected answer leaves the flag unwritten, whatever its result. Only the normal path sets
    // it to 1.
    if (takeInjection(position, injection)) {
        if (explanation != nullptr) {
            *explanation = explanationOf(injection);
        }
        return injection.result;
    }
    if (flag != nullptr) {
        *flag = 1;
    }
    return kOk;
}

// The null check comes before takeInjection, so a rejected call is not counted and uses up no
// injection. Otherwise the caller gets a new copy of the text, with null text answered as an empty
// string.
HResult described(uint32_t position, const wchar_t* text, wchar_t** out) {
    if (out == nullptr) {
        return kNullPointer;
    }
    Injection injection;
    if (takeInjection(position, injection)) {
        *out = explanationOf(injection);
        return injection.result;
    }
    *out = newBStr(text != nullptr ? text : L"");
    return kOk;
}

// For operations without output: the call is counted, and it succeeds unless an injection supplies
// another result.
HResult plain(uint32_t position) {
    Injection injection;
    return takeInjection(position, injection) ? injection.result : kOk;
}

class Framework;

// A separate object with its own reference count that answers the companion interface itself and
// leaves other interface queries to its owner.
class Companion final : public ImxSysFrameworkCompanion, public Counted {
  public:
    // The companion holds one reference on its owner, so the framework outlives it. The framework
    // keeps no pointer back, so the two do not form a cycle that would keep both alive.
    explicit Companion(IUnknown* owner) : owner_(owner) { owner_->addRef(); }
    ~Companion() override { owner_->release(); }
    HResult queryInterface(const Guid& iid, void** out) override {
        if (out == nullptr) {
            return kNullPointer;
        }
        *out = nullptr;
        if (sameGuid(iid, kIID_ImxSysFrameworkCompanion)) {
            *out = static_cast<ImxSysFrameworkCompanion*>(this);
            addRef();
            return kOk;
        }
        // IUnknown goes to the owner as well, so a caller comparing identities sees the framework
        // and its companion as one object.
        return owner_->queryInterface(iid, out);
    }
    uint32_t addRef() override { return up(); }
    uint32_t release() override { return down(); }
    HResult reserved3() override { return kNotImplemented; }
    HResult describeTextNumber(const wchar_t* text, uint32_t, wchar_t** out) override {
        return described(kCompanionPosition, text, out);
    }

  private:
    IUnknown* owner_;
};

// Each operation passes a fixed position number to the injection lookup. The number is the key for
// its count and its injected answers, so it must stay the same when methods are moved or added.
class Framework final : public ImxSysFramework5, public Counted {
  public:
    HResult queryInterface(const Guid& iid, void** out) override {
        if (out == nullptr) {
            return kNullPointer;
        }
        *out = nullptr;
        // These interfaces share one pointer, converted to ImxSysFramework5 before it is stored as
        // void, because Counted is a second base and the address must be that of the interface
        // part.
        if (sameGuid(iid, kIID_IUnknown) || sameGuid(iid, kIID_ImxSysFramework2) ||
            sameGuid(iid, kIID_ImxSysFramework3) || sameGuid(iid, kIID_ImxSysFramework4) ||
            sameGuid(iid, kIID_ImxSysFramework5)) {
            *out = static_cast<ImxSysFramework5*>(this);
            addRef();
            return kOk;
        }
        // Every query creates a new companion. There is no addRef here because the reference from
        // creation is the one handed to the caller.
        if (sameGuid(iid, kIID_ImxSysFrameworkCompanion)) {
            *out =
                static_cast<ImxSysFrameworkCompanion*>(new Companion(static_cast<ImxSysFramework5*>(this)));
            return kOk;
        }
        return kNoInterface;
    }
    uint32_t addRef() override { return up(); }
    uint32_t release() override { return down(); }

    HResult findByText(const wchar_t* text, ImxSysEnumItems** out) override { return search(3, text, out); }

    HResult find(const wchar_t*, uint32_t, ImxSysPropertyBag* filter, ImxSysEnumItems** out) override {
        if (out == nullptr) {
            return kNullPointer;
        }
        *out = nullptr;
        Values wanted;
        // A null filter gives false and an empty set. The failure is only reported further down,
        // after the filter was recorded and an injection had its chance.
        const bool readable = readValues(filter, wanted);
        {
            State& s = state();
            std::lock_guard<ForkHeldMutex> guard(s.mutex);
            // The record is replaced on each call and written before the injection lookup, so a
            // call that is made to fail still shows which strings it was given.
            s.lastFilter.clear();
            for (const auto& [tag, value] : wanted) {
                if (value.type == kTypeString) {
                    s.lastFilter[tag] = value.s;
                }
            }
        }
        Injection injection;
        if (takeInjection(4, injection)) {
            // The empty enumerator accompanies the injected result, even a failing one; without
            // withEmptyResult the caller sees null.
            if (injection.withEmptyResult) {
                *out = emptyItems();
            }
            return injection.result;
        }
        if (filter == nullptr || !readable) {
            return kInvalidArgument;
        }
        // Nothing found answers 1 with an empty enumerator.
        ItemEnum* items = matching(wanted);
        *out = items;
        return items->empty() ? kFalse : kOk;
    }

    // Names come in inventory order, and items without a string alias are left out. Unlike the
    // searches, an empty list still answers kOk.
    HResult listNames(const wchar_t*, ImxSysEnumNames** out) override {
        if (out == nullptr) {
            return kNullPointer;
        }
        *out = nullptr;
        Injection injection;
        if (takeInjection(5, injection)) {
            return injection.result;
        }
        ensureInventory();
        std::vector<std::wstring> names;
        State& s = state();
        std::lock_guard<ForkHeldMutex> guard(s.mutex);
        for (const Item& item : s.inventory) {
            const auto it = item.values.find(tag::kUserAlias);
            if (it != item.values.end() && it->second.type == kTypeString) {
                names.push_back(it->second.s);
            }
        }
        *out = new NameEnum(std::move(names));
        return kOk;
    }

    // Returns the first match in inventory order. Null text sets no condition, so it yields the
    // first item of the inventory.
    HResult getByText(const wchar_t* text, ImxSysPropertyBag** out) override {
        if (out == nullptr) {
            return kNullPointer;
        }
        *out = nullptr;
        Injection injection;
        if (takeInjection(6, injection)) {
            return injection.result;
        }
        ItemEnum* items = byAlias(text);
        IUnknown* first = nullptr;
        const HResult got = items->next(1, &first, nullptr);
        // next moved the first object's reference to this method, so releasing the enumerator
        // frees only the matches that were not taken.
        items->release();
        if (got != kOk) {
            return kFail;
        }
        // An item that refuses the bag query fails here with kNoInterface, which differs from the
        // kFail for no match. On success the query adds the caller's reference, and the local one
        // is dropped right after.
        const HResult result = first->queryInterface(kIID_ImxSysPropertyBag, reinterpret_cast<void**>(out));
        first->release();
        return result;
    }

    HResult listItems(const wchar_t*, ImxSysEnumItems** out) override { return search(7, nullptr, out); }

    // Sets the one handler for a name: an earlier one is released and replaced, and a null handler
    // just removes it. An injected answer returns first and leaves existing subscriptions as they
    // were.
    HResult subscribe(const wchar_t* name, ImxSysNotificationHandler* handler, void* context) override {
        Injection injection;
        if (takeInjection(8, injection)) {
            return injection.result;
        }
        // A null name shares the key of the empty string; notifyAll maps it the same way, so both
        // sides meet.
        const std::wstring key = name != nullptr ? name : L"";
        State& s = state();
        std::lock_guard<ForkHeldMutex> guard(s.mutex);
        auto range = s.subscriptions.equal_range(key);
        for (auto it = range.first; it != range.second; ++it) {
            it->second.first->release();
        }
        s.subscriptions.erase(key);
        if (handler != nullptr) {
            // The subscription owns this reference until a later call for the same name releases
            // it. The context is stored as given and handed back by notifyAll.
            handler->addRef();
            s.subscriptions.emplace(key, std::make_pair(handler, context));
        }
        return kOk;
    }

    HResult submitTags(ImxSysPropertyBag*, uint32_t count, const uint32_t* tags, int32_t) override {
        // Null tags are accepted when the count is 0. The check comes first, so a rejected call is
        // not counted.
        if (count != 0 && tags == nullptr) {
            return kNullPointer;
        }
        return plain(9);
    }

    HResult createPropertyBag(ImxSysPropertyBag** out) override {
        if (out == nullptr) {
            return kNullPointer;
        }
        *out = nullptr;
        // The second constructor argument below marks the bag as a filter, which lets its
        // setString answer with an injected write failure.
        Injection injection;
        if (takeInjection(10, injection)) {
            return injection.result;
        }
        *out = new Bag({}, true);
        return kOk;
    }

    HResult submitTextNumber(const wchar_t*, uint32_t) override { return plain(11); }
    HResult forwardArguments(const wchar_t*, uint32_t) override { return plain(12); }
    HResult checkTextPair(const wchar_t* first, const wchar_t* second, int32_t, int32_t* flag, wchar_t** out1,
                          wchar_t** out2) override {
        if (flag == nullptr || out1 == nullptr || out2 == nullptr) {
            return kNullPointer;
        }
        const HResult result = checked(13, out1, flag);
        // Only non-negative results replace the outputs with copies of the two texts. After a
        // failure, out1 keeps the explanation that checked stored there.
        if (result >= 0) {
            *out1 = newBStr(first != nullptr ? first : L"");
            *out2 = newBStr(second != nullptr ? second : L"");
        }
        return result;
    }
    HResult checkPropertyBag(ImxSysPropertyBag*, int32_t, int32_t* result, wchar_t** explanation) override {
        return checked(14, explanation, result);
    }
    HResult submitThreeTexts(const wchar_t*, const wchar_t*, const wchar_t*) override { return plain(15); }
    HResult describePropertyBag(ImxSysPropertyBag*, uint32_t, wchar_t** out) override {
        return described(16, L"bag", out);
    }
    HResult submitTextFlag(const wchar_t*, int32_t) override { return plain(17); }
    HResult reserved18() override { return kNotImplemented; }
    HResult reserved19() override { return kNotImplemented; }
    HResult reserved20() override { return kNotImplemented; }
    HResult reserved21() override { return kNotImplemented; }
    HResult describeText(const wchar_t* text, int32_t, uint32_t, wchar_t** out) override {
        return described(22, text, out);
    }
    HResult submitTextsFlagBag(const wchar_t*, const wchar_t*, int32_t, const wchar_t*,
                               ImxSysPropertyBag*) override {
        return plain(23);
    }
    HResult submitTextsFlag(const wchar_t*, const wchar_t*, int32_t, const wchar_t*) override {
        return plain(24);
    }
    HResult submitTextPair(const wchar_t*, const wchar_t*) override { return plain(25); }
    HResult queryTextNumber(const wchar_t*, uint64_t value, int32_t* result, wchar_t** explanation) override {
        if (result == nullptr || explanation == nullptr) {
            return kNullPointer;
        }
        // No flag is passed, because checked would store 1 in it, while this operation answers
        // with the number it was given. The cast keeps the low 32 bits: 4294967301 comes back as
        // 5.
        const HResult answer = checked(26, explanation, nullptr);
        if (answer >= 0) {
            *result = static_cast<int32_t>(value);
        }
        return answer;
    }
    HResult forwardFlag(int32_t, const wchar_t*) override { return plain(27); }

    HResult checkPropertyBagFlags(ImxSysPropertyBag*, int32_t, int32_t, int32_t* result,
                                  wchar_t** explanation) override {
        return checked(28, explanation, result);
    }
    HResult reserved29() override { return kNotImplemented; }
    HResult reserved30() override { return kNotImplemented; }
    HResult reserved31() override { return kNotImplemented; }
    HResult reserved32() override { return kNotImplemented; }
    HResult openPropertyBag(const wchar_t*, ImxSysPropertyBag* bag, int32_t, wchar_t** explanation,
                            ImxSysPropertyBag** out) override {
        if (out == nullptr || explanation == nullptr) {
            return kNullPointer;
        }
        *out = nullptr;
        Injection injection;
        if (takeInjection(33, injection)) {
            *explanation = explanationOf(injection);
            return injection.result;
        }
        Values values;
        // A null bag is allowed and opens an empty one, while a bag that cannot be read is an
        // error. The result is a new bag with copied values, so later changes to either do not
        // reach the other.
        if (bag != nullptr && !readValues(bag, values)) {
            return kInvalidArgument;
        }
        *out = new Bag(std::move(values));
        return kOk;
    }
    HResult checkTextNumber(const wchar_t*, uint32_t, int32_t* result, wchar_t** explanation) override {
        return checked(34, explanation, result);
    }
    HResult findByTextNewer(const wchar_t* text, ImxSysEnumItems** out) override {
        return search(35, text, out);
    }
    HResult importItems(const wchar_t*, ImxSysPropertyBagCollection* first, ImxSysPropertyBagCollection*,
                        int32_t, uint32_t count, ImxSysPropertyBag** bags, int32_t, int32_t* inOut,
                        ImxSysEnumItems** results) override {
        // bags is only checked against count and not read afterwards; the results come from the
        // first collection alone.
        if (results == nullptr || inOut == nullptr || (count != 0 && bags == nullptr)) {
            return kNullPointer;
        }
        *results = nullptr;
        Injection injection;
        if (takeInjection(36, injection)) {
            if (injection.withEmptyResult) {
                *results = emptyItems();
            }
            return injection.result;
        }
        // One result item per bag of the first collection.
        std::vector<IUnknown*> items;
        uint32_t n = 0;
        // A null collection leaves n at 0, which gives an empty enumerator and still kOk.
        if (first != nullptr) {
            first->count(&n);
        }
        for (uint32_t i = 0; i < n; ++i) {
            ImxSysPropertyBag* bag = nullptr;
            Values values;
            // A bag that cannot be fetched still yields an item, only without values. Result i
            // therefore always belongs to input i, and the two counts agree.
            if (first->item(i, &bag) == kOk) {
                readValues(bag, values);
                bag->release();
            }
            items.push_back(static_cast<ImxSysPropertyBag4*>(new Bag(std::move(values))));
        }
        *inOut = 1;
        *results = new ItemEnum(std::move(items));
        return kOk;
    }
    HResult describeTextPair(const wchar_t* a, int32_t, int32_t, const wchar_t* b, uint32_t,
                             ImxSysPropertyBag*, wchar_t** out1, wchar_t** out2) override {
        if (out1 == nullptr || out2 == nullptr) {
            return kNullPointer;
        }
        const HResult result = described(37, a, out1);
        if (result >= 0) {
            *out2 = newBStr(b != nullptr ? b : L"");
        }
        return result;
    }
    HResult describeTexts(const wchar_t* a, uint32_t, const wchar_t*, wchar_t** out) override {
        return described(38, a, out);
    }
    HResult describeTextNumber(const wchar_t* text, uint32_t, wchar_t** out) override {
        return described(39, text, out);
    }

  private:
    // Shared by findByText, listItems and findByTextNewer. No match answers kFalse with an empty
    // enumerator, not null, so callers must release the enumerator in that case too.
    HResult search(uint32_t position, const wchar_t* alias, ImxSysEnumItems** out) {
        if (out == nullptr) {
            return kNullPointer;
        }
        *out = nullptr;
        Injection injection;
        if (takeInjection(position, injection)) {
            if (injection.withEmptyResult) {
                *out = emptyItems();
            }
            return injection.result;
        }
        ItemEnum* items = position == 7 ? matching({}) : byAlias(alias);
        *out = items;
        return items->empty() ? kFalse : kOk;
    }
};

}  // namespace

HResult instantiate(ImxSysFramework** out) {
    uint32_t delayMs = 0;
    HResult injected = kOk;
    bool fail = false;
    {
        State& s = state();
        // The settings are copied under the lock and used after it is gone, so the sleep below
        // does not hold up other threads that need the state.
        std::lock_guard<ForkHeldMutex> guard(s.mutex);
        ++s.instantiations;
        delayMs = s.instantiationDelayMs;
        // Failures are used up one per call. With instantiationFailures at 2, two calls return
        // instantiationResult and the third creates a framework. A call with a null out uses one
        // up as well.
        if (s.instantiationFailures > 0) {
            --s.instantiationFailures;
            injected = s.instantiationResult;
            fail = true;
        }
    }
    // The delay applies to failing calls too, since it comes before the result is decided.
    if (delayMs != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
    if (out == nullptr) {
        return kNullPointer;
    }
    *out = nullptr;
    if (fail) {
        return injected;
    }
    ensureInventory();
    *out = new Framework;
    return kOk;
}

// Returns how many handlers were called, 0 when nobody subscribed to the name. When count is not
// 0, names must point to that many non-null strings.
uint32_t notifyAll(const wchar_t* name, int32_t value, const wchar_t* const* names, uint32_t count) {
    std::vector<std::pair<ImxSysNotificationHandler*, void*>> handlers;
    {
        State& s = state();
        std::lock_guard<ForkHeldMutex> guard(s.mutex);
        auto range = s.subscriptions.equal_range(name != nullptr ? name : L"");
        for (auto it = range.first; it != range.second; ++it) {
            // The extra reference keeps the handler alive if another thread replaces the
            // subscription between the copy and the call.
            it->second.first->addRef();
            handlers.push_back(it->second);
        }
    }
    // The calls run without the state lock, so a handler may itself subscribe or unsubscribe. Such
    // a change affects later notifications, not the list being worked through.
    for (auto& [handler, context] : handlers) {
        std::vector<std::wstring> list;
        for (uint32_t i = 0; i < count; ++i) {
            list.emplace_back(names[i]);
        }
        // Each handler gets its own enumerator, because reading one moves its position. A handler
        // that keeps it beyond the call needs its own reference, as this one is released right
        // after.
        auto* enumerator = new NameEnum(std::move(list));
        handler->notify(context, value, enumerator);
        enumerator->release();
        handler->release();
    }
    return static_cast<uint32_t>(handlers.size());
}

}  // namespace sysstandin
