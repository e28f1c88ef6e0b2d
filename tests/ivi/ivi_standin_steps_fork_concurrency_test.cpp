// What a child made by fork finds of the stand-in engine's mutexes that a thread of the parent held
// at the fork. A fork waits for a step on a session's data until the step has let go of the
// session's mutex, not only until it has counted itself out: a child forked otherwise finds the
// mutex held by a thread it does not have, and its first step on that session waits for ever. A
// session lock's own mutex, which the fork does not wait for, is made anew at the lock's first use
// in the child, whatever that use is (each kind of use is a case).
//
// The test program stands between the engine and the C library's pthread_mutex_unlock: a thread
// that arms it is held still inside its next unlock, before the mutex is free, until told to go on.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "tests/ivi/standin_lock_test.h"
#include "tests/support/forked_child.h"
#include "tests/support/isolated.h"

namespace {

using UnlockFn = int (*)(pthread_mutex_t*);

// Whether the calling thread is held still at its next unlock; whether a thread is held there now;
// and whether it may go on.
thread_local bool tHoldAtUnlock = false;
std::atomic<bool> gHeldAtUnlock{false};
std::atomic<bool> gUnlockMayGoOn{false};

}  // namespace

// The thread sanitizer has an unlock of its own in the program.
#ifndef __SANITIZE_THREAD__
extern "C" int pthread_mutex_unlock(pthread_mutex_t* mutex) {
    static std::atomic<UnlockFn> real{nullptr};
    UnlockFn unlock = real.load(std::memory_order_acquire);
    if (unlock == nullptr) {
        unlock = reinterpret_cast<UnlockFn>(dlsym(RTLD_NEXT, "pthread_mutex_unlock"));
        real.store(unlock, std::memory_order_release);
    }
    if (tHoldAtUnlock) {
        tHoldAtUnlock = false;
        gHeldAtUnlock.store(true);
        while (!gUnlockMayGoOn.load()) {
            const timespec little{0, 1000000};
            (void)nanosleep(&little, nullptr);
        }
    }
    return unlock(mutex);
}
#endif

namespace {

using StandinStepsFork = qvtest::StandinLockTest;

// A step that refuses an attribute the session does not have unlocks the session's mutex and no
// other (the session's lookup takes a reader's lock): the thread is held inside that unlock while
// another thread forks. The fork goes on only once the thread has gone on (a while later, unless
// the fork does not wait); the child's own step on the session then answers.
TEST_F(StandinStepsFork, AForkWaitsUntilAStepHasLetGoOfTheSessionsMutex) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "the thread sanitizer keeps the program's unlock for itself";
#endif
    qvtest::runBounded(qvtest::kDeadline, [&] {
        std::thread stepping([&] {
            tHoldAtUnlock = true;
            EXPECT_EQ(Ivi_DeleteAttributeInvalidation(vi_, 424242, 1), IVI_ERROR_INVALID_ATTRIBUTE);
        });
        while (!gHeldAtUnlock.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::string fault;
        std::thread forking([&] {
            fault = qvtest::childSucceeds(
                [&] { return Ivi_DeleteAttributeInvalidation(vi_, 424242, 1) == IVI_ERROR_INVALID_ATTRIBUTE; },
                [] {}, 5);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gUnlockMayGoOn = true;
        stepping.join();
        forking.join();
        EXPECT_TRUE(fault.empty()) << fault;
    });
}

// A thread of the parent asks how many threads wait for a session's lock: it is held inside the
// unlock of the lock's mutex (the one mutex that question takes) while the holder of the lock
// forks, which waits for no session's lock. The child's first use of the lock, whichever it is,
// finds the mutex free all the same, and the child gives the lock back and takes it again.
struct FirstUse {
    const char* name;
    // The child's first use of the lock the forking thread holds once; true when it answered so.
    bool (*use)(ViSession vi);
    // Whether the use ends the session (nothing follows it).
    bool ends = false;
};

void PrintTo(const FirstUse& use, std::ostream* out) {
    *out << use.name;
}

class StandinStepsForkFirstUse : public qvtest::StandinLockTest, public ::testing::WithParamInterface<FirstUse> {};

TEST_P(StandinStepsForkFirstUse, AForkedChildsFirstUseOfTheLockFindsItsMutexFree) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "the thread sanitizer keeps the program's unlock for itself";
#endif
    qvtest::runBounded(qvtest::kDeadline, [&] {
        ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
        std::thread asking([&] {
            tHoldAtUnlock = true;
            EXPECT_EQ(ivistandin_LockWaiters(vi_), 0);
        });
        while (!gHeldAtUnlock.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto use = GetParam().use;
        const std::string fault = qvtest::childSucceeds(
            [&] {
                if (GetParam().ends) {
                    return use(vi_);
                }
                return use(vi_) && ivistandin_LockDepth(vi_) == 1 && Ivi_UnlockSession(vi_, nullptr) == VI_SUCCESS &&
                       ivistandin_LockSessionWithin(vi_, 1.0) == VI_SUCCESS && ivistandin_LockDepth(vi_) == 1 &&
                       Ivi_UnlockSession(vi_, nullptr) == VI_SUCCESS;
            },
            [] { gUnlockMayGoOn = true; }, 5);
        asking.join();
        EXPECT_TRUE(fault.empty()) << fault;
        EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
    });
}

// Each use but the session's end leaves the forking thread holding one level.
INSTANTIATE_TEST_SUITE_P(
    Uses, StandinStepsForkFirstUse,
    ::testing::Values(
        FirstUse{"Unlock",
                 [](ViSession vi) {
                     return Ivi_UnlockSession(vi, nullptr) == VI_SUCCESS &&
                            Ivi_LockSession(vi, nullptr) == VI_SUCCESS;
                 }},
        FirstUse{"Lock",
                 [](ViSession vi) {
                     return ivistandin_LockSessionWithin(vi, 1.0) == VI_SUCCESS && ivistandin_LockDepth(vi) == 2 &&
                            Ivi_UnlockSession(vi, nullptr) == VI_SUCCESS;
                 }},
        FirstUse{"Depth", [](ViSession vi) { return ivistandin_LockDepth(vi) == 1; }},
        FirstUse{"Held", [](ViSession vi) { return ivistandin_IsLocked(vi) == 1; }},
        FirstUse{"Waiters", [](ViSession vi) { return ivistandin_LockWaiters(vi) == 0; }},
        FirstUse{"Dispose", [](ViSession vi) { return Ivi_Dispose(vi) == VI_SUCCESS; }, true}),
    [](const ::testing::TestParamInfo<FirstUse>& info) { return std::string(info.param.name); });

}  // namespace
