// A thread held still in a signal handler (SIGUSR1) until told to go on, wherever it waits: it
// looks at no lock meanwhile, however the machine schedules it.
#pragma once

#include <pthread.h>
#include <signal.h>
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

// Makes SIGUSR1 hold the thread it reaches in parkHere: 0, or what sigaction answered.
inline int parkOnSignal() {
    struct sigaction park {};
    park.sa_handler = parkHere;
    sigemptyset(&park.sa_mask);
    return sigaction(SIGUSR1, &park, nullptr);
}

// Holds `thread` in parkHere and waits until it is there: 0, or what pthread_kill answered.
inline int parkThread(pthread_t thread) {
    const int sent = pthread_kill(thread, SIGUSR1);
    while (sent == 0 && !gParked.load()) {
        const timespec little{0, 1000000};
        (void)nanosleep(&little, nullptr);
    }
    return sent;
}

}  // namespace qvtest
