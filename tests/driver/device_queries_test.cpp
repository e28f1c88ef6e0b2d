// Questions about an instrument without a session: the plug-in chosen from the resource
// name alone receives the caller's arguments unchanged; failures of the choice are on
// handle 0 and nothing is forwarded. Each scenario runs in a child process.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "qvsysapi/standin_hooks.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::pointerText;
using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

// These codes have the top bit set, so each is written as an unsigned literal and cast to the
// signed status type, where it becomes negative, the VISA convention for an error. The cast also
// keeps both sides of the EXPECT_EQ comparisons the same type.
constexpr ViStatus kNotSupported = static_cast<ViStatus>(0xBFFA0011u);
constexpr ViStatus kPluginError = static_cast<ViStatus>(0xBFFA4123u);
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kNullPointer = static_cast<ViStatus>(0xBFFA0058u);

// Dev1 and Dev2 lead to different plug-ins, and Dev4 is listed twice to make its name ambiguous. A
// fatal assertion here returns from this helper only, so the calling scenario still runs on after
// a failed load.
void loadInventory() {
    char error[256] = {};
    ASSERT_EQ(qvsysStandin_LoadInventoryText("[item]\nname = Dev1\nproduct = K442\n"
                                             "[item]\nname = Dev2\nproduct = K401\n"
                                             "[item]\nname = Dev4\nproduct = K411\n"
                                             "[item]\nname = Dev4\nproduct = K411\neligible = 0\n",
                                             error, sizeof error),
              0)
        << error;
}

// Reads the error kept on handle 0, where failures land when no session exists. The status of the
// read itself is not checked; code starts at 0, so a stored failure shows as a non-zero result.
ViStatus sessionlessCode() {
    ViStatus code = 0;
    char text[512] = {};
    qvAmpora_GetError(0, &code, sizeof text, text);
    return code;
}

// One signature for all the entries lets each scenario loop over them. An entry that takes only
// two addresses ignores the third pointer and sets threeAddresses to false, so that the journal is
// not searched for an argument that was never passed.
struct Query {
    const char* call;  // journal name of the plug-in entry
    std::function<ViStatus(const char*, void*, void*, void*)> run;
    bool threeAddresses;
};

std::vector<Query> queries() {
    return {
        {"GetReservedResourcesForDevice",
         [](const char* r, void* a, void* b, void* c) {
             return qvAmpora_GetReservedResourcesForDevice(r, a, b, c);
         },
         true},
        {"GetOpenSessionsInformation",
         [](const char* r, void* a, void* b, void* c) {
             return qvAmpora_GetOpenSessionsInformation(r, a, b, c);
         },
         true},
        {"Gx_GetReservedResourcesForDevice",
         [](const char* r, void* a, void* b, void*) {
             return Gx_qvAmpora_GetReservedResourcesForDevice(r, a, b);
         },
         false},
    };
}

TEST(DeviceQueries, TheChosenPluginReceivesTheArgumentsUnchanged) {
    for (const Query& q : queries()) {
        SCOPED_TRACE(q.call);
        // The child process is started once per query, so the inventory, the loaded plug-ins and
        // their journals begin afresh and the exact call counts below hold for this entry alone.
        runIsolated([&] {
            loadInventory();
            const SimulatedPlugin pal("pal");
            pal.journalOn();
            const SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
            boreal.journalOn();
            // The plug-in's own answer comes back as it is.
            pal.script(q.call, kPluginError);
            // Only the addresses of these variables matter: three separate locals give three
            // distinct pointers, so a dropped or replaced argument shows in the journal text.
            int a = 0;
            int b = 0;
            int c = 0;
            EXPECT_EQ(q.run("Dev2", &a, &b, &c), kPluginError);
            const auto calls = pal.calls(q.call);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_NE(calls[0].find("(resourceName=\"Dev2\", "), std::string::npos) << calls[0];
            // The text after each pointer pins its place: a comma means another argument follows,
            // and a closing bracket means the last one. The second address is matched without
            // either, because it ends the call for the two-address entry but not for the others.
            EXPECT_NE(calls[0].find("=" + pointerText(&a) + ", "), std::string::npos) << calls[0];
            EXPECT_NE(calls[0].find("=" + pointerText(&b)), std::string::npos) << calls[0];
            if (q.threeAddresses) {
                EXPECT_NE(calls[0].find("=" + pointerText(&c) + ")"), std::string::npos) << calls[0];
            }
            EXPECT_TRUE(boreal.calls(q.call).empty());
            // A hardware product is served by the other kind, which refuses the missing size.
            EXPECT_EQ(q.run("Dev1", nullptr, nullptr, nullptr), kNullPointer);
            // The count for pal is still 1 from the Dev2 call, which shows that the Dev1 query
            // went to boreal alone.
            EXPECT_EQ(boreal.calls(q.call).size(), 1u);
            EXPECT_EQ(pal.calls(q.call).size(), 1u);
        });
    }
}

TEST(DeviceQueries, FailuresOfTheChoiceAreOnHandleZeroAndNothingIsForwarded) {
    struct Case {
        const char* name;
        const char* resource;
        ViStatus expected;
    };
    // Dev9 is in no inventory item. Dev4 is in two, and the second has eligible = 0, so the
    // expected code also shows that an ineligible item still counts towards the ambiguity.
    const Case cases[] = {
        {"unknown device", "Dev9", static_cast<ViStatus>(0xBFFA4000u)},
        {"two devices under one name", "Dev4", static_cast<ViStatus>(0xBFFA9175u)},
    };
    for (const Query& q : queries()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(q.call) + ": " + c.name);
            runIsolated([&] {
                loadInventory();
                const SimulatedPlugin pal("pal");
                pal.journalOn();
                // Both plug-ins are present and journalling, so the two empty journals rule out a
                // forward to either kind.
                const SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
                boreal.journalOn();
                EXPECT_EQ(q.run(c.resource, nullptr, nullptr, nullptr), c.expected);
                // The returned status and the one stored on handle 0 are checked separately, since
                // a caller may look at either.
                EXPECT_EQ(sessionlessCode(), c.expected);
                EXPECT_TRUE(pal.calls(q.call).empty());
                EXPECT_TRUE(boreal.calls(q.call).empty());
            });
        }
    }
}

// Answered by the simulated instrument: its open sessions by rising handle with their
// channels, and the channels they hold by rising number, each with the size the answer needs.
TEST(DeviceQueries, TheSimulatedInstrumentTellsItsSessionsAndTheChannelsTheyHold) {
    runIsolated([] {
        char error[256] = {};
        ASSERT_EQ(qvsysStandin_LoadInventoryText("[item]\nname = Dev3\nproduct = K411\n"
                                                 "[item]\nname = Dev6\nproduct = K411\n",
                                                 error, sizeof error),
                  0)
            << error;
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        constexpr const char* kK411 = "Simulate=1,DriverSetup=Model:K411";
        ViSession first = 0;
        ViSession second = 0;
        ViSession elsewhere = 0;
        // The channels are opened out of order, 3 before 0-1, so that a list in opening order
        // would differ from the sorted one expected below. The session on Dev6 must not appear in
        // any answer about Dev3.
        ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev3", "3", VI_FALSE, kK411, &first), 0);
        ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev3", "0-1", VI_FALSE, kK411, &second), 0);
        ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev6", "2", VI_FALSE, kK411, &elsewhere), 0);
        const std::string sessions = std::to_string(first) + ":3;" + std::to_string(second) + ":0,1";

        // A null text asks for the size alone. It counts the terminator: handles 1 and 2 would
        // give "1:3;2:0,1", 9 characters, and a size of 10.
        ViInt32 size = 0;
        EXPECT_EQ(qvAmpora_GetOpenSessionsInformation("Dev3", nullptr, &size, nullptr), 0);
        EXPECT_EQ(size, static_cast<ViInt32>(sessions.size() + 1));
        char text[64] = "untouched";
        // A negative size with a real buffer is refused, and the buffer must keep its old content.
        size = -1;
        EXPECT_EQ(qvAmpora_GetOpenSessionsInformation("Dev3", text, &size, nullptr), kInvalidValue);
        EXPECT_STREQ(text, "untouched");
        size = sizeof text;
        EXPECT_EQ(qvAmpora_GetOpenSessionsInformation("Dev3", text, &size, nullptr), 0);
        EXPECT_EQ(std::string(text), sessions);
        // Room for 4 characters takes 3 of the text and the terminator. The call still succeeds
        // and replaces size with the full need, so a caller detects the cut by comparing the two
        // sizes.
        size = 4;
        EXPECT_EQ(qvAmpora_GetOpenSessionsInformation("Dev3", text, &size, nullptr), 0);
        EXPECT_EQ(std::string(text), sessions.substr(0, 3)) << "as much as fits";
        EXPECT_EQ(size, static_cast<ViInt32>(sessions.size() + 1));

        for (const auto& reserved : std::vector<std::function<ViStatus(char*, ViInt32*)>>{
                 [](char*t, ViInt32*n) {
                     return qvAmpora_GetReservedResourcesForDevice("Dev3", t, n, nullptr);
                 },
                 [](char*t, ViInt32*n) { return Gx_qvAmpora_GetReservedResourcesForDevice("Dev3", t, n); }}) {
            // The size is both input and output, so it is set back to the buffer's capacity before
            // each call. "0,1,3" is 5 characters, which makes the reported size 6.
            size = sizeof text;
            EXPECT_EQ(reserved(text, &size), 0);
            EXPECT_EQ(std::string(text), "0,1,3");
            EXPECT_EQ(size, 6);
        }
        // Closing the first session releases channel 3 only; 0 and 1 stay reserved by the second.
        EXPECT_EQ(qvAmpora_close(first), 0);
        size = sizeof text;
        EXPECT_EQ(qvAmpora_GetReservedResourcesForDevice("Dev3", text, &size, nullptr), 0);
        EXPECT_EQ(std::string(text), "0,1");
        EXPECT_EQ(qvAmpora_close(second), 0);
        size = sizeof text;
        // With both Dev3 sessions closed the answer is an empty text of size 1, the terminator,
        // although the Dev6 session is still open.
        EXPECT_EQ(qvAmpora_GetOpenSessionsInformation("Dev3", text, &size, nullptr), 0);
        EXPECT_EQ(std::string(text), "");
        EXPECT_EQ(size, 1);
        EXPECT_EQ(qvAmpora_close(elsewhere), 0);
    });
}

TEST(DeviceQueries, APluginWithoutTheEntryAnswersNotSupported) {
    runIsolated([] {
        loadInventory();
        const SimulatedPlugin minimal("minimal");
        // The missing entry is reported even though every output pointer is null, and the same
        // code is then found on handle 0.
        EXPECT_EQ(qvAmpora_GetOpenSessionsInformation("Dev2", nullptr, nullptr, nullptr), kNotSupported);
        EXPECT_EQ(sessionlessCode(), kNotSupported);
    });
}

}  // namespace
