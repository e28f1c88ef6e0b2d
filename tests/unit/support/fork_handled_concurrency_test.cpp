// The locks on the library's fork list are free in a child made by fork while another thread of
// the parent holds them: a lock that is made anew in the child (the singleton mutexes, a plain
// mutex, a priority-inheritance mutex of the platform layer, a critical section, the run-time
// toggles' accessor), and a lock held across the fork (the reference-count mutex of the COM-style
// objects, a readers-writer lock's writer), whose holder the parent's fork waits for, so that the
// child finds no change half-way. The child takes and gives back the lock, and another thread of
// the child then does, within a deadline; a priority-inheritance mutex left to the child as the
// parent's thread held it names an owner the child does not have. Each row runs in a process of
// its own. A child made by fork makes locks of its own and forks again, and counts one fork more
// than the process it came from.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "abi/fork_host.h"
#include "support/runtime_toggles.h"
#include "support/sync/cqvcs.h"
#include "support/sync/cqvmutex.h"
#include "support/sync/fork_handled.h"
#include "support/sync/plainmutex.h"
#include "support/sync/readerswriterlock.h"
#include "support/sync/singletonmutex.h"
#include "support/sync/synchronization.h"
#include "tests/support/forked_child.h"
#include "tests/support/isolated.h"

namespace {

// One lock as the test takes it.
class Held {
  public:
    virtual ~Held() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

template <typename Lock, template <typename> class Handling>
class Listed final : public Held {
  public:
    void lock() override { lock_.lock(); }
    void unlock() override { lock_.unlock(); }

  private:
    Lock lock_;
    Handling<Lock> handling_{lock_};
};

class Singleton final : public Held {
  public:
    void lock() override { mutex_.lock(); }
    void unlock() override { mutex_.unlock(); }

  private:
    qvapal::SingletonMutex mutex_;
};

class PlatformMutex final : public Held {
  public:
    PlatformMutex() {
        nQVAPAL000::tStatus status;
        nQVAPAL000::tMutex::initialise(mutex_, status);
    }
    ~PlatformMutex() override { nQVAPAL000::tMutex::finalise(mutex_); }
    void lock() override { nQVAPAL000::tMutex::lock(&mutex_); }
    void unlock() override { nQVAPAL000::tMutex::unlock(&mutex_); }

  private:
    nQVAPAL000::tMutex mutex_{};
    qvapal::RemadeInChild<nQVAPAL000::tMutex> handling_{mutex_};
};

class Section final : public Held {
  public:
    void lock() override { section_.lock(-1); }
    void unlock() override { section_.unlock(); }

  private:
    Wareloft::CqvCS section_;
    qvapal::RemadeInChild<Wareloft::CqvCS> handling_{section_};
};

class ReadersWriter final : public Held {
  public:
    void lock() override { lock_.beginWrite(); }
    void unlock() override { lock_.endWrite(); }

  private:
    nQVAPAL000::tStatus status_;
    koivi::ReadersWriterLock lock_{status_};
};

class TogglesAccessor final : public Held {
  public:
    void lock() override { nQVAPAL000::tMutex::lock(accessor_.mutex()); }
    void unlock() override { nQVAPAL000::tMutex::unlock(accessor_.mutex()); }

  private:
    nQVAPAL000::tStatus status_;
    runtime_toggles::SystemSettingsAccessor accessor_{status_};
};

struct Row {
    const char* name;
    std::function<std::unique_ptr<Held>()> make;
    // The fork waits for the holder: it gives the lock back on its own, a while after it took it.
    bool heldAcrossFork;
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

const Row kRows[] = {
    {"SingletonMutex", [] { return std::unique_ptr<Held>(new Singleton); }, false},
    {"PlainMutex",
     [] { return std::unique_ptr<Held>(new Listed<qvapal::PlainMutex, qvapal::RemadeInChild>); }, false},
    {"PlatformMutex", [] { return std::unique_ptr<Held>(new PlatformMutex); }, false},
    {"CriticalSection", [] { return std::unique_ptr<Held>(new Section); }, false},
    {"TogglesAccessor", [] { return std::unique_ptr<Held>(new TogglesAccessor); }, false},
    {"ReferenceCountMutex",
     [] { return std::unique_ptr<Held>(new Listed<CQVMutex, qvapal::HeldAcrossFork>); }, true},
    {"ReadersWriterLockWriter", [] { return std::unique_ptr<Held>(new ReadersWriter); }, true},
};

class ForkHandledLock : public ::testing::TestWithParam<Row> {};

INSTANTIATE_TEST_SUITE_P(Locks, ForkHandledLock, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(ForkHandledLock, AChildTakesTheLockAnotherThreadHeldAtTheFork) {
    const Row& row = GetParam();
    qvtest::runBounded(std::chrono::seconds(60), [&] {
        const std::unique_ptr<Held> lock = row.make();
        std::atomic<bool> taken{false};
        std::atomic<bool> release{false};
        // What the holder changes under the lock, in two steps.
        std::atomic<int> changed{0};
        std::thread holder([&] {
            lock->lock();
            taken = true;
            changed = 1;
            if (row.heldAcrossFork) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                changed = 2;
                lock->unlock();
            }
            // Alive until the child answered, so that the child has no thread of the parent that
            // ended unjoined (which the thread sanitizer reports as leaked).
            while (!release.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (!row.heldAcrossFork) {
                lock->unlock();
            }
        });
        while (!taken.load()) {
            std::this_thread::yield();
        }
        // Given back, it is free for another thread of the child too.
        EXPECT_EQ(qvtest::childSucceeds([&] {
                      // A lock held across the fork leaves the child no change half-way.
                      if (row.heldAcrossFork && changed.load() != 2) {
                          return false;
                      }
                      lock->lock();
                      lock->unlock();
#ifndef __SANITIZE_THREAD__
                      // The thread sanitizer starts no thread in a child of a threaded parent.
                      std::thread other([&] {
                          lock->lock();
                          lock->unlock();
                      });
                      other.join();
#endif
                      return true;
                  }),
                  "");
        release = true;
        holder.join();
        // The parent's fork gave back what it took: another thread of the parent gets in.
        std::thread after([&] {
            lock->lock();
            lock->unlock();
        });
        after.join();
    });
}

// The driver holds the fork work of sixteen libraries loaded after it, and refuses the next one
// (which then puts handlers of its own in place): each work it said it took runs at every fork,
// once in the parent and once in the child, and none it refused does.
std::atomic<int> gHeldWorkPrepared{0};
std::atomic<int> gHeldWorkParent{0};
std::atomic<int> gHeldWorkChild{0};

TEST(ForkList, HoldsSixteenLibrariesWorkAndRefusesTheNext) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        // Made first, which also puts the list's handlers in place.
        Listed<qvapal::PlainMutex, qvapal::RemadeInChild> lock;
        const QvForkWork work{[] { gHeldWorkPrepared.fetch_add(1); }, [] { gHeldWorkParent.fetch_add(1); },
                              [] { gHeldWorkChild.fetch_add(1); }};
        for (int k = 0; k < 16; ++k) {
            ASSERT_TRUE(qvapal::takeForkWork(work)) << "work " << k + 1 << " refused";
        }
        EXPECT_FALSE(qvapal::takeForkWork(work));
        EXPECT_EQ(qvtest::childSucceeds([] { return gHeldWorkChild.load() == 16; }), "");
        EXPECT_EQ(gHeldWorkPrepared.load(), 16);
        EXPECT_EQ(gHeldWorkParent.load(), 16);
        EXPECT_EQ(gHeldWorkChild.load(), 0);
    });
}

// A child made by fork has the fork list to itself: it makes a lock of each row's kind, forks again
// while they live, and its own child takes them and the one the parent made; the list's mutex,
// which the first fork held from before it to after, is free in the child. Kept by the child, it
// would make the child's first new lock wait for ever.
TEST(ForkList, AChildMakesListedLocksAndForksAgain) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        // Made before the first fork, so that the fork list's handlers are in place for it.
        std::vector<std::unique_ptr<Held>> locks;
        locks.push_back(kRows[0].make());
        EXPECT_EQ(qvtest::childSucceeds([&] {
                      for (const Row& row : kRows) {
                          locks.push_back(row.make());
                      }
                      return qvtest::childSucceeds([&] {
                                 for (const std::unique_ptr<Held>& lock : locks) {
                                     lock->lock();
                                     lock->unlock();
                                 }
                                 return true;
                             }) == "";
                  }),
                  "");
    });
}

// Locks leave the fork list however they are destroyed, and the ones left stay on it: of three
// locks made one after another, the middle one and then the first are destroyed and their places
// overwritten, and a child forked while another thread holds the third takes it.
TEST(ForkList, TheLockLeftStaysListedWhenTheOthersAreDestroyed) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        using Lock = Listed<qvapal::PlainMutex, qvapal::RemadeInChild>;
        using Place = std::aligned_storage_t<sizeof(Lock), alignof(Lock)>;
        const auto places = std::make_unique<Place[]>(3);
        Lock* locks[3] = {};
        for (int i = 0; i < 3; ++i) {
            locks[i] = new (&places[i]) Lock;
        }
        for (int gone : {1, 0}) {
            locks[gone]->~Lock();
            std::memset(static_cast<void*>(&places[gone]), 0xff, sizeof(Place));
        }
        std::atomic<bool> taken{false};
        std::atomic<bool> release{false};
        std::thread holder([&] {
            locks[2]->lock();
            taken = true;
            while (!release.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            locks[2]->unlock();
        });
        while (!taken.load()) {
            std::this_thread::yield();
        }
        EXPECT_EQ(qvtest::childSucceeds([&] {
                      locks[2]->lock();
                      locks[2]->unlock();
                      return true;
                  }),
                  "");
        release = true;
        holder.join();
        locks[2]->~Lock();
    });
}

// The fork work of a library loaded later, taken into this library's handlers, prepares before this
// library's own locks are taken, as it would in handlers of its own put in place after this
// library's: it may wait for a call under way on another thread that takes one of them (a plug-in's
// step that calls into this library). The work's prepare waits for such a call, which takes a lock
// held across the fork; it gives up after a while and says so, rather than hang.
std::atomic<bool> gTakenWorkPrepares{false};
std::atomic<bool> gCallDone{false};
std::atomic<bool> gTakenWorkGaveUp{false};

TEST(ForkList, TakenWorkPreparesBeforeTheLibrarysLocksAreTaken) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        // Made first, which also puts the list's handlers in place.
        Listed<CQVMutex, qvapal::HeldAcrossFork> lock;
        const QvForkWork work{[] {
                                  gTakenWorkPrepares = true;
                                  const auto until =
                                      std::chrono::steady_clock::now() + std::chrono::seconds(10);
                                  while (!gCallDone.load()) {
                                      if (std::chrono::steady_clock::now() >= until) {
                                          gTakenWorkGaveUp = true;
                                          return;
                                      }
                                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                  }
                              },
                              [] {}, [] {}};
        ASSERT_TRUE(qvapal::takeForkWork(work));
        std::atomic<bool> release{false};
        std::thread call([&] {
            while (!gTakenWorkPrepares.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            lock.lock();
            lock.unlock();
            gCallDone = true;
            // Alive until the child answered (the thread sanitizer reports a thread of the parent
            // that ended unjoined as leaked in the child).
            while (!release.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        EXPECT_EQ(qvtest::childSucceeds([] { return true; }), "");
        release = true;
        call.join();
        EXPECT_FALSE(gTakenWorkGaveUp.load())
            << "the taken work's prepare waited for a call that waited for the library's own lock";
    });
}

// A library's fork work taken while a fork begins: the fork runs the works taken before, or the
// new one whole, never a place counted before the work was written into it (it would call what is
// not there, and the process die). The taking thread runs one instruction at a time (the
// processor's trap flag), and its handler forks after every instruction of the taking function's
// own code, so that each of its instants meets a fork. Each child ends at once.
std::atomic<uintptr_t> gStepsFrom{0};
constexpr uintptr_t kStepsWindow = 4096;
std::atomic<int> gForksAmidTheTaking{0};
std::atomic<int> gChildrenFailed{0};
std::atomic<int> gWorkPrepared{0};

void forkAfterTheStep(int, siginfo_t*, void* context) {
    const auto at = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
    if (at - gStepsFrom.load() >= kStepsWindow) {
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        gChildrenFailed.fetch_add(1);
    }
    gForksAmidTheTaking.fetch_add(1);
}

// Not a leaf function, so that the flags pushed below the stack pointer overwrite nothing of it.
__attribute__((noinline)) bool takenStepByStep(const QvForkWork& work) {
    asm volatile("pushfq\n\torq $0x100, (%%rsp)\n\tpopfq" ::: "memory", "cc");
    const bool taken = qvapal::takeForkWork(work);
    asm volatile("pushfq\n\tandq $-257, (%%rsp)\n\tpopfq" ::: "memory", "cc");
    return taken;
}

TEST(ForkList, WorkTakenAtAnyInstantOfAForkRunsWholeOrNotAtAll) {
    // A fork for each instruction: under the thread sanitizer each fork takes a tenth of a second,
    // longer on a machine busy with other work.
    qvtest::runBounded(std::chrono::seconds(60 * qvtest::kBuildSlowdown), [] {
        // Made first, which also puts the list's handlers in place.
        Listed<qvapal::PlainMutex, qvapal::RemadeInChild> lock;
        struct sigaction action = {};
        action.sa_sigaction = &forkAfterTheStep;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGTRAP, &action, nullptr), 0);
        gStepsFrom = reinterpret_cast<uintptr_t>(&qvapal::takeForkWork);
        const QvForkWork work{[] { gWorkPrepared.fetch_add(1); }, [] {}, [] {}};
        ASSERT_TRUE(takenStepByStep(work));
        // Every instant of the taking met a fork: the first few instructions at least.
        EXPECT_GE(gForksAmidTheTaking.load(), 5);
        EXPECT_EQ(gChildrenFailed.load(), 0);
        const int preparedAmid = gWorkPrepared.load();
        EXPECT_EQ(qvtest::childSucceeds([] { return true; }), "");
        EXPECT_EQ(gWorkPrepared.load(), preparedAmid + 1) << "the work taken was not run by the next fork";
    });
}

}  // namespace

// What tells objects made before a fork that they are in a child: each child counts one fork more
// than the process it came from, a grandchild one more again, and the forking process keeps its
// own count.
TEST(ForkList, EachChildCountsOneForkMoreThanTheProcessItCameFrom) {
    const uint64_t here = qvapal::forkGeneration();
    EXPECT_EQ(qvtest::childSucceeds([here] {
                  const uint64_t child = qvapal::forkGeneration();
                  const bool grandchild = qvtest::childSucceeds([child] {
                                              return qvapal::forkGeneration() == child + 1;
                                          }).empty();
                  return child == here + 1 && grandchild && qvapal::forkGeneration() == child;
              }),
              "");
    EXPECT_EQ(qvapal::forkGeneration(), here);
}
