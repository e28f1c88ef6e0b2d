// A library's list of mutexes held across fork, while the library loads: a fork may meet it
// between two additions (another thread's fork runs the handlers the first addition put in place
// while the loading thread lists the next mutex). The fork gives back, in the parent, what its
// prepare took and nothing more: a mutex listed meanwhile belongs to whoever holds it.
//
// The program's prepare handler, put in place before the list's and so run after its prepare,
// lists a second mutex, which another thread then locks; the list's parent handler runs before
// the fork returns. The second mutex must still be that thread's after the fork: a third thread
// does not get it until the holder gives it back.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "abi/fork_held_mutexes.h"
#include "tests/support/forked_child.h"
#include "tests/support/isolated.h"

namespace {

using std::chrono::milliseconds;

struct LoadingTag;
using LoadingList = qvapal::ForkHeldMutexes<LoadingTag>;

LoadingList::Mutex gFirst;
LoadingList::Mutex gListedDuringTheFork;

std::atomic<bool> gArmed{false};
std::atomic<bool> gLockTheSecond{false};
std::atomic<bool> gSecondLocked{false};

// Runs after the list's prepare: the load goes on and lists the second mutex, which another
// thread takes before the fork goes on.
void listAnotherDuringTheFork() {
    if (!gArmed.exchange(false)) {
        return;
    }
    LoadingList::hold(gListedDuringTheFork);
    gLockTheSecond = true;
    while (!gSecondLocked.load()) {
        std::this_thread::yield();
    }
}

void waitFor(const std::atomic<bool>& flag) {
    while (!flag.load()) {
        std::this_thread::sleep_for(milliseconds(1));
    }
}

TEST(ForkHeldMutexesWhileALibraryLoads, TheParentGivesBackOnlyWhatItsPrepareTook) {
    qvtest::runBounded(std::chrono::seconds(30), [] {
        ASSERT_EQ(pthread_atfork(&listAnotherDuringTheFork, nullptr, nullptr), 0);
        LoadingList::hold(gFirst);

        std::atomic<bool> release{false};
        std::thread holder([&] {
            waitFor(gLockTheSecond);
            gListedDuringTheFork.lock();
            gSecondLocked = true;
            waitFor(release);
            gListedDuringTheFork.unlock();
        });
        gArmed = true;
        std::atomic<bool> probed{false};
        std::atomic<bool> probeGotIt{false};
        std::thread prober;
        const std::string fault = qvtest::childSucceeds(
            [] {
                // The fork's own hold of the first mutex is free in the child.
                const std::lock_guard<LoadingList::Mutex> first(gFirst);
                return true;
            },
            [&] {
                prober = std::thread([&] {
                    probed = true;
                    gListedDuringTheFork.lock();
                    probeGotIt = true;
                    gListedDuringTheFork.unlock();
                });
            });
        EXPECT_TRUE(fault.empty()) << "the child " << fault;
        ASSERT_TRUE(gSecondLocked.load()) << "the program's prepare handler did not run";
        waitFor(probed);
        std::this_thread::sleep_for(milliseconds(200));
        EXPECT_FALSE(probeGotIt.load()) << "the fork gave back a mutex another thread held";
        release = true;
        holder.join();
        prober.join();
        EXPECT_TRUE(probeGotIt.load());
        // The first mutex is free again in the parent.
        const std::lock_guard<LoadingList::Mutex> first(gFirst);
    });
}

}  // namespace
