// The opening over channels of several instruments: it refuses a malformed option string
// before its plug-in is taken (the fault is on handle 0 and no plug-in library is loaded),
// and hands the caller's own texts to the independent-channels plug-in.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/zel_test_plugin.h"

namespace {

using qvtest::runIsolated;

// One malformed option string with the status that both the opening call and the later error query
// must give for it.
struct BadOptions {
    const char* options;
    ViStatus code;
};

TEST(IndependentChannelsOpening, AMalformedOptionStringFailsBeforeThePluginIsLoaded) {
    // The codes separate three kinds of fault. A trailing comma or an entry without a name gives
    // 0xBFFA0049. A second equals sign or a repeated option gives 0xBFFA004C, and
    // "Simulate=1,simulate=0" counts as a repeat because names compare without regard to case. A
    // name that is not known gives 0xBFFA004B.
    const std::vector<BadOptions> cases = {
        {"Simulate=1,", static_cast<ViStatus>(0xBFFA0049u)},
        {"Simulate=1,=0", static_cast<ViStatus>(0xBFFA0049u)},
        {"Simulate=1=2", static_cast<ViStatus>(0xBFFA004Cu)},
        {"Simulate=1,simulate=0", static_cast<ViStatus>(0xBFFA004Cu)},
        {"Simulate=1,DriverSetup=Model:K411,DriverSetup=Language:de", static_cast<ViStatus>(0xBFFA004Cu)},
        // Not a second DriverSetup: an option the engine does not know.
        {"Simulate=1,DriverSetupX=Model:K301, DriverSetup=Model:K411", static_cast<ViStatus>(0xBFFA004Bu)},
        {"Simulate=1,DriverSetup=Model:K411, driversetupx = a", static_cast<ViStatus>(0xBFFA004Bu)},
    };
    for (const BadOptions& c : cases) {
        SCOPED_TRACE(c.options);
        runIsolated([&] {
            ViSession vi = 0;
            EXPECT_EQ(qvAmpora_InitializeWithIndependentChannels("Dev1/0,Dev2/1", VI_FALSE, c.options, &vi),
                      c.code);
            // Starts at 0, so a query that left it unwritten would fail the comparison with the
            // expected code below.
            ViStatus code = 0;
            char text[1024] = {};
            EXPECT_EQ(qvAmpora_GetError(0, &code, sizeof text, text), 0);
            EXPECT_EQ(code, c.code);
            // RTLD_NOLOAD loads nothing itself: it gives a handle when the library is already in
            // the process and null otherwise, so null shows that the refusal came first.
            EXPECT_EQ(dlopen("libqvamporazel.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
        });
    }
}

TEST(IndependentChannelsOpening, ThePluginGetsTheCallersTextsWhateverTheDriverSetupSays) {
    struct Case {
        const char* resource;
        const char* options;
        // The plug-in's whole log, final newline included, so an additional call would break the
        // match as well. Null options reach the plug-in as an empty string.
        const char* call;
    };
    const Case cases[] = {
        {"Dev1/0, Dev2/1", nullptr, "InitializeWithIndependentChannels(\"Dev1/0, Dev2/1\", 1, \"\")\n"},
        {"Dev1/0", "Simulate=1, Cache=0",
         "InitializeWithIndependentChannels(\"Dev1/0\", 1, \"Simulate=1, Cache=0\")\n"},
        // Neither a debug session nor a slave server changes the kind.
        {"Dev1/0", "DriverSetup=DebugSession:1",
         "InitializeWithIndependentChannels(\"Dev1/0\", 1, \"DriverSetup=DebugSession:1\")\n"},
        {"Dev1/0", "DriverSetup=DebugSession:1;SlaveServer:1",
         "InitializeWithIndependentChannels(\"Dev1/0\", 1, \"DriverSetup=DebugSession:1;SlaveServer:1\")\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        runIsolated([&] {
            // Has to exist before the opening below, which is the call it records.
            const qvtest::ZelTestPlugin zel;
            ViSession vi = 0;
            // VI_TRUE here is the 1 in the middle of each expected call text.
            ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels(c.resource, VI_TRUE, c.options, &vi), 0);
            EXPECT_EQ(zel.takeCalls(), c.call);
            EXPECT_EQ(zel.openCount(), 1);
            EXPECT_EQ(qvAmpora_close(vi), 0);
            EXPECT_EQ(zel.openCount(), 0);
        });
    }
}

TEST(IndependentChannelsOpening, APluginFailureRegistersNothing) {
    runIsolated([] {
        const qvtest::ZelTestPlugin zel;
        // Chooses the status of the next opening, so it is set again before the second one.
        zel.setNextResult(static_cast<ViStatus>(0xBFFA0010u));
        ViSession vi = 0;
        EXPECT_EQ(qvAmpora_InitializeWithIndependentChannels("Dev1/0", VI_FALSE, "", &vi),
                  static_cast<ViStatus>(0xBFFA0010u));
        EXPECT_EQ(zel.openCount(), 0);
        // A warning still registers the session.
        zel.setNextResult(0x3FFA0001);
        EXPECT_EQ(qvAmpora_InitializeWithIndependentChannels("Dev1/0", VI_FALSE, "", &vi), 0x3FFA0001);
        // The close succeeds on the handle that the opening with a warning gave out.
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
