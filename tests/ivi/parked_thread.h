// A thread held still in a signal handler (SIGUSR1) until told to go on, wherever it waits: it
// looks at no lock meanwhile, however the machine schedules it.
#pragma once

#include <time.h>

#include <atomic>

namespace qvtest {

inline std::atomic<bool> gParked{false};
inline std::atomic<bool> gUnpark{false};

inline void parkHere(int) {
    gParked.store(true);
    while (!gUnpark.load()) {
        const timespec little{0, 1000000};
        (void)nanosleep(&little, nullptr);
    }
}

}  // namespace qvtest
