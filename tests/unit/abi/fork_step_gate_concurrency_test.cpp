// The fork step gate at the two instants a fork meets the steps of other threads: while the fork
// waits for a step under way, a step another thread begins waits until the fork is done (a child
// never finds a step under way), a thread that counted itself in at the fork's instant (it
// found the gate closed) counts in no child: the child forks again without waiting for it, and a
// thread cancelled while the closed gate keeps it waiting ends after the fork, not in the wait,
// a child forked while a thread waited at the closed gate forks again and ends by exit, and a
// thread that forked before waits at the gate another thread's fork closed like any other.
//
// Each case has a gate of its own (its own tag) whose pause, which the fork calls only while it
// waits for a step, tells the case that the fork waits: the other threads then act at an instant
// the case chooses rather than one the machine's scheduling happens to give. Likewise a signal
// whose handler forks lands where one case asks, through its gate's store of the thread's word:
// the few instructions between a thread's count and its mark, which a signal hits by chance only
// once in very many. A child made by such a fork may go on, and ends the interrupted step itself.
// A signal that lands on a thread while it waits at the gate another thread's fork closed cannot be
// aimed at the few instructions of that wait in which the thread holds the gate's mutex: that case
// signals at uneven moments, round after round. The last case runs a fork's handlers round after
// round without forking, for the order in which a step and a fork look at each other, among many
// threads at once.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "abi/fork_step_gate.h"
#include "tests/support/forked_child.h"
#include "tests/support/isolated.h"
#include "tests/support/thread_state.h"

namespace {

using qvtest::awaitTrue;
using qvtest::ownTid;

struct KeptOutTag;
struct CountedAtForkTag;
struct CancelledTag;
using KeptOutGate = qvapal::ForkStepGate<KeptOutTag>;
using CountedAtForkGate = qvapal::ForkStepGate<CountedAtForkTag>;
using CancelledGate = qvapal::ForkStepGate<CancelledTag>;
struct TwoForksTag;
using TwoForksGate = qvapal::ForkStepGate<TwoForksTag>;
struct WaiterAtForkTag;
using WaiterAtForkGate = qvapal::ForkStepGate<WaiterAtForkTag>;
struct RoundsTag;
using RoundsGate = qvapal::ForkStepGate<RoundsTag>;
struct ForkersOwnTag;
using ForkersOwnGate = qvapal::ForkStepGate<ForkersOwnTag>;
struct InterruptedTag;
using InterruptedGate = qvapal::ForkStepGate<InterruptedTag>;
struct SharedSlotTag;
using SharedSlotGate = qvapal::ForkStepGate<SharedSlotTag>;
struct MarkedTag;
using MarkedGate = qvapal::ForkStepGate<MarkedTag>;
struct LastForkerTag;
using LastForkerGate = qvapal::ForkStepGate<LastForkerTag>;
struct ChildGoesOnTag;
using ChildGoesOnGate = qvapal::ForkStepGate<ChildGoesOnTag>;
struct WaiterSignalledTag;
using WaiterSignalledGate = qvapal::ForkStepGate<WaiterSignalledTag>;
struct HeldMutexTag;
using HeldMutexGate = qvapal::ForkStepGate<HeldMutexTag>;
struct LandingTag;
using LandingGate = qvapal::ForkStepGate<LandingTag>;
// The thread whose wait at the closed gate ends in its signal handler's fork, whether that fork
// waited for a step, and whether it ran.
std::atomic<pid_t> gLandingThread{0};
std::atomic<bool> gLandingForkWaits{false};
std::atomic<bool> gLandingForked{false};
std::atomic<bool> gLandingSharerInside{false};

// Set by each gate's pause: the fork waits for a step under way.
std::atomic<bool> gKeptOutForkWaits{false};
std::atomic<bool> gCancelledForkWaits{false};
std::atomic<bool> gWaiterAtForkForkWaits{false};
std::atomic<bool> gSharedSlotForkWaits{false};
std::atomic<bool> gLastForkerForkWaits{false};
std::atomic<bool> gChildGoesOnForkWaits{false};
// Asked by the case: the next pause counts the latecomer in its slot, the gate's first, which
// the waiting fork has looked at already (the latecomer's instant between its count and its look
// at the closed gate, which no thread can be held in).
std::atomic<bool> gCountLatecomer{false};
std::atomic<bool> gLatecomerCounted{false};

// The two forks of the case: the thread that paused first, whether the other paused while the
// first still waited (it is then held there until the stepper is inside its step, which the
// first fork's end lets in), whether the other paused once the first was past its wait, how many
// forks are past the gate's wait (counted by a handler that runs after it) and how many are done
// (counted in the parent after the gate opened again).
std::atomic<pid_t> gFirstPauser{0};
std::atomic<bool> gForksTogether{false};
std::atomic<bool> gSecondPausedAlone{false};
std::atomic<int> gForksPrepared{0};
std::atomic<int> gForksDone{0};
std::atomic<bool> gStepperInside{false};

// Where a signal lands in the marked gate's next step: on the thread's way in or out, just before
// or just after its word's mark changes (null: nowhere).
struct MarkPoint {
    bool marking;
    bool afterTheStore;
    const char* name;
};
std::atomic<const MarkPoint*> gInterruptAt{nullptr};

void yieldALittle(unsigned tries) {
    if (tries < 64) {
        (void)sched_yield();
    } else {
        const timespec little{0, 20000};
        (void)nanosleep(&little, nullptr);
    }
}

// Asked by LeakSanitizer (when the program runs under it) before its check at exit. A forked
// child has none of the other threads of its parent, so what they hold on their stacks would read
// as leaked there; and the check stops and scans the whole process, which on a loaded machine
// took most of a forked chain's time (each of three exits in turn, 18-32 s in all at load 40).
const pid_t gMainProcess = getpid();

}  // namespace

extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off() {
    return getpid() != gMainProcess ? 1 : 0;
}

namespace qvapal {

template <>
void ForkStepGate<KeptOutTag>::pause(unsigned tries) noexcept {
    gKeptOutForkWaits.store(true);
    yieldALittle(tries);
}

template <>
void ForkStepGate<CancelledTag>::pause(unsigned tries) noexcept {
    gCancelledForkWaits.store(true);
    yieldALittle(tries);
}

template <>
void ForkStepGate<WaiterAtForkTag>::pause(unsigned tries) noexcept {
    gWaiterAtForkForkWaits.store(true);
    yieldALittle(tries);
}

template <>
void ForkStepGate<SharedSlotTag>::pause(unsigned tries) noexcept {
    gSharedSlotForkWaits.store(true);
    yieldALittle(tries);
}

template <>
void ForkStepGate<LastForkerTag>::pause(unsigned tries) noexcept {
    gLastForkerForkWaits.store(true);
    yieldALittle(tries);
}

template <>
void ForkStepGate<ChildGoesOnTag>::pause(unsigned tries) noexcept {
    gChildGoesOnForkWaits.store(true);
    yieldALittle(tries);
}

template <>
void ForkStepGate<TwoForksTag>::pause(unsigned tries) noexcept {
    const pid_t me = ownTid();
    pid_t first = 0;
    if (!gFirstPauser.compare_exchange_strong(first, me) && first != me) {
        if (gForksPrepared.load() == 0) {
            gForksTogether.store(true);
            // Bounded: a fault shows in the child, not as a hang here.
            for (int waited = 0; !gStepperInside.load() && waited < 10000; ++waited) {
                const timespec little{0, 1000000};
                (void)nanosleep(&little, nullptr);
            }
        } else {
            gSecondPausedAlone.store(true);
        }
    }
    yieldALittle(tries);
}

// The gate's own store of the thread's word, with the signal the case asked for around it: a signal
// may land anywhere in a step's entry and end, and this is where the thread's count and its mark
// disagree, if they ever do.
template <>
void ForkStepGate<MarkedTag>::setOwnWord(uintptr_t own) noexcept {
    const MarkPoint* const at = gInterruptAt.load();
    const bool here = at != nullptr && at->marking == ((own & kInStep) != 0);
    if (here && !at->afterTheStore) {
        gInterruptAt = nullptr;
        (void)raise(SIGUSR1);
    }
    const Key& k = key();
    if (k.made) {
        (void)pthread_setspecific(k.key, reinterpret_cast<void*>(own));
    }
    if (here && at->afterTheStore) {
        gInterruptAt = nullptr;
        (void)raise(SIGUSR1);
    }
}

template <>
void ForkStepGate<LandingTag>::pause(unsigned tries) noexcept {
    gLandingForkWaits.store(true);
    yieldALittle(tries);
}

// The wait of a thread at the closed gate, where the signals held off meanwhile land once it ends:
// there, on the case's thread, a signal handler forks (runs the gate's fork handlers), once the
// thread that shares its slot is inside a step.
template <>
void ForkStepGate<LandingTag>::waitWhileClosed() noexcept {
    {
        std::unique_lock<std::mutex> wait(waitMutex_);
        while (closed_.load(std::memory_order_acquire)) {
            opened_.wait(wait);
        }
    }
    if (ownTid() == gLandingThread.load() && !gLandingForked.exchange(true)) {
        qvtest::awaitTrue([] { return gLandingSharerInside.load(); });
        prepareFork();
        parentAfterFork();
    }
}

template <>
void ForkStepGate<CountedAtForkTag>::pause(unsigned tries) noexcept {
    if (gCountLatecomer.exchange(false)) {
        slots_[0].steps.fetch_add(1, std::memory_order_seq_cst);
        gLatecomerCounted.store(true);
    }
    yieldALittle(tries);
}

}  // namespace qvapal

namespace {

constexpr std::chrono::seconds kDeadline(60);

// The latecomer takes the gate's first slot, which a fork looks at first; the holder the second,
// whose step the fork then waits for. The latecomer asks for its step once the fork waits: it
// must wait until the fork is done, so that the child finds no step under way.
TEST(ForkStepGate, AStepBegunWhileTheForkWaitsWaitsForTheFork) {
    qvtest::runBounded(kDeadline, [] {
        ASSERT_EQ(pthread_atfork(&KeptOutGate::prepareFork, &KeptOutGate::parentAfterFork,
                                 &KeptOutGate::childAfterFork),
                  0);
        std::atomic<pid_t> latecomerTid{0};
        std::atomic<bool> latecomerAsks{false};
        std::atomic<bool> latecomerTries{false};
        std::atomic<bool> latecomerInside{false};
        std::atomic<bool> latecomerLeaves{false};
        std::thread latecomer([&] {
            KeptOutGate::enter();
            KeptOutGate::leave();
            latecomerTid = ownTid();
            awaitTrue([&] { return latecomerAsks.load(); });
            latecomerTries = true;
            KeptOutGate::enter();
            latecomerInside = true;
            awaitTrue([&] { return latecomerLeaves.load(); });
            KeptOutGate::leave();
        });
        awaitTrue([&] { return latecomerTid.load() != 0; });
        std::atomic<bool> holderInside{false};
        std::atomic<bool> holderLeaves{false};
        std::thread holder([&] {
            KeptOutGate::enter();
            holderInside = true;
            awaitTrue([&] { return holderLeaves.load(); });
            KeptOutGate::leave();
        });
        awaitTrue([&] { return holderInside.load(); });

        std::string fault;
        std::thread forker([&] { fault = qvtest::childSucceeds([&] { return !latecomerInside.load(); }); });
        awaitTrue([] { return gKeptOutForkWaits.load(); });
        latecomerAsks = true;
        // Inside, or asleep in the gate's wait: either way its step has begun or been kept out.
        awaitTrue([&] {
            return latecomerInside.load() || (latecomerTries.load() && qvtest::threadSleeps(latecomerTid));
        });
        holderLeaves = true;
        forker.join();
        EXPECT_TRUE(fault.empty()) << fault << ": a step begun while the fork waited was under way";
        latecomerLeaves = true;
        latecomer.join();
        holder.join();
        EXPECT_TRUE(latecomerInside.load());
    });
}

// The latecomer is counted in the first slot at the instant of the fork and takes its count back
// in the parent after it; the child has no such thread, and forks again without waiting for it.
TEST(ForkStepGate, AThreadCountedAtTheForkCountsInNoChild) {
    qvtest::runBounded(kDeadline, [] {
        ASSERT_EQ(pthread_atfork(&CountedAtForkGate::prepareFork, &CountedAtForkGate::parentAfterFork,
                                 &CountedAtForkGate::childAfterFork),
                  0);
        std::atomic<bool> latecomerHasSlot{false};
        std::atomic<bool> forkDone{false};
        std::thread latecomer([&] {
            CountedAtForkGate::enter();
            CountedAtForkGate::leave();
            latecomerHasSlot = true;
            awaitTrue([&] { return forkDone.load(); });
            // The rest of its look at the closed gate: it takes its count back.
            CountedAtForkGate::leave();
        });
        awaitTrue([&] { return latecomerHasSlot.load(); });
        std::atomic<bool> holderInside{false};
        std::thread holder([&] {
            CountedAtForkGate::enter();
            holderInside = true;
            awaitTrue([] { return gLatecomerCounted.load(); });
            CountedAtForkGate::leave();
        });
        awaitTrue([&] { return holderInside.load(); });
        gCountLatecomer = true;

        const std::string fault = qvtest::childSucceeds(
            [] {
                CountedAtForkGate::enter();
                CountedAtForkGate::leave();
                // A fork of the child that waited for the parent's thread would never come back:
                // the child's deadline ends it.
                return qvtest::childSucceeds(
                           [] {
                               CountedAtForkGate::enter();
                               CountedAtForkGate::leave();
                               return true;
                           },
                           [] {}, 5)
                    .empty();
            },
            [] {}, 10);
        EXPECT_TRUE(fault.empty()) << fault << ": it could not fork again";
        forkDone = true;
        latecomer.join();
        holder.join();
    });
}

// A thread cancelled (pthread_cancel) while it waits at the gate a fork keeps closed: the wait is
// a cancellation point, and a step's entry cannot unwind (the process would end there). The thread
// goes on once the fork is done, begins its step, and ends at its first cancellation point after
// it.
TEST(ForkStepGate, AThreadCancelledWhileTheForkKeepsItWaitingEndsAfterTheFork) {
    qvtest::runBounded(kDeadline, [] {
        ASSERT_EQ(pthread_atfork(&CancelledGate::prepareFork, &CancelledGate::parentAfterFork,
                                 &CancelledGate::childAfterFork),
                  0);
        std::atomic<bool> holderInside{false};
        std::atomic<bool> holderLeaves{false};
        std::thread holder([&] {
            CancelledGate::enter();
            holderInside = true;
            awaitTrue([&] { return holderLeaves.load(); });
            CancelledGate::leave();
        });
        awaitTrue([&] { return holderInside.load(); });
        std::string fault;
        std::thread forker([&] { fault = qvtest::childSucceeds([] { return true; }); });
        awaitTrue([] { return gCancelledForkWaits.load(); });

        struct Waiting {
            std::atomic<pid_t> tid{0};
            std::atomic<bool> tries{false};
            std::atomic<bool> inside{false};
        } waiting;
        pthread_t waiter{};
        ASSERT_EQ(pthread_create(
                      &waiter, nullptr,
                      [](void* argument) -> void* {
                          auto& w = *static_cast<Waiting*>(argument);
                          w.tid = ownTid();
                          w.tries = true;
                          CancelledGate::enter();
                          w.inside = true;
                          CancelledGate::leave();
                          for (;;) {
                              pthread_testcancel();
                          }
                      },
                      &waiting),
                  0);
        // Asleep in the gate's wait (the holder keeps the fork, and so the gate, where it is).
        awaitTrue([&] { return waiting.tries.load() && qvtest::threadSleeps(waiting.tid); });
        ASSERT_EQ(pthread_cancel(waiter), 0);
        holderLeaves = true;
        forker.join();
        holder.join();
        void* result = nullptr;
        ASSERT_EQ(pthread_join(waiter, &result), 0);
        EXPECT_EQ(result, PTHREAD_CANCELED);
        EXPECT_TRUE(waiting.inside.load()) << "the thread ended before it began its step";
        EXPECT_TRUE(fault.empty()) << fault;
    });
}

// Two threads fork at once while a step is under way and another thread waits to take a step
// through a gate's mutex: the forks go one at a time, so that the second waits for the step the
// first one's end let in, and each child locks the mutex at once and finds no step half done.
// Should the second fork wait beside the first, it is held until the stepper is inside.
TwoForksGate::Mutex gGateMutex;
std::atomic<int> gHalfDone{0};

TEST(ForkStepGate, TwoForksAtOnceEachFindTheStepsWhole) {
    qvtest::runBounded(kDeadline, [] {
        // Registered first, so that its prepare runs after the gate's.
        ASSERT_EQ(pthread_atfork([] { gForksPrepared.fetch_add(1); }, nullptr, nullptr), 0);
        ASSERT_EQ(pthread_atfork(
                      &TwoForksGate::prepareFork,
                      [] {
                          TwoForksGate::parentAfterFork();
                          gForksDone.fetch_add(1);
                      },
                      &TwoForksGate::childAfterFork),
                  0);
        const auto inChild = [] {
            if (gHalfDone.load() != 0) {
                return false;
            }
            // A step the fork met halfway would keep the mutex locked for ever: the child's
            // deadline ends it.
            const std::lock_guard<TwoForksGate::Mutex> step(gGateMutex);
            return true;
        };
        // The stepper takes the gate's first slot, the holder the second, which the forks wait on.
        std::atomic<bool> stepperHasSlot{false};
        std::atomic<bool> stepperAsks{false};
        std::thread stepper([&] {
            TwoForksGate::enter();
            TwoForksGate::leave();
            stepperHasSlot = true;
            awaitTrue([&] { return stepperAsks.load(); });
            const std::lock_guard<TwoForksGate::Mutex> step(gGateMutex);
            gHalfDone = 1;
            gStepperInside = true;
            // Until no fork can meet it, or a fork waits for it (it came once both were done).
            awaitTrue([] { return gForksDone.load() == 2 || gSecondPausedAlone.load(); });
            gHalfDone = 0;
        });
        awaitTrue([&] { return stepperHasSlot.load(); });
        std::atomic<bool> holderInside{false};
        std::atomic<bool> holderLeaves{false};
        std::thread holder([&] {
            const std::lock_guard<TwoForksGate::Mutex> step(gGateMutex);
            holderInside = true;
            awaitTrue([&] { return holderLeaves.load(); });
        });
        awaitTrue([&] { return holderInside.load(); });

        std::string faults[2];
        std::thread first([&] {
            faults[0] = qvtest::childSucceeds(
                inChild, [] {}, 10);
        });
        awaitTrue([] { return gFirstPauser.load() != 0; });
        std::atomic<pid_t> secondTid{0};
        std::thread second([&] {
            secondTid = ownTid();
            faults[1] = qvtest::childSucceeds(
                inChild, [] {}, 10);
        });
        // The second fork waits beside the first, or (as it should) for the first to be done.
        awaitTrue([&] {
            return gForksTogether.load() || (secondTid.load() != 0 && qvtest::threadSleeps(secondTid));
        });
        stepperAsks = true;
        holderLeaves = true;
        first.join();
        second.join();
        stepper.join();
        holder.join();
        EXPECT_FALSE(gForksTogether.load()) << "two forks waited for the steps at once";
        EXPECT_TRUE(faults[0].empty()) << "the first child " << faults[0];
        EXPECT_TRUE(faults[1].empty()) << "the second child " << faults[1];
    });
}

// A thread that forked before is kept out by the fork of another thread like any other: its own
// fork is over, and only the thread forking now passes the closed gate. The earlier forker takes
// the gate's first slot, the holder the second, whose step the later fork waits for; the earlier
// forker then asks for a step through the gate's mutex, which the later fork's child must find
// free.
LastForkerGate::Mutex gLastForkerMutex;

TEST(ForkStepGate, AThreadThatForkedBeforeWaitsAtTheGateOfAnotherThreadsFork) {
    qvtest::runBounded(kDeadline, [] {
        ASSERT_EQ(pthread_atfork(&LastForkerGate::prepareFork, &LastForkerGate::parentAfterFork,
                                 &LastForkerGate::childAfterFork),
                  0);
        std::string ownFork;
        std::atomic<pid_t> earlierTid{0};
        std::atomic<bool> earlierAsks{false};
        std::atomic<bool> earlierTries{false};
        std::atomic<bool> earlierInside{false};
        std::atomic<bool> earlierLeaves{false};
        std::thread earlier([&] {
            LastForkerGate::enter();
            LastForkerGate::leave();
            ownFork = qvtest::childSucceeds([] { return true; });
            earlierTid = ownTid();
            awaitTrue([&] { return earlierAsks.load(); });
            earlierTries = true;
            const std::lock_guard<LastForkerGate::Mutex> step(gLastForkerMutex);
            earlierInside = true;
            awaitTrue([&] { return earlierLeaves.load(); });
        });
        awaitTrue([&] { return earlierTid.load() != 0; });
        ASSERT_TRUE(ownFork.empty()) << "the earlier thread's own fork: " << ownFork;
        std::atomic<bool> holderInside{false};
        std::atomic<bool> holderLeaves{false};
        std::thread holder([&] {
            LastForkerGate::enter();
            holderInside = true;
            awaitTrue([&] { return holderLeaves.load(); });
            LastForkerGate::leave();
        });
        awaitTrue([&] { return holderInside.load(); });

        std::string fault;
        std::thread forker([&] {
            fault = qvtest::childSucceeds(
                [] {
                    const std::lock_guard<LastForkerGate::Mutex> step(gLastForkerMutex);
                    return true;
                },
                [] {}, 10);
        });
        awaitTrue([] { return gLastForkerForkWaits.load(); });
        earlierAsks = true;
        awaitTrue([&] {
            return earlierInside.load() || (earlierTries.load() && qvtest::threadSleeps(earlierTid));
        });
        const bool insideWhileTheForkWaited = earlierInside.load();
        holderLeaves = true;
        forker.join();
        earlierLeaves = true;
        earlier.join();
        holder.join();
        EXPECT_FALSE(insideWhileTheForkWaited)
            << "the thread that forked before passed another thread's closed gate";
        EXPECT_TRUE(fault.empty()) << fault << ": the child found the gate's mutex held";
        EXPECT_TRUE(earlierInside.load());
    });
}

// A thread of the parent sleeps at the closed gate at the instant of the fork. The child has no
// such thread, and what it finds of that thread's wait must not outlast it: the child steps, forks
// a grandchild that steps and forks in turn, and each of them ends with exit (which takes down the
// process's statics, the gate's too) rather than hang there.
TEST(ForkStepGate, AChildForkedWhileAThreadWaitedAtTheGateForksAgainAndEnds) {
    qvtest::runBounded(kDeadline, [] {
        ASSERT_EQ(pthread_atfork(&WaiterAtForkGate::prepareFork, &WaiterAtForkGate::parentAfterFork,
                                 &WaiterAtForkGate::childAfterFork),
                  0);
        std::atomic<bool> holderInside{false};
        std::atomic<bool> holderLeaves{false};
        std::thread holder([&] {
            WaiterAtForkGate::enter();
            holderInside = true;
            awaitTrue([&] { return holderLeaves.load(); });
            WaiterAtForkGate::leave();
        });
        awaitTrue([&] { return holderInside.load(); });

        // Forks a process that steps, forks `depth` more times below itself, and ends with exit;
        // empty when every one of them answered and ended by itself. Each has 40 s; none of them
        // looks for leaks at its exit (below).
        struct Line {
            static std::string forkAndExit(int depth) {
                return qvtest::childSucceeds(
                    [depth] {
                        WaiterAtForkGate::enter();
                        WaiterAtForkGate::leave();
                        return depth == 0 || forkAndExit(depth - 1).empty();
                    },
                    [] {}, 40, qvtest::ChildEnd::byExit);
            }
        };
        std::string fault;
        std::thread forker([&] { fault = Line::forkAndExit(2); });
        awaitTrue([] { return gWaiterAtForkForkWaits.load(); });
        std::atomic<pid_t> waiterTid{0};
        std::atomic<bool> waiterInside{false};
        std::thread waiter([&] {
            waiterTid = ownTid();
            WaiterAtForkGate::enter();
            waiterInside = true;
            WaiterAtForkGate::leave();
        });
        // Asleep in the gate's wait: the holder keeps the fork, and so the gate, where it is.
        awaitTrue([&] { return waiterTid.load() != 0 && qvtest::threadSleeps(waiterTid); });
        ASSERT_FALSE(waiterInside.load());
        holderLeaves = true;
        forker.join();
        waiter.join();
        holder.join();
        EXPECT_TRUE(fault.empty()) << fault;
    });
}

// The program's own fork handlers, put in place before the gate's (a library loaded later puts
// its own in place later): their prepare runs after the gate closed, their parent and child
// handlers before it opens. Each takes a step through the gate's mutex: the fork and the steps go
// on, and another thread steps once the fork is done.
ForkersOwnGate::Mutex gForkersOwnMutex;
std::atomic<int> gForkersOwnSteps{0};
bool gForkersOwnInChild = false;

void stepOfTheForker() {
    const std::lock_guard<ForkersOwnGate::Mutex> step(gForkersOwnMutex);
    gForkersOwnSteps.fetch_add(1);
}

TEST(ForkStepGate, TheForkingThreadsHandlersStepWhileTheGateIsClosedToOthers) {
    qvtest::runBounded(kDeadline, [] {
        ASSERT_EQ(pthread_atfork(&stepOfTheForker, &stepOfTheForker,
                                 [] {
                                     stepOfTheForker();
                                     gForkersOwnInChild = true;
                                 }),
                  0);
        ASSERT_EQ(pthread_atfork(&ForkersOwnGate::prepareFork, &ForkersOwnGate::parentAfterFork,
                                 &ForkersOwnGate::childAfterFork),
                  0);
        for (int round = 0; round < 3; ++round) {
            gForkersOwnSteps = 0;
            const std::string fault = qvtest::childSucceeds([] {
                const std::lock_guard<ForkersOwnGate::Mutex> step(gForkersOwnMutex);
                return gForkersOwnInChild && gForkersOwnSteps.load() == 2;
            });
            EXPECT_TRUE(fault.empty()) << "round " << round << ": " << fault;
            EXPECT_EQ(gForkersOwnSteps.load(), 2);
            // Others still step once the fork is done.
            std::thread([] { stepOfTheForker(); }).join();
            EXPECT_EQ(gForkersOwnSteps.load(), 3);
        }
    });
}

// Once the first thread to step took its slot: 63 other threads step one after another, and the
// next one, which shares the first one's slot, steps and stays inside until a fork of the calling
// thread waits for it (`forkWaits`, which the gate's pause sets). Whether the fork waited.
template <typename Gate>
bool forkWaitsForAStepInTheFirstSlot(const std::atomic<bool>& forkWaits) {
    for (int others = 0; others < 63; ++others) {
        std::thread([] {
            Gate::enter();
            Gate::leave();
        }).join();
    }
    std::atomic<bool> sharerInside{false};
    std::atomic<bool> sharerLeaves{false};
    std::thread sharer([&] {
        Gate::enter();
        sharerInside = true;
        awaitTrue([&] { return sharerLeaves.load() || forkWaits.load(); });
        Gate::leave();
    });
    awaitTrue([&] { return sharerInside.load(); });
    Gate::prepareFork();
    const bool waited = forkWaits.load();
    Gate::parentAfterFork();
    sharerLeaves = true;
    sharer.join();
    return waited;
}

// Slots are handed out in turn, so the 65th thread to step shares the first one's slot. A forker
// that has a slot but is in no step of its own allows its slot no count: the other thread's step
// there is one the fork must wait for, or the child would find it under way.
TEST(ForkStepGate, AForkOutsideAStepWaitsForAnotherThreadsStepInItsSlot) {
    qvtest::runBounded(kDeadline, [] {
        SharedSlotGate::enter();
        SharedSlotGate::leave();
        const bool waited = forkWaitsForAStepInTheFirstSlot<SharedSlotGate>(gSharedSlotForkWaits);
        EXPECT_TRUE(waited) << "the fork did not wait for a step in the slot of the forking thread";
    });
}

// A signal handler forks while its thread is inside a step, which cannot end before the handler
// returns: the fork does not wait for it, and neither do later forks of the parent, whose children
// step and fork in turn.
void forkFromInsideAStep(int) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    (void)waitpid(child, &status, 0);
}

// Puts the gate's fork handlers in place, and forkFromInsideAStep as the handler of SIGUSR1.
template <typename Gate>
void forkOnSignal() {
    ASSERT_EQ(pthread_atfork(&Gate::prepareFork, &Gate::parentAfterFork, &Gate::childAfterFork), 0);
    struct sigaction action = {};
    action.sa_handler = &forkFromInsideAStep;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
}

TEST(ForkStepGate, ASignalHandlersForkDoesNotWaitForTheStepItInterrupted) {
    qvtest::runBounded(kDeadline, [] {
        ASSERT_NO_FATAL_FAILURE(forkOnSignal<InterruptedGate>());
        // On this thread and on one that made steps before (it has its slot).
        for (const bool ownThread : {true, false}) {
            const auto interrupted = [] {
                InterruptedGate::enter();
                (void)raise(SIGUSR1);
                InterruptedGate::leave();
            };
            if (ownThread) {
                interrupted();
            } else {
                std::thread([&] {
                    InterruptedGate::enter();
                    InterruptedGate::leave();
                    interrupted();
                }).join();
            }
            const std::string fault = qvtest::childSucceeds([] {
                InterruptedGate::enter();
                InterruptedGate::leave();
                return qvtest::childSucceeds([] {
                           InterruptedGate::enter();
                           InterruptedGate::leave();
                           return true;
                       })
                    .empty();
            });
            EXPECT_TRUE(fault.empty()) << (ownThread ? "on this thread: " : "on another thread: ") << fault;
        }
    });
}

// The same wherever the signal lands on the thread's way into or out of its step: the fork waits
// neither for the step nor for the count the thread took or gave back for it, and the counts the
// parent keeps let a later fork's child step.
TEST(ForkStepGate, ASignalHandlersForkAtAStepsEntryOrEndDoesNotWaitForIt) {
    qvtest::runBounded(kDeadline, [] {
        ASSERT_NO_FATAL_FAILURE(forkOnSignal<MarkedGate>());
        static const MarkPoint points[] = {
            {true, false, "entering, before the mark"},
            {true, true, "entering, after the mark"},
            {false, false, "leaving, before the mark is taken off"},
            {false, true, "leaving, after the mark is taken off"},
        };
        for (const MarkPoint& point : points) {
            gInterruptAt = &point;
            MarkedGate::enter();
            MarkedGate::leave();
            EXPECT_EQ(gInterruptAt.load(), nullptr) << point.name << ": no signal landed";
            const std::string fault = qvtest::childSucceeds([] {
                MarkedGate::enter();
                MarkedGate::leave();
                return true;
            });
            EXPECT_TRUE(fault.empty()) << point.name << ": " << fault;
        }
    });
}

// A signal handler forks inside a step of its thread, and the child goes on from where the handler
// returns: it ends that step, as the parent does. Its slot then counts no step, so that a later
// step of another thread in that slot (the 65th thread to take one, as slots are handed out in
// turn) is one a fork of the child waits for. The child answers through a pipe.
std::atomic<pid_t> gForkedInStep{-1};

void forkAndGoOn(int) {
    gForkedInStep.store(fork());
}

TEST(ForkStepGate, AChildThatEndsTheStepItsForkInterruptedWaitsForTheNextStepInThatSlot) {
    qvtest::runBounded(kDeadline, [] {
        ASSERT_EQ(pthread_atfork(&ChildGoesOnGate::prepareFork, &ChildGoesOnGate::parentAfterFork,
                                 &ChildGoesOnGate::childAfterFork),
                  0);
        struct sigaction action = {};
        action.sa_handler = &forkAndGoOn;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
        int answer[2];
        ASSERT_EQ(pipe(answer), 0);
        ChildGoesOnGate::enter();
        (void)raise(SIGUSR1);
        ChildGoesOnGate::leave();
        const pid_t child = gForkedInStep.load();
        if (child == 0) {
            const char waited =
                forkWaitsForAStepInTheFirstSlot<ChildGoesOnGate>(gChildGoesOnForkWaits) ? 'y' : 'n';
            _exit(write(answer[1], &waited, 1) == 1 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        close(answer[1]);
        char waited = 0;
        const ssize_t got = read(answer[0], &waited, 1);
        close(answer[0]);
        EXPECT_EQ(qvtest::awaitChild(child, std::chrono::seconds(30)), "");
        ASSERT_EQ(got, 1) << "the child did not answer";
        EXPECT_EQ(waited, 'y')
            << "the child's fork did not wait for a step in the slot of the step its parent's "
               "fork interrupted";
    });
}

// A thread waits at the gate another thread's fork keeps closed, and a signal lands on it whose
// handler forks (here: runs the gate's fork handlers, without forking). The wait holds the gate's
// own mutex for a few instructions, at the opening above all, where the thread takes it back to
// look at the gate again: a fork of the handler there must not wait for what its own thread holds.
// Round after round the other thread holds the gate closed until the waiter sleeps at it, opens it,
// and signals the waiter after a spin of uneven length, so that some signals land in those
// instructions (one round in several thousand did, at a few thousand rounds a second); it waits
// for the handler's fork to return before the next round, for a bounded while: a fork that never
// returns fails the case there.
std::atomic<long> gWaiterHandlersForks{0};

void forkHandlersOfTheWaitersGate(int) {
    WaiterSignalledGate::prepareFork();
    WaiterSignalledGate::parentAfterFork();
    gWaiterHandlersForks.fetch_add(1);
}

TEST(ForkStepGate, ASignalHandlersForkOnAThreadWaitingAtTheClosedGateReturns) {
    qvtest::runBounded(kDeadline, [] {
        struct sigaction action {};
        action.sa_handler = &forkHandlersOfTheWaitersGate;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR2, &action, nullptr), 0);
        std::atomic<pid_t> waiterTid{0};
        std::atomic<bool> asking{false};
        std::atomic<bool> stop{false};
        std::thread waiter([&] {
            waiterTid = ownTid();
            while (!stop.load()) {
                asking = true;
                WaiterSignalledGate::enter();
                asking = false;
                WaiterSignalledGate::leave();
            }
        });
        awaitTrue([&] { return waiterTid.load() != 0; });
        unsigned seed = 7;
        long rounds = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (; std::chrono::steady_clock::now() < until; ++rounds) {
            WaiterSignalledGate::prepareFork();
            for (unsigned tries = 0; !(asking.load() && qvtest::threadSleeps(waiterTid)); ++tries) {
                yieldALittle(tries);
            }
            const long forks = gWaiterHandlersForks.load();
            WaiterSignalledGate::parentAfterFork();
            seed = seed * 1103515245u + 12345u;
            for (volatile unsigned i = 0, n = (seed >> 16) % 4000; i < n; ++i) {
            }
            (void)pthread_kill(waiter.native_handle(), SIGUSR2);
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (gWaiterHandlersForks.load() == forks) {
                if (std::chrono::steady_clock::now() >= bound) {
                    ADD_FAILURE() << "round " << rounds
                                  << ": the fork of the handler of a thread at the gate did not return";
                    std::fflush(nullptr);
                    _exit(1);
                }
                std::this_thread::yield();
            }
        }
        stop = true;
        waiter.join();
        EXPECT_EQ(gWaiterHandlersForks.load(), rounds);
    });
}

// A thread holds a section of the gate's mutex when a signal handler of its own forks (here:
// runs the gate's fork handlers, without forking), while another thread waits for that mutex, as
// a call woken from a wait on a session takes the session's mutex back while the interrupted call
// holds it. The fork waits for every step but its own thread's; the holder goes on only once the
// handler returns: the waiter must not wait inside a step.
HeldMutexGate::Mutex gHeldMutex;

TEST(ForkStepGate, AForkOfTheMutexsHolderDoesNotWaitForAThreadWaitingForThatMutex) {
    qvtest::runBounded(kDeadline, [] {
        std::atomic<bool> holding{false};
        std::atomic<pid_t> waiterTid{0};
        std::atomic<bool> asking{false};
        std::atomic<bool> forked{false};
        std::atomic<bool> waiterGotIt{false};
        std::thread holder([&] {
            const std::lock_guard<HeldMutexGate::Mutex> section(gHeldMutex);
            holding = true;
            awaitTrue([&] { return asking.load() && qvtest::threadSleeps(waiterTid.load()); });
            HeldMutexGate::prepareFork();
            forked = true;
            HeldMutexGate::parentAfterFork();
        });
        std::thread waiter([&] {
            awaitTrue([&] { return holding.load(); });
            waiterTid = ownTid();
            asking = true;
            const std::lock_guard<HeldMutexGate::Mutex> section(gHeldMutex);
            waiterGotIt = true;
        });
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!forked.load()) {
            if (std::chrono::steady_clock::now() >= bound) {
                ADD_FAILURE() << "the fork of the mutex's holder waited for the thread waiting for the mutex";
                std::fflush(nullptr);
                _exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        holder.join();
        waiter.join();
        EXPECT_TRUE(waiterGotIt.load());
    });
}

// A thread waits at the gate another thread's fork closed, and a signal for it lands as the wait
// ends, where its handler forks. A thread beyond the slots' number shares its slot and has just
// gone into a step: the handler's fork must wait for that step, not take it for one of its own
// thread's.
TEST(ForkStepGate, AForkAtTheEndOfAWaitAtTheGateWaitsForTheStepOfAThreadSharingItsSlot) {
    qvtest::runBounded(kDeadline, [] {
        // The landing thread takes the gate's first slot, 63 others the rest, and the sharer, the
        // 65th, the first again. Both then wait at the closed gate.
        std::atomic<bool> sharerLeaves{false};
        std::atomic<bool> landingGoes{false};
        std::atomic<bool> landingAsks{false};
        std::atomic<bool> landingHasItsSlot{false};
        std::thread landing([&] {
            gLandingThread = ownTid();
            LandingGate::enter();
            LandingGate::leave();
            landingHasItsSlot = true;
            awaitTrue([&] { return landingGoes.load(); });
            landingAsks = true;
            LandingGate::enter();
            LandingGate::leave();
        });
        awaitTrue([&] { return landingHasItsSlot.load(); });
        for (int others = 0; others < 63; ++others) {
            std::thread([] {
                LandingGate::enter();
                LandingGate::leave();
            }).join();
        }
        std::thread sharer([&] {
            awaitTrue([&] { return landingAsks.load(); });
            LandingGate::enter();
            gLandingSharerInside = true;
            awaitTrue([&] { return sharerLeaves.load() || gLandingForkWaits.load(); });
            LandingGate::leave();
        });
        LandingGate::prepareFork();
        landingGoes = true;
        awaitTrue([&] { return landingAsks.load() && qvtest::threadSleeps(gLandingThread.load()); });
        LandingGate::parentAfterFork();
        landing.join();
        sharerLeaves = true;
        sharer.join();
        EXPECT_TRUE(gLandingForked.load());
        EXPECT_TRUE(gLandingForkWaits.load())
            << "the handler's fork let the step of the thread sharing its slot through as its own";
    });
}

// Set while a round of the case below holds the closed gate, and how far the interruption of
// one of its threads is: asked, holding the thread where it stood, over.
std::atomic<bool> gRoundForking{false};
enum : int { kNotInterrupted, kInterruptAsked, kInterruptHolds, kInterruptOver };
std::atomic<int> gInterruption{kNotInterrupted};

// Holds the interrupted thread where it stands until the round's fork is past its look at the
// counts (a bound, for a thread inside a step, which the fork waits for).
void holdUntilTheForkLooked(int) {
    gInterruption.store(kInterruptHolds);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (!gRoundForking.load() && std::chrono::steady_clock::now() < until) {
    }
    gInterruption.store(kInterruptOver);
}

// Between a fork's prepare and its end no thread is inside a step: a thread counts its step
// before it looks at the gate, and the fork closes the gate before it looks at the counts, so
// that one of the two sees the other. A thread that looked first could find the gate open, lose
// its processor there, and count itself in once the fork had looked: its step would run while
// the process forks. Real forks are too few to meet that instant. Here one thread runs a fork's
// handlers round after round, without forking, while four threads a processor step (more threads
// than processors: they lose theirs anywhere on their way in). Before each round a signal
// interrupts one of them wherever it stands and holds it there until the round's fork has looked
// at the counts, as a thread that lost its processor would be held. Every half second, and last,
// a round keeps the gate closed until every thread waits at it: each of them must step again once
// it opens, or the opening left a waiter behind.
TEST(ForkStepGate, NoStepRunsFromAForksPrepareToItsEndAndEveryWaiterGetsInAfter) {
    qvtest::runBounded(kDeadline, [] {
        struct sigaction hold {};
        hold.sa_handler = &holdUntilTheForkLooked;
        hold.sa_flags = SA_RESTART;
        ASSERT_EQ(sigaction(SIGUSR1, &hold, nullptr), 0);
        const unsigned steppers = 4 * std::max(1u, std::thread::hardware_concurrency());
        // Each thread's own, on a line of its own: the gate's slots are what the case tests.
        struct alignas(128) Stepper {
            std::atomic<long> steps{0};
            std::atomic<bool> asking{false};
        };
        std::vector<Stepper> own(steppers);
        std::atomic<bool> keepOff{false};
        std::atomic<long> stepsInFork{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < steppers; ++i) {
            threads.emplace_back([&, i] {
                Stepper& self = own[i];
                // Little besides the gate's own work, so that an interruption lands there often.
                while (!stop.load(std::memory_order_relaxed)) {
                    while (keepOff.load()) {
                        std::this_thread::yield();
                    }
                    self.asking.store(true, std::memory_order_relaxed);
                    RoundsGate::enter();
                    self.asking.store(false, std::memory_order_relaxed);
                    const bool duringFork = gRoundForking.load();
                    RoundsGate::leave();
                    if (duringFork) {
                        stepsInFork.fetch_add(1);
                    }
                    self.steps.store(self.steps.load(std::memory_order_relaxed) + 1,
                                     std::memory_order_relaxed);
                }
            });
        }

        // What a sound gate does at once, with a deadline: a fault fails with what it waited for.
        const auto waitFor = [](auto done, std::chrono::microseconds deadline) {
            const auto until = std::chrono::steady_clock::now() + deadline;
            while (!done()) {
                if (std::chrono::steady_clock::now() >= until) {
                    return false;
                }
                std::this_thread::yield();
            }
            return true;
        };
        // Interrupts a thread, then holds the closed gate until the thread is past its interruption
        // and a few microseconds more. The other threads keep off the gate meanwhile: they would
        // wait at it, and an opening that wakes many makes the rounds few.
        const auto round = [&](std::thread& interrupted) {
            const int was = gInterruption.load();
            if (was == kNotInterrupted || was == kInterruptOver) {
                gInterruption = kInterruptAsked;
                (void)pthread_kill(interrupted.native_handle(), SIGUSR1);
            }
            keepOff = true;
            RoundsGate::prepareFork();
            gRoundForking = true;
            (void)waitFor([] { return gInterruption.load() != kInterruptHolds; },
                          std::chrono::milliseconds(20));
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
            while (std::chrono::steady_clock::now() < until) {
            }
            gRoundForking = false;
            RoundsGate::parentAfterFork();
            keepOff = false;
        };
        // Holds the closed gate until every thread waits at it; answers how many of them did not
        // step again once it opened.
        const auto fullRound = [&] {
            RoundsGate::prepareFork();
            const bool allWait = waitFor(
                [&] {
                    return std::all_of(own.begin(), own.end(),
                                       [](const Stepper& s) { return s.asking.load(); });
                },
                std::chrono::seconds(20));
            EXPECT_TRUE(allWait) << "threads neither stepped nor waited at the closed gate";
            std::vector<long> before;
            for (const Stepper& s : own) {
                before.push_back(s.steps.load());
            }
            RoundsGate::parentAfterFork();
            unsigned left = steppers;
            (void)waitFor(
                [&] {
                    left = 0;
                    for (unsigned i = 0; i < steppers; ++i) {
                        left += own[i].steps.load() > before[i] ? 0 : 1;
                    }
                    return left == 0;
                },
                std::chrono::seconds(20));
            return left;
        };

        long rounds = 0;
        unsigned leftBehind = 0;
        for (int part = 0; part < 3 && stepsInFork.load() == 0 && leftBehind == 0; ++part) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            for (; std::chrono::steady_clock::now() < until && stepsInFork.load() == 0; ++rounds) {
                round(threads[static_cast<size_t>(rounds) % steppers]);
            }
            leftBehind = fullRound();
        }
        EXPECT_EQ(stepsInFork.load(), 0)
            << "steps ran between a fork's prepare and its end (in " << rounds << " rounds)";
        EXPECT_EQ(leftBehind, 0u) << "threads waiting at the closed gate were not let in once it opened";
        stop = true;
        // Wakes those left behind, so that they end.
        round(threads[0]);
        for (std::thread& t : threads) {
            t.join();
        }
    });
}

}  // namespace
