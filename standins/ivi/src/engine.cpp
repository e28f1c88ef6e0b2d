// The stand-in IVI engine: sessions with their option values, session locks, error
// information, a typed attribute store, channel tables and the record queues.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "ivistandin/engine_functions.h"

namespace ivistandin {
namespace {

// ---------------------------------------------------------------------------------------
// Text helpers

std::string trim(const std::string& text) {
    const char* ws = " \t\r\n";
    const size_t first = text.find_first_not_of(ws);
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(ws);
    return text.substr(first, last - first + 1);
}

bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The IVI string-output convention: size 0 asks for the size needed (terminator
// included), a smaller buffer gets a cut, terminated copy and the size needed.
ViStatus copyOut(const std::string& text, ViInt32 bufferSize, ViChar* buffer) {
    if (bufferSize < 0) {
        return IVI_ERROR_INVALID_VALUE;
    }
    const ViInt32 needed = static_cast<ViInt32>(std::min<size_t>(text.size() + 1, 0x7FFFFFFF));
    if (bufferSize == 0) {
        return needed;
    }
    if (buffer == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(bufferSize) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return needed > bufferSize ? needed : VI_SUCCESS;
}

// Copies into a fixed buffer of the interface (always terminated, cut to fit).
void copyFixed(const std::string& text, ViChar* buffer, size_t size) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// ---------------------------------------------------------------------------------------
// Data model

struct ErrorRecord {
    ViStatus primary = 0;
    ViStatus secondary = 0;
    std::string elaboration;
};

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

struct AttributeDef {
    ViInt32 type = 0;
    std::string name;
    IviAttrFlags flags = 0;
    Value defaultValue;
    std::vector<ViAttr> invalidates;
};

struct AttributeState {
    Value value;
    bool cached = false;
    bool setByUser = false;
    bool everSetByUser = false;
};

struct Session {
    explicit Session(ViSession h) : handle(h) {}

    const ViSession handle;

    // Session lock: nests for the owning thread, serialises the others.
    std::mutex lockMutex;
    std::condition_variable lockReleased;
    std::thread::id owner;
    int depth = 0;
    bool disposed = false;

    // Everything below is guarded by dataMutex.
    std::mutex dataMutex;
    ErrorRecord error;
    std::map<ViAttr, AttributeDef> attributes;
    std::vector<ViAttr> attributeOrder;
    // Values by attribute and coerced channel name ("" for attributes without channels).
    std::map<std::pair<ViAttr, std::string>, AttributeState> values;
    // Channel names point into stringPool, which keeps every text handed out by pointer
    // alive for the session's life.
    std::vector<const std::string*> channels;
    std::deque<std::string> stringPool;
    std::deque<std::string> coercionRecords;
    std::deque<std::string> interchangeWarnings;
};

struct LogicalName {
    std::string name;
    std::string resource;
    std::string options;
    bool hasOptions = false;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<ViSession, std::shared_ptr<Session>> sessions;
    ViSession lastHandle = 0x1000;
    std::vector<LogicalName> logicalNames;
};

// Never destroyed: callers on other threads may still be inside the engine at exit.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// Error information of calls that name no session, one record per thread.
ErrorRecord& threadErrorRecord() {
    thread_local ErrorRecord record;
    return record;
}

std::shared_ptr<Session> findSession(ViSession vi) {
    if (vi == 0) {
        return nullptr;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.sessions.find(vi);
    return it == r.sessions.end() ? nullptr : it->second;
}

bool isErrorAttribute(ViAttr id) {
    return id == IVI_ATTR_PRIMARY_ERROR || id == IVI_ATTR_SECONDARY_ERROR || id == IVI_ATTR_ERROR_ELABORATION;
}

void addBuiltin(Session& s, ViAttr id, ViInt32 type, const char* name, IviAttrFlags flags,
                const Value& value) {
    AttributeDef def;
    def.type = type;
    def.name = name;
    def.flags = flags;
    def.defaultValue = value;
    s.attributes[id] = def;
    s.attributeOrder.push_back(id);
}

Value boolValue(bool b) {
    Value v;
    v.boolean = b ? VI_TRUE : VI_FALSE;
    return v;
}

Value stringValue(std::string text) {
    Value v;
    v.str = std::move(text);
    return v;
}

Value int32Value(ViInt32 i) {
    Value v;
    v.i32 = i;
    return v;
}

// ---------------------------------------------------------------------------------------
// Option string

struct Options {
    bool rangeCheck = true;
    bool queryInstrStatus = false;
    bool cache = true;
    bool simulate = false;
    bool recordCoercions = false;
    bool interchangeCheck = false;
    std::string driverSetup;
};

bool parseBoolean(const std::string& text, bool* out) {
    const std::string v = trim(text);
    if (v == "1" || equalsNoCase(v, "true") || equalsNoCase(v, "VI_TRUE")) {
        *out = true;
        return true;
    }
    if (v == "0" || equalsNoCase(v, "false") || equalsNoCase(v, "VI_FALSE")) {
        *out = false;
        return true;
    }
    return false;
}

// Entries «Name=Value» separated by ","; DriverSetup takes the raw text up to the next
// ",". A string without any "=" is a bare DriverSetup value.
ViStatus parseOptions(const char* text, Options* out) {
    const std::string all = trim(text == nullptr ? std::string() : std::string(text));
    if (all.empty()) {
        return VI_SUCCESS;
    }
    if (all.find('=') == std::string::npos) {
        out->driverSetup = all;
        return VI_SUCCESS;
    }
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        const std::string entry = all.substr(start, end - start);
        start = end + 1;
        if (trim(entry).empty()) {
            continue;
        }
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            return IVI_ERROR_MISSING_OPTION_VALUE;
        }
        const std::string name = trim(entry.substr(0, eq));
        const std::string value = entry.substr(eq + 1);
        if (name.empty()) {
            return IVI_ERROR_MISSING_OPTION_NAME;
        }
        if (equalsNoCase(name, "DriverSetup")) {
            out->driverSetup = value;
            continue;
        }
        bool* target = nullptr;
        if (equalsNoCase(name, "RangeCheck")) {
            target = &out->rangeCheck;
        } else if (equalsNoCase(name, "QueryInstrStatus")) {
            target = &out->queryInstrStatus;
        } else if (equalsNoCase(name, "Cache")) {
            target = &out->cache;
        } else if (equalsNoCase(name, "Simulate")) {
            target = &out->simulate;
        } else if (equalsNoCase(name, "RecordCoercions")) {
            target = &out->recordCoercions;
        } else if (equalsNoCase(name, "InterchangeCheck")) {
            target = &out->interchangeCheck;
        } else {
            return IVI_ERROR_BAD_OPTION_NAME;
        }
        if (!parseBoolean(value, target)) {
            return IVI_ERROR_BAD_OPTION_VALUE;
        }
    }
    return VI_SUCCESS;
}

std::string cutDriverSetup(const char* text) {
    std::string s = text == nullptr ? std::string() : std::string(text);
    if (s.size() > IVI_MAX_DRIVER_SETUP_LENGTH) {
        s.resize(IVI_MAX_DRIVER_SETUP_LENGTH);
    }
    return s;
}

// ---------------------------------------------------------------------------------------
// Channels

// Resolves a channel name against the table; the result points into the string pool.
ViStatus coerceChannel(Session& s, ViConstString name, const std::string** out) {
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

ViStatus addChannels(Session& s, ViConstString list) {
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

void storeValue(Value& v, ViInt32 type, const Value& from) {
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
ViStatus resolveAttribute(Session& s, ViConstString channelName, ViAttr id, ViInt32 type, ViInt32 optionFlags,
                          Access access, AttributeDef** def, std::string* key) {
    auto it = s.attributes.find(id);
    if (it == s.attributes.end()) {
        return IVI_ERROR_INVALID_ATTRIBUTE;
    }
    AttributeDef& d = it->second;
    if ((d.flags & IVI_VAL_NOT_SUPPORTED) != 0) {
        return IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED;
    }
    if (type != 0 && d.type != type) {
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
    *def = &d;
    return VI_SUCCESS;
}

void invalidateAll(Session& s, ViAttr id) {
    for (auto& entry : s.values) {
        if (entry.first.first == id) {
            entry.second.cached = false;
        }
    }
}

ViStatus setValue(ViSession vi, ViConstString channelName, ViAttr id, ViInt32 type, ViInt32 optionFlags,
                  const Value& value, bool checkOnly) {
    auto s = findSession(vi);
    if (!s) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    std::lock_guard<std::mutex> guard(s->dataMutex);
    AttributeDef* def = nullptr;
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
    for (ViAttr other : def->invalidates) {
        if (other != id) {
            invalidateAll(*s, other);
        }
    }
    return VI_SUCCESS;
}

Value errorAttributeValue(const ErrorRecord& record, ViAttr id) {
    Value v;
    v.i32 = id == IVI_ATTR_PRIMARY_ERROR ? record.primary : record.secondary;
    v.str = record.elaboration;
    return v;
}

// Reads a value; handle 0 reaches only the error attributes of the thread's record.
ViStatus getValue(ViSession vi, ViConstString channelName, ViAttr id, ViInt32 type, ViInt32 optionFlags,
                  Value* out) {
    if (vi == 0 && isErrorAttribute(id)) {
        const ViInt32 expected = id == IVI_ATTR_ERROR_ELABORATION ? IVI_VAL_STRING : IVI_VAL_INT32;
        if (type != expected) {
            return IVI_ERROR_TYPES_DO_NOT_MATCH;
        }
        *out = errorAttributeValue(threadErrorRecord(), id);
        return VI_SUCCESS;
    }
    auto s = findSession(vi);
    if (!s) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    std::lock_guard<std::mutex> guard(s->dataMutex);
    AttributeDef* def = nullptr;
    std::string key;
    const ViStatus status =
        resolveAttribute(*s, channelName, id, type, optionFlags, Access::Read, &def, &key);
    if (status != VI_SUCCESS) {
        return status;
    }
    if (isErrorAttribute(id)) {
        *out = errorAttributeValue(s->error, id);
        return VI_SUCCESS;
    }
    auto it = s->values.find({id, key});
    *out = it == s->values.end() ? def->defaultValue : it->second.value;
    return VI_SUCCESS;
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

ViStatus addAttribute(ViSession vi, ViAttr id, ViConstString name, ViInt32 type, IviAttrFlags flags,
                      const Value& defaultValue) {
    if (name == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    auto s = findSession(vi);
    if (!s) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    std::lock_guard<std::mutex> guard(s->dataMutex);
    if (s->attributes.count(id) != 0) {
        return IVI_ERROR_ATTR_ALREADY_EXISTS;
    }
    AttributeDef def;
    def.type = type;
    def.name = name;
    def.flags = flags;
    storeValue(def.defaultValue, type, defaultValue);
    s->attributes[id] = std::move(def);
    s->attributeOrder.push_back(id);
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
    std::lock_guard<std::mutex> guard(s->dataMutex);
    return body(*s);
}

bool sessionFlag(ViSession vi, ViAttr id) {
    Value v;
    return getValue(vi, nullptr, id, IVI_VAL_BOOLEAN, 0, &v) == VI_SUCCESS && v.boolean != VI_FALSE;
}

// Next entry of a record queue; the entry leaves the queue only once it was delivered whole.
ViStatus nextRecord(std::deque<std::string>& queue, ViInt32 bufferSize, ViChar* buffer) {
    const std::string text = queue.empty() ? std::string() : queue.front();
    const ViStatus status = copyOut(text, bufferSize, buffer);
    if (status == VI_SUCCESS && !queue.empty()) {
        queue.pop_front();
    }
    return status;
}

}  // namespace

// =======================================================================================
// Engine functions

namespace engine {

ViStatus Ivi_SpecificDriverNew(ViConstString driverPrefix, ViConstString optionString, ViSession* newVi) {
    if (newVi == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    *newVi = 0;
    if (driverPrefix == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    Options options;
    const ViStatus status = parseOptions(optionString, &options);
    if (status != VI_SUCCESS) {
        return status;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    ViSession handle = r.lastHandle;
    do {
        ++handle;
    } while (handle == 0 || r.sessions.count(handle) != 0);
    auto s = std::make_shared<Session>(handle);
    const IviAttrFlags readOnly = IVI_VAL_NOT_USER_WRITABLE;
    addBuiltin(*s, IVI_ATTR_RANGE_CHECK, IVI_VAL_BOOLEAN, "IVI_ATTR_RANGE_CHECK", 0,
               boolValue(options.rangeCheck));
    addBuiltin(*s, IVI_ATTR_QUERY_INSTRUMENT_STATUS, IVI_VAL_BOOLEAN, "IVI_ATTR_QUERY_INSTRUMENT_STATUS", 0,
               boolValue(options.queryInstrStatus));
    addBuiltin(*s, IVI_ATTR_CACHE, IVI_VAL_BOOLEAN, "IVI_ATTR_CACHE", 0, boolValue(options.cache));
    addBuiltin(*s, IVI_ATTR_SIMULATE, IVI_VAL_BOOLEAN, "IVI_ATTR_SIMULATE", readOnly,
               boolValue(options.simulate));
    addBuiltin(*s, IVI_ATTR_RECORD_COERCIONS, IVI_VAL_BOOLEAN, "IVI_ATTR_RECORD_COERCIONS", 0,
               boolValue(options.recordCoercions));
    addBuiltin(*s, IVI_ATTR_DRIVER_SETUP, IVI_VAL_STRING, "IVI_ATTR_DRIVER_SETUP", 0,
               stringValue(cutDriverSetup(options.driverSetup.c_str())));
    addBuiltin(*s, IVI_ATTR_INTERCHANGE_CHECK, IVI_VAL_BOOLEAN, "IVI_ATTR_INTERCHANGE_CHECK", 0,
               boolValue(options.interchangeCheck));
    addBuiltin(*s, IVI_ATTR_SPY, IVI_VAL_BOOLEAN, "IVI_ATTR_SPY", 0, boolValue(false));
    addBuiltin(*s, IVI_ATTR_USE_SPECIFIC_SIMULATION, IVI_VAL_BOOLEAN, "IVI_ATTR_USE_SPECIFIC_SIMULATION", 0,
               boolValue(options.simulate));
    addBuiltin(*s, IVI_ATTR_PRIMARY_ERROR, IVI_VAL_INT32, "IVI_ATTR_PRIMARY_ERROR", IVI_VAL_NOT_WRITABLE,
               int32Value(0));
    addBuiltin(*s, IVI_ATTR_SECONDARY_ERROR, IVI_VAL_INT32, "IVI_ATTR_SECONDARY_ERROR", IVI_VAL_NOT_WRITABLE,
               int32Value(0));
    addBuiltin(*s, IVI_ATTR_ERROR_ELABORATION, IVI_VAL_STRING, "IVI_ATTR_ERROR_ELABORATION",
               IVI_VAL_NOT_WRITABLE, stringValue(std::string()));
    addBuiltin(*s, IVI_ATTR_CHANNEL_COUNT, IVI_VAL_INT32, "IVI_ATTR_CHANNEL_COUNT", readOnly, int32Value(0));
    addBuiltin(*s, IVI_ATTR_SPECIFIC_DRIVER_PREFIX, IVI_VAL_STRING, "IVI_ATTR_SPECIFIC_DRIVER_PREFIX",
               IVI_VAL_NOT_WRITABLE, stringValue(driverPrefix));
    addBuiltin(*s, IVI_ATTR_IO_RESOURCE_DESCRIPTOR, IVI_VAL_STRING, "IVI_ATTR_IO_RESOURCE_DESCRIPTOR", 0,
               stringValue(std::string()));
    addBuiltin(*s, IVI_ATTR_LOGICAL_NAME, IVI_VAL_STRING, "IVI_ATTR_LOGICAL_NAME", 0,
               stringValue(std::string()));
    r.sessions.emplace(handle, std::move(s));
    r.lastHandle = handle;
    *newVi = handle;
    return VI_SUCCESS;
}

ViStatus Ivi_ValidateSession(ViSession vi) {
    return findSession(vi) ? VI_SUCCESS : IVI_ERROR_INVALID_SESSION_HANDLE;
}

ViBoolean Ivi_SessionIsAvailable(ViSession vi) {
    return findSession(vi) ? VI_TRUE : VI_FALSE;
}

ViStatus Ivi_Dispose(ViSession vi) {
    auto s = findSession(vi);
    if (!s) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    {
        // The session ends only when no other thread holds its lock; waiters then fail.
        std::unique_lock<std::mutex> lock(s->lockMutex);
        const std::thread::id me = std::this_thread::get_id();
        s->lockReleased.wait(lock, [&] { return s->disposed || s->depth == 0 || s->owner == me; });
        if (s->disposed) {
            return IVI_ERROR_INVALID_SESSION_HANDLE;
        }
        s->disposed = true;
    }
    s->lockReleased.notify_all();
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.sessions.erase(vi);
    return VI_SUCCESS;
}

ViBoolean Ivi_Simulating(ViSession vi) {
    return sessionFlag(vi, IVI_ATTR_SIMULATE) ? VI_TRUE : VI_FALSE;
}

ViBoolean Ivi_RangeChecking(ViSession vi) {
    return sessionFlag(vi, IVI_ATTR_RANGE_CHECK) ? VI_TRUE : VI_FALSE;
}

ViBoolean Ivi_QueryInstrStatus(ViSession vi) {
    return sessionFlag(vi, IVI_ATTR_QUERY_INSTRUMENT_STATUS) ? VI_TRUE : VI_FALSE;
}

ViBoolean Ivi_UseSpecificSimulation(ViSession vi) {
    return sessionFlag(vi, IVI_ATTR_USE_SPECIFIC_SIMULATION) ? VI_TRUE : VI_FALSE;
}

ViBoolean Ivi_Spying(ViSession vi) {
    return sessionFlag(vi, IVI_ATTR_SPY) ? VI_TRUE : VI_FALSE;
}

ViBoolean Ivi_InterchangeCheck(ViSession vi) {
    return sessionFlag(vi, IVI_ATTR_INTERCHANGE_CHECK) ? VI_TRUE : VI_FALSE;
}

// --- locks ------------------------------------------------------------------------------

ViStatus Ivi_LockSession(ViSession vi, ViBoolean* callerHasLock) {
    auto s = findSession(vi);
    if (!s) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    if (callerHasLock != nullptr && *callerHasLock != VI_FALSE) {
        return VI_SUCCESS;
    }
    {
        std::unique_lock<std::mutex> lock(s->lockMutex);
        const std::thread::id me = std::this_thread::get_id();
        if (s->depth > 0 && s->owner == me) {
            ++s->depth;
        } else {
            s->lockReleased.wait(lock, [&] { return s->disposed || s->depth == 0; });
            if (s->disposed) {
                return IVI_ERROR_INVALID_SESSION_HANDLE;
            }
            s->owner = me;
            s->depth = 1;
        }
    }
    if (callerHasLock != nullptr) {
        *callerHasLock = VI_TRUE;
    }
    return VI_SUCCESS;
}

ViStatus Ivi_UnlockSession(ViSession vi, ViBoolean* callerHasLock) {
    auto s = findSession(vi);
    if (!s) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    if (callerHasLock != nullptr && *callerHasLock == VI_FALSE) {
        return VI_SUCCESS;
    }
    bool released = false;
    {
        std::lock_guard<std::mutex> lock(s->lockMutex);
        if (s->depth == 0 || s->owner != std::this_thread::get_id()) {
            return IVI_ERROR_SESSION_NOT_LOCKED;
        }
        if (--s->depth == 0) {
            s->owner = std::thread::id();
            released = true;
        }
    }
    if (released) {
        s->lockReleased.notify_all();
    }
    if (callerHasLock != nullptr) {
        *callerHasLock = VI_FALSE;
    }
    return VI_SUCCESS;
}

// --- channel table ----------------------------------------------------------------------

ViStatus Ivi_BuildChannelTable(ViSession vi, ViConstString defaultChannelList, ViBoolean, ViString) {
    return withSession(vi, [&](Session& s) {
        std::vector<const std::string*> previous;
        previous.swap(s.channels);
        const ViStatus status = addChannels(s, defaultChannelList);
        if (status != VI_SUCCESS) {
            s.channels.swap(previous);
        }
        return status;
    });
}

ViStatus Ivi_AddToChannelTable(ViSession vi, ViConstString channelsToAdd) {
    return withSession(vi, [&](Session& s) { return addChannels(s, channelsToAdd); });
}

ViStatus Ivi_CoerceChannelName(ViSession vi, ViConstString channelName, ViConstString* coercedChannelName) {
    if (coercedChannelName == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return withSession(vi, [&](Session& s) {
        const std::string* channel = nullptr;
        const ViStatus status = coerceChannel(s, channelName, &channel);
        if (status == VI_SUCCESS) {
            *coercedChannelName = channel->c_str();
        }
        return status;
    });
}

ViStatus Ivi_GetChannelIndex(ViSession vi, ViConstString channelName, ViInt32* index) {
    if (index == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return withSession(vi, [&](Session& s) {
        const std::string* channel = nullptr;
        const ViStatus status = coerceChannel(s, channelName, &channel);
        if (status == VI_SUCCESS) {
            const auto it = std::find(s.channels.begin(), s.channels.end(), channel);
            *index = static_cast<ViInt32>(it - s.channels.begin()) + 1;
        }
        return status;
    });
}

ViStatus Ivi_GetNthChannelString(ViSession vi, ViInt32 index, ViConstString* channelString) {
    if (channelString == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return withSession(vi, [&](Session& s) {
        if (index < 1) {
            return IVI_ERROR_INDEX_IS_ONE_BASED;
        }
        if (static_cast<size_t>(index) > s.channels.size()) {
            return IVI_ERROR_INDEX_IS_TOO_HIGH;
        }
        *channelString = s.channels[static_cast<size_t>(index) - 1]->c_str();
        return VI_SUCCESS;
    });
}

// --- attribute store --------------------------------------------------------------------

ViBoolean Ivi_AttributeIsAvailable(ViSession vi, ViConstString channelName, ViAttr attributeId) {
    auto s = findSession(vi);
    if (!s) {
        return VI_FALSE;
    }
    std::lock_guard<std::mutex> guard(s->dataMutex);
    AttributeDef* def = nullptr;
    std::string key;
    return resolveAttribute(*s, channelName, attributeId, 0, 0, Access::Any, &def, &key) == VI_SUCCESS
               ? VI_TRUE
               : VI_FALSE;
}

ViStatus Ivi_DeleteAttribute(ViSession vi, ViAttr attributeId) {
    return withSession(vi, [&](Session& s) {
        if (s.attributes.erase(attributeId) == 0) {
            return IVI_ERROR_INVALID_ATTRIBUTE;
        }
        s.attributeOrder.erase(std::remove(s.attributeOrder.begin(), s.attributeOrder.end(), attributeId),
                               s.attributeOrder.end());
        for (auto it = s.values.begin(); it != s.values.end();) {
            it = it->first.first == attributeId ? s.values.erase(it) : std::next(it);
        }
        for (auto& entry : s.attributes) {
            auto& list = entry.second.invalidates;
            list.erase(std::remove(list.begin(), list.end(), attributeId), list.end());
        }
        return VI_SUCCESS;
    });
}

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

ViStatus Ivi_AddAttributeViReal64(ViSession vi, ViAttr attributeId, ViConstString attributeName,
                                  ViReal64 defaultValue, IviAttrFlags flags, ReadAttrViReal64_CallbackPtr,
                                  WriteAttrViReal64_CallbackPtr, IviRangeTablePtr, ViInt32) {
    return addTyped<IVI_VAL_REAL64>(vi, attributeId, attributeName, defaultValue, flags);
}

ViStatus Ivi_AddAttributeViString(ViSession vi, ViAttr attributeId, ViConstString attributeName,
                                  ViConstString defaultValue, IviAttrFlags flags,
                                  ReadAttrViString_CallbackPtr, WriteAttrViString_CallbackPtr) {
    Value v;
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

IVISTANDIN_SET_CHECK_GET_(ViInt32, IVI_VAL_INT32, ViInt32)
IVISTANDIN_SET_CHECK_GET_(ViInt64, IVI_VAL_INT64, ViInt64)
IVISTANDIN_SET_CHECK_GET_(ViReal64, IVI_VAL_REAL64, ViReal64)
IVISTANDIN_SET_CHECK_GET_(ViBoolean, IVI_VAL_BOOLEAN, ViBoolean)
IVISTANDIN_SET_CHECK_GET_(ViSession, IVI_VAL_SESSION, ViSession)
IVISTANDIN_SET_CHECK_GET_(ViAddr, IVI_VAL_ADDR, ViAddr)
#undef IVISTANDIN_SET_CHECK_GET_

ViStatus Ivi_SetAttributeViString(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                  ViInt32 optionFlags, ViConstString value) {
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
    if (bufferSize < 0) {
        return IVI_ERROR_INVALID_VALUE;
    }
    Value v;
    const ViStatus status = getValue(vi, channelName, attributeId, IVI_VAL_STRING, optionFlags, &v);
    if (status != VI_SUCCESS) {
        return status;
    }
    return copyOut(v.str, bufferSize, value);
}

ViStatus Ivi_InvalidateAttribute(ViSession vi, ViConstString channelName, ViAttr attributeId) {
    return withSession(vi, [&](Session& s) {
        AttributeDef* def = nullptr;
        std::string key;
        const ViStatus status = resolveAttribute(s, channelName, attributeId, 0, 0, Access::Any, &def, &key);
        if (status == VI_SUCCESS) {
            auto it = s.values.find({attributeId, key});
            if (it != s.values.end()) {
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

ViStatus Ivi_AddAttributeInvalidation(ViSession vi, ViAttr attributeId, ViAttr attributeToInvalidate,
                                      ViBoolean) {
    return withSession(vi, [&](Session& s) {
        auto it = s.attributes.find(attributeId);
        if (it == s.attributes.end() || s.attributes.count(attributeToInvalidate) == 0) {
            return IVI_ERROR_INVALID_ATTRIBUTE;
        }
        auto& list = it->second.invalidates;
        if (std::find(list.begin(), list.end(), attributeToInvalidate) == list.end()) {
            list.push_back(attributeToInvalidate);
        }
        return VI_SUCCESS;
    });
}

ViStatus Ivi_DeleteAttributeInvalidation(ViSession vi, ViAttr attributeId, ViAttr attributeToInvalidate) {
    return withSession(vi, [&](Session& s) {
        auto it = s.attributes.find(attributeId);
        if (it == s.attributes.end()) {
            return IVI_ERROR_INVALID_ATTRIBUTE;
        }
        auto& list = it->second.invalidates;
        list.erase(std::remove(list.begin(), list.end(), attributeToInvalidate), list.end());
        return VI_SUCCESS;
    });
}

ViStatus Ivi_AttributeIsCached(ViSession vi, ViConstString channelName, ViAttr attributeId,
                               ViBoolean* isCached) {
    if (isCached == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return withSession(vi, [&](Session& s) {
        AttributeDef* def = nullptr;
        std::string key;
        const ViStatus status = resolveAttribute(s, channelName, attributeId, 0, 0, Access::Any, &def, &key);
        if (status == VI_SUCCESS) {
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
        *numAttributes = static_cast<ViInt32>(s.attributeOrder.size());
        return VI_SUCCESS;
    });
}

ViStatus Ivi_GetNthAttribute(ViSession vi, ViInt32 index, ViAttr* attributeId) {
    if (attributeId == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return withSession(vi, [&](Session& s) {
        if (index < 1) {
            return IVI_ERROR_INDEX_IS_ONE_BASED;
        }
        if (static_cast<size_t>(index) > s.attributeOrder.size()) {
            return IVI_ERROR_INDEX_IS_TOO_HIGH;
        }
        *attributeId = s.attributeOrder[static_cast<size_t>(index) - 1];
        return VI_SUCCESS;
    });
}

// Runs `body` on the definition of an existing attribute.
template <typename Body>
ViStatus withAttribute(ViSession vi, ViAttr attributeId, Body&& body) {
    return withSession(vi, [&](Session& s) {
        auto it = s.attributes.find(attributeId);
        if (it == s.attributes.end()) {
            return IVI_ERROR_INVALID_ATTRIBUTE;
        }
        return body(it->second);
    });
}

ViStatus Ivi_GetAttributeFlags(ViSession vi, ViAttr attributeId, IviAttrFlags* flags) {
    if (flags == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return withAttribute(vi, attributeId, [&](AttributeDef& def) {
        *flags = def.flags;
        return VI_SUCCESS;
    });
}

ViStatus Ivi_SetAttributeFlags(ViSession vi, ViAttr attributeId, IviAttrFlags flags) {
    return withAttribute(vi, attributeId, [&](AttributeDef& def) {
        def.flags = flags;
        return VI_SUCCESS;
    });
}

ViStatus Ivi_GetAttributeType(ViSession vi, ViAttr attributeId, ViInt32* dataType) {
    if (dataType == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return withAttribute(vi, attributeId, [&](AttributeDef& def) {
        *dataType = def.type;
        return VI_SUCCESS;
    });
}

ViStatus Ivi_GetAttributeName(ViSession vi, ViAttr attributeId, ViInt32 bufferSize, ViChar* attributeName) {
    return withAttribute(vi, attributeId,
                         [&](AttributeDef& def) { return copyOut(def.name, bufferSize, attributeName); });
}

namespace {
ViBoolean userSetFlag(ViSession vi, ViConstString channelName, ViAttr attributeId, bool ever) {
    ViBoolean result = VI_FALSE;
    withSession(vi, [&](Session& s) {
        AttributeDef* def = nullptr;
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

// --- record queues ------------------------------------------------------------------------

ViStatus Ivi_GetNextCoercionString(ViSession vi, ViInt32 bufferSize, ViChar* coercionRecord) {
    return withSession(vi,
                       [&](Session& s) { return nextRecord(s.coercionRecords, bufferSize, coercionRecord); });
}

ViStatus Ivi_GetNextInterchangeCheckString(ViSession vi, ViInt32 bufferSize, ViChar* interchangeWarning) {
    return withSession(
        vi, [&](Session& s) { return nextRecord(s.interchangeWarnings, bufferSize, interchangeWarning); });
}

ViStatus Ivi_ClearInterchangeWarnings(ViSession vi) {
    return withSession(vi, [&](Session& s) {
        s.interchangeWarnings.clear();
        return VI_SUCCESS;
    });
}

ViStatus Ivi_ResetInterchangeCheck(ViSession vi) {
    return withSession(vi, [&](Session&) { return VI_SUCCESS; });
}

ViStatus Ivi_LogInterchangeWarning(ViSession vi, ViConstString warning) {
    if (warning == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return withSession(vi, [&](Session& s) {
        s.interchangeWarnings.emplace_back(warning);
        return VI_SUCCESS;
    });
}

// --- error information ------------------------------------------------------------------

namespace {
// Runs `body` on the error record of the session, or of the calling thread for handle 0.
template <typename Body>
ViStatus withErrorRecord(ViSession vi, Body&& body) {
    if (vi == 0) {
        return body(threadErrorRecord());
    }
    return withSession(vi, [&](Session& s) { return body(s.error); });
}
}  // namespace

ViStatus Ivi_SetErrorInfo(ViSession vi, ViBoolean overwrite, ViStatus primaryError, ViStatus secondaryError,
                          ViConstString errorElaboration) {
    return withErrorRecord(vi, [&](ErrorRecord& record) {
        // Without overwrite an error already recorded stays; a warning may be replaced.
        if (overwrite == VI_FALSE && record.primary < 0) {
            return VI_SUCCESS;
        }
        record.primary = primaryError;
        record.secondary = secondaryError;
        record.elaboration = errorElaboration == nullptr ? std::string() : std::string(errorElaboration);
        return VI_SUCCESS;
    });
}

ViStatus Ivi_GetErrorInfo(ViSession vi, ViStatus* primaryError, ViStatus* secondaryError,
                          ViChar* errorElaboration) {
    return withErrorRecord(vi, [&](ErrorRecord& record) {
        if (primaryError != nullptr) {
            *primaryError = record.primary;
        }
        if (secondaryError != nullptr) {
            *secondaryError = record.secondary;
        }
        if (errorElaboration != nullptr) {
            copyFixed(record.elaboration, errorElaboration, IVI_MAX_MESSAGE_BUF_SIZE);
        }
        record = ErrorRecord();
        return VI_SUCCESS;
    });
}

ViStatus Ivi_ClearErrorInfo(ViSession vi) {
    return withErrorRecord(vi, [&](ErrorRecord& record) {
        record = ErrorRecord();
        return VI_SUCCESS;
    });
}

ViStatus Ivi_ParamPositionError(ViInt32 parameterPosition) {
    if (parameterPosition < 1 || parameterPosition > 9) {
        return IVI_ERROR_INVALID_VALUE;
    }
    return IVI_ERROR_PARAMETER(parameterPosition);
}

// --- resource names -----------------------------------------------------------------------

ViStatus Ivi_GetInfoFromResourceName(ViConstRsrc resourceName, ViConstString optionString,
                                     ViChar* newResourceName, ViChar* newOptionString,
                                     ViBoolean* isLogicalName) {
    if (resourceName == nullptr || newResourceName == nullptr || newOptionString == nullptr ||
        isLogicalName == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    const std::string name = trim(resourceName);
    const std::string options = optionString == nullptr ? std::string() : std::string(optionString);
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    for (const LogicalName& entry : r.logicalNames) {
        if (equalsNoCase(entry.name, name)) {
            copyFixed(entry.resource, newResourceName, IVI_MAX_MESSAGE_BUF_SIZE);
            copyFixed(entry.hasOptions ? entry.options : options, newOptionString, IVI_MAX_MESSAGE_BUF_SIZE);
            *isLogicalName = VI_TRUE;
            return VI_SUCCESS;
        }
    }
    copyFixed(resourceName, newResourceName, IVI_MAX_MESSAGE_BUF_SIZE);
    copyFixed(options, newOptionString, IVI_MAX_MESSAGE_BUF_SIZE);
    *isLogicalName = VI_FALSE;
    return VI_SUCCESS;
}

}  // namespace engine
}  // namespace ivistandin

// =======================================================================================
// Test hooks over the engine's state

using namespace ivistandin;

extern "C" IVI_ENGINE_API int ivistandin_AddLogicalName(const char* logicalName, const char* resourceName,
                                                        const char* optionString) {
    if (logicalName == nullptr || resourceName == nullptr) {
        return -1;
    }
    try {
        LogicalName entry;
        entry.name = trim(logicalName);
        entry.resource = resourceName;
        entry.hasOptions = optionString != nullptr;
        entry.options = optionString == nullptr ? std::string() : std::string(optionString);
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.mutex);
        r.logicalNames.push_back(std::move(entry));
        return 0;
    } catch (...) {
        return -1;
    }
}

extern "C" IVI_ENGINE_API void ivistandin_ClearLogicalNames(void) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.logicalNames.clear();
}

extern "C" IVI_ENGINE_API ViStatus ivistandin_QueueCoercionRecord(ViSession vi, const char* record) {
    if (record == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    try {
        return withSession(vi, [&](Session& s) {
            s.coercionRecords.emplace_back(record);
            return VI_SUCCESS;
        });
    } catch (...) {
        return IVI_ERROR_OUT_OF_MEMORY;
    }
}

extern "C" IVI_ENGINE_API ViInt32 ivistandin_OpenSessionCount(void) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return static_cast<ViInt32>(r.sessions.size());
}

extern "C" IVI_ENGINE_API ViInt32 ivistandin_LockDepth(ViSession vi) {
    auto s = findSession(vi);
    if (!s) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(s->lockMutex);
    return s->owner == std::this_thread::get_id() ? s->depth : 0;
}

extern "C" IVI_ENGINE_API ViInt32 ivistandin_IsLocked(ViSession vi) {
    auto s = findSession(vi);
    if (!s) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(s->lockMutex);
    return s->depth > 0 ? 1 : 0;
}
