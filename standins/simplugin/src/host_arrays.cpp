/*
 * Moves measurement values into memory blocks that the graphical host owns. writeHostArray copies
 * a finished vector into a new or resized block, while prepareHostRecords hands out the record
 * area for the caller to fill in place. Both first empty the old array through clearHostArray, so
 * a failed resize leaves a count of 0 instead of stale elements. Callers confirm
 * hostMemoryAvailable before either.
 */
#include "host_arrays.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "abi/gxmemory_abi.h"

// Weak: the simulated instrument also loads into programs without the graphical host, which
// find these null.
#pragma weak DSNewHClr
#pragma weak DSSetHSzClr
#pragma weak DSSetHandleSize
#pragma weak DSGetHandleSize

namespace simplugin {
namespace {

template <typename T>
constexpr size_t elementOffset() {
    return sizeof(T) <= 4 ? 4 : 8;
}

char* blockOf(QVGxArrayHandle handle) {
    return handle != nullptr ? static_cast<char*>(*handle) : nullptr;
}

// Zeroes the elements the block's count covers, never past the block's real size: a count
// that claims more than the block holds, or a negative one, is not believed.
template <typename T>
void clearHostArray(QVGxArrayHandle handle) {
    char* block = blockOf(handle);
    if (block == nullptr) {
        return;
    }
    const size_t size = DSGetHandleSize(handle);
    if (size < sizeof(int32_t)) {
        return;
    }
    int32_t count = 0;
    std::memcpy(&count, block, sizeof count);
    const size_t offset = elementOffset<T>();
    const size_t room = size > offset ? (size - offset) / sizeof(T) : 0;
    // With 8-byte elements, a 24-byte block has room for (24 - 8) / 8 = 2, so a count of 5 clears
    // only 2.
    const size_t n = count > 0 ? std::min(static_cast<size_t>(count), room) : 0;
    std::memset(block + offset, 0, n * sizeof(T));
    setHostArrayCount(handle, 0);
}

}  // namespace

bool hostMemoryAvailable() noexcept {
    return DSNewHClr != nullptr && DSSetHSzClr != nullptr && DSSetHandleSize != nullptr &&
           DSGetHandleSize != nullptr;
}

template <typename T>
bool writeHostArray(const std::vector<T>& values, QVGxArrayHandle* handleAddress) {
    if (values.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    // Three ViReal64 values need 8 + 24 = 32 bytes.
    const size_t bytes = elementOffset<T>() + values.size() * sizeof(T);
    QVGxArrayHandle handle = *handleAddress;
    // A null handle and a handle without a block both take the allocation path.
    if (blockOf(handle) != nullptr) {
        clearHostArray<T>(handle);
        if (DSSetHSzClr(handle, bytes) != 0) {
            return false;
        }
    } else {
        handle = DSNewHClr(bytes);
        if (blockOf(handle) == nullptr) {
            return false;
        }
        *handleAddress = handle;
    }
    // The resize may have moved the block.
    char* block = blockOf(handle);
    if (block == nullptr) {
        return false;
    }
    // Stored only after the resize succeeded, so the count never exceeds what the block holds.
    setHostArrayCount(handle, static_cast<int32_t>(values.size()));
    if (!values.empty()) {
        std::memcpy(block + elementOffset<T>(), values.data(), values.size() * sizeof(T));
    }
    return true;
}

// The template body is visible only here, so each further element type needs its own
// instantiation.
template bool writeHostArray<ViBoolean>(const std::vector<ViBoolean>&, QVGxArrayHandle*);
template bool writeHostArray<ViReal64>(const std::vector<ViReal64>&, QVGxArrayHandle*);
template bool writeHostArray<ViUInt64>(const std::vector<ViUInt64>&, QVGxArrayHandle*);

// Requires a non-null handle, since its size is asked unconditionally. The count stays 0 until the
// caller has filled the records and calls setHostArrayCount.
QVLCRMeasurement_struct* prepareHostRecords(QVGxArrayHandle handle, int32_t count) {
    using Record = QVLCRMeasurement_struct;
    constexpr size_t offset = elementOffset<Record>();
    clearHostArray<Record>(handle);
    const size_t size = DSGetHandleSize(handle);
    // The comparison keeps the unsigned subtraction from wrapping on a block smaller than the
    // offset.
    const size_t capacity = size >= offset ? (size - offset) / sizeof(Record) : 0;
    const size_t wanted = count > 0 ? static_cast<size_t>(count) : 0;
    if (wanted > capacity && DSSetHandleSize(handle, offset + wanted * sizeof(Record)) != 0) {
        return nullptr;
    }
    // Read again because growing may have moved the block.
    char* block = blockOf(handle);
    return block != nullptr ? reinterpret_cast<Record*>(block + offset) : nullptr;
}

void setHostArrayCount(QVGxArrayHandle handle, int32_t count) {
    if (char* block = blockOf(handle); block != nullptr) {
        std::memcpy(block, &count, sizeof count);
    }
}

}  // namespace simplugin
