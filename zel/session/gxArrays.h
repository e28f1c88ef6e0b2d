// The graphical host's one-dimensional arrays: a block that the host's memory manager owns,
// holding a signed 32-bit element count and then the elements (16-bit elements at byte 4,
// 8-byte elements and measurement records at byte 8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qvAmpora.h"

namespace qvamporazel {

// Whether the process provides the host's memory functions; without them no host array is
// touched.
bool hostMemoryAvailable() noexcept;
// Refuses a graphical-host operation in a process without the host's memory functions
// (0xBFFA0011, function not supported).
void requireHostMemory();

template <typename T>
constexpr size_t gxElementOffset() {
    return sizeof(T) <= 4 ? 4 : 8;
}

// Zeroes the elements that the block's count covers, never past the block's real size, and
// sets the count to 0. A null handle or a handle without a block is left alone.
template <typename T>
void clearGxArrayHandle(QVGxArrayHandle handle);

// Writes the values into the host array whose handle variable `handleAddress` points at: an
// existing block is cleared and resized (new bytes zero-filled), otherwise a new handle is
// stored in the variable. More than 2147483647 values raise boost's positive overflow; a
// block the host cannot provide raises std::bad_alloc with nothing written.
template <typename T>
void copyToGxArrayHandle(const std::vector<T>& values, QVGxArrayHandle* handleAddress);

// The record array of the LCR measurements: cleared, then grown (never shrunk) to hold
// `count` records; returns where the records start. Raises std::bad_alloc when the host
// cannot grow the block.
QVLCRMeasurement_struct* prepareGxRecordArray(QVGxArrayHandle handle, int32_t count);
// Stores the element count of a block.
void setGxArrayCount(QVGxArrayHandle handle, int32_t count);

}  // namespace qvamporazel
