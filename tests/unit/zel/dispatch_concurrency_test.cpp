// Many threads on several parent sessions at once, each call dispatching to the parent's
// eight children. A parent's calls are serialised by its own lock, as the exported
// functions do with the parent's IVI lock; different parents run freely against one shared
// driver table and engine.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/zel/fake_library.h"
#include "zel/attributeOperations.h"
#include "zel/measurementParams.h"

namespace {

using zeltest::ChildScript;
using zeltest::FakeDriver;
using zeltest::FakeIvi;

// Two different attributes, so that the number and the string are kept apart in the fake children.
constexpr ViAttr kLevel = 1250001;
constexpr ViAttr kName = 1250002;
// Must stay even: a parent is built from kChildren / 2 devices with two channels each.
constexpr int kChildren = 8;

// One parent session with its channel lists, selectors, children and status handler. The mutex
// makes it impossible to copy or move, which is why the test holds parents through unique_ptr.
// Member order matters too: the selectors are built from the resolver, so they are declared after
// it and destroyed before it.
struct Parent {
    Parent(FakeDriver& driver, FakeIvi& ivi, ViSession handle) : handler(ivi, driver, handle) {
        qverr::Status built;
        for (int d = 0; d < kChildren / 2; ++d) {
            devices.push_back("P" + std::to_string(handle) + "D" + std::to_string(d));
            lists.push_back(std::make_unique<qvslid::RepCapInfo>("0,1", built));
        }
        std::vector<const qvslid::iRepCapInfo*> infos;
        for (const auto& l : lists) {
            // These are plain pointers; the objects belong to lists and live as long as the
            // parent. Being held by unique_ptr, they do not move when that vector grows.
            infos.push_back(l.get());
        }
        resolver = zel::makeFullyQualifiedChannelResolver(devices, infos);
        selectors = std::make_unique<qvamporazel::DispatchTargetSelectors>(*resolver, true);
        for (int c = 0; c < kChildren; ++c) {
            ChildScript s;
            // Child 5, for example, gets device 2 and channel "1". This gives the children the
            // order of the devices and their channels, so child c is expected to fill element c of
            // the measurement.
            s.device = devices[static_cast<size_t>(c / 2)];
            s.channel = std::to_string(c % 2);
            s.strings[kName] = "shared name";
            s.voltage = c;  // what a measurement of this child reports
            children.push_back({driver.addChild(s), s.device, s.channel, ""});
        }
    }

    std::mutex lock;  // stands for the parent's IVI session lock
    std::vector<std::string> devices;
    std::vector<std::unique_ptr<qvslid::RepCapInfo>> lists;
    std::unique_ptr<zel::FullyQualifiedChannelResolver> resolver;
    std::unique_ptr<qvamporazel::DispatchTargetSelectors> selectors;
    zel::ChildSessions children;
    zel::DispatchStatusesHandler<FakeIvi, FakeDriver> handler;
};

TEST(DispatchConcurrency, ManyThreadsOnSeveralParentsEachReachingEightChildren) {
    FakeIvi ivi;
    FakeDriver driver(ivi);
    std::vector<std::unique_ptr<Parent>> parents;
    for (ViSession h = 1; h <= 3; ++h) {
        parents.push_back(std::make_unique<Parent>(driver, ivi, h));
    }
    constexpr int kThreads = 9;
    constexpr int kRounds = 12;
    // Atomic because threads holding the locks of different parents may count at the same time.
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Moves to the next parent every round: thread 4 in round 2 takes (4 + 2) % 3 = 0.
                // Each thread visits each parent four times in its 12 rounds, and three threads
                // compete for a parent.
                Parent& p = *parents[static_cast<size_t>((t + round) % parents.size())];
                // Held for the whole round, not for a single call, so that the level read back is
                // the one this thread wrote.
                std::lock_guard<std::mutex> held(p.lock);
                try {
                    // Different for every thread and round, as rounds stay below 100: thread 4 in
                    // round 7 writes 407. A value from another thread would therefore show.
                    const double level = t * 100.0 + round;
                    zel::setAttribute<ViReal64>(driver, p.handler, &FakeDriver::qvAmpora_SetAttributeViReal64,
                                                *p.selectors->channels, p.children.cbegin(),
                                                p.children.cend(), "", kLevel, level);
                    // No level is negative, so a read that stores nothing is noticed.
                    double read = -1;
                    zel::getAttribute(driver, p.handler, &FakeDriver::qvAmpora_GetAttributeViReal64,
                                      *p.selectors->channels, p.children.cbegin(), p.children.cend(), "",
                                      kLevel, &read);
                    char name[32] = {};
                    // The name takes 12 bytes with its end and the buffer has 32, so 0 is expected
                    // here.
                    const ViInt32 needed = zel::getAttributeViString(
                        driver, p.handler, &FakeDriver::qvAmpora_GetAttributeViString, *p.selectors->all,
                        p.children.cbegin(), p.children.cend(), "", kName, sizeof name, name);

                    // One element per addressed channel, in target order.
                    const zel::DispatchTargets targets =
                        p.selectors->channels->select(p.children.cbegin(), p.children.cend(), "");
                    // The children report 0 to 7, so -1 marks an element that was not written.
                    std::vector<double> voltages(kChildren, -1.0);
                    qvamporazel::MeasureMultipleWithComplianceParam caller(voltages.data(), nullptr, nullptr);
                    auto tuples = zel::allocateChildParams(targets, zel::RepeatedCapabilityParam(""), caller,
                                                           zel::InputScalarParam<ViBoolean>{VI_TRUE});
                    const auto statuses = zel::dispatch(
                        driver, &FakeDriver::qvAmpora_MeasureMultipleWithCompliance, tuples, targets);
                    // An error raised here ends the round and is counted by the catch below.
                    p.handler.handleErrorsAndWarnings(statuses.begin(), statuses.end(), targets.begin(),
                                                      targets.end(), true);
                    std::vector<qvamporazel::MeasureMultipleWithComplianceParam> cells;
                    for (auto& tuple : tuples) {
                        // Element 2 follows the handle and the channel text. These cells belong to
                        // the children, and the caller's array is filled from them only by the
                        // write-back after the loop.
                        cells.push_back(std::get<2>(tuple));
                    }
                    zel::writeBackPerChannel(cells, caller);

                    // Comparing doubles exactly is fine, because the levels are small whole
                    // numbers.
                    bool ok = read == level && needed == 0 && std::string(name) == "shared name";
                    for (int c = 0; c < kChildren; ++c) {
                        ok = ok && voltages[static_cast<size_t>(c)] == c;
                    }
                    if (!ok) {
                        ++mismatches;
                    }
                } catch (...) {
                    // An exception that left the thread function would end the whole program
                    // through std::terminate, so it is counted instead.
                    ++failures;
                }
            }
        });
    }
    for (auto& th : threads) {
        // The threads use the parents, the driver and the counters by reference, so they must end
        // before the results are read and those objects are destroyed.
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    // 9 threads with 12 rounds and 8 children make 864 calls; fewer would mean that a child was
    // skipped or a log entry lost.
    EXPECT_EQ(driver.calls("qvAmpora_SetAttributeViReal64").size(),
              static_cast<size_t>(kThreads * kRounds * kChildren));
}

}  // namespace
