/*
 * Wraps the C heap so that callers get a block or std::bad_alloc, and does 32-bit size arithmetic
 * that throws before a wrapped size can reach an allocation. tryRealloc stands apart: on failure
 * it answers null and the caller still owns the old block.
 */
#include "support/dsc/memory.h"

#include <cstdlib>
#include <new>

#include "support/dsc/exception.h"

namespace qv::dsc {

void* mallocOrThrow(size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* reallocOrThrow(void* block, size_t size) {
    void* resized = std::realloc(block, size);
    // realloc may answer null for size 0 without having failed, so that null is passed on.
    if (resized == nullptr && size != 0) {
        throw std::bad_alloc();
    }
    return resized;
}

void* tryRealloc(void* block, size_t size) noexcept {
    return std::realloc(block, size);
}

void freeBlock(void* block) noexcept {
    if (block != nullptr) {
        std::free(block);
    }
}

uint32_t checkedNarrow(uint64_t count) {
    if (count > UINT32_MAX) {
        QV_DSC_THROW(OutOfRange);
    }
    return static_cast<uint32_t>(count);
}

uint32_t checkedAdd(uint32_t a, uint32_t b) {
    uint32_t sum = 0;
    // 0xFFFFFFFF + 1 throws here; a wrapped sum of 0 would ask for too small a block.
    if (__builtin_add_overflow(a, b, &sum)) {
        QV_DSC_THROW(OutOfRange);
    }
    return sum;
}

uint32_t checkedMultiply(uint32_t count, uint32_t factor) {
    uint32_t product = 0;
    if (__builtin_mul_overflow(count, factor, &product)) {
        QV_DSC_THROW(OutOfRange);
    }
    return product;
}

}  // namespace qv::dsc
