// Descriptors of the files an export writes or an import reads: opened and closed so that a
// thread's cancellation never leaves one open, and opened without waiting in the system where
// another process's lease or a pipe would hold the open.
#pragma once

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "abi/cancellation.h"

namespace qvfile {
namespace detail {

// Closes and forgets a descriptor (-1 stays -1); false when the close reports an error. The close
// holds cancellation off: it is never the cancellation point that ends a thread in a destructor,
// and a descriptor is never left open by a cancellation acted on before the close.
inline bool closeDescriptor(int& descriptor) {
    const qvapal::CancellationDeferred held;
    const bool closed = descriptor < 0 || ::close(descriptor) == 0;
    descriptor = -1;
    return closed;
}

// open() into `owner`, which closes it: open is a cancellation point that the C library may act
// on after the system made the descriptor, so cancellation is held off until the owner has it.
// A relative path is taken from `folder` (a descriptor of a folder, or the working folder).
// Answers the descriptor, or -1 with errno.
inline int openOwned(int& owner, const char* path, int flags, mode_t mode = 0, int folder = AT_FDCWD) {
    const qvapal::CancellationDeferred held;
    owner = ::openat(folder, path, flags, mode);
    return owner;
}

// open() into `owner` (openOwned) without waiting in the system: where the open would wait, for
// the end of another process's lease on the file (which the open asks it to give up) or, where
// `waits` says so, for whatever else its error stands for, it is tried again after a pause, in
// which a cancellation ends the wait. The descriptor keeps O_NONBLOCK. Answers the descriptor,
// or -1 with errno.
template <typename Waits>
inline int openWaiting(int& owner, const char* path, int flags, Waits waits) {
    for (long pause = 1000000;; pause = std::min(2 * pause, 32000000L)) {
        if (openOwned(owner, path, flags | O_NONBLOCK) >= 0) {
            return owner;
        }
        const int error = errno;
        if (error != EWOULDBLOCK && !waits(error)) {
            errno = error;
            return -1;
        }
        const timespec wait{0, pause};
        ::nanosleep(&wait, nullptr);
    }
}

inline int openWaiting(int& owner, const char* path, int flags) {
    return openWaiting(owner, path, flags, [](int) { return false; });
}

// The decimal number of one to nine digits that `text` is, or -1.
inline long decimalNumber(const char* text, size_t length) {
    if (length == 0 || length > 9) {
        return -1;
    }
    long number = 0;
    for (size_t k = 0; k < length; ++k) {
        if (text[k] < '0' || text[k] > '9') {
            return -1;
        }
        number = number * 10 + (text[k] - '0');
    }
    return number;
}

}  // namespace detail
}  // namespace qvfile
