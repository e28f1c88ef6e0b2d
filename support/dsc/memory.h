// Heap access of the qv::dsc library and the guarded size arithmetic every allocation of
// it goes through: a count that leaves 32 bits raises OutOfRange instead of wrapping.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::dsc {

// std::bad_alloc when there is no block.
void* mallocOrThrow(size_t size);
// std::bad_alloc when a resize to a non-zero size fails; the old block is then unchanged.
void* reallocOrThrow(void* block, size_t size);
// Null when the resize fails.
void* tryRealloc(void* block, size_t size) noexcept;
void freeBlock(void* block) noexcept;

// A 64-bit count that must become a 32-bit one.
uint32_t checkedNarrow(uint64_t count);
uint32_t checkedAdd(uint32_t a, uint32_t b);
uint32_t checkedMultiply(uint32_t count, uint32_t factor);

}  // namespace qv::dsc
