// The graphical host's memory manager across a fork: its mutex is on the process's fork list from
// the moment the program loads, before any call of the host, so that its fork handler comes
// before those of the plug-ins the program loads or first calls later, whatever the host's first
// call. A plug-in's fork handler waits for a session's lock, whose holder may be calling the host;
// the latest handlers prepare first, so the plug-in's waits for that holder while the host's
// mutex is still free, and the holder's call returns. The child then finds the host's mutex free.
// (A host that listed its mutex only at its first call, made after a plug-in listed its own, would
// take its mutex first in the fork and leave the holder, and so the fork, waiting for ever.)
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "abi/gxmemory_abi.h"
#include "gxhost/gxhost_control.h"
#include "tests/support/isolated.h"

namespace {

// A plug-in's session lock as its fork handler treats it: the fork waits for its holder.
std::mutex gSessionLock;
std::atomic<bool> gForking{false};

void prepareFork() {
    gForking = true;
    gSessionLock.lock();
}
void afterFork() {
    gSessionLock.unlock();
}

}  // namespace

// Under the thread sanitizer: the child is forked while the holder thread still runs, and a
// thread of the parent that the child never has would be reported there as leaked when it ends.
extern "C" const char* __tsan_default_options() {
    return "report_thread_leaks=0";
}

namespace {

TEST(GraphicalHostAcrossFork, AForkWaitingForAPluginsLockHeldByAHostCallerGoesOnAndLeavesTheHostFree) {
    qvtest::runBounded(std::chrono::seconds(20), [] {
        // The plug-in lists its handler before the process's first call of the host.
        ASSERT_EQ(pthread_atfork(&prepareFork, &afterFork, &afterFork), 0);
        EXPECT_EQ(gxhost_LiveHandles(), 0);
        std::atomic<bool> holding{false};
        std::atomic<int32_t> handles{-1};
        std::thread holder([&] {
            const std::lock_guard<std::mutex> session(gSessionLock);
            holding = true;
            // The fork waits for this lock now, and this thread for the host.
            while (!gForking.load()) {
                std::this_thread::yield();
            }
            handles = gxhost_LiveHandles();
        });
        while (!holding.load()) {
            std::this_thread::yield();
        }
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            // The host's mutex is free here, as the fork left it.
            void** handle = DSNewHClr(16);
            _exit(handle != nullptr && gxhost_LiveHandles() == 1 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        holder.join();
        EXPECT_EQ(handles.load(), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's call of the host failed";
    });
}

}  // namespace
