#include <gtest/gtest.h>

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

}  // namespace
