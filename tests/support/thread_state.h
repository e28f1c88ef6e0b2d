// Where another thread of this process stands, as the kernel sees it: for a case that must know a
// thread is waiting (for a mutex, a condition) before it goes on, without a sleep of a guessed
// length.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace qvtest {

// Whether the thread `tid` of this process sleeps (in the kernel, waiting for something).
inline bool threadSleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

}  // namespace qvtest
