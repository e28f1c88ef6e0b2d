#include "driver/dvl/entrypoint.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "catalogue/attribute_names.h"

namespace dvl {
namespace {

using qvcatalogue::FunctionDescriptor;
using qvcatalogue::ParamDescriptor;
using qvcatalogue::RecordDescriptor;
using qvcatalogue::RecordKind;

// Offset of the first element in a graphical-host array block, after its 32-bit count and
// four unused bytes.
constexpr std::size_t kGxElementsOffset = 8;

template <typename T>
T valueAt(const void* arg) noexcept {
    T value;
    std::memcpy(&value, arg, sizeof value);
    return value;
}

// The integer argument `arg` of catalogue type `type`; 0 for a type that holds no integer.
int64_t integerAt(const char* type, const void* arg) noexcept {
    if (std::strcmp(type, "ViInt32") == 0 || std::strcmp(type, "ViAttr") == 0) {
        return valueAt<ViInt32>(arg);
    }
    if (std::strcmp(type, "ViUInt32") == 0) {
        return valueAt<ViUInt32>(arg);
    }
    if (std::strcmp(type, "ViInt16") == 0) {
        return valueAt<ViInt16>(arg);
    }
    if (std::strcmp(type, "ViInt64") == 0) {
        return valueAt<ViInt64>(arg);
    }
    return 0;
}

int indexOf(const FunctionDescriptor& fn, const char* name) noexcept {
    for (std::size_t i = 0; i < fn.paramCount; ++i) {
        if (name != nullptr && std::strcmp(fn.params[i].name, name) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The value of the integer input `name`, or `fallback` when the function has none.
int64_t integerParam(const FunctionDescriptor& fn, const void* const* args, const char* name,
                     int64_t fallback) noexcept {
    const int i = indexOf(fn, name);
    return i < 0 ? fallback : integerAt(fn.params[i].type, args[i]);
}

// How many bytes of a text output the log may read: the fixed size of an IVI buffer
// ("ViChar[256]"), else the call's own buffer size, else the IVI default of 256.
int64_t textOutputBound(const FunctionDescriptor& fn, const ParamDescriptor& p,
                        const void* const* args) noexcept {
    const char* open = std::strchr(p.type, '[');
    if (open != nullptr && open[1] != ']') {
        return std::strtol(open + 1, nullptr, 10);
    }
    return integerParam(fn, args, "bufferSize", kestreltools::kDefaultTextBound);
}

// The constant name of an attribute from the driver's own table: the log must never
// touch the error information a lookup through the engine could store or clear.
const char* attributeName(ViAttr id) noexcept {
    const auto* begin = qvcatalogue::kAttributeNames;
    const auto* end = begin + qvcatalogue::kAttributeNameCount;
    const auto* found =
        std::lower_bound(begin, end, static_cast<uint32_t>(id),
                         [](const qvcatalogue::AttributeName& a, uint32_t v) { return a.id < v; });
    return (found != end && found->id == static_cast<uint32_t>(id)) ? found->name : "";
}

// The first element, or all elements, of a graphical-host array; nothing when the address
// of the caller's handle variable, the handle in it or the block the handle holds is null.
// The argument is the address of the handle variable (the plug-ins store a new handle there),
// so the block lies three steps away from it, as the plug-in finds it.
void recordGxArray(kestreltools::CallRecord& record, const RecordDescriptor& r, const void* arg,
                   bool output) noexcept {
    const QVGxArrayHandle* handleAddress = valueAt<const QVGxArrayHandle*>(arg);
    if (handleAddress == nullptr) {
        return;
    }
    const QVGxArrayHandle handle = *handleAddress;
    if (handle == nullptr || *handle == nullptr) {
        return;
    }
    const char* block = static_cast<const char*>(*handle);
    const int64_t count = output ? std::max<int64_t>(valueAt<int32_t>(block), 0) : 1;
    const char* elements = block + kGxElementsOffset;
    if (output) {
        record.ret(r.label, elements, r.elementSize, count * r.elementSize, r.typeCode);
    } else {
        record.param(r.label, elements, r.elementSize, count * r.elementSize, r.typeCode);
    }
}

void recordInput(kestreltools::CallRecord& record, const FunctionDescriptor& fn, const ParamDescriptor& p,
                 const void* arg, const void* const* args) noexcept {
    const RecordDescriptor& r = p.input;
    switch (r.kind) {
        case RecordKind::kNone:
            return;
        case RecordKind::kValue:
            record.param(r.label, arg, r.elementSize, r.byteCount, r.typeCode);
            return;
        case RecordKind::kText: {
            const char* text = valueAt<const char*>(arg);
            if (p.secret) {
                record.paramSecret(r.label, text);
            } else {
                record.paramText(r.label, text);
            }
            return;
        }
        case RecordKind::kPointer:
            record.param(r.label, arg, 8, 8, r.typeCode);
            return;
        case RecordKind::kBytes:
        case RecordKind::kArray: {
            const void* data = valueAt<const void*>(arg);
            const int64_t count = std::max<int64_t>(integerParam(fn, args, r.countParam, 0), 0);
            record.param(r.label, data, r.elementSize, data != nullptr ? count * r.elementSize : 0,
                         r.typeCode);
            return;
        }
        case RecordKind::kGxArray:
            recordGxArray(record, r, arg, false);
            return;
    }
}

void recordOutput(kestreltools::CallRecord& record, const FunctionDescriptor& fn, const ParamDescriptor& p,
                  const void* arg, const void* const* args) noexcept {
    const RecordDescriptor& r = p.output;
    if (r.kind == RecordKind::kNone) {
        return;
    }
    if (r.kind == RecordKind::kGxArray) {
        recordGxArray(record, r, arg, true);
        return;
    }
    const void* data = valueAt<const void*>(arg);
    if (data == nullptr) {
        return;
    }
    switch (r.kind) {
        case RecordKind::kValue:
            record.ret(r.label, data, r.elementSize, r.byteCount, r.typeCode);
            return;
        case RecordKind::kText:
            record.returnText(r.label, static_cast<const char*>(data), textOutputBound(fn, p, args));
            return;
        case RecordKind::kPointer:
            record.ret(r.label, arg, 8, 8, r.typeCode);
            return;
        case RecordKind::kBytes: {
            const int64_t size = std::max<int64_t>(integerParam(fn, args, r.countParam, 0), 0);
            record.ret(r.label, data, r.elementSize, size, r.typeCode);
            return;
        }
        case RecordKind::kArray: {
            // The element count is an output; the caller's own array size bounds it.
            const int countIndex = indexOf(fn, r.countParam);
            const ViInt32* count = countIndex < 0 ? nullptr : valueAt<const ViInt32*>(args[countIndex]);
            if (count == nullptr) {
                return;
            }
            int64_t elements = std::max<int64_t>(*count, 0);
            elements =
                std::min<int64_t>(elements, std::max<int64_t>(integerParam(fn, args, "count", elements), 0));
            record.ret(r.label, data, r.elementSize, elements * r.elementSize, r.typeCode);
            return;
        }
        default:
            return;
    }
}

}  // namespace

qvampora::Plugin& pluginOf(ViSession vi) {
    // The plug-in cache owns the plug-in for the life of the library: no reference to the
    // session is needed to keep it.
    return *SessionRegistry::instance().readOrThrow(
        vi, [](const Session& session) { return session.getPlugin(); });
}

namespace {

// Every parameter's input record, then the end of the parameters.
void recordParams(kestreltools::CallRecord& record, const FunctionDescriptor& fn,
                  const void* const* args) noexcept {
    for (std::size_t i = 0; i < fn.paramCount; ++i) {
        const ParamDescriptor& p = fn.params[i];
        if (fn.dummyAttr && std::strcmp(p.name, "attributeId") == 0) {
            const char* name = attributeName(valueAt<ViAttr>(args[i]));
            record.param("dummyattr", name, 1, static_cast<int64_t>(std::strlen(name)),
                         kestreltools::kTypeText);
        }
        recordInput(record, fn, p, args[i], args);
    }
    record.endParams();
}

}  // namespace

void recordEntryInputs(kestreltools::CallRecord& record, const FunctionDescriptor& fn, ViSession vi,
                       const void* const* args) noexcept {
    if (!record.recording()) {
        return;
    }
    record.paramErrorPlaceholder();
    record.paramSessionName(vi);
    if (vi != 0) {
        record.paramInterchangePlaceholder();
    }
    recordParams(record, fn, args);
}

void recordOpeningInputs(kestreltools::CallRecord& record, const FunctionDescriptor& fn,
                         const void* const* args) noexcept {
    if (!record.recording()) {
        return;
    }
    record.paramErrorPlaceholder();
    record.paramNamePlaceholder();
    recordParams(record, fn, args);
}

const char* openedSessionLabel(const FunctionDescriptor& fn) noexcept {
    for (std::size_t i = 0; i < fn.paramCount; ++i) {
        if (std::strcmp(fn.params[i].type, "ViSession*") == 0 && fn.params[i].output.label != nullptr) {
            return fn.params[i].output.label;
        }
    }
    return "";
}

void recordEntryOutputs(kestreltools::CallRecord& record, const FunctionDescriptor& fn, ViSession vi,
                        const void* const* args, ViStatus result) noexcept {
    if (!record.beginReturns(result)) {
        return;
    }
    if (vi != 0) {
        record.returnInterchangeText();
    }
    for (std::size_t i = 0; i < fn.paramCount; ++i) {
        recordOutput(record, fn, fn.params[i], args[i], args);
    }
    record.finish(result);
}

}  // namespace dvl
