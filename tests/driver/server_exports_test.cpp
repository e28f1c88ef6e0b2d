// Server operation through the public library: sessions opened and released locally in
// server mode, and the requests handed to the remote plug-in. Each scenario runs in a child
// process, as the plug-in cache lives for the process.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "qvsysapi/standin_hooks.h"
#include "tests/support/isolated.h"
#include "tests/support/sessionless_error.h"
#include "tests/support/simulated_plugin.h"
#include "tests/support/zel_test_plugin.h"

namespace {

using qvtest::pointerText;
using qvtest::runIsolated;
using qvtest::sessionless;
using qvtest::SimulatedPlugin;

// Drives the server side of the public library: it opens sessions under different server options,
// releases them, and sends server requests on to the remote plug-in. Simulated plug-ins write the
// calls they get into a journal, which the tests compare as text, while the independent-channels
// opening is recorded by a separate test plug-in. A journal is switched on right after its plug-in
// is loaded, so an empty one shows that no call arrived. Failures that belong to no open session
// are read back from the session-less error.
constexpr ViStatus kGeneral = static_cast<ViStatus>(0xBFFA0000u);
constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr ViStatus kNotSupported = static_cast<ViStatus>(0xBFFA0011u);
constexpr ViStatus kDllFailedToLoad = static_cast<ViStatus>(0xBFFA9170u);
constexpr ViStatus kRepeatedTag = static_cast<ViStatus>(0xBFFA8CF2u);
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
// Without the top bit this status is positive, which marks a warning. The codes above have that
// bit set and are negative once cast to the signed status type.
constexpr ViStatus kWarning = 0x3FFA0001;

constexpr const char* kK442 = "Simulate=1,DriverSetup=Model:K442";
// What a plug-in should receive when the caller passes kK442: the library adds its own tag at the
// end of the DriverSetup.
constexpr const char* kK442Slave = "Simulate=1,DriverSetup=Model:K442;SlaveServer:1";

// The hardware kind, which serves the K442.
SimulatedPlugin loadBoreal() {
    return SimulatedPlugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
}

TEST(ServerSession, TheServerOptionsChooseTheOpeningAndItsChannels) {
    struct Case {
        const char* serverOptions;
        // The channel list the channel opening got; null for the independent-channels opening.
        const char* channels;
    };
    // Keys and values are compared with their case, so "initializetype" is no known key and
    // "initializewithindependentchannels" no known value; both end in the channel opening with an
    // empty list. Of a repeated key the last value counts, and an item with several colons keeps
    // its first and last fields, so "Channels:0:3" gives "3". The independent-channels opening
    // ignores a channel list.
    const Case cases[] = {
        {"", ""},
        {"InitializeType:InitializeWithIndependentChannels", nullptr},
        {"InitializeType:InitializeWithIndependentChannels;Channels:0,1", nullptr},
        {" InitializeType : InitializeWithIndependentChannels ", nullptr},
        {"initializetype:InitializeWithIndependentChannels", ""},
        {"InitializeType:initializewithindependentchannels", ""},
        {"InitializeType:InitializeWithChannels;Channels:0,1", "0,1"},
        {"Channels:0;Channels:1", "1"},
        {"Channels:0:3", "3"},
        {"Channels", "Channels"},
        {";;Channels:2;", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverOptions);
        runIsolated([&] {
            // Both possible targets are loaded in each case, so that a call going to the wrong one
            // is seen and not just lost.
            const qvtest::ZelTestPlugin zel;
            const SimulatedPlugin boreal = loadBoreal();
            boreal.journalOn();
            ViSession vi = 0;
            const ViStatus opened =
                InitializeSessionForServer("Dev1", "never read", VI_TRUE, kK442, c.serverOptions, &vi);
            if (c.channels == nullptr) {
                ASSERT_EQ(opened, 0) << sessionless().text;
                // The SlaveServer tag is added on this path as well, and the 1 is the reset flag
                // passed as VI_TRUE.
                EXPECT_EQ(zel.takeCalls(), "InitializeWithIndependentChannels(\"Dev1\", 1, \"" +
                                               std::string(kK442Slave) + "\")\n");
                EXPECT_TRUE(boreal.calls("InitializeWithChannels").empty());
            } else {
                // The simulated instrument has no channel "Channels": only the call matters there.
                EXPECT_EQ(
                    boreal.calls("InitializeWithChannels"),
                    std::vector<std::string>{"InitializeWithChannels(resourceName=\"Dev1\", channels=\"" +
                                             std::string(c.channels) + "\", reset=1, optionString=\"" +
                                             kK442Slave + "\", newVi=" + pointerText(&vi) + ")"});
                EXPECT_EQ(zel.takeCalls(), "");
            }
            // The case with the channel "Channels" may fail to open and then has no session to
            // release.
            if (opened == 0) {
                EXPECT_EQ(ReleaseSessionForServer(vi), 0);
                // The first release ended the session, so the same handle is now refused.
                EXPECT_EQ(ReleaseSessionForServer(vi), kInvalidSession);
            }
        });
    }
}

TEST(ServerSession, ASlaveServerIsNeverServedByTheRemotePlugin) {
    runIsolated([] {
        // The inventory makes Dev2 known as a K401, from which the library can choose the device's
        // plug-in.
        char error[256] = {};
        ASSERT_EQ(
            qvsysStandin_LoadInventoryText("[item]\nname = Dev2\nproduct = K401\n", error, sizeof error), 0)
            << error;
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        // The remote plug-in is present and journalled on purpose: its empty journal then means it
        // was passed over, not that it was missing.
        const SimulatedPlugin remote("remote", "libqvamporaremote.so", "qvAmporaRemote_");
        remote.journalOn();
        ViSession vi = 0;
        // A debug session would go to the remote plug-in; in server mode the device's plug-in serves it.
        ASSERT_EQ(InitializeSessionForServer("Dev2", nullptr, VI_FALSE,
                                             "Simulate=1,DriverSetup=DebugSession:1", "", &vi),
                  0)
            << sessionless().text;
        EXPECT_EQ(pal.calls("InitializeWithChannels").size(), 1u);
        EXPECT_TRUE(remote.journal().empty());
        EXPECT_EQ(ReleaseSessionForServer(vi), 0);
        // The release has to reach the plug-in too; a session dropped only by the public library
        // would still be counted here.
        EXPECT_EQ(pal.sessionCount(), 0);
    });
}

TEST(ServerSession, RefusedTextsOpenNothing) {
    struct Case {
        const char* name;
        const char* options;
        const char* serverOptions;
        ViStatus expected;
    };
    // The last case is refused although its value is 0: the library adds a SlaveServer tag itself,
    // and the tag would then occur twice.
    const Case cases[] = {
        {"null option string", nullptr, "", kGeneral},
        {"null server-session option text", kK442, nullptr, kGeneral},
        {"the DriverSetup names SlaveServer already", "Simulate=1,DriverSetup=Model:K442;SlaveServer:0", "",
         kRepeatedTag},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            const qvtest::ZelTestPlugin zel;
            const SimulatedPlugin boreal = loadBoreal();
            boreal.journalOn();
            ViSession vi = 0;
            EXPECT_EQ(InitializeSessionForServer("Dev1", "", VI_FALSE, c.options, c.serverOptions, &vi),
                      c.expected);
            // No session came into being that could hold the error, so it is stored without one.
            EXPECT_EQ(sessionless().code, c.expected);
            // Together with the next check this shows that the refusal came before either opening
            // was tried.
            EXPECT_TRUE(boreal.journal().empty());
            EXPECT_EQ(zel.takeCalls(), "");
        });
    }
}

TEST(ServerSession, ReleaseClosesAnySessionLikeClose) {
    runIsolated([] {
        const SimulatedPlugin boreal = loadBoreal();
        boreal.journalOn();
        ViSession vi = 0;
        // Opened by the ordinary call and not by the server one, as releasing makes no difference
        // between them.
        ASSERT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kK442, &vi), 0);
        EXPECT_EQ(ReleaseSessionForServer(vi), 0);
        EXPECT_EQ(boreal.calls("close"), std::vector<std::string>{"close(vi=" + std::to_string(vi) + ")"});
        // The release also took the handle out of the public library, so an ordinary close no
        // longer finds it.
        EXPECT_EQ(qvAmpora_close(vi), kInvalidSession);
        EXPECT_EQ(ReleaseSessionForServer(0), kInvalidSession);
        EXPECT_EQ(sessionless().code, kInvalidSession);
    });
}

// One request with the journal line it should leave. Addresses are already written into the line,
// while "%v" marks the place of the handle, which withHandle fills in for each call.
struct Forwarder {
    const char* name;
    // Calls the export on handle `vi`.
    std::function<ViStatus(ViSession vi)> call;
    // The remote plug-in's journal line, "%p" for the address the call passes.
    std::string journalLine;
};

// These live at namespace scope so that their addresses stay the same: the calls pass them and the
// expected lines quote them. The values do not matter to the comparison.
ViBoolean gRevoked = 7;
ViInt32 gStates[3] = {1, 1, 1};
ViBoolean gChanged = 7;
int gMarker;

std::vector<Forwarder> forwarders() {
    return {
        {"AllocateServer", [](ViSession vi) { return qvAmpora_AllocateServer("PXI1Slot2", vi); },
         "AllocateServer(resourceName=\"PXI1Slot2\", vi=%v)"},
        {"FreeServer", [](ViSession vi) { return qvAmpora_FreeServer(vi); }, "FreeServer(vi=%v)"},
        {"RevokeControl",
         [](ViSession vi) { return qvAmpora_RevokeControl(vi, &gRevoked, &gMarker, nullptr); },
         "RevokeControl(vi=%v, controlRevoked=" + pointerText(&gRevoked) +
             ", reserved1=" + pointerText(&gMarker) + ", reserved2=" + pointerText(nullptr) + ")"},
        {"RevokeControlWithIndependentChannels",
         [](ViSession vi) {
             // The count matches the length of gStates.
             return qvAmpora_RevokeControlWithIndependentChannels(vi, &gRevoked, 3, gStates, &gChanged);
         },
         "RevokeControlWithIndependentChannels(vi=%v, sessionRevoked=" + pointerText(&gRevoked) +
             ", channelCount=3, channelStates=" + pointerText(gStates) +
             ", channelStatesChanged=" + pointerText(&gChanged) + ")"},
    };
}

// Takes the line by value, so the template can be filled again for the next handle:
// "FreeServer(vi=%v)" with 4242 becomes "FreeServer(vi=4242)". The line has to contain "%v", as
// replace throws when the search finds nothing.
std::string withHandle(std::string line, ViSession vi) {
    return line.replace(line.find("%v"), 2, std::to_string(vi));
}

TEST(ServerRequests, EachReachesTheRemotePluginWithItsArgumentsWhoeverServesTheSession) {
    for (const Forwarder& f : forwarders()) {
        SCOPED_TRACE(f.name);
        runIsolated([&] {
            const SimulatedPlugin remote("remote", "libqvamporaremote.so", "qvAmporaRemote_");
            remote.journalOn();
            const SimulatedPlugin boreal = loadBoreal();
            boreal.journalOn();
            ViSession vi = 0;
            ASSERT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kK442, &vi), 0);
            // Drops the calls made by the opening, so that the journal checked further down can
            // only hold calls caused by the requests.
            boreal.clearJournal();
            // A registered session of another plug-in, and a handle the library does not know.
            for (const ViSession handle : {vi, static_cast<ViSession>(4242)}) {
                EXPECT_EQ(f.call(handle), 0);
                // Exactly one line is expected, also for the unknown handle: the request is passed
                // on without the handle being checked first.
                EXPECT_EQ(remote.calls(f.name), std::vector<std::string>{withHandle(f.journalLine, handle)});
                remote.clearJournal();
            }
            EXPECT_TRUE(boreal.journal().empty());
            // The plug-in's result comes back unchanged, error or warning.
            for (const ViStatus scripted : {kInvalidValue, kWarning}) {
                // Sets the status the plug-in's entry answers with; the public call has to return
                // the same number.
                remote.script(f.name, scripted);
                EXPECT_EQ(f.call(vi), scripted);
            }
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

TEST(ServerRequests, ARemotePluginThatCannotServeFailsEveryRequest) {
    struct Case {
        const char* name;
        const char* variant;  // null: no remote plug-in installed
        ViStatus expected;
    };
    const Case cases[] = {
        {"no remote plug-in installed", nullptr, kDllFailedToLoad},
        {"a remote plug-in without the entries", "remote_minimal", kNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            // Held by pointer because one case has no plug-in at all. It is declared outside the
            // branch so that it stays loaded while the requests run.
            std::unique_ptr<SimulatedPlugin> remote;
            if (c.variant != nullptr) {
                remote =
                    std::make_unique<SimulatedPlugin>(c.variant, "libqvamporaremote.so", "qvAmporaRemote_");
            }
            for (const Forwarder& f : forwarders()) {
                SCOPED_TRACE(f.name);
                // The requests run one after another in the same process, so this also shows that
                // a failed load or a missing entry is reported again for each later call.
                EXPECT_EQ(f.call(4242), c.expected);
                // Handle 4242 names no session, so the reason is found in the session-less error.
                EXPECT_EQ(sessionless().code, c.expected);
            }
        });
    }
}

}  // namespace
