// Where the threads of this process stand, as the kernel sees them: for a case that must know a
// thread is waiting (for a mutex, a condition) before it goes on, without a sleep of a guessed
// length.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace qvtest
