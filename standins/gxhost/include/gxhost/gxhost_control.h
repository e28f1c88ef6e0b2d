/* Test functions of the graphical host stand-in. The memory functions themselves are those
 * of abi/gxmemory_abi.h. Every resize moves the block, so that a plug-in that keeps a block
 * address across a resize reads freed memory (which the address sanitizer reports). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "abi/gxmemory_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The next `count` creations or resizes fail: DSNewHClr answers null, the resizes a non-zero
 * result; the block stays as it was. */
__attribute__((visibility("default"))) void gxhost_FailNextAllocations(int32_t count);
/* Handles created and not yet disposed of. */
__attribute__((visibility("default"))) int32_t gxhost_LiveHandles(void);
/* Frees a handle and its block, as the host does when its program lets an array go; null and
 * unknown handles are ignored. */
__attribute__((visibility("default"))) void gxhost_DisposeHandle(void** handle);
/* Calls of the four memory functions so far. */
__attribute__((visibility("default"))) int64_t gxhost_MemoryCalls(void);

#ifdef __cplusplus
}
#endif
