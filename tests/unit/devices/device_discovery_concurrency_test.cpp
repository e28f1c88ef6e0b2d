/*
 * Calls lazily made objects, product tables and one property bag from several threads at once, and
 * checks that they share what should be shared and keep apart what should not. The helper together
 * holds its threads at a gate so that their first calls are likely to overlap. The framework tests
 * steer the service through the qvsysStandin hooks, which delay or fail instantiation and count
 * objects, so that sharing and release show up as numbers. Threads leave their results in separate
 * array slots or in atomics, which the test reads after the join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devices/ObjectFactory.h"
#include "devices/ProductIDMap.h"
#include "devices/SysAPIFrameworkLoader.h"
#include "devices/com/CmxDynamicPropertyBag.h"
#include "support/exception.h"
#include "tests/unit/devices/fake_toggles.h"
#include "tests/unit/devices/sysapi_scenario.h"

namespace {

using qvtest::item;
using qvtest::SysapiScenario;

// Runs `body` on `count` threads released together.
template <typename Body>
void together(int count, Body&& body) {
    // Two stages: ready counts the threads that have started, and go opens the gate once they all
    // have. Without them an early thread could finish before the last one exists, and the calls
    // would not meet.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds because together joins every thread before it
        // returns.
        threads.emplace_back([&, i] {
            ++ready;
            while (!go.load()) {
                std::this_thread::yield();
            }
            body(i);
        });
    }
    while (ready.load() < count) {
        std::this_thread::yield();
    }
    go = true;
    // The join also makes the threads' plain writes visible here, so callers can read an array
    // such as seen without atomics.
    for (auto& t : threads) {
        t.join();
    }
}

// The loader makes the framework without its mutex (the service may call the dynamic loader
// while it starts), so two first calls at once may each make one: both get the one kept, and the
// other is released.
TEST(FrameworkLoader, TwoFirstCallsShareOneFrameworkAndReleaseTheOther) {
    SysapiScenario scenario;
    // Static, like the library's own loader: the handle it makes is kept for the process.
    static kosysapiaccessor::SysAPIFrameworkLoader single(kosysapiaccessor::kExpertList);
    // Measures how many live objects one framework accounts for; the check after the race compares
    // against this number.
    const uint32_t beforeSingle = qvsysStandin_LiveObjects();
    single.getFramework();
    const uint32_t objectsOfOneFramework = qvsysStandin_LiveObjects() - beforeSingle;

    // Slows instantiation so that the second thread is likely to arrive while the first is still
    // making its framework.
    qvsysStandin_SetInstantiationDelay(30);
    static kosysapiaccessor::SysAPIFrameworkLoader loader(kosysapiaccessor::kExpertList);
    const uint32_t made = qvsysStandin_InstantiationCount();
    const uint32_t before = qvsysStandin_LiveObjects();
    sysapicpp::FrameworkHandle* seen[2] = {nullptr, nullptr};
    together(2, [&](int i) { seen[i] = &loader.getFramework(); });
    EXPECT_EQ(seen[0], seen[1]);
    // One or two instantiations are both correct, depending on whether the threads really
    // overlapped.
    EXPECT_GE(qvsysStandin_InstantiationCount() - made, 1u);
    EXPECT_LE(qvsysStandin_InstantiationCount() - made, 2u);
    // However many were made, the objects of just one may remain; a loser that was not released
    // would raise the difference.
    EXPECT_EQ(qvsysStandin_LiveObjects() - before, objectsOfOneFramework);
    EXPECT_EQ(&loader.getFramework(), seen[0]);
}

TEST(FrameworkLoader, AFailedFirstAttemptIsRetried) {
    SysapiScenario scenario;
    // Makes a single instantiation fail; the next one goes through.
    qvsysStandin_FailInstantiation(qvsysapi::kFail, 1);
    static kosysapiaccessor::SysAPIFrameworkLoader loader(kosysapiaccessor::kExpertList);
    std::atomic<int> failed{0};
    std::atomic<int> succeeded{0};
    together(2, [&](int) {
        try {
            loader.getFramework();
            ++succeeded;
        } catch (const sysapicpp::HResultException& e) {
            EXPECT_EQ(e.status().code, qvsysapi::kFail);
            EXPECT_NE(std::string(e.getStatusReport()).find("\"line\":60"), std::string::npos);
            ++failed;
        }
    });
    // Either thread may meet the failure, but only one does. A loader that remembered its first
    // failure would fail both.
    EXPECT_EQ(failed.load(), 1);
    EXPECT_EQ(succeeded.load(), 1);
    EXPECT_EQ(qvsysStandin_InstantiationCount(), 2u);
    // After a success the framework is kept, so this call must not instantiate again and the count
    // stays at 2.
    EXPECT_NO_THROW(loader.getFramework());
    EXPECT_EQ(qvsysStandin_InstantiationCount(), 2u);
}

TEST(BackgroundFramework, ThreadsMeetingAtFirstUseShareOneFramework) {
    SysapiScenario scenario(item("Dev1"));
    qvsysStandin_SetInstantiationDelay(30);
    const uint32_t before = qvsysStandin_InstantiationCount();
    qvsysapi::ImxSysFramework* seen[4] = {};
    together(4, [&](int i) {
        qverr::Status status;
        // Each thread both starts the initialisation and asks for the result, so no thread depends
        // on another having gone first.
        qvslid::startFrameworkInitThread(L"qvamporadyr", status);
        seen[i] = qvslid::getBackgroundFramework(status);
        EXPECT_EQ(status.code, 0);
    });
    // Without this check, four null pointers would also count as equal.
    EXPECT_NE(seen[0], nullptr);
    for (auto* framework : seen) {
        EXPECT_EQ(framework, seen[0]);
    }
    // Zero is accepted too, as when a framework already exists from earlier in the process.
    EXPECT_LE(qvsysStandin_InstantiationCount() - before, 1u);
}

TEST(ObjectFactory, ConcurrentFirstUsesGetOneFactory) {
    const qvamporasharedsource::ObjectFactory* seen[4] = {};
    together(4, [&](int i) { seen[i] = &qvamporasharedsource::ObjectFactory::instance(); });
    for (auto* factory : seen) {
        EXPECT_EQ(factory, seen[0]);
    }
}

// Tables built with the same toggles share what they hold, made by whichever thread asks
// first: threads that build tables at once, with toggles on and off, each get their own rows.
TEST(ProductIDMap, TablesBuiltOnManyThreadsAtOnceKeepTheirOwnRows) {
    constexpr int kThreads = 8;
    std::atomic<int> wrong{0};
    together(kThreads, [&](int i) {
        for (int round = 0; round < 20; ++round) {
            // With i and round both 0 the toggle is on, and for thread 1 in the same round it is
            // off. Half of the threads therefore differ from the other half, and each thread
            // switches every round.
            const bool on = (i + round) % 2 == 0;
            qvtest::FakeToggles toggles(on ? std::set<std::string>{"Brindle"} : std::set<std::string>{});
            const qvamporasharedsource::ProductIDMap table(toggles, static_cast<int32_t>(0xBFFA004C));
            bool found = false;
            try {
                // The K304 row exists only with the toggle on, and a missing row raises, which
                // counts as not found. K442 must be there either way.
                found = table.getProductID("K304", "PXIe") == qvproduct::K304;
            } catch (const qverr::Exception&) {
                found = false;
            }
            if (found != on || table.getProductID("K442", "PXIe") != qvproduct::K442) {
                ++wrong;
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

TEST(DynamicPropertyBag, SharedBetweenThreadsKeepsCountsAndValues) {
    auto* bag = QVDynamicPropertyBag::createInstance();
    together(4, [&](int i) {
        for (uint32_t n = 0; n < 200; ++n) {
            bag->addRef();
            // Each thread writes its own tag, 0 to 3, so the value read back must be the one it
            // just wrote.
            bag->setUInt32(static_cast<uint32_t>(i), n);
            uint32_t value = 0;
            bag->getUInt32(static_cast<uint32_t>(i), &value);
            EXPECT_EQ(value, n);
            bag->lock();
            // Tag 100 is common to all threads. The write runs while its own thread holds the
            // bag's lock, so it must not block on that lock.
            bag->setInt32(100, static_cast<int32_t>(n));
            bag->unlock();
            bag->release();
        }
    });
    // The 800 addRef calls and 800 release calls cancel out, leaving the reference from
    // createInstance; a lost update would show here.
    EXPECT_EQ(bag->refCount_, 1);
    bag->release();
}

}  // namespace
