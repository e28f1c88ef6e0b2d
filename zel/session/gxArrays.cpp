/*
 * Moves measurement results into arrays owned by the graphical host's memory manager. Callers
 * check first that the host's functions are there, since the other functions call them without
 * testing. Plain arrays go through one copy that clears, sizes and fills the block. Records are
 * instead written in place by the caller: preparing the block leaves its count at 0, and the count
 * is stored as a separate last step, so a measurement that raises in between leaves an array that
 * reads as empty.
 */
#include "zel/session/gxArrays.h"

#include <boost/numeric/conversion/converter_policies.hpp>
#include <cstring>
#include <limits>
#include <new>

#include "abi/gxmemory_abi.h"
#include "support/exception.h"
#include "support/ivierrors.h"

// Weak: a process without the graphical host still loads the library, and finds these null.
#pragma weak DSNewHClr
#pragma weak DSSetHSzClr
#pragma weak DSSetHandleSize
#pragma weak DSGetHandleSize

namespace qvamporazel {

namespace {

// A null handle and a handle whose block is null both give null, so callers need one test. The
// pointer is stale after any resize and must be fetched again.
char* blockOf(QVGxArrayHandle handle) {
    return handle != nullptr ? static_cast<char*>(*handle) : nullptr;
}

int32_t countOf(const char* block) {
    int32_t count = 0;
    std::memcpy(&count, block, sizeof count);
    return count;
}

void storeCount(char* block, int32_t count) {
    std::memcpy(block, &count, sizeof count);
}

}  // namespace

bool hostMemoryAvailable() noexcept {
    // The weak symbols compare as null when the process lacks them; one missing function is enough
    // to count as unavailable.
    return DSNewHClr != nullptr && DSSetHSzClr != nullptr && DSSetHandleSize != nullptr &&
           DSGetHandleSize != nullptr;
}

void requireHostMemory() {
    if (!hostMemoryAvailable()) {
        qverr::Status status;
        QVERR_SET_CODE(status, ivierrors::ERR_FUNCTION_NOT_SUPPORTED);
        qverr::throwStatus(status);
    }
}

template <typename T>
void clearGxArrayHandle(QVGxArrayHandle handle) {
    char* block = blockOf(handle);
    if (block == nullptr) {
        return;
    }
    const size_t size = DSGetHandleSize(handle);
    if (size < sizeof(int32_t)) {
        return;
    }
    // A count that claims more than the block holds is not believed.
    const size_t offset = gxElementOffset<T>();
    // For example, a 32-byte block of ViReal64 claiming 10 elements has room for (32 - 8) / 8 = 3,
    // so 3 are zeroed; a negative count zeroes none.
    const int32_t count = countOf(block);
    const size_t room = size > offset ? (size - offset) / sizeof(T) : 0;
    const size_t n = count > 0 ? std::min(static_cast<size_t>(count), room) : 0;
    if (n > 0) {
        std::memset(block + offset, 0, n * sizeof(T));
    }
    storeCount(block, 0);
}

template <typename T>
void copyToGxArrayHandle(const std::vector<T>& values, QVGxArrayHandle* handleAddress) {
    // The count field is a signed 32-bit integer, so a larger size could not be stored. This is
    // tested even when no handle variable was given.
    if (values.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw boost::numeric::positive_overflow();
    }
    if (handleAddress == nullptr) {
        return;
    }
    const int32_t n = static_cast<int32_t>(values.size());
    // Three ViReal64 values need 8 + 3 * 8 = 32 bytes; an empty vector still needs the bytes
    // before the first element.
    const size_t bytes = gxElementOffset<T>() + values.size() * sizeof(T);
    QVGxArrayHandle handle = *handleAddress;
    if (blockOf(handle) != nullptr) {
        clearGxArrayHandle<T>(handle);
        if (DSSetHSzClr(handle, bytes) != 0) {
            throw std::bad_alloc();
        }
    } else {
        handle = DSNewHClr(bytes);
        // The caller's variable is assigned only after this test, so it never receives a handle
        // without a block.
        if (blockOf(handle) == nullptr) {
            throw std::bad_alloc();
        }
        *handleAddress = handle;
    }
    // The resize may have moved the block.
    char* block = blockOf(handle);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    storeCount(block, n);
    if (n > 0) {
        std::memcpy(block + gxElementOffset<T>(), values.data(), values.size() * sizeof(T));
    }
}

// The templates are defined here and not in the header, so other sources can link only these
// element types; a new type needs its own line.
template void clearGxArrayHandle<ViBoolean>(QVGxArrayHandle);
template void clearGxArrayHandle<ViReal64>(QVGxArrayHandle);
template void clearGxArrayHandle<QVLCRMeasurement_struct>(QVGxArrayHandle);
template void copyToGxArrayHandle<ViBoolean>(const std::vector<ViBoolean>&, QVGxArrayHandle*);
template void copyToGxArrayHandle<ViReal64>(const std::vector<ViReal64>&, QVGxArrayHandle*);

QVLCRMeasurement_struct* prepareGxRecordArray(QVGxArrayHandle handle, int32_t count) {
    using Record = QVLCRMeasurement_struct;
    constexpr size_t offset = gxElementOffset<Record>();
    clearGxArrayHandle<Record>(handle);
    const size_t size = DSGetHandleSize(handle);
    // Comparing first keeps the unsigned subtraction from wrapping when the block is smaller than
    // the offset.
    const size_t capacity = size >= offset ? (size - offset) / sizeof(Record) : 0;
    const size_t wanted = count > 0 ? static_cast<size_t>(count) : 0;
    if (wanted > capacity && DSSetHandleSize(handle, offset + wanted * sizeof(Record)) != 0) {
        throw std::bad_alloc();
    }
    char* block = blockOf(handle);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return reinterpret_cast<Record*>(block + offset);
}

void setGxArrayCount(QVGxArrayHandle handle, int32_t count) {
    if (char* block = blockOf(handle); block != nullptr) {
        storeCount(block, count);
    }
}

}  // namespace qvamporazel
