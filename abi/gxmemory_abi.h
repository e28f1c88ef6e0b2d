// The graphical host's memory manager, as the plug-in calls it for the host's growable
// arrays. A handle points at the host's pointer to a block; every resize may move the block,
// so its address is read from the handle again after each one. The host provides these
// functions; processes without the host do not, and the plug-in must then not call them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A new handle to a zero-filled block of `size` bytes, or null. */
__attribute__((visibility("default"))) void** DSNewHClr(size_t size);
/* Resizes the block, zero-filling added bytes; 0 on success. */
__attribute__((visibility("default"))) int32_t DSSetHSzClr(void** handle, size_t size);
/* Resizes the block; 0 on success. */
__attribute__((visibility("default"))) int32_t DSSetHandleSize(void** handle, size_t size);
/* The block's size in bytes. */
__attribute__((visibility("default"))) size_t DSGetHandleSize(void** handle);

#ifdef __cplusplus
}
#endif
