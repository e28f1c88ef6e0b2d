#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/sync/fork_handled.h"
#include "support/sync/readerswriterlock.h"
#include "tests/support/forked_child.h"
#include "tests/support/isolated.h"
#include "tests/support/thread_state.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(10);

// A one-shot signal between threads.
class Latch {
  public:
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kPatience, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A child made by fork takes `lock` as a writer; `meanwhile` runs in the parent after the fork.
std::string childTakesAsWriter(koivi::ReadersWriterLock& lock, const std::function<void()>& meanwhile) {
    return qvtest::childSucceeds(
        [&] {
            koivi::WriteSection section(lock);
            return true;
        },
        meanwhile);
}

class ReadersWriterLockTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(status_.isError()); }

    nQVAPAL000::tStatus status_;
    koivi::ReadersWriterLock lock_{status_};
};

// Readers spread over the lock by their thread; more threads than a lock has places for
// readers share places. Whatever place a reader takes, a writer must keep it out: the pair
// below is written by writers only as a whole, and ThreadSanitizer sees any reader or
// writer that got in beside a writer.
TEST_F(ReadersWriterLockTest, WritersExcludeReadersOfEveryThreadAndEachOther) {
    constexpr int kReaders = 40;
    constexpr int kWriters = 3;
    constexpr int kRounds = 300;
    long first = 0;
    long second = 0;
    long writes = 0;
    std::atomic<int> torn{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            ++ready;
            for (int i = 0; i < kRounds; ++i) {
                koivi::ReadSection section(lock_);
                if (first != second) {
                    ++torn;
                }
            }
        });
    }
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&] {
            while (ready.load() < kReaders) {
                std::this_thread::yield();
            }
            for (int i = 0; i < kRounds; ++i) {
                koivi::WriteSection section(lock_);
                ++first;
                std::this_thread::yield();
                ++second;
                ++writes;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(torn, 0) << "a reader saw a writer's change half made";
    EXPECT_EQ(writes, kWriters * kRounds);
    EXPECT_EQ(first, second);
}

// Readers of many threads are inside at the same time: each waits in its section until
// all are in, which a lock that let one reader in at a time would never reach.
TEST_F(ReadersWriterLockTest, ReadersOfManyThreadsAreInsideTogether) {
    constexpr int kReaders = 12;
    std::atomic<int> inside{0};
    std::atomic<int> gaveUp{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            koivi::ReadSection section(lock_);
            ++inside;
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            while (inside.load() < kReaders) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ++gaveUp;
                    return;
                }
                std::this_thread::yield();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(gaveUp, 0) << "readers were kept out while others read";
}

// A reader that nests a second section while a writer waits must get in: the writer waits
// for the outer section, which ends only after the nested one.
TEST_F(ReadersWriterLockTest, NestedReaderGetsInWhileAWriterWaits) {
    Latch readerInside;
    std::atomic<bool> writerWaiting{false};
    std::atomic<bool> writerIn{false};
    std::atomic<bool> readerDone{false};
    std::thread reader([&] {
        koivi::ReadSection outer(lock_);
        readerInside.open();
        while (!writerWaiting.load()) {
            std::this_thread::yield();
        }
        // Give the writer time to queue on the lock (it cannot get in before this ends).
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        {
            koivi::ReadSection nested(lock_);
            EXPECT_FALSE(writerIn.load());
        }
        EXPECT_FALSE(writerIn.load());
        readerDone = true;
    });
    ASSERT_TRUE(readerInside.wait());
    std::thread writer([&] {
        writerWaiting = true;
        koivi::WriteSection section(lock_);
        writerIn = true;
        EXPECT_TRUE(readerDone.load()) << "the writer got in beside a reader";
    });
    reader.join();
    writer.join();
    EXPECT_TRUE(writerIn.load());
}

// A child made by fork finds the lock free, though a reader of another thread of the parent was
// inside it at the fork; and a lock destroyed before the fork is left alone by it (its place,
// taken over by other data, would make a fork that still took it wait for ever).
TEST(ReadersWriterLockFork, AChildFindsTheLockFreeAndTheForkSkipsDestroyedLocks) {
    qvtest::runBounded(std::chrono::seconds(30), [] {
        nQVAPAL000::tStatus status;
        koivi::ReadersWriterLock lock(status);
        ASSERT_FALSE(status.isError());
        using Place =
            std::aligned_storage_t<sizeof(koivi::ReadersWriterLock), alignof(koivi::ReadersWriterLock)>;
        const auto place = std::make_unique<Place>();
        auto* gone = new (place.get()) koivi::ReadersWriterLock(status);
        ASSERT_FALSE(status.isError());
        gone->~ReadersWriterLock();
        std::memset(place.get(), 0xff, sizeof(Place));
        Latch readerInside;
        // Bounded: a fork that waited for the reader would wait for its sleep.
        std::thread reader([&] {
            koivi::ReadSection section(lock);
            readerInside.open();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
        ASSERT_TRUE(readerInside.wait());
        EXPECT_EQ(childTakesAsWriter(lock, [&] { reader.join(); }), "");
    });
}

// A child made by fork takes the lock as a writer though readers of other threads of the parent,
// each on a place of its own, were inside at the fork: the child makes every place anew, not only
// the first one. The forking thread reads first, so that in a fresh process it owns the first
// place and the readers the next ones; they leave one after another, the last one last, so that
// the child is made while later ones are still in, whatever the fork waited for.
TEST(ReadersWriterLockFork, AChildTakesTheLockReadersOfOtherThreadsWereIn) {
    qvtest::runBounded(std::chrono::seconds(30), [] {
        nQVAPAL000::tStatus status;
        koivi::ReadersWriterLock lock(status);
        ASSERT_FALSE(status.isError());
        { koivi::ReadSection own(lock); }
        constexpr int kReaders = 4;
        std::atomic<int> inside{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < kReaders; ++i) {
            readers.emplace_back([&lock, &inside, i] {
                koivi::ReadSection section(lock);
                ++inside;
                std::this_thread::sleep_for(std::chrono::milliseconds(300 * (i + 1)));
            });
            while (inside.load() < i + 1) {
                std::this_thread::yield();
            }
        }
        EXPECT_EQ(childTakesAsWriter(lock, [] {}), "");
        for (std::thread& reader : readers) {
            reader.join();
        }
    });
}

// A signal handler forks while its thread is inside a reader section, which cannot end before the
// handler returns: the fork does not wait for it, whatever place the thread reads on (one thread
// after another takes every place in turn), and the child takes the lock as a writer.
std::atomic<koivi::ReadersWriterLock*> gInterrupted{nullptr};
std::atomic<int> gInterruptedForks{0};

void forkAndTakeAsWriter(int) {
    const pid_t child = fork();
    if (child == 0) {
        koivi::WriteSection section(*gInterrupted.load());
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        gInterruptedForks.fetch_add(1);
    }
}

TEST(ReadersWriterLockFork, ASignalHandlersForkDoesNotWaitForTheReaderItInterrupted) {
    qvtest::runBounded(std::chrono::seconds(30), [] {
        nQVAPAL000::tStatus status;
        koivi::ReadersWriterLock lock(status);
        ASSERT_FALSE(status.isError());
        gInterrupted = &lock;
        struct sigaction action = {};
        action.sa_handler = &forkAndTakeAsWriter;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR2, &action, nullptr), 0);
        constexpr int kThreads = 33;
        for (int i = 0; i < kThreads; ++i) {
            std::thread([&lock] {
                koivi::ReadSection section(lock);
                (void)raise(SIGUSR2);
            }).join();
        }
        EXPECT_EQ(gInterruptedForks.load(), kThreads);
        EXPECT_EQ(childTakesAsWriter(lock, [] {}), "");
    });
}

// The same while a writer of another thread waits for that reader: the writer holds what keeps
// other writers out and has taken the slots before the reader's, and neither it nor the reader can
// go on before the handler returns. The fork goes on all the same, the child takes the lock as a
// writer, and once the reader leaves, the waiting writer gets in.
TEST(ReadersWriterLockFork, ASignalHandlersForkDoesNotWaitForAWriterWaitingForTheReaderItInterrupted) {
    qvtest::runBounded(std::chrono::seconds(30), [] {
        nQVAPAL000::tStatus status;
        koivi::ReadersWriterLock lock(status);
        ASSERT_FALSE(status.isError());
        gInterrupted = &lock;
        gInterruptedForks = 0;
        struct sigaction action = {};
        action.sa_handler = &forkAndTakeAsWriter;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR2, &action, nullptr), 0);
        constexpr int kRounds = 3;
        for (int round = 0; round < kRounds; ++round) {
            Latch readerInside;
            Latch writerWaits;
            std::atomic<bool> writerIn{false};
            std::thread reader([&] {
                koivi::ReadSection section(lock);
                readerInside.open();
                ASSERT_TRUE(writerWaits.wait());
                (void)raise(SIGUSR2);
            });
            ASSERT_TRUE(readerInside.wait());
            std::thread writer([&] {
                koivi::WriteSection section(lock);
                writerIn = true;
            });
            // The writer is past the writers' mutex and waits for the reader's slot by then.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(writerIn.load());
            writerWaits.open();
            reader.join();
            writer.join();
            EXPECT_TRUE(writerIn.load());
        }
        EXPECT_EQ(gInterruptedForks.load(), kRounds);
        EXPECT_EQ(childTakesAsWriter(lock, [] {}), "");
    });
}

// Runs `during` in a fork's prepare once every lock made after it has prepared: while the fork
// reads on them (the fork list's newest objects prepare first).
class AfterLaterLocksPrepared final : public qvapal::ForkHandled {
  public:
    explicit AfterLaterLocksPrepared(std::function<void()> during) : during_(std::move(during)) {
        joinForkList();
    }
    ~AfterLaterLocksPrepared() override { leaveForkList(); }

  private:
    void prepareFork() noexcept override { during_(); }
    void childAfterFork() noexcept override {}
    std::function<void()> during_;
};

// Whatever slot the forking thread reads on, its fork keeps writers out until it is done: one
// thread after another takes every slot in turn and forks, and from inside each fork a writer of
// another thread asks to begin. It must still wait (asleep) when the fork goes on; it gets in after.
TEST(ReadersWriterLockFork, AForkOnEverySlotKeepsWritersOutUntilItIsDone) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        constexpr int kThreads = 33;
        std::atomic<int> asked{0};
        std::atomic<int> trying{0};
        std::atomic<int> entered{0};
        std::atomic<pid_t> writerTid{0};
        std::atomic<int> inDuringFork{0};
        const AfterLaterLocksPrepared probe([&] {
            const int round = asked.fetch_add(1);
            while (entered.load() <= round &&
                   (trying.load() <= round || !qvtest::threadSleeps(writerTid.load()))) {
                std::this_thread::yield();
            }
            if (entered.load() > round) {
                inDuringFork.fetch_add(1);
            }
        });
        nQVAPAL000::tStatus status;
        koivi::ReadersWriterLock lock(status);
        ASSERT_FALSE(status.isError());
        std::thread writer([&] {
            writerTid = qvtest::ownTid();
            for (int round = 0; round < kThreads; ++round) {
                qvtest::awaitTrue([&] { return asked.load() > round; });
                trying = round + 1;
                koivi::WriteSection section(lock);
                entered = round + 1;
            }
        });
        qvtest::awaitTrue([&] { return writerTid.load() != 0; });
        for (int round = 0; round < kThreads; ++round) {
            std::string fault;
            std::thread([&] {
                { koivi::ReadSection takesItsSlot(lock); }
                fault = qvtest::childSucceeds([] { return true; });
            }).join();
            EXPECT_EQ(fault, "") << "round " << round;
            qvtest::awaitTrue([&] { return entered.load() > round; });
        }
        writer.join();
        EXPECT_EQ(inDuringFork.load(), 0) << "a writer began while a fork read on the lock";
    });
}

}  // namespace

// Locks leave the fork's list however they are destroyed: of three locks made one after another,
// the middle one and then the first are destroyed and their places overwritten, and a fork still
// finds only the third, which the child then takes as a writer. A list that kept a link back to
// the destroyed middle lock would take the first one out through that link, leave it on the list,
// and have the fork reach into its overwritten place.
TEST(ReadersWriterLockFork, LocksDestroyedInAnyOrderLeaveTheForkAlone) {
    qvtest::runBounded(std::chrono::seconds(30), [] {
        using Place =
            std::aligned_storage_t<sizeof(koivi::ReadersWriterLock), alignof(koivi::ReadersWriterLock)>;
        const auto places = std::make_unique<Place[]>(3);
        nQVAPAL000::tStatus status;
        koivi::ReadersWriterLock* locks[3] = {};
        for (int i = 0; i < 3; ++i) {
            locks[i] = new (&places[i]) koivi::ReadersWriterLock(status);
            ASSERT_FALSE(status.isError());
        }
        for (int gone : {1, 0}) {
            locks[gone]->~ReadersWriterLock();
            std::memset(&places[gone], 0xff, sizeof(Place));
        }
        EXPECT_EQ(childTakesAsWriter(*locks[2], [] {}), "");
        locks[2]->~ReadersWriterLock();
    });
}
