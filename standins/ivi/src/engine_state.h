// State of the stand-in IVI engine shared by its source units: the session registry, option
// parsing, channel tables, the typed attribute store and the helpers the engine functions use.
// Every function here is inline so that the library holds one registry.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <cctype>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "AttributeTable.h"
#include "SessionLock.h"
#include "abi/cancellation.h"
#include "abi/closing_stripes.h"
#include "abi/text_cut.h"
#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "ivistandin/engine_functions.h"
#include "engine_registry_locks.h"
#include "engine_text.h"
#include "thread_keyed.h"

namespace ivistandin {

// ---------------------------------------------------------------------------------------
// Data model

struct ErrorRecord {
    ViStatus primary = 0;
    ViStatus secondary = 0;
    std::string elaboration;
};

struct AttributeState {
    Value value;
    bool cached = false;
    bool setByUser = false;
    bool everSetByUser = false;
};

struct Session {
    explicit Session(ViSession h) : handle(h), lock(h) {}

    const ViSession handle;

    SessionLock lock;

    // Everything below is guarded by dataMutex, whose sections are the engine's steps: a fork
    // waits for the one under way.
    EngineSteps::Mutex dataMutex;
    ErrorRecord error;
    AttributeTable attributes;
    // What setting an attribute invalidates, by attribute; kept apart from the definitions,
    // since few attributes have any and a session has hundreds.
    std::unordered_map<ViAttr, std::vector<ViAttr>> invalidations;
    // Values by attribute and coerced channel name ("" for attributes without channels).
    std::map<std::pair<ViAttr, std::string>, AttributeState> values;
    // Channel names point into stringPool, which keeps every text handed out by pointer
    // alive for the session's life. Lists: an empty one takes no memory, and most sessions
    // never record a coercion or a warning.
    std::vector<const std::string*> channels;
    std::list<std::string> stringPool;
    std::list<std::string> coercionRecords;
    std::list<std::string> interchangeWarnings;
};

struct LogicalName {
    std::string name;
    std::string resource;
    std::string options;
    bool hasOptions = false;
};


struct Registry {
    // Held while the sessions change and by a fork (prepareFork), and for the logical names.
    OwnedLock mutex;
    // One change of the sessions at a time; a fork never waits for it.
    OwnedLock changes;
    // Changes that wait now for a lookup to end, for tests (ivistandin_SessionChangesWaiting).
    std::atomic<int> waitingChanges{0};
    // Read under `mutex` or under the stripe of the handle looked up; changed only while `mutex`
    // is held and every stripe is closed with no lookup in it (SessionsChange).
    std::unordered_map<ViSession, std::shared_ptr<Session>> sessions;
    ViSession lastHandle = 0x1000;
    std::vector<LogicalName> logicalNames;

    // Every call of a driver looks its session up to lock it: a lookup counts itself only on the
    // stripe of its handle, and handles are given in turn, so that calls on separate sessions
    // write no cache line in common. Two cache lines each: neighbours move between cores together.
    // A stripe's word: the lookups in it, whether a change closed it and whether the change has
    // since found it empty and waits no more for it (sealed), and the forks made since (a child's
    // count of the stripe is never a value the parent's had).
    static constexpr ViSession kStripes = 32;
    static constexpr uint64_t kCountMask = 0x3FFFFFFF;
    static constexpr uint64_t kSealed = uint64_t{1} << 30;
    static constexpr uint64_t kClosed = uint64_t{1} << 31;
    static constexpr uint64_t kGeneration = uint64_t{1} << 32;
    struct alignas(128) Stripe {
        std::atomic<uint64_t> word{0};
    };
    Stripe stripes[kStripes];
};

// A lookup's hold of its stripe: when it may go into a stripe a change closed, and why no thread
// waits in a cycle, is written at qvapal::StripeLookupHold.
using LookupHold = qvapal::StripeLookupHold<Registry, LookupHolds>;

// Held while the sessions of the registry change: the registry's mutex, and every stripe closed
// with no lookup in it. One change at a time takes the mutex, then closes the stripes in turn and
// waits at each for the lookups in it to end. The mutex is never held while the change waits for a
// lookup, since a fork takes the mutex: a signal handler that forks may have interrupted a lookup
// of its own thread, which ends only once the handler returns, and a change that waited for that
// lookup holding the mutex would wait with the fork for ever. So the change gives the mutex back
// while it waits, keeping the stripes it closed, and takes it again: no holder of the mutex waits
// for a lookup (nor does a step on a session's data, which a fork waits for).
class SessionsChange {
  public:
    explicit SessionsChange(Registry& r) noexcept : r_(r) {
        r_.changes.lock();
        qvapal::closeStripesInTurn(r_.mutex, r_.stripes, Registry::kClosed, Registry::kSealed,
                                   Registry::kCountMask, r_.waitingChanges);
        if (gChangeSignal.load(std::memory_order_relaxed) != 0) {
            raiseFor(gChangeSignal, gChangeSignalThread);
        }
    }
    ~SessionsChange() {
        qvapal::openStripes(r_.mutex, r_.stripes, Registry::kClosed, Registry::kSealed);
        r_.changes.unlock();
    }
    SessionsChange(const SessionsChange&) = delete;
    SessionsChange& operator=(const SessionsChange&) = delete;

  private:
    Registry& r_;
};

// Around a fork, so that a child forked by a session's holder goes on whatever the parent's
// other threads were doing in the engine: the parent takes the registry's mutex (no change of
// the sessions is then half-way) and waits for the steps under way on any session's data
// (EngineSteps), and gives them back; the child finds them all free, and each session lock keeps,
// from its first use there, only the levels the forking thread holds. No session is touched, so a
// fork costs the same however many are open. Neither is held while a thread waits for a session's
// lock or for a lookup, so the fork never waits for a thread that waits for the forker.
void prepareFork() noexcept;
void parentAfterFork() noexcept;
void childAfterFork() noexcept;

// Never destroyed: callers on other threads may still be inside the engine at exit. The fork
// handlers above are put in place while the engine loads (engine.cpp), before the program's own:
// so they run around whatever the program's handlers call (pthread_atfork runs the latest prepare
// first, and the latest parent and child handlers last).
inline Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// Error information of calls that name no session, one record per thread, kept until the
// thread ends and never destroyed while the process ends (thread_keyed.h).
inline ErrorRecord& threadErrorRecord() {
    return threadKeyed<ErrorRecord>();
}


inline std::shared_ptr<Session> findSession(ViSession vi) {
    if (vi == 0) {
        return nullptr;
    }
    Registry& r = registry();
    const LookupHold hold(r.stripes, static_cast<unsigned>(vi % Registry::kStripes));
    if (gLookupSignal.load(std::memory_order_relaxed) != 0) {
        raiseInsideLookup();
    }
    auto it = r.sessions.find(vi);
    return it == r.sessions.end() ? nullptr : it->second;
}

inline bool isErrorAttribute(ViAttr id) {
    return id == IVI_ATTR_PRIMARY_ERROR || id == IVI_ATTR_SECONDARY_ERROR || id == IVI_ATTR_ERROR_ELABORATION;
}

inline void addBuiltin(Session& s, ViAttr id, ViInt32 type, const char* name, IviAttrFlags flags,
                       const Value& value) {
    s.attributes.add(id, type, name, flags, value);
}

inline Value boolValue(bool b) {
    Value v;
    v.boolean = b ? VI_TRUE : VI_FALSE;
    return v;
}

inline Value stringValue(std::string text) {
    Value v;
    v.str = std::move(text);
    return v;
}

inline Value int32Value(ViInt32 i) {
    Value v;
    v.i32 = i;
    return v;
}

// ---------------------------------------------------------------------------------------
// Channels

// Resolves a channel name against the table; the result points into the string pool.
inline ViStatus coerceChannel(Session& s, ViConstString name, const std::string** out) {
    if (name == nullptr || name[0] == '\0') {
        if (s.channels.size() == 1) {
            *out = s.channels.front();
            return VI_SUCCESS;
        }
        return IVI_ERROR_CHANNEL_NAME_REQUIRED;
    }
    const std::string wanted = trim(name);
    for (const std::string* channel : s.channels) {
        if (equalsNoCase(*channel, wanted)) {
            *out = channel;
            return VI_SUCCESS;
        }
    }
    return IVI_ERROR_UNKNOWN_CHANNEL_NAME;
}

inline ViStatus addChannels(Session& s, ViConstString list) {
    if (list == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    std::vector<std::string> names;
    const std::string all(list);
    if (!trim(all).empty()) {
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(',', start);
            if (end == std::string::npos) {
                end = all.size();
            }
            const std::string name = trim(all.substr(start, end - start));
            start = end + 1;
            if (name.empty()) {
                return IVI_ERROR_INVALID_VALUE;
            }
            names.push_back(name);
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const auto same = [&](const std::string& other) { return equalsNoCase(other, names[i]); };
        if (std::any_of(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), same) ||
            std::any_of(s.channels.begin(), s.channels.end(),
                        [&](const std::string* c) { return same(*c); })) {
            return IVI_ERROR_DUPLICATE_CHANNEL_STRING;
        }
    }
    for (std::string& name : names) {
        s.stringPool.push_back(std::move(name));
        s.channels.push_back(&s.stringPool.back());
    }
    s.values[{IVI_ATTR_CHANNEL_COUNT, std::string()}].value.i32 = static_cast<ViInt32>(s.channels.size());
    return VI_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Attribute store

template <ViInt32 Type>
struct Traits;
template <>
struct Traits<IVI_VAL_INT32> {
    using In = ViInt32;
    static In& ref(Value& v) { return v.i32; }
};
template <>
struct Traits<IVI_VAL_INT64> {
    using In = ViInt64;
    static In& ref(Value& v) { return v.i64; }
};
template <>
struct Traits<IVI_VAL_REAL64> {
    using In = ViReal64;
    static In& ref(Value& v) { return v.r64; }
};
template <>
struct Traits<IVI_VAL_BOOLEAN> {
    using In = ViBoolean;
    static In& ref(Value& v) { return v.boolean; }
};
template <>
struct Traits<IVI_VAL_SESSION> {
    using In = ViSession;
    static In& ref(Value& v) { return v.session; }
};
template <>
struct Traits<IVI_VAL_ADDR> {
    using In = ViAddr;
    static In& ref(Value& v) { return v.addr; }
};

inline void storeValue(Value& v, ViInt32 type, const Value& from) {
    switch (type) {
        case IVI_VAL_INT32:
            v.i32 = from.i32;
            break;
        case IVI_VAL_INT64:
            v.i64 = from.i64;
            break;
        case IVI_VAL_REAL64:
            v.r64 = from.r64;
            break;
        case IVI_VAL_STRING:
            v.str = from.str;
            break;
        case IVI_VAL_BOOLEAN:
            v.boolean = from.boolean;
            break;
        case IVI_VAL_SESSION:
            v.session = from.session;
            break;
        case IVI_VAL_ADDR:
            v.addr = from.addr;
            break;
        default:
            break;
    }
}

enum class Access { Read, Write, Check, Any };

// Checks that the attribute exists with that type, may be accessed that way and suits the
// channel name; on success gives its definition and the key of its value.
inline ViStatus resolveAttribute(Session& s, ViConstString channelName, ViAttr id, ViInt32 type,
                                 ViInt32 optionFlags, Access access, AttributeDef* def, std::string* key) {
    AttributeDef d;
    if (!s.attributes.find(id, &d)) {
        return IVI_ERROR_INVALID_ATTRIBUTE;
    }
    if ((d.flags & IVI_VAL_NOT_SUPPORTED) != 0) {
        return IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED;
    }
    if (type != 0 && d.type() != type) {
        return IVI_ERROR_TYPES_DO_NOT_MATCH;
    }
    const bool userCall = (optionFlags & IVI_VAL_DIRECT_USER_CALL) != 0;
    if (access == Access::Read) {
        if ((d.flags & IVI_VAL_NOT_READABLE) != 0 ||
            (userCall && (d.flags & IVI_VAL_NOT_USER_READABLE) != 0)) {
            return IVI_ERROR_ATTR_NOT_READABLE;
        }
    } else if (access == Access::Write || access == Access::Check) {
        if ((d.flags & IVI_VAL_NOT_WRITABLE) != 0 ||
            (userCall && (d.flags & IVI_VAL_NOT_USER_WRITABLE) != 0)) {
            return IVI_ERROR_ATTR_NOT_WRITABLE;
        }
    }
    if ((d.flags & IVI_VAL_MULTI_CHANNEL) != 0) {
        const std::string* channel = nullptr;
        const ViStatus status = coerceChannel(s, channelName, &channel);
        if (status != VI_SUCCESS) {
            return status;
        }
        *key = *channel;
    } else {
        if (channelName != nullptr && channelName[0] != '\0') {
            return IVI_ERROR_CHANNEL_NAME_NOT_ALLOWED;
        }
        key->clear();
    }
    *def = d;
    return VI_SUCCESS;
}

inline void invalidateAll(Session& s, ViAttr id) {
    for (auto& entry : s.values) {
        if (entry.first.first == id) {
            entry.second.cached = false;
        }
    }
}

inline ViStatus setValue(ViSession vi, ViConstString channelName, ViAttr id, ViInt32 type,
                         ViInt32 optionFlags, const Value& value, bool checkOnly) {
    auto s = findSession(vi);
    if (!s) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    std::lock_guard<EngineSteps::Mutex> guard(s->dataMutex);
    AttributeDef def;
    std::string key;
    const ViStatus status = resolveAttribute(*s, channelName, id, type, optionFlags,
                                             checkOnly ? Access::Check : Access::Write, &def, &key);
    if (status != VI_SUCCESS || checkOnly) {
        return status;
    }
    AttributeState& state = s->values[{id, key}];
    storeValue(state.value, type, value);
    if (id == IVI_ATTR_DRIVER_SETUP) {
        state.value.str = cutDriverSetup(value.str.c_str());
    }
    state.cached = true;
    if ((optionFlags & IVI_VAL_DONT_MARK_AS_SET_BY_USER) == 0) {
        state.setByUser = true;
        state.everSetByUser = true;
    }
    const auto invalidated = s->invalidations.find(id);
    if (invalidated != s->invalidations.end()) {
        for (ViAttr other : invalidated->second) {
            if (other != id) {
                invalidateAll(*s, other);
            }
        }
    }
    return VI_SUCCESS;
}

inline Value errorAttributeValue(const ErrorRecord& record, ViAttr id) {
    Value v;
    v.i32 = id == IVI_ATTR_PRIMARY_ERROR ? record.primary : record.secondary;
    v.str = record.elaboration;
    return v;
}

// Hands the value to `use` (under the session's lock) and answers what `use` answers; handle 0
// reaches only the error attributes of the thread's record. Texts are read in place: a
// child session's DriverSetup carries its parent's whole resource name.
template <typename Use>
ViStatus readValue(ViSession vi, ViConstString channelName, ViAttr id, ViInt32 type, ViInt32 optionFlags,
                   Use&& use) {
    if (vi == 0 && isErrorAttribute(id)) {
        const ViInt32 expected = id == IVI_ATTR_ERROR_ELABORATION ? IVI_VAL_STRING : IVI_VAL_INT32;
        if (type != expected) {
            return IVI_ERROR_TYPES_DO_NOT_MATCH;
        }
        return use(errorAttributeValue(threadErrorRecord(), id));
    }
    auto s = findSession(vi);
    if (!s) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    std::lock_guard<EngineSteps::Mutex> guard(s->dataMutex);
    AttributeDef def;
    std::string key;
    const ViStatus status =
        resolveAttribute(*s, channelName, id, type, optionFlags, Access::Read, &def, &key);
    if (status != VI_SUCCESS) {
        return status;
    }
    if (isErrorAttribute(id)) {
        return use(errorAttributeValue(s->error, id));
    }
    auto it = s->values.find({id, key});
    return use(it == s->values.end() ? def.defaultValue() : it->second.value);
}

inline ViStatus getValue(ViSession vi, ViConstString channelName, ViAttr id, ViInt32 type,
                         ViInt32 optionFlags, Value* out) {
    return readValue(vi, channelName, id, type, optionFlags, [out](const Value& value) {
        *out = value;
        return VI_SUCCESS;
    });
}

template <ViInt32 Type>
ViStatus setTyped(ViSession vi, ViConstString channelName, ViAttr id, ViInt32 optionFlags,
                  typename Traits<Type>::In value, bool checkOnly) {
    Value v;
    Traits<Type>::ref(v) = value;
    return setValue(vi, channelName, id, Type, optionFlags, v, checkOnly);
}

template <ViInt32 Type>
ViStatus getTyped(ViSession vi, ViConstString channelName, ViAttr id, ViInt32 optionFlags,
                  typename Traits<Type>::In* value) {
    if (value == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    Value v;
    const ViStatus status = getValue(vi, channelName, id, Type, optionFlags, &v);
    if (status == VI_SUCCESS) {
        *value = Traits<Type>::ref(v);
    }
    return status;
}

inline ViStatus addAttribute(ViSession vi, ViAttr id, ViConstString name, ViInt32 type, IviAttrFlags flags,
                             const Value& defaultValue) {
    if (name == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    auto s = findSession(vi);
    if (!s) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    std::lock_guard<EngineSteps::Mutex> guard(s->dataMutex);
    if (s->attributes.contains(id)) {
        return IVI_ERROR_ATTR_ALREADY_EXISTS;
    }
    Value stored;
    storeValue(stored, type, defaultValue);
    s->attributes.add(id, type, name, flags, stored);
    return VI_SUCCESS;
}

template <ViInt32 Type>
ViStatus addTyped(ViSession vi, ViAttr id, ViConstString name, typename Traits<Type>::In defaultValue,
                  IviAttrFlags flags) {
    Value v;
    Traits<Type>::ref(v) = defaultValue;
    return addAttribute(vi, id, name, Type, flags, v);
}

// Runs `body` on the session's data under its mutex; unknown handles fail.
template <typename Body>
ViStatus withSession(ViSession vi, Body&& body) {
    auto s = findSession(vi);
    if (!s) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    std::lock_guard<EngineSteps::Mutex> guard(s->dataMutex);
    return body(*s);
}

inline bool sessionFlag(ViSession vi, ViAttr id) {
    Value v;
    return getValue(vi, nullptr, id, IVI_VAL_BOOLEAN, 0, &v) == VI_SUCCESS && v.boolean != VI_FALSE;
}

// Next entry of a record queue; the entry leaves the queue only once it was delivered whole.
inline ViStatus nextRecord(std::list<std::string>& queue, ViInt32 bufferSize, ViChar* buffer) {
    const std::string text = queue.empty() ? std::string() : queue.front();
    const ViStatus status = copyOut(text, bufferSize, buffer);
    if (status == VI_SUCCESS && !queue.empty()) {
        queue.pop_front();
    }
    return status;
}

}  // namespace ivistandin
