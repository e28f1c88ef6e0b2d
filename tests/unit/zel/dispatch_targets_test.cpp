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

}  // namespace
