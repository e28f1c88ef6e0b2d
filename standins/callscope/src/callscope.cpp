// Stand-in call logger: journals every record it receives in memory, for tests to read
// back. One source builds the full logger and variants that each lack one function
// (CALLSCOPE_OMIT_<name>), so that the driver's handling of an incomplete logger is tested.
// When the environment names a log file (CALLSCOPE_STANDIN_LOG_FILE_VARIABLE) as the library
// loads, it also writes every record there, as a real logger does: its constructor opens the
// file and each record is a write, so that tests meet the cancellation points of a logger that
// does file I/O.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "abi/callscope_abi.h"
#include "abi/fork_held_mutexes.h"
#include "callscope/callscope_standin.h"

#define CALLSCOPE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Cookie {
    uint64_t serial;
};

struct ForkTag;
using ForkHeldMutex = qvapal::ForkHeldMutexes<ForkTag>::Mutex;

struct Journal {
    ForkHeldMutex mutex;
    std::vector<CallscopeStandinRecord> records;
    std::set<Cookie*> openCookies;
    uint64_t nextSerial = 1;
    bool withhold = false;
    int32_t modeLocationCalls = 0;
};

Journal& journal() {
    static Journal* instance = new Journal;  // never destroyed: threads may log at exit
    return *instance;
}

int32_t gMode = 1;
int32_t gLoadCount = 0;
// The log file's descriptor, -1 without one. Opened once at load and never closed: threads
// may log while the process ends.
int gLogFile = -1;

__attribute__((constructor)) void countLoad() {
    __atomic_add_fetch(&gLoadCount, 1, __ATOMIC_SEQ_CST);
    // The journal's sections are short: a fork waits for the one under way.
    qvapal::ForkHeldMutexes<ForkTag>::hold(journal().mutex);
    if (const char* path = std::getenv(CALLSCOPE_STANDIN_LOG_FILE_VARIABLE)) {
        gLogFile = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
}

// One line per record, written at once, with no care for cancellation: a real logger has none.
void writeLine(const CallscopeStandinRecord& record) {
    if (gLogFile < 0) {
        return;
    }
    char line[256];
    const int length =
        std::snprintf(line, sizeof line, "%c %llu %d %s\n", record.kind,
                      static_cast<unsigned long long>(record.call), record.index, record.label);
    if (length > 0) {
        (void)!::write(gLogFile, line, std::min(static_cast<size_t>(length), sizeof line - 1));
    }
}

void copyLabel(CallscopeStandinRecord& record, const char* label) {
    record.labelIsNull = label == nullptr;
    if (label != nullptr) {
        std::strncpy(record.label, label, sizeof record.label - 1);
        record.label[sizeof record.label - 1] = '\0';
    }
}

uint64_t serialOf(void* cookie) {
    return cookie != nullptr ? static_cast<Cookie*>(cookie)->serial : 0;
}

void add(CallscopeStandinRecord& record) {
    {
        Journal& j = journal();
        std::lock_guard<ForkHeldMutex> lock(j.mutex);
        j.records.push_back(record);
    }
    writeLine(record);
}

void element(char kind, void* cookie, int32_t index, const void* data, int32_t elementSize, int64_t byteCount,
             const char* label, int32_t typeCode, int32_t success) {
    CallscopeStandinRecord record{};
    record.kind = kind;
    record.call = serialOf(cookie);
    record.index = index;
    record.typeCode = typeCode;
    record.elementSize = elementSize;
    record.byteCount = byteCount;
    record.success = success;
    copyLabel(record, label);
    if (data != nullptr && byteCount > 0) {
        // Reading exactly byteCount bytes lets the sanitizers catch a driver that claims
        // more than the caller's memory holds.
        const size_t n = static_cast<size_t>(byteCount);
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        unsigned char sum = 0;
        for (size_t i = 0; i < n; ++i) {
            sum = static_cast<unsigned char>(sum ^ bytes[i]);
            if (i < sizeof record.bytes) {
                record.bytes[i] = bytes[i];
            }
        }
        (void)sum;
        record.bytesKept = static_cast<int32_t>(std::min(n, sizeof record.bytes));
    }
    add(record);
}

}  // namespace

#ifndef CALLSCOPE_OMIT_CallscopeGetCookie
CALLSCOPE_EXPORT void* CallscopeGetCookie(int32_t apiType, int32_t functionNumber, int32_t one,
                                          const char* name) {
    Journal& j = journal();
    Cookie* cookie = nullptr;
    {
        std::lock_guard<ForkHeldMutex> lock(j.mutex);
        if (j.withhold) {
            return nullptr;
        }
        cookie = new Cookie{j.nextSerial++};
        j.openCookies.insert(cookie);
    }
    CallscopeStandinRecord record{};
    record.kind = 'C';
    record.call = cookie->serial;
    record.apiType = apiType;
    record.number = functionNumber;
    record.index = one;
    copyLabel(record, name);
    add(record);
    return cookie;
}
#endif

#ifndef CALLSCOPE_OMIT_CallscopeFreeCookie
CALLSCOPE_EXPORT void CallscopeFreeCookie(void* cookie) {
    Journal& j = journal();
    CallscopeStandinRecord record{};
    record.kind = 'X';
    {
        std::lock_guard<ForkHeldMutex> lock(j.mutex);
        Cookie* c = static_cast<Cookie*>(cookie);
        if (j.openCookies.erase(c) == 1) {
            record.call = c->serial;
            delete c;
        } else {
            record.index = -1;  // a cookie this logger does not know
        }
        j.records.push_back(record);
    }
    writeLine(record);
}
#endif

#ifndef CALLSCOPE_OMIT_CallscopeEndParams
CALLSCOPE_EXPORT void CallscopeEndParams(void* cookie, int32_t recordCount) {
    CallscopeStandinRecord record{};
    record.kind = 'E';
    record.call = serialOf(cookie);
    record.elementSize = recordCount;
    add(record);
}
#endif

#ifndef CALLSCOPE_OMIT_CallscopeSetParamElementSize_generic
CALLSCOPE_EXPORT void CallscopeSetParamElementSize_generic(void* cookie, int32_t index, const void* data,
                                                           int32_t elementSize, int64_t byteCount,
                                                           const char* label, int32_t typeCode) {
    element('P', cookie, index, data, elementSize, byteCount, label, typeCode, 0);
}
#endif

#ifndef CALLSCOPE_OMIT_CallscopeEndReturns
CALLSCOPE_EXPORT void CallscopeEndReturns(void** cookieVariable, int32_t recordCount) {
    CallscopeStandinRecord record{};
    record.kind = 'N';
    record.call = cookieVariable != nullptr ? serialOf(*cookieVariable) : 0;
    record.elementSize = recordCount;
    add(record);
}
#endif

#ifndef CALLSCOPE_OMIT_CallscopeSetReturnElementSize_generic
CALLSCOPE_EXPORT void CallscopeSetReturnElementSize_generic(void* cookie, int32_t index, const void* data,
                                                            int32_t elementSize, int64_t byteCount,
                                                            const char* label, int32_t typeCode) {
    element('R', cookie, index, data, elementSize, byteCount, label, typeCode, 0);
}
#endif

#ifndef CALLSCOPE_OMIT_CallscopeSetFuncReturnElementSize_generic
CALLSCOPE_EXPORT void CallscopeSetFuncReturnElementSize_generic(void* cookie, int32_t index, const void* data,
                                                                int32_t elementSize, int64_t byteCount,
                                                                const char* label, int32_t typeCode,
                                                                int32_t success) {
    element('F', cookie, index, data, elementSize, byteCount, label, typeCode, success);
}
#endif

#ifndef CALLSCOPE_OMIT_CallscopeModeLocation
CALLSCOPE_EXPORT int32_t* CallscopeModeLocation(void) {
    Journal& j = journal();
    std::lock_guard<ForkHeldMutex> lock(j.mutex);
    ++j.modeLocationCalls;
    return &gMode;
}
#endif

CALLSCOPE_EXPORT size_t callscopeStandin_RecordCount(void) {
    Journal& j = journal();
    std::lock_guard<ForkHeldMutex> lock(j.mutex);
    return j.records.size();
}

CALLSCOPE_EXPORT int callscopeStandin_GetRecord(size_t i, CallscopeStandinRecord* out) {
    Journal& j = journal();
    std::lock_guard<ForkHeldMutex> lock(j.mutex);
    if (out == nullptr || i >= j.records.size()) {
        return 0;
    }
    *out = j.records[i];
    return 1;
}

CALLSCOPE_EXPORT void callscopeStandin_Clear(void) {
    Journal& j = journal();
    std::lock_guard<ForkHeldMutex> lock(j.mutex);
    j.records.clear();
}

CALLSCOPE_EXPORT void callscopeStandin_SetMode(int32_t value) {
    __atomic_store_n(&gMode, value, __ATOMIC_SEQ_CST);
}

CALLSCOPE_EXPORT void callscopeStandin_WithholdCookies(int withhold) {
    Journal& j = journal();
    std::lock_guard<ForkHeldMutex> lock(j.mutex);
    j.withhold = withhold != 0;
}

CALLSCOPE_EXPORT int32_t callscopeStandin_OpenCookies(void) {
    Journal& j = journal();
    std::lock_guard<ForkHeldMutex> lock(j.mutex);
    return static_cast<int32_t>(j.openCookies.size());
}

CALLSCOPE_EXPORT int32_t callscopeStandin_LoadCount(void) {
    return __atomic_load_n(&gLoadCount, __ATOMIC_SEQ_CST);
}

CALLSCOPE_EXPORT int32_t callscopeStandin_ModeLocationCalls(void) {
    Journal& j = journal();
    std::lock_guard<ForkHeldMutex> lock(j.mutex);
    return j.modeLocationCalls;
}
