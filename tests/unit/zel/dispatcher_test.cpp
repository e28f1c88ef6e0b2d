/*
 * Checks how one call is spread over several children: parameters are laid out per target, the
 * entry point is called once for each, and the statuses are gathered. The fake driver records the
 * thread, channel and text of its calls, which lets the tests compare what each child received
 * with what the caller passed. Tuples are built from the same targets that are later given to
 * dispatch, so both have the same length and order. The last test uses the dispatcher class
 * directly, without the free function.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <set>

#include "support/exception.h"
#include "tests/unit/qvslid/raised.h"
#include "tests/unit/qvslid/report_reading.h"
#include "tests/unit/zel/fake_library.h"
#include "zel/dispatcher.h"

namespace {

using zeltest::ChildScript;
using zeltest::FakeDriver;
using zeltest::FakeIvi;

class DispatchOnFake : public ::testing::Test {
  protected:
    // Adds n new children to the driver on each call, so handles from an earlier call keep their
    // own scripts. Channel texts differ ("dev0/0", "dev1/0") so that a mix-up between children
    // would show.
    zel::DispatchTargets targets(int n) {
        zel::DispatchTargets out;
        for (int i = 0; i < n; ++i) {
            ChildScript s;
            s.device = "dev" + std::to_string(i);
            s.latency = std::chrono::milliseconds(5);
            out.push_back({driver.addChild(s), s.device, "dev" + std::to_string(i) + "/0", ""});
        }
        return out;
    }

    FakeIvi ivi;
    FakeDriver driver{ivi};
};

TEST_F(DispatchOnFake, EmptyRangeCallsNoChild) {
    zel::DispatchTargets none;
    auto tuples = zel::allocateChildParams(none, zel::RepeatedCapabilityParam(""));
    // With no targets there are no tuples, and the result is an empty list, not an error.
    EXPECT_TRUE(zel::dispatch(driver, &FakeDriver::qvAmpora_InitiateWithChannels, tuples, none).empty());
    EXPECT_TRUE(driver.calls().empty());
}

TEST_F(DispatchOnFake, OneTargetRunsOnTheCallersThreadAndSeveralOnDistinctConcurrentThreads) {
    for (int n : {1, 2, 4, 8}) {
        SCOPED_TRACE(n);
        // Drops the previous round's records, so the counts below belong to this n alone.
        driver.clearCalls();
        driver.meetInGroupsOf(n);
        const auto t = targets(n);
        // The caller's "ignored" only marks where the channel argument goes; each tuple takes its
        // own target's channel text there.
        auto tuples = zel::allocateChildParams(t, zel::RepeatedCapabilityParam("ignored"),
                                               zel::InputScalarParam<double>{2.5});
        const auto statuses = zel::dispatch(driver, &FakeDriver::qvAmpora_ConfigureVoltageLevel, tuples, t);
        EXPECT_EQ(statuses, std::vector<int>(n, 0));
        const auto calls = driver.calls();
        ASSERT_EQ(calls.size(), static_cast<size_t>(n));
        std::set<std::thread::id> threads;
        std::set<std::string> channels;
        for (const auto& c : calls) {
            threads.insert(c.thread);
            channels.insert(c.channel);
            EXPECT_EQ(c.text, std::to_string(2.5));
        }
        EXPECT_EQ(channels.size(), static_cast<size_t>(n));  // each child its own text, never the caller's
        EXPECT_EQ(channels.count("ignored"), 0u);
        if (n == 1) {
            EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
        } else {
            // As many thread ids as targets means no two calls shared a thread, and the caller's
            // own thread made none of them.
            EXPECT_EQ(threads.size(), static_cast<size_t>(n));
            EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
        }
    }
    // The last round has eight targets, so all eight calls must have been under way at the same
    // time.
    EXPECT_GE(driver.peakConcurrency(), 8);
}

TEST_F(DispatchOnFake, StatusesComeBackInTargetOrderWhateverFinishesFirst) {
    auto t = targets(3);
    // Child 0 takes 30 ms against 5 ms for the others, so it should finish last and yet its status
    // must come first.
    driver.child(t[0].handle).latency = std::chrono::milliseconds(30);
    driver.child(t[1].handle).statuses["qvAmpora_Initiate"] = -7;
    driver.child(t[2].handle).statuses["qvAmpora_Initiate"] = 5;
    auto tuples = zel::allocateChildParams(t);
    auto statuses = zel::dispatch(driver, &FakeDriver::qvAmpora_Initiate, tuples, t);
    // Neither the failure -7 nor the warning 5 throws or stops the other calls; judging statuses
    // is left to the caller of dispatch.
    EXPECT_EQ(statuses, (std::vector<int>{0, -7, 5}));
}

TEST_F(DispatchOnFake, AConversionFailureCallsNoChild) {
    auto t = targets(3);
    // Only the last target is bad. The first two must not be called either, so all texts have to
    // be converted before the first call starts.
    t[2].channelText = "dev2/\xff";  // not UTF-8
    auto tuples = zel::allocateChildParams(t, zel::RepeatedCapabilityParam(""));
    // Building the tuples above does not throw; the conversion, and with it the error, belongs to
    // dispatch.
    const auto [code, report] =
        qvtest::raised([&] { zel::dispatch(driver, &FakeDriver::qvAmpora_InitiateWithChannels, tuples, t); });
    EXPECT_EQ(code, -52027);
    EXPECT_TRUE(driver.calls().empty());
}

TEST_F(DispatchOnFake, ATextThatIsNoChannelReachesEveryChildAsTheCallersPointer) {
    auto t = targets(2);
    const char* name = "seq\xff";  // never converted, so not refused either
    auto tuples = zel::allocateChildParams(t, zel::InputScalarParam<const char*>{name});
    EXPECT_EQ(zel::dispatch(driver, &FakeDriver::qvAmpora_DeleteAdvancedSequence, tuples, t),
              (std::vector<int>{0, 0}));
    for (const auto& c : driver.calls()) {
        EXPECT_EQ(c.text, name);
    }
    // Comparing two const char* values compares addresses, so this holds only if the tuple kept
    // the caller's pointer and not a copy of the text.
    EXPECT_EQ(std::get<1>(tuples[0]).value, name);
}

TEST_F(DispatchOnFake, ACallableEntryIsCalledWithTheTableFirst) {
    auto t = targets(2);
    auto tuples = zel::allocateChildParams(t, zel::InputScalarParam<int>{4});
    // Atomic because the two calls add to it from different threads; 4 + 4 gives the 8 expected
    // below.
    std::atomic<int> sum{0};
    auto entry = [&sum](const FakeDriver&, ViSession, int v) {
        sum += v;
        return v;
    };
    EXPECT_EQ(zel::dispatch(driver, entry, tuples, t), (std::vector<int>{4, 4}));
    EXPECT_EQ(sum.load(), 8);
}

TEST(DispatcherImpl, StatusesReadTwiceAreEqualAndEmptyBeforeDispatch) {
    FakeIvi ivi;
    FakeDriver driver(ivi);
    using Tuples = std::vector<zel::ChildParams<>>;
    using Fn = decltype(&FakeDriver::qvAmpora_Initiate);
    zel::DispatcherWithWorkQueueImpl<zel::ParallelWorkQueue, FakeDriver, Fn, int, Tuples::iterator> d(driver, 2);
    // Before the first dispatch the list is empty, not filled with placeholder zeros that would
    // look like success.
    EXPECT_TRUE(d.statuses().empty());
    zel::DispatchTargets t = {{driver.addChild({}), "a", "", ""}, {driver.addChild({}), "b", "", ""}};
    Tuples tuples = zel::allocateChildParams(t);
    d.dispatch(&FakeDriver::qvAmpora_Initiate, tuples.begin(), tuples.end());
    // Reading the statuses must not use them up: a second read gives the same list.
    EXPECT_EQ(d.statuses(), d.statuses());
    EXPECT_EQ(d.statuses().size(), 2u);
}

}  // namespace
