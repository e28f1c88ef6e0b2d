/*
 * Exercises the session registry from several threads: readers overlap, a writer waits for open
 * reader sections, one of many takers wins a handle, and a session outlives its removal while a
 * call still holds it. Latches force the interleaving in the tests that need a particular order,
 * and the others let threads race and then check totals. All tests share the one registry of the
 * process, so they use separate handle ranges and take their sessions out again. Sessions given a
 * destroyed counter report their end through it, which shows when the last reference went.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "koivi/sessionregistry.h"
#include "test_session.h"

namespace {

using koivitest::makeSession;
using koivitest::TestSession;
using Registry = koivi::SessionRegistry<TestSession>;

// Upper limit for waits that should succeed quickly. It makes a deadlock show up as a failed check
// where the wait's result is tested.
constexpr auto kPatience = std::chrono::seconds(10);

// A one-shot signal between threads.
class Latch {
  public:
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    // The predicate covers a signal given before the wait began as well as spurious wake-ups.
    // Returns false when the latch is still closed after kPatience.
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kPatience, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// The first thread keeps its section open until the second has finished a lookup. If readers
// excluded each other, the second would block, and the first would give up after ten seconds and
// report it.
TEST(SessionRegistryConcurrency, ReadersShareTheRegistry) {
    Registry& registry = Registry::instance();
    registry.add(201, makeSession(201));
    registry.add(202, makeSession(202));
    Latch firstInside;
    Latch secondDone;
    std::thread first([&] {
        // A reader section held open, as an export that looks a handle up by hand.
        koivi::ReadSection section(registry.readersWriterLock());
        EXPECT_NE(registry.get(201).get(), nullptr);
        firstInside.open();
        EXPECT_TRUE(secondDone.wait()) << "the second reader was kept out";
    });
    // The second reader may start only once the section is known to be open; otherwise the two
    // lookups might simply run one after the other.
    ASSERT_TRUE(firstInside.wait());
    std::thread second([&] {
        EXPECT_NE(registry.get(202).get(), nullptr);
        secondDone.open();
    });
    second.join();
    first.join();
    registry.remove(201);
    registry.remove(202);
}

TEST(SessionRegistryConcurrency, WriterWaitsForTheReaders) {
    Registry& registry = Registry::instance();
    std::atomic<int> destroyed{0};
    registry.add(211, makeSession(211, 0, &destroyed));
    Latch readerInside;
    Latch readerMayLeave;
    std::atomic<bool> readerLeft{false};
    std::thread reader([&] {
        koivi::ReadSection section(registry.readersWriterLock());
        readerInside.open();
        readerMayLeave.wait();
        // Set while the section is still open, so a writer that gets in after the section has
        // ended must see true.
        readerLeft = true;
    });
    ASSERT_TRUE(readerInside.wait());
    // The async policy forces a thread of its own. A deferred task would not start until get, and
    // wait_for would report deferred instead of timeout.
    auto removal = std::async(std::launch::async, [&] {
        registry.remove(211);
        // The writer got in only after the reader section ended.
        EXPECT_TRUE(readerLeft.load());
    });
    // A writer that does not wait would finish now.
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(destroyed, 0);
    readerMayLeave.open();
    ASSERT_EQ(removal.wait_for(kPatience), std::future_status::ready);
    // Also rethrows anything the removal raised on its thread.
    removal.get();
    reader.join();
    EXPECT_EQ(destroyed, 1);
}

// Eight threads try to take the same 200 handles, 1000 to 1199. For each handle one thread must
// receive the session and the other seven must be refused with the invalid handle code.
TEST(SessionRegistryConcurrency, ExactlyOneTakerGetsTheSession) {
    Registry& registry = Registry::instance();
    constexpr int kThreads = 8;
    constexpr ViSession kFirst = 1000;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        registry.add(kFirst + round, makeSession(kFirst + round));
    }
    std::atomic<int> ready{0};
    // Each thread writes only to its own row, so the tallies need no lock. They are read after the
    // joins.
    std::vector<std::vector<int>> wins(kThreads, std::vector<int>(kRounds, 0));
    std::vector<std::vector<int>> refusals(kThreads, std::vector<int>(kRounds, 0));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            // Holds the threads back until all eight are running, so that they contend for the
            // same handles instead of working through them in turn.
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            for (int round = 0; round < kRounds; ++round) {
                try {
                    if (registry.take(kFirst + round).get() != nullptr) {
                        wins[t][round] = 1;
                    }
                } catch (const qverr::Exception& e) {
                    // Another error code is swallowed but not counted, so it shows up as a refusal
                    // total below seven.
                    if (e.status().code == static_cast<int32_t>(0xBFFA1190u)) {
                        refusals[t][round] = 1;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int round = 0; round < kRounds; ++round) {
        int won = 0;
        int refused = 0;
        for (int t = 0; t < kThreads; ++t) {
            won += wins[t][round];
            refused += refusals[t][round];
        }
        EXPECT_EQ(won, 1) << "round " << round;
        EXPECT_EQ(refused, kThreads - 1) << "round " << round;
        EXPECT_EQ(registry.get(kFirst + round).get(), nullptr);
    }
}

// Taking a session out of the registry ends the registry's reference, not the session. The running
// call holds its own reference, so destruction waits for that thread to finish.
TEST(SessionRegistryConcurrency, SessionTakenDuringACallLivesUntilTheCallReturns) {
    Registry& registry = Registry::instance();
    std::atomic<int> destroyed{0};
    registry.add(221, makeSession(221, 0, &destroyed));
    Latch callRunning;
    Latch callMayReturn;
    std::thread call([&] {
        // An export keeps its own reference for the whole call.
        const auto session = registry.getOrThrow(221);
        callRunning.open();
        callMayReturn.wait();
        EXPECT_EQ(session->getIviWrapper()->getSession(), 221u);
        EXPECT_EQ(destroyed, 0);
    });
    ASSERT_TRUE(callRunning.wait());
    {
        auto closed = registry.take(221);
        ASSERT_TRUE(closed);
    }
    EXPECT_EQ(destroyed, 0) << "destroyed while a call on it was still running";
    callMayReturn.open();
    call.join();
    EXPECT_EQ(destroyed, 1);
}

TEST(SessionRegistryConcurrency, ManyThreadsAddLookUpAndRemove) {
    Registry& registry = Registry::instance();
    constexpr int kThreads = 6;
    constexpr int kHandles = 300;
    std::atomic<int> destroyed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Ranges start 600 apart but use 300 handles: thread 0 has 5000 to 5299 and thread 1
            // starts at 5600. The lookup of the next handle, at most 5300 for thread 0, therefore
            // cannot hit another thread's session.
            const ViSession base = 5000 + static_cast<ViSession>(t) * 2 * kHandles;
            for (int i = 0; i < kHandles; ++i) {
                registry.add(base + i, makeSession(base + i, t, &destroyed));
                const auto found = registry.get(base + i);
                ASSERT_TRUE(found);
                EXPECT_EQ(found->getLanguage(), t);
                EXPECT_EQ(registry.get(base + i + 1).get(), nullptr);
            }
            for (int i = 0; i < kHandles; i += 2) {
                // Even offsets go through remove and odd ones through take, whose returned
                // reference is dropped at once. Both ways must destroy the session, giving 6 * 300
                // = 1800 in the end.
                registry.remove(base + i);
                registry.take(base + i + 1);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(destroyed, kThreads * kHandles);
}

}  // namespace
