// The graphical host's growable arrays as the simulated instrument fills them. The host's
// program reads them as it reads those of every other plug-in, so the layout and the rules
// are the ones the independent-channels plug-in follows: a block holding a signed 32-bit
// element count, then the elements (16-bit elements at byte 4, 8-byte elements and
// measurement records at byte 8); only the host's memory functions create or resize a block,
// and a resize may move it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qvAmpora.h"

namespace simplugin {

// Whether the process provides the host's memory functions; without them no host array may
// be touched.
bool hostMemoryAvailable() noexcept;

// Writes the values into the host array whose handle variable `handleAddress` points at: an
// existing block is cleared and resized, otherwise a new handle is stored in the variable.
// False, with nothing written, when the host cannot provide the block (an existing array is
// then left cleared).
template <typename T>
bool writeHostArray(const std::vector<T>& values, QVGxArrayHandle* handleAddress);

// The record array of LCR measurements, passed as the handle itself: cleared, then grown
// (never shrunk) to hold `count` records. Where the records start, or null when the host
// cannot grow the block.
QVLCRMeasurement_struct* prepareHostRecords(QVGxArrayHandle handle, int32_t count);
// Stores the element count of a block.
void setHostArrayCount(QVGxArrayHandle handle, int32_t count);

}  // namespace simplugin
