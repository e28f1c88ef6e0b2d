// The opening over channels of several instruments refuses a malformed option string
// before its plug-in is taken: the fault is on handle 0 and no plug-in library is loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/isolated.h"

namespace {

using qvtest::runIsolated;

struct BadOptions {
    const char* options;
    ViStatus code;
};

TEST(IndependentChannelsOpening, AMalformedOptionStringFailsBeforeThePluginIsLoaded) {
    const std::vector<BadOptions> cases = {
        {"Simulate=1,", static_cast<ViStatus>(0xBFFA0049u)},
        {"Simulate=1,=0", static_cast<ViStatus>(0xBFFA0049u)},
        {"Simulate=1=2", static_cast<ViStatus>(0xBFFA004Cu)},
        {"Simulate=1,simulate=0", static_cast<ViStatus>(0xBFFA004Cu)},
    };
    for (const BadOptions& c : cases) {
        SCOPED_TRACE(c.options);
        runIsolated([&] {
            ViSession vi = 0;
            EXPECT_EQ(qvAmpora_InitializeWithIndependentChannels("Dev1/0,Dev2/1", VI_FALSE, c.options, &vi),
                      c.code);
            ViStatus code = 0;
            char text[1024] = {};
            EXPECT_EQ(qvAmpora_GetError(0, &code, sizeof text, text), 0);
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(dlopen("libqvamporazel.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
        });
    }
}

}  // namespace
