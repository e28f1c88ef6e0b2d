#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/status.h"
#include "tests/unit/qvslid/report_reading.h"
#include "tests/unit/zel/fake_library.h"
#include "zel/dispatchTargets.h"

namespace {

TEST(AddDeviceChannelContext, NamesTheDeviceAndOnlyANonEmptyChannelText) {
    using Items = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        zel::DispatchTarget target;
        Items items;
    };
    const std::vector<Case> cases = {
        {{7, "devA", "", ""}, {{"kUsageTypeDevice", "devA"}}},
        {{7, "devA", "devA/1", ""}, {{"kUsageTypeDevice", "devA"}, {"kUsageTypeChannelName", "devA/1"}}},
    };
    for (const auto& c : cases) {
        qverr::Status status;
        QVERR_SET_CODE(status, -1);
        qverr::ElaborationWriter out = qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
        zel::addDeviceChannelContext(out, c.target);
        EXPECT_EQ(qvtest::usageItems(status), c.items);
    }
}

// A call whose second thread the system refused names each target as the session names it: its
// channel, else its device with the channel text it was given, else its device alone.
TEST(DescribeThreadsNotStarted, NamesEachTargetByItsChannelOrItsDeviceAndChannelText) {
    struct Case {
        const char* name;
        zel::DispatchTargets targets;
        const char* refused;
        const char* lists;
    };
    const Case cases[] = {
        {"channels",
         {{7, "devA", "", "devA/0"}, {8, "devA", "", "devA/1"}},
         "devA/1",
         "Not changed: devA/1. Changed: devA/0."},
        {"devices with a channel text",
         {{7, "devA", "0-1", ""}, {8, "devB", "out", ""}},
         "devB/out",
         "Not changed: devB/out. Changed: devA/0-1."},
        {"devices as a whole",
         {{7, "devA", "", ""}, {8, "devB", "", ""}},
         "devB",
         "Not changed: devB. Changed: devA."},
    };
    const std::system_error refusal(EAGAIN, std::generic_category());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = zel::describeThreadsNotStarted(refusal, 1, {0, std::nullopt}, c.targets);
        EXPECT_EQ(text, "The system could not start a thread for " + std::string(c.refused) + " (" +
                            refusal.code().message() + "). " + c.lists);
    }
}

// A range joins channels of one device only, and however many channels a call has, the
// description stays within what an error read gives back whole (1,024 bytes, its terminator
// included) and still names every part.
TEST(DescribeThreadsNotStarted, RangesStayWithinADeviceAndTheTextWithinWhatAReadGivesBack) {
    const std::system_error refusal(EAGAIN, std::generic_category());
    const zel::DispatchTargets acrossDevices = {
        {1, "devA", "", "devA/0"}, {2, "devA", "", "devA/1"}, {3, "devB", "", "devB/2"}};
    EXPECT_EQ(zel::describeThreadsNotStarted(refusal, 0, {}, acrossDevices),
              "The system could not start a thread for devA/0 (" + refusal.code().message() +
                  "). Not changed: devA/0-1, devB/2. Changed: none.");

    zel::DispatchTargets many;
    std::vector<std::optional<int>> answers;
    for (int i = 0; i < 300; ++i) {
        const std::string device = "ALongInstrumentName" + std::to_string(i);
        many.push_back({static_cast<ViSession>(i + 1), device, "", device + "/0"});
        answers.push_back(i < 200 ? std::optional<int>(0) : std::nullopt);
    }
    const std::string text = zel::describeThreadsNotStarted(refusal, 200, answers, many);
    EXPECT_LE(text.size(), 960u) << text;
    EXPECT_NE(text.find("Not changed: 100 channels, the first ALongInstrumentName200/0"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Changed: 200 channels"), std::string::npos) << text;
}

}  // namespace
