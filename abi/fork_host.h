// Where a library's fork work goes when it loads. pthread_atfork runs the latest prepare handlers
// first and the latest parent and child handlers last, so a library that put its own handlers in
// place when the driver loaded it (its first use) would run its prepare before those a program put
// in place before that: its steps and mutexes would be closed to the other threads while the
// program's prepare handler waits for one of their calls, which waits for them. The driver, which
// the program links and which put its handlers in place when the program loaded, takes such a
// library's work into its own handlers instead: there it runs after every program prepare handler,
// and the library's parent and child work before every program parent and child handler, in the
// order the libraries' own registrations would have had among themselves.
//
// A library without the driver in the process (a test that loads it alone, or the driver itself
// while it loads) puts its own handlers in place.
#pragma once

#include <pthread.h>

extern "C" {

// One library's fork work: what its pthread_atfork handlers would do.
struct QvForkWork {
    void (*prepare)(void);
    void (*parent)(void);
    void (*child)(void);
};

// Exported by the driver: takes `work` into the driver's fork handlers, for the rest of the
// process. Nonzero when it did; zero when it cannot (its own handlers are not in place yet, its
// list is full), and the library then puts its own in place.
int qvampora_HostForkWork(const QvForkWork* work);
}

namespace qvapal {
namespace detail {

// The driver's function, null without the driver: a weak reference that the loader resolves
// when the library loads, so that putting the work in place calls no loader function.
static int hostForkWorkOfDriver(const QvForkWork* work) __attribute__((weakref("qvampora_HostForkWork")));

}  // namespace detail

// Puts a library's fork work in place, once, while the library loads (see above). False when
// neither the driver nor the C library took it.
inline bool putForkWorkInPlace(void (*prepare)(), void (*parent)(), void (*child)()) noexcept {
    const QvForkWork work{prepare, parent, child};
    if (&detail::hostForkWorkOfDriver != nullptr && detail::hostForkWorkOfDriver(&work) != 0) {
        return true;
    }
    return pthread_atfork(prepare, parent, child) == 0;
}

}  // namespace qvapal
