// Where the threads of this process stand, as the kernel sees them: for a case that must know a
// thread is waiting (for a mutex, a condition) before it goes on, without a sleep of a guessed
// length.
#pragma once

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

namespace qvtest {

// The calling thread's id, as /proc names it.
inline pid_t ownTid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Waits until `done` answers true, looking every millisecond (a bounded test ends a wait that
// never does).
template <typename Predicate>
void awaitTrue(Predicate done) {
    while (!done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Whether the thread `tid` of this process sleeps (in the kernel, waiting for something).
inline bool threadSleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// Sends `signal` to `thread` for `length`, each after a spin of uneven length, so that some land
// inside the few instructions between two of the thread's stores, which a steady beat would miss.
inline void signalAtUnevenMoments(pthread_t thread, int signal, std::chrono::milliseconds length) {
    unsigned seed = 42;
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
        pthread_kill(thread, signal);
        seed = seed * 1103515245u + 12345u;
        for (volatile unsigned i = 0, n = (seed >> 16) % 3000; i < n; ++i) {
        }
    }
}

}  // namespace qvtest
