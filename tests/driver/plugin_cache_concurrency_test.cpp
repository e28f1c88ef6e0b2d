// The plug-in cache makes its objects without holding its mutex (making one loads a library,
// which waits for the loader's lock that a thread running a library's constructor holds), yet
// keeps one object per key and sets that one up once. The factory here makes every thread that
// asks for a new key wait inside create until all of them are there: a cache that made objects
// under its mutex would never let the second one in, which the bounded run turns into a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "driver/plugins/multiton.h"
#include "tests/support/forked_child.h"
#include "tests/support/isolated.h"

namespace {

constexpr int kThreads = 6;
constexpr std::chrono::seconds kLimit{20};

struct Made {
    explicit Made(int32_t k) : key(k) {}
    int32_t key;
};

class MeetingFactory : public ukel::FactoryInterface<int32_t, Made> {
  public:
    explicit MeetingFactory(int parties) : parties_(parties) {}

    Made* create(int32_t key) override {
        ++created;
        inside_.fetch_add(1);
        while (inside_.load() < parties_) {
            std::this_thread::yield();
        }
        return new Made(key);
    }
    int32_t setUp(Made* object) override {
        ++setUps;
        setUpObject = object;
        if (std::atomic<bool>* hold = holdSetUps.exchange(nullptr)) {
            while (!hold->load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (failSetUps.load() > 0) {
            failSetUps.fetch_sub(1);
            throw std::runtime_error("refused");
        }
        return warning;
    }
    void reportSetUpWarning(int32_t w) noexcept override { reported.push_back(w); }
    void destroy(Made* object) noexcept override {
        ++destroyed;
        delete object;
    }

    std::atomic<int> created{0};
    std::atomic<int> setUps{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> failSetUps{0};
    std::atomic<Made*> setUpObject{nullptr};
    // When set, the next set-up waits (holding the cache's mutex) until it turns true.
    std::atomic<std::atomic<bool>*> holdSetUps{nullptr};
    int32_t warning = 0;
    std::vector<int32_t> reported;

  private:
    const int parties_;
    std::atomic<int> inside_{0};
};

using Cache = ukel::Multiton<MeetingFactory>;

// Every thread asks for `key` at once; answers what each got (null where get threw).
std::vector<Made*> askTogether(Cache& cache, int32_t key, int threads) {
    std::vector<Made*> got(threads, nullptr);
    std::vector<std::thread> askers;
    for (int t = 0; t < threads; ++t) {
        askers.emplace_back([&, t] {
            try {
                got[t] = cache.get(key);
            } catch (const std::runtime_error&) {
            }
        });
    }
    for (std::thread& a : askers) {
        a.join();
    }
    return got;
}

TEST(PluginCacheConcurrency, ThreadsMakingOneKeyAtOnceShareTheOneObjectThatWasSetUp) {
    qvtest::runBounded(kLimit, [] {
        MeetingFactory factory(kThreads);
        factory.warning = 0x3FFA0042;
        nQVAPAL000::tStatus status;
        Cache cache(factory, status);
        ASSERT_FALSE(status.isError());
        const std::vector<Made*> got = askTogether(cache, 7, kThreads);
        EXPECT_EQ(factory.created.load(), kThreads);
        EXPECT_EQ(factory.setUps.load(), 1);
        EXPECT_EQ(factory.destroyed.load(), kThreads - 1);
        EXPECT_EQ(factory.reported, std::vector<int32_t>{0x3FFA0042});
        for (Made* made : got) {
            EXPECT_EQ(made, factory.setUpObject.load());
        }
        EXPECT_EQ(cache.snapshot(), std::vector<Made*>{factory.setUpObject.load()});
        // Cached now: later requests make nothing.
        EXPECT_EQ(cache.get(7), factory.setUpObject.load());
        EXPECT_EQ(factory.created.load(), kThreads);
    });
}

TEST(PluginCacheConcurrency, ASetUpThatFailsLeavesTheKeyForTheNextThreadToSetUpItsOwn) {
    qvtest::runBounded(kLimit, [] {
        MeetingFactory factory(2);
        factory.failSetUps.store(1);
        nQVAPAL000::tStatus status;
        Cache cache(factory, status);
        ASSERT_FALSE(status.isError());
        const std::vector<Made*> got = askTogether(cache, 3, 2);
        // One thread's object was refused and destroyed; the other's was set up and kept.
        EXPECT_EQ(factory.setUps.load(), 2);
        EXPECT_EQ(factory.destroyed.load(), 1);
        const Made* kept = factory.setUpObject.load();
        EXPECT_TRUE((got[0] == nullptr && got[1] == kept) || (got[1] == nullptr && got[0] == kept));
        EXPECT_EQ(cache.snapshot(), std::vector<Made*>{factory.setUpObject.load()});
        EXPECT_TRUE(factory.reported.empty());
    });
}

// A child forked while another thread holds the cache's mutex (here inside the set-up of a new
// key) finds the mutex free and the objects kept before: the mutex names its owner, which the
// child does not have, so the child makes it anew.
TEST(PluginCacheConcurrency, AChildForkedWhileAnotherThreadHoldsTheCacheFindsItsObjects) {
    qvtest::runBounded(kLimit, [] {
        MeetingFactory factory(1);
        nQVAPAL000::tStatus status;
        Cache cache(factory, status);
        ASSERT_FALSE(status.isError());
        Made* kept = cache.get(1);
        ASSERT_NE(kept, nullptr);
        std::atomic<bool> release{false};
        factory.holdSetUps = &release;
        std::thread holder([&] { (void)cache.get(2); });
        while (factory.setUps.load() < 2) {
            std::this_thread::yield();
        }
        EXPECT_EQ(qvtest::childSucceeds([&] { return cache.get(1) == kept && cache.get(3) != nullptr; }), "");
        release = true;
        holder.join();
        EXPECT_EQ(cache.snapshot().size(), 2u);
    });
}

}  // namespace
