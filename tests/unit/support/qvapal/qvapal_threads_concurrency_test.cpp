/*
 * Checks mutexes, semaphores and the thread controller against the real pthread library, using
 * second threads, signals and scheduling queries to see their effects from outside. Calls that can
 * fail take a caller's tStatus: a failure is written into it, while an error it already holds
 * stays as it was. For threads, a test passes a body derived from iThread to a tThreadController,
 * which runs it until join. The bodies record what they see of their own thread, and a test reads
 * those plain fields after join, which gives the needed ordering.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "support/qvapal/thread.h"
#include "support/sync/synchronization.h"

namespace {

using nQVAPAL000::iThread;
using nQVAPAL000::tMutex;
using nQVAPAL000::tSemaphore;
using nQVAPAL000::tStatus;
using nQVAPAL000::tThreadController;

// ---- mutexes

TEST(TMutex, IsRecursiveWithPriorityInheritance) {
    tStatus s;
    tMutex* m = nullptr;
    ASSERT_EQ(tMutex::create(m, s), m);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->initialised);
    EXPECT_EQ(tMutex::lock(m), 0);
    EXPECT_EQ(tMutex::lock(m), 0);  // the owner locks again
    std::atomic<int> otherResult{-1};
    // The attempt has to come from another thread: the mutex is recursive, so a trylock by the
    // owner would succeed and prove nothing.
    std::thread other([&] { otherResult = pthread_mutex_trylock(&m->mutex); });
    other.join();
    EXPECT_EQ(otherResult.load(), EBUSY);
    EXPECT_EQ(tMutex::unlock(m), 0);
    EXPECT_EQ(tMutex::unlock(m), 0);
    // Two locks needed two unlocks, so this attempt succeeds only if the count is back to zero.
    // The helper unlocks what it took, because a mutex must not be destroyed while a thread holds
    // it.
    std::thread again([&] {
        otherResult = pthread_mutex_trylock(&m->mutex);
        if (otherResult == 0) {
            pthread_mutex_unlock(&m->mutex);
        }
    });
    again.join();
    EXPECT_EQ(otherResult.load(), 0);
    tMutex::destroy(m);
    tMutex::destroy(nullptr);
}

TEST(TMutex, StatusHoldingAnErrorMakesNothing) {
    tStatus s;
    s.setCode(-7, "c", "f", 1);
    // Starts as a non-null junk value, so the null check below proves that create overwrites the
    // argument even when it makes nothing.
    tMutex* m = reinterpret_cast<tMutex*>(0x1);
    EXPECT_EQ(tMutex::create(m, s), nullptr);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(s.code, -7);
}

TEST(TMutex, SerialisesThreads) {
    tStatus s;
    tMutex* m = nullptr;
    tMutex::create(m, s);
    ASSERT_NE(m, nullptr);
    // A plain long on purpose of the check: the mutex is its sole protection, so broken exclusion
    // shows up as lost increments and a total below 4 * 5000 = 20000.
    long counter = 0;
    std::thread workers[4];
    for (auto& w : workers) {
        w = std::thread([&] {
            for (int i = 0; i < 5000; ++i) {
                tMutex::lock(m);
                // The nested lock checks that the first unlock lowers the count without letting
                // another thread in.
                tMutex::lock(m);
                ++counter;
                tMutex::unlock(m);
                tMutex::unlock(m);
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    EXPECT_EQ(counter, 20000);
    tMutex::destroy(m);
}

// ---- semaphores

TEST(TSemaphore, OneWaitPassesTheSecondWaitsForAPost) {
    tStatus s;
    tSemaphore sem(1, s);
    ASSERT_EQ(s.code, 0);
    ASSERT_TRUE(sem.exists());
    // Takes the single initial count, so the waiter's own wait finds zero and has to block until
    // the post.
    sem.wait();
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        sem.wait();
        passed = true;
    });
    // Holds whether or not the waiter has started, since nothing has been posted yet.
    EXPECT_FALSE(passed.load());
    EXPECT_EQ(sem.post(), 0);
    waiter.join();
    EXPECT_TRUE(passed.load());
}

// Atomic because the handler raises it on the waiter's thread while the test thread polls it.
std::atomic<int> gSignals{0};
void countSignal(int) {
    ++gSignals;
}

// A handled signal interrupts a blocking system wait, and wait() has to go back to waiting instead
// of returning as if a post had come. The count starts at 0 and the one post comes after the
// signals, so an earlier return is an error.
TEST(TSemaphore, ASignalDoesNotEndTheWait) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = &countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the wait itself sees the interruption
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    tStatus s;
    tSemaphore sem(0, s);
    ASSERT_TRUE(sem.exists());
    std::atomic<bool> started{false};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        started = true;
        sem.wait();
        returned = true;
    });
    // The waiter sets this flag just before it waits, so the first signals may land before it
    // blocks; twenty rounds give later ones the chance to interrupt the wait itself.
    while (!started) {
        std::this_thread::yield();
    }
    gSignals = 0;
    for (int i = 1; i <= 20; ++i) {
        // Pending signals of one kind merge, and a sanitizer runtime may hold a handler back until
        // the thread next enters the library: send again until this round's handler has run.
        while (gSignals < i) {
            pthread_kill(waiter.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_FALSE(returned.load());
    sem.post();
    waiter.join();
    EXPECT_TRUE(returned.load());
    // Restored after the join, because a SIGUSR1 still pending for the waiter would otherwise meet
    // the previous action, which by default ends the process.
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST(TSemaphore, CreationFailureIsMergedIntoTheCallersStatus) {
    // A count beyond the system's largest semaphore value is refused as invalid.
    tStatus s;
    tSemaphore sem(-1, s);
    EXPECT_FALSE(sem.exists());
    EXPECT_EQ(s.code, -52005);
    EXPECT_STREQ(s.file, "protons/synchronization/tSemaphore");
    EXPECT_EQ(s.line, 67u);

    // Created even when the caller already holds an error, which stays.
    tStatus failed;
    failed.setCode(-1, "c", "f", 1);
    tSemaphore made(1, failed);
    EXPECT_TRUE(made.exists());
    EXPECT_EQ(failed.code, -1);
    EXPECT_STREQ(failed.file, "f");

    // A short caller record gets the code only.
    tStatus shortOne;
    // The smaller structSize marks the record as short, so the failure must not write to the
    // fields beyond that size.
    shortOne.structSize = 40;
    tSemaphore refused(-1, shortOne);
    EXPECT_EQ(shortOne.code, -52005);
    EXPECT_STREQ(shortOne.file, "");
}

// Posts and waits may interleave in any order, and posts made early must be stored. A single lost
// post would leave the last wait blocked for good, so reaching the end is the check.
TEST(TSemaphore, CountsManyPostsAcrossThreads) {
    tStatus s;
    tSemaphore sem(0, s);
    constexpr int kPosts = 1000;
    std::thread poster([&] {
        for (int i = 0; i < kPosts; ++i) {
            sem.post();
        }
    });
    for (int i = 0; i < kPosts; ++i) {
        sem.wait();
    }
    poster.join();
}

// ---- threads

class Probe : public iThread {
  public:
    // Runs on the controller's thread, because the name, policy and signal mask are asked for the
    // calling thread. With a null new set, pthread_sigmask ignores SIG_BLOCK and just reports the
    // current mask.
    void run() override {
        char name[32] = {};
        prctl(PR_GET_NAME, name, 0, 0, 0);
        threadName = name;
        sched_param parameters{};
        pthread_getschedparam(pthread_self(), &policy, &parameters);
        priority = parameters.sched_priority;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        ++runs;
    }
    std::string threadName;
    // Starts at a value that differs from SCHED_OTHER, so a body that never ran can't pass for one
    // under the normal policy.
    int policy = -1;
    int priority = -1;
    sigset_t mask{};
    std::atomic<int> runs{0};
};

// Whether this process may create threads under the real-time round-robin policy.
bool mayUseRoundRobin(int priority) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    sched_param parameters{};
    parameters.sched_priority = priority;
    pthread_attr_setschedpolicy(&attributes, SCHED_RR);
    pthread_attr_setschedparam(&attributes, &parameters);
    // Without this the new thread would inherit its creator's policy and ignore the two settings
    // above, and creation would succeed even where round-robin is not permitted.
    pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attributes, [](void*) -> void* { return nullptr; }, nullptr);
    pthread_attr_destroy(&attributes);
    if (rc == 0) {
        pthread_join(thread, nullptr);
    }
    return rc == 0;
}

TEST(TThreadController, RunsTheBodyNamedAndUnderTheNormalPolicy) {
    Probe body;
    tThreadController controller;
    EXPECT_FALSE(controller.isRunning());
    EXPECT_FALSE(controller.isJoinable());
    tStatus s;
    controller.start(body, 0, "averyveryverylongthreadname", s);
    ASSERT_EQ(s.code, 0);
    // Expected even if the short body has already ended, so the state means started and not yet
    // joined, not that code is executing at this moment.
    EXPECT_TRUE(controller.isRunning());
    EXPECT_TRUE(controller.isJoinable());
    controller.join();
    EXPECT_FALSE(controller.isRunning());
    // join clears the running state but leaves the thread marked joinable, so this flag alone does
    // not say that a join is still due.
    EXPECT_TRUE(controller.isJoinable());
    EXPECT_EQ(body.runs.load(), 1);
    // Linux keeps 16 bytes for a thread name including the NUL, so the 27 characters are cut to 15
    // instead of the name being refused.
    EXPECT_EQ(body.threadName, "averyveryverylo");
    EXPECT_EQ(body.policy, SCHED_OTHER);
    controller.join();  // a second join waits for nothing
}

// The library's thread leaves the program's signals to the program's threads, whatever mask its
// starter has, and the starter's own mask is as it was; a fault on the thread still reaches the
// program's handler.
TEST(TThreadController, TheThreadBlocksTheAsynchronousSignalsOnlyAndTheStartersMaskStays) {
    // A new thread inherits its starter's mask. Starting from an empty one shows that the blocked
    // signals found in the body come from the controller.
    sigset_t open;
    sigemptyset(&open);
    sigset_t saved;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &open, &saved), 0);
    Probe body;
    tThreadController controller;
    tStatus s;
    controller.start(body, 0, "masked", s);
    controller.join();
    sigset_t after;
    // Puts the saved mask back and fetches the one start left behind in the same call. It comes
    // before the other assertions, so a failure among them can't leave the test process with the
    // emptied mask.
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &saved, &after), 0);
    ASSERT_EQ(s.code, 0);
    ASSERT_EQ(body.runs.load(), 1);
    for (const int signal : {SIGALRM, SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGCHLD, SIGRTMIN}) {
        EXPECT_EQ(sigismember(&body.mask, signal), 1) << "the thread takes signal " << signal;
        EXPECT_EQ(sigismember(&after, signal), 0) << "the starter now blocks signal " << signal;
    }
    // If a hardware fault raises one of these while it is blocked, Linux ends the process without
    // running the handler, so they have to stay open.
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        EXPECT_EQ(sigismember(&body.mask, fault), 0) << "the thread blocks fault signal " << fault;
    }
}

TEST(TThreadController, DefaultStartIsNamedAfterTheLibrary) {
    Probe body;
    tThreadController controller;
    tStatus s;
    controller.startDefault(body, s);
    ASSERT_EQ(s.code, 0);
    controller.join();
    EXPECT_EQ(body.threadName, std::string(qverr::kComponent).substr(0, 15));
    EXPECT_EQ(body.policy, SCHED_OTHER);
}

TEST(TThreadController, PositivePriorityAsksForRoundRobin) {
    Probe body;
    tThreadController controller;
    tStatus s;
    // Permission for real-time scheduling depends on the process's rights, so it is probed first
    // and decides which of the two outcomes is required.
    const bool allowed = mayUseRoundRobin(10);
    controller.start(body, 10, "rr", s);
    if (allowed) {
        ASSERT_EQ(s.code, 0);
        controller.join();
        EXPECT_EQ(body.policy, SCHED_RR);
        EXPECT_EQ(body.priority, 10);
    } else {
        EXPECT_EQ(s.code, -52008);
        EXPECT_STREQ(s.file, "quarks/thread");
        EXPECT_EQ(s.line, 632u);
        EXPECT_FALSE(controller.isRunning());
        EXPECT_FALSE(controller.isJoinable());
        EXPECT_EQ(body.runs.load(), 0);
    }
}

// Needs no probe of rights, unlike a positive priority: -1 is refused either way, with the same
// code, file and line as a refused thread creation.
TEST(TThreadController, NegativePriorityFailsInTheSettings) {
    Probe body;
    tThreadController controller;
    tStatus s;
    controller.start(body, -1, "neg", s);
    EXPECT_EQ(s.code, -52008);
    EXPECT_STREQ(s.file, "quarks/thread");
    EXPECT_EQ(s.line, 632u);
    EXPECT_FALSE(controller.isRunning());
    EXPECT_FALSE(controller.isJoinable());
    EXPECT_EQ(body.runs.load(), 0);
}

// Holds its thread until released, so a second start finds the first still running.
class Gate : public iThread {
  public:
    Gate() {
        tStatus s;
        sem = new tSemaphore(0, s);
    }
    // The body waits on this semaphore, so the controller must be joined before the Gate goes out
    // of scope.
    ~Gate() override { delete sem; }
    void run() override {
        sem->wait();
        ++runs;
    }
    tSemaphore* sem;
    std::atomic<int> runs{0};
};

TEST(TThreadController, SecondStartWithoutJoinIsRefused) {
    Gate first;
    Probe second;
    tThreadController controller;
    tStatus s;
    controller.start(first, 0, "first", s);
    ASSERT_EQ(s.code, 0);
    // A separate status takes the refusal, so the record checked here can come from the second
    // start alone.
    tStatus refused;
    controller.start(second, 0, "second", refused);
    EXPECT_EQ(refused.code, -52016);
    EXPECT_STREQ(refused.file, "protons/thread/tThreadController");
    EXPECT_EQ(refused.line, 56u);
    EXPECT_TRUE(controller.isRunning());
    // The gate must open before the join, which would otherwise wait forever for a body that is
    // still blocked.
    first.sem->post();
    controller.join();
    EXPECT_EQ(first.runs.load(), 1);
    EXPECT_EQ(second.runs.load(), 0);

    tStatus again;
    // The refusal left the controller usable: once the first thread is joined, the same controller
    // starts the body it turned away.
    controller.start(second, 0, "second", again);
    ASSERT_EQ(again.code, 0);
    controller.join();
    EXPECT_EQ(second.runs.load(), 1);
    EXPECT_EQ(second.threadName, "second");
}

TEST(TThreadController, StatusHoldingAnErrorStartsNothing) {
    Probe body;
    tThreadController controller;
    tStatus s;
    s.setCode(-3, "c", "f", 1);
    controller.start(body, 0, "x", s);
    EXPECT_EQ(s.code, -3);
    EXPECT_FALSE(controller.isJoinable());
    // Joining a controller that never started a thread has to return at once.
    controller.join();
    EXPECT_EQ(body.runs.load(), 0);
}

}  // namespace
