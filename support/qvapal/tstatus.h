// The fixed-size status of the platform layer and its raw memory operations.
//
// The layer lives inside each library's own namespace so that the copies built into the
// two libraries never meet; code of either library names it as nQVAPAL000.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/qvapal_codes.h"
#include "support/status.h"

#ifndef QV_LIBRARY_NAMESPACE
#error "QV_LIBRARY_NAMESPACE must name the library the code is built into"
#endif

namespace QV_LIBRARY_NAMESPACE::nQVAPAL000 {

// A plain record with a fixed layout: callers built against older, shorter forms pass
// records that end after the code, so nothing beyond `code` may be touched unless
// `structSize` says the record is full size.
struct tStatus {
    static constexpr uint64_t kFullSize = 216;
    static constexpr size_t kComponentChars = 9;
    static constexpr size_t kFileChars = 100;
    static constexpr size_t kExtraWords = 10;

    uint64_t structSize;
    int64_t code;
    char component[kComponentChars + 1];
    char file[kFileChars + 1];
    uint64_t line;
    uint64_t extra[kExtraWords];

    tStatus() noexcept;

    bool isError() const noexcept { return code < 0; }
    bool isFullSize() const noexcept { return structSize >= kFullSize; }

    // Severity rule: the first error stays, an error replaces a warning, 0 is never
    // taken. True when the code was taken.
    bool setCode(int64_t newCode, const char* componentName, const char* filePath,
                 uint64_t lineNumber) noexcept;
    // Takes the other record's code with its location by the same rule.
    bool mergeFrom(const tStatus& other) noexcept;

    // A fresh record holding the code and the location members of a status's report.
    static tStatus copyFromStatus(const qverr::Status& status) noexcept;
    // Hands the code and its location on to a status; false when a location member did
    // not fit into the report.
    bool copyToStatus(qverr::Status& status) const noexcept;
    // Raises the record as qverr::Exception when its code is negative.
    void throwIfError() const;
};

static_assert(sizeof(tStatus) == 216, "tStatus has a fixed layout");
static_assert(offsetof(tStatus, structSize) == 0, "tStatus layout");
static_assert(offsetof(tStatus, code) == 8, "tStatus layout");
static_assert(offsetof(tStatus, component) == 16, "tStatus layout");
static_assert(offsetof(tStatus, file) == 26, "tStatus layout");
static_assert(offsetof(tStatus, line) == 128, "tStatus layout");
static_assert(offsetof(tStatus, extra) == 136, "tStatus layout");

// A platform status that raises itself as qverr::Exception at the end of its scope when
// it holds an error, unless the thread is already unwinding another exception.
class ThrowingTStatus : public tStatus {
  public:
    ThrowingTStatus() noexcept = default;
    ~ThrowingTStatus() noexcept(false);
};

// Where the platform layer records a failure. The source texts are those of the layer's
// own units, independent of where this copy of the code is kept.
struct Site {
    const char* source;
    uint64_t line;
};

namespace site {
constexpr Site kAllocate{"quarks/memory", 393};
constexpr Site kNewArray{"protons/cppNewDelete/memoryAllocation", 329};
constexpr Site kMutexCreate{"quarks/synchronization", 588};
constexpr Site kSemaphoreInvalid{"protons/synchronization/tSemaphore", 67};
constexpr Site kSemaphoreNoSpace{"protons/synchronization/tSemaphore", 71};
constexpr Site kSemaphoreNotSupported{"protons/synchronization/tSemaphore", 75};
constexpr Site kSemaphorePermission{"protons/synchronization/tSemaphore", 79};
constexpr Site kSemaphoreOther{"protons/synchronization/tSemaphore", 83};
constexpr Site kThreadStillRunning{"protons/thread/tThreadController", 56};
constexpr Site kThreadAttributes{"quarks/thread", 594};
constexpr Site kThreadCreate{"quarks/thread", 632};
}  // namespace site

// Records `code` at a platform site with this library's component word.
inline bool raise(tStatus& status, int64_t code, const Site& where) noexcept {
    return status.setCode(code, qverr::kComponent, where.source, where.line);
}

// Raw memory. A size of 0 still gives a block of one byte.
void* allocate(uint64_t size, tStatus& status) noexcept;
void deallocate(void* block) noexcept;
// Released with deleteArray.
char* newArrayNoThrow(uint64_t size, tStatus& status) noexcept;
void deleteArray(char* block) noexcept;

}  // namespace QV_LIBRARY_NAMESPACE::nQVAPAL000

namespace nQVAPAL000 = QV_LIBRARY_NAMESPACE::nQVAPAL000;
