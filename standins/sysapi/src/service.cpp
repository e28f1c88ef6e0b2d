// The exported functions of the stand-in service, its inventory file and its test hooks.
#include <cxxabi.h>
#include <dlfcn.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "abi/cancellation.h"
#include "abi/fork_held_mutexes.h"
#include "abi/productIds.h"
#include "objects.h"
#include "qvsysapi/standin_hooks.h"

namespace sysstandin {

HResult instantiate(ImxSysFramework** out);
uint32_t notifyAll(const wchar_t* name, int32_t value, const wchar_t* const* names, uint32_t count);

State& state() {
    // Never destroyed: frameworks may be released while the process exits.
    static State* s = new State;
    return *s;
}

// The state's mutex and the object registry's are taken for short sections that wait for
// nothing (objects are made inside the first): a fork waits for the section under way, in that
// order, and the child finds both free. Objects' own mutexes are not: an object belongs to the
// caller that made or found it, and a child has nothing of the other threads' calls.
const bool gHeldAcrossFork = [] {
    qvapal::ForkHeldMutexes<ForkTag>::hold(state().mutex);
    qvapal::ForkHeldMutexes<ForkTag>::hold(registryMutex());
    return true;
}();

// Testing and lowering the counter happen under one lock, so an arrangement for two failures
// yields exactly two, even with writes on several threads. `result` is left untouched when the
// answer is false.
bool takeFilterWriteFailure(HResult& result) {
    State& s = state();
    std::lock_guard<ForkHeldMutex> guard(s.mutex);
    if (s.filterWriteFailures == 0) {
        return false;
    }
    --s.filterWriteFailures;
    result = s.filterWriteResult;
    return true;
}

namespace {

// The carriage return is in the set because getline removes only the newline, so files with CRLF
// line ends parse the same. Inner blanks stay: "\t a b \r" becomes "a b".
std::string trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return "";
    }
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// The whole text must be one number. Base 0 lets the prefix choose the notation: "16", "0x10" and
// "020" all give 16. `max` limits non-negative values only; negative ones, where allowed, go down
// to INT32_MIN. `out` is written on success only.
bool parseNumber(const std::string& text, uint64_t max, bool allowNegative, int64_t& out) {
    // Without this test an empty text would pass as 0, since the conversion would stop at once on
    // the terminator that the checks below accept.
    if (text.empty()) {
        return false;
    }
    // The conversions set errno on overflow but do not clear it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    char* end = nullptr;
    // Negative text must not reach strtoull, which accepts a minus sign and wraps the value:
    // "-18446744073709551615" would come back as 1.
    if (text[0] == '-') {
        if (!allowNegative) {
            return false;
        }
        const long long value = std::strtoll(text.c_str(), &end, 0);
        if (errno != 0 || *end != '\0' || value < INT32_MIN) {
            return false;
        }
        out = value;
        return true;
    }
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > max) {
        return false;
    }
    out = static_cast<int64_t>(value);
    return true;
}

// Decodes UTF-8 into one wchar_t for each code point, without surrogate pairs. The lead byte gives
// the first bits and the number of bytes to follow: 0xC3 0xA9 starts with 3 and one extra byte,
// and (3 << 6) | 0x29 gives 0xE9.
std::wstring widen(const std::string& utf8) {
    std::wstring out;
    for (size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        uint32_t code = byte;
        size_t extra = 0;
        if (byte >= 0xF0) {
            code = byte & 0x07;
            extra = 3;
        } else if (byte >= 0xE0) {
            code = byte & 0x0F;
            extra = 2;
        } else if (byte >= 0xC0) {
            code = byte & 0x1F;
            extra = 1;
        }
        ++i;
        // The second condition ends a sequence that the text cuts short, so the loop does not read
        // past the end.
        for (size_t k = 0; k < extra && i < utf8.size(); ++k, ++i) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        }
        out.push_back(static_cast<wchar_t>(code));
    }
    return out;
}

// Expects the dashed form without braces. The fields are scanned into unsigned variables because
// %x stores that type, and are narrowed only after the whole text matched, so `out` stays
// unchanged on failure.
bool parseGuid(const std::string& text, Guid& out) {
    unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
    char tail = 0;
    const int n = std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &d1, &d2, &d3, &b[0],
                              &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &tail);
    // The final %c is there to catch trailing text: eleven conversions mean that the GUID ended
    // the string, while one more character makes it twelve.
    if (n != 11) {
        return false;
    }
    out.data1 = d1;
    out.data2 = static_cast<uint16_t>(d2);
    out.data3 = static_cast<uint16_t>(d3);
    for (int i = 0; i < 8; ++i) {
        out.data4[i] = static_cast<uint8_t>(b[i]);
    }
    return true;
}

// Fills the one field of `v` that belongs to the named type. The type is set before the text is
// checked, so after a false return `v` may be half filled and must be dropped, as parseLine does.
bool parseValue(const std::string& type, const std::string& text, Value& v) {
    int64_t n = 0;
    if (type == "bool") {
        v.type = kTypeBool;
        if (!parseNumber(text, 1, false, n)) {
            return false;
        }
        v.i = static_cast<int32_t>(n);
    } else if (type == "int32") {
        v.type = kTypeInt32;
        if (!parseNumber(text, INT32_MAX, true, n)) {
            return false;
        }
        v.i = static_cast<int32_t>(n);
    } else if (type == "uint32") {
        v.type = kTypeUInt32;
        if (!parseNumber(text, UINT32_MAX, false, n)) {
            return false;
        }
        v.u = static_cast<uint32_t>(n);
    } else if (type == "double") {
        v.type = kTypeDouble;
        char* end = nullptr;
        v.d = std::strtod(text.c_str(), &end);
        // strtod reports no error for empty text, hence the separate test; the other condition
        // refuses anything left after the number.
        if (text.empty() || *end != '\0') {
            return false;
        }
    } else if (type == "guid") {
        v.type = kTypeGuid;
        return parseGuid(text, v.g);
    } else if (type == "string") {
        v.type = kTypeString;
        v.s = widen(text);
    } else {
        return false;
    }
    return true;
}

// One "key = value" line of an item section.
bool parseLine(const std::string& key, const std::string& text, Item& item) {
    Value v;
    if (key == "name") {
        v.type = kTypeString;
        v.s = widen(text);
        item.values[tag::kUserAlias] = v;
        return true;
    }
    if (key == "product") {
        int64_t n = 0;
        v.type = kTypeUInt32;
        // A number is taken as the product id itself; only text that is not a valid number is
        // looked up among the known model names.
        if (parseNumber(text, UINT32_MAX, false, n)) {
            v.u = static_cast<uint32_t>(n);
        } else {
            bool known = false;
            for (const qvproduct::Product& product : qvproduct::kProducts) {
                if (text == product.model) {
                    v.u = product.id;
                    known = true;
                }
            }
            if (!known) {
                return false;
            }
        }
        item.values[tag::kProductId] = v;
        return true;
    }
    // Takes away the default that parseInventory gives each new item. It has to come before the
    // next case, which would try to read "absent" as an int32 and refuse the line.
    if (key == "eligible" && text == "absent") {
        item.values.erase(tag::kEligible);
        return true;
    }
    if (key == "simulated" || key == "eligible") {
        if (!parseValue(key == "simulated" ? "bool" : "int32", text, v)) {
            return false;
        }
        item.values[key == "simulated" ? tag::kSimulated : tag::kEligible] = v;
        return true;
    }
    if (key == "refuse-bag-query") {
        int64_t n = 0;
        if (!parseNumber(text, 1, false, n)) {
            return false;
        }
        // Kept on the item itself, not among its tagged values, so it does not appear as a
        // property.
        item.refuseBagQuery = n != 0;
        return true;
    }
    // Any other key has the form "type tag". For "uint32 0x10 = 5" the key splits into "uint32"
    // and "0x10", and the item gets the uint32 value 5 under tag 16. A later line for the same tag
    // replaces the earlier value.
    const size_t space = key.find(' ');
    if (space == std::string::npos) {
        return false;
    }
    int64_t tagValue = 0;
    if (!parseNumber(trim(key.substr(space + 1)), UINT32_MAX, false, tagValue) ||
        !parseValue(key.substr(0, space), text, v)) {
        return false;
    }
    item.values[static_cast<uint32_t>(tagValue)] = v;
    return true;
}

// Stops at the first bad line and leaves the items read so far in `items`, so a caller must
// discard them when the result is false.
bool parseInventory(std::istream& in, std::vector<Item>& items, std::string& error) {
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        // Blank lines and comments count too, so the number in the error message matches the line
        // in the file.
        ++number;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line == "[item]") {
            // An item counts under a shared name unless its file says otherwise.
            items.emplace_back();
            Value eligible;
            eligible.type = kTypeInt32;
            eligible.i = 1;
            items.back().values[tag::kEligible] = eligible;
            continue;
        }
        // Only the first equals sign separates, so a value may contain more of them: "string 7 =
        // a=b" stores "a=b".
        const size_t equals = line.find('=');
        // The order of these tests matters: back() needs at least one item, which refuses a value
        // line before the first "[item]", and the substr calls need a found equals sign.
        if (items.empty() || equals == std::string::npos ||
            !parseLine(trim(line.substr(0, equals)), trim(line.substr(equals + 1)), items.back())) {
            error = "line " + std::to_string(number) + ": " + line;
            return false;
        }
    }
    return true;
}

// All or nothing: the text is parsed into a local list without the lock, and a bad line returns -1
// with the current inventory intact. The message is cut to fit `errorSize`, terminator included.
int32_t replaceInventory(std::istream& in, char* error, uint32_t errorSize) {
    std::vector<Item> items;
    std::string message;
    if (!parseInventory(in, items, message)) {
        if (error != nullptr && errorSize > 0) {
            std::snprintf(error, errorSize, "%s", message.c_str());
        }
        return -1;
    }
    State& s = state();
    std::lock_guard<ForkHeldMutex> guard(s.mutex);
    s.inventory = std::move(items);
    // Also set for inventories loaded by tests, which keeps ensureInventory from replacing them
    // with the default file.
    s.inventoryLoaded = true;
    return 0;
}

// The whole inventory file into `out`; false where it cannot be opened. A program the host runs
// meanwhile (fork and exec) must not inherit the file, which an ifstream cannot ask for.
bool readInventoryFile(const char* path, std::istringstream& out) {
    // The "e" in the mode is the C library's close-on-exec flag, set as the file is opened, so no
    // moment remains in which another thread's fork and exec could inherit it.
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) {
        return false;
    }
    std::string text;
    char block[4096];
    for (size_t got = 0; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
        text.append(block, got);
    }
    std::fclose(file);
    out.str(text);
    return true;
}

}  // namespace

void ensureInventory() {
    {
        State& s = state();
        std::lock_guard<ForkHeldMutex> guard(s.mutex);
        if (s.inventoryLoaded) {
            return;
        }
        // Claimed before the file is read, so only one caller reads it, and a missing or malformed
        // file is not tried again. The lock ends with this block because replaceInventory takes
        // the same mutex and a fork should not have to wait for file reading.
        s.inventoryLoaded = true;
    }
    Dl_info info{};
    // The address of this function leads dladdr to the library that contains it, so the default
    // file is found beside the library whatever the working directory is.
    if (dladdr(reinterpret_cast<void*>(&ensureInventory), &info) == 0 || info.dli_fname == nullptr) {
        return;
    }
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    // "/opt/a/lib.so" gives "/opt/a/qvsysapi-inventory.txt"; a name without a slash falls back to
    // the current directory.
    path =
        (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/qvsysapi-inventory.txt";
    // The stream's destructor closes the file, a cancellation point where no unwinding may
    // pass: the short read of a local file holds a cancellation until it is done.
    const qvapal::CancellationDeferred deferred;
    std::istringstream file;
    if (readInventoryFile(path.c_str(), file)) {
        replaceInventory(file, nullptr, 0);
    }
}

}  // namespace sysstandin

using namespace sysstandin;

extern "C" {

// The four leading arguments are accepted for the signature's sake and ignored. Exceptions become
// a result code here, as callers of a C interface cannot handle them.
__attribute__((visibility("default"))) HResult qvsysInstantiateFramework3(int32_t, int32_t, int32_t,
                                                                          const wchar_t*,
                                                                          ImxSysFramework** out) {
    try {
        return instantiate(out);
    } catch (const abi::__forced_unwind&) {
        // glibc cancels a thread by a forced unwinding that passes through catch blocks, and ends
        // the process if one swallows it. This handler must therefore stand before the general one
        // and rethrow.
        throw;
    } catch (...) {
        return kOutOfMemory;
    }
}

// A new object starts with a reference count of one, and that reference belongs to the caller, who
// gives it back with release.
__attribute__((visibility("default"))) HResult qvsysCreatePropertyBagCollection(
    ImxSysPropertyBagCollection** out) {
    if (out == nullptr) {
        return kNullPointer;
    }
    try {
        *out = new Collection;
        return kOk;
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        *out = nullptr;
        return kOutOfMemory;
    }
}

// Returns -1 both for a file that cannot be opened and for one that does not parse; the message
// tells them apart. The previous inventory stays in either case.
int32_t qvsysStandin_LoadInventory(const char* path, char* error, uint32_t errorSize) {
    const qvapal::CancellationDeferred deferred;  // as in ensureInventory
    std::istringstream file;
    if (!readInventoryFile(path != nullptr ? path : "", file)) {
        if (error != nullptr && errorSize > 0) {
            std::snprintf(error, errorSize, "cannot open %s", path != nullptr ? path : "(null)");
        }
        return -1;
    }
    return replaceInventory(file, error, errorSize);
}

int32_t qvsysStandin_LoadInventoryText(const char* text, char* error, uint32_t errorSize) {
    std::istringstream in(text != nullptr ? text : "");
    return replaceInventory(in, error, errorSize);
}

void qvsysStandin_Reset(void) {
    State& s = state();
    std::lock_guard<ForkHeldMutex> guard(s.mutex);
    s.inventory.clear();
    // Marks the emptied inventory as loaded, so it stays empty instead of being refilled from the
    // default file. Subscriptions are not touched by a reset.
    s.inventoryLoaded = true;
    s.instantiationFailures = 0;
    s.instantiationDelayMs = 0;
    s.instantiations = 0;
    s.injections.clear();
    s.operationCounts.clear();
    s.filterWriteFailures = 0;
    s.lastFilter.clear();
}

void qvsysStandin_FailInstantiation(int32_t result, uint32_t times) {
    State& s = state();
    std::lock_guard<ForkHeldMutex> guard(s.mutex);
    s.instantiationResult = result;
    s.instantiationFailures = times;
}

void qvsysStandin_SetInstantiationDelay(uint32_t milliseconds) {
    State& s = state();
    std::lock_guard<ForkHeldMutex> guard(s.mutex);
    s.instantiationDelayMs = milliseconds;
}

uint32_t qvsysStandin_InstantiationCount(void) {
    State& s = state();
    std::lock_guard<ForkHeldMutex> guard(s.mutex);
    return s.instantiations;
}

// Each position holds one arrangement, and a new call overwrites it whole, including the remaining
// count. A null explanation is remembered separately, so it stays distinct from an empty one.
void qvsysStandin_FailOperation(uint32_t position, int32_t result, const wchar_t* explanation,
                                int32_t withEmptyResult, uint32_t times) {
    State& s = state();
    std::lock_guard<ForkHeldMutex> guard(s.mutex);
    Injection& injection = s.injections[position];
    injection.result = result;
    injection.hasExplanation = explanation != nullptr;
    injection.explanation = explanation != nullptr ? explanation : L"";
    injection.withEmptyResult = withEmptyResult != 0;
    injection.times = times;
}

uint32_t qvsysStandin_OperationCount(uint32_t position) {
    State& s = state();
    std::lock_guard<ForkHeldMutex> guard(s.mutex);
    // Looks up with find because the index operator would add an entry for a position that was
    // merely asked about.
    const auto it = s.operationCounts.find(position);
    return it == s.operationCounts.end() ? 0 : it->second;
}

// Replaces what is still pending and does not add to it: with `times` 2 the next two calls of
// takeFilterWriteFailure succeed and the third finds none, while 0 cancels the arrangement.
void qvsysStandin_FailFilterWrite(int32_t result, uint32_t times) {
    State& s = state();
    std::lock_guard<ForkHeldMutex> guard(s.mutex);
    s.filterWriteResult = result;
    s.filterWriteFailures = times;
}

// Returns the full length without the terminator, even when the copy was cut, and -1 when no
// string is recorded for the tag. With ten characters and a `size` of 4, three characters and a
// terminator are copied and 10 is returned. A null buffer just asks for the length.
int32_t qvsysStandin_LastFilterString(uint32_t tag, wchar_t* buffer, uint32_t size) {
    State& s = state();
    std::lock_guard<ForkHeldMutex> guard(s.mutex);
    const auto it = s.lastFilter.find(tag);
    if (it == s.lastFilter.end()) {
        return -1;
    }
    if (buffer != nullptr && size > 0) {
        const size_t n = std::min<size_t>(it->second.size(), size - 1);
        std::wmemcpy(buffer, it->second.c_str(), n);
        buffer[n] = L'\0';
    }
    return static_cast<int32_t>(it->second.size());
}

uint32_t qvsysStandin_LiveObjects(void) {
    return liveObjects();
}

uint64_t qvsysStandin_ReferenceTotal(void) {
    return referenceTotal();
}

uint32_t qvsysStandin_Notify(const wchar_t* name, int32_t value, const wchar_t* const* names,
                             uint32_t count) {
    try {
        return notifyAll(name, value, names, count);
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // An exception is reported as 0, so this result alone does not tell a failure from a count
        // of zero.
        return 0;
    }
}
}
