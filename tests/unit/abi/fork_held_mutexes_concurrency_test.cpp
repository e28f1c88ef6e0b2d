// A library's fork-held mutexes keep the other threads out for the whole of a fork, the forking
// thread's own sections in the program's handlers included, and once the fork is done they keep
// the forking thread out as they keep every other. Each case runs in a process of its own, with a
// list of its own, so that the order in which the handlers are put in place is the case's. The
// library's other fork work, which nests around the list, finds the mutexes given back after the
// fork, in the parent and in the child.
//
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
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "abi/fork_held_mutexes.h"
#include "tests/support/forked_child.h"
#include "tests/support/isolated.h"
#include "tests/support/thread_state.h"

namespace {

using qvtest::awaitTrue;
using qvtest::ownTid;

struct AfterForkTag;
using AfterFork = qvapal::ForkHeldMutexes<AfterForkTag>;
struct InHandlersTag;
using InHandlers = qvapal::ForkHeldMutexes<InHandlersTag>;

constexpr std::chrono::seconds kDeadline(60);

TEST(ForkHeldMutexes, AfterTheForkTheForkingThreadWaitsForAnotherThreadsSection) {
    qvtest::runBounded(kDeadline, [] {
        static AfterFork::Mutex mutex;
        AfterFork::hold(mutex);
        for (int round = 0; round < 2; ++round) {
            const std::string fault = qvtest::childSucceeds([] {
                const std::lock_guard<AfterFork::Mutex> section(mutex);
                return true;
            });
            ASSERT_TRUE(fault.empty()) << fault;
            std::atomic<bool> otherInside{false};
            std::thread other([&] {
                const std::lock_guard<AfterFork::Mutex> section(mutex);
                otherInside = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                otherInside = false;
            });
            awaitTrue([&] { return otherInside.load(); });
            {
                const std::lock_guard<AfterFork::Mutex> section(mutex);
                EXPECT_FALSE(otherInside.load())
                    << "round " << round << ": the forking thread's section ran inside another's";
            }
            other.join();
        }
    });
}

// The program's handlers are put in place before the library's: its prepare runs after the
// library took the mutexes, and its section there is the forking thread's alone.
std::atomic<bool> gOtherAsks{false};
std::atomic<bool> gOtherTries{false};
std::atomic<bool> gOtherInside{false};
std::atomic<pid_t> gOtherTid{0};
std::atomic<bool> gOtherInsideDuringFork{false};
InHandlers::Mutex gInHandlersMutex;

void sectionInTheProgramsPrepare() {
    { const std::lock_guard<InHandlers::Mutex> section(gInHandlersMutex); }
    gOtherAsks = true;
    // Inside, or asleep waiting for the mutex: either way it has been let in or kept out.
    awaitTrue(
        [] { return gOtherInside.load() || (gOtherTries.load() && qvtest::threadSleeps(gOtherTid.load())); });
    gOtherInsideDuringFork = gOtherInside.load();
}

TEST(ForkHeldMutexes, TheForkingThreadsSectionInTheProgramsHandlersLeavesTheForksHold) {
    qvtest::runBounded(kDeadline, [] {
        ASSERT_EQ(pthread_atfork(&sectionInTheProgramsPrepare, nullptr, nullptr), 0);
        InHandlers::hold(gInHandlersMutex);
        std::thread other([] {
            gOtherTid = ownTid();
            awaitTrue([] { return gOtherAsks.load(); });
            gOtherTries = true;
            const std::lock_guard<InHandlers::Mutex> section(gInHandlersMutex);
            gOtherInside = true;
        });
        const std::string fault = qvtest::childSucceeds([] { return true; });
        EXPECT_TRUE(fault.empty()) << fault;
        other.join();
        EXPECT_FALSE(gOtherInsideDuringFork.load())
            << "another thread's section ran while the process forked";
        EXPECT_TRUE(gOtherInside.load());
    });
}

// A library's other fork work nests around its listed mutexes: its parent and child work run once
// the fork gave them back. Here that work starts a worker (as a library that wakes its worker
// after a fork would) and waits until the worker's section on a listed mutex went in, or the worker
// sleeps waiting for the mutex: work run while the fork still held them would wait for the fork.
struct NestedTag;
struct WaitsForASection;
using Nested = qvapal::ForkHeldMutexes<NestedTag, WaitsForASection>;
Nested::Mutex gNestedMutex;

struct Worker {
    std::thread thread;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> inside{false};
    // What the fork's other work found: the worker's section went in while it waited.
    bool wentIn = false;
};
Worker gParentsWorker;
Worker gChildsWorker;

void startWorkerAndAwaitItsSection(Worker& worker) {
    worker.thread = std::thread([&worker] {
        worker.tid = ownTid();
        const std::lock_guard<Nested::Mutex> section(gNestedMutex);
        worker.inside = true;
    });
    awaitTrue(
        [&] { return worker.inside.load() || (worker.tid.load() != 0 && qvtest::threadSleeps(worker.tid)); });
    worker.wentIn = worker.inside.load();
}

struct WaitsForASection {
    static void prepareFork() noexcept {}
    static void parentAfterFork() noexcept { startWorkerAndAwaitItsSection(gParentsWorker); }
    static void childAfterFork() noexcept { startWorkerAndAwaitItsSection(gChildsWorker); }
};

TEST(ForkHeldMutexes, TheLibrarysOtherParentAndChildWorkRunOnceTheMutexesAreGivenBack) {
    qvtest::runBounded(kDeadline, [] {
        Nested::hold(gNestedMutex);
        const std::string fault = qvtest::childSucceeds([] {
            gChildsWorker.thread.join();
            return gChildsWorker.wentIn;
        });
        EXPECT_TRUE(fault.empty()) << "in the child, the worker's section waited for the fork's hold: "
                                   << fault;
        // Where the hold outlasted the other work, the worker got in once the fork gave it back.
        gParentsWorker.thread.join();
        EXPECT_TRUE(gParentsWorker.wentIn)
            << "in the parent, the worker's section waited for the fork's hold";
    });
}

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
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
