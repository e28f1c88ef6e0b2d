// The bytes the program holds on the heap: the sanitizers' allocators keep their own count
// (freed blocks waiting in quarantine are not among them), which malloc's figures do not see.
#pragma once

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_SANITIZER_HEAP 1
#endif
#endif

#ifdef QV_SANITIZER_HEAP
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace qvtest {

inline size_t heapInUse() {
#ifdef QV_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace qvtest
