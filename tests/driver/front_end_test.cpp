// The public library's front end through its C functions, on the simulated instrument
// plug-in: opening with each opening function, closing, the error functions, the plug-in
// cache and the close hook. The plug-in cache lives for the process, so every scenario runs
// in a child process of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ivi/ivistandin_hooks.h"
#include "qvAmpora.h"
#include "qvsysapi/standin_hooks.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::pointerText;
using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

// Error codes have the top bit set, so they are negative once converted to the signed ViStatus.
// The literals are unsigned, and the cast makes that conversion explicit.
constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr ViStatus kNotSupported = static_cast<ViStatus>(0xBFFA0011u);
constexpr ViStatus kDllFailedToLoad = static_cast<ViStatus>(0xBFFA9170u);
constexpr ViStatus kNullPointer = static_cast<ViStatus>(0xBFFA0058u);
constexpr ViStatus kBadOptionValue = static_cast<ViStatus>(0xBFFA004Cu);
constexpr ViStatus kBadOptionName = static_cast<ViStatus>(0xBFFA004Bu);
constexpr ViStatus kUnknownChannel = static_cast<ViStatus>(0xBFFA0020u);
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
// The top bit is clear, so this value is positive: neither plain success (0) nor an error. The
// tests script it into a plug-in call to see how a result between the two is treated.
constexpr ViStatus kWarning = 0x3FFA0001;

// The choice of model selects the plug-in. K442 is served by the "boreal" plug-in and reports 12
// channels, K411 by "pal" and reports 4. A test that installs only "pal" therefore opens with
// K411.
constexpr const char* kK442 = "Simulate=1,DriverSetup=Model:K442";
constexpr const char* kK411 = "Simulate=1,DriverSetup=Model:K411";

// The session-less error information: its code and full text, left in place.
struct Sessionless {
    ViStatus code = 0;
    std::string text;
};

// Reads the record of handle 0 in two calls. The first passes no buffer and gets the needed size
// as its positive result, the second fetches the text into a buffer of that size. If the first
// answers 0 or less, the caller gets the code with an empty text.
Sessionless takeSessionless() {
    Sessionless out;
    const ViStatus needed = qvAmpora_GetError(0, &out.code, 0, nullptr);
    if (needed <= 0) {
        return out;
    }
    // The buffer is zero-filled, so the conversion to a string below stops at a terminator even if
    // the second call writes nothing.
    std::vector<char> text(static_cast<size_t>(needed), '\0');
    EXPECT_EQ(qvAmpora_GetError(0, &out.code, needed, text.data()), 0);
    out.text = text.data();
    return out;
}

// Asks the plug-in's own entry rather than the public library, so the answer shows that this very
// plug-in knows the handle. The count starts at -1, which matches no expected channel count if the
// entry is absent or writes nothing.
ViInt32 channelCount(const SimulatedPlugin& plugin, ViSession vi) {
    const auto get =
        plugin.entry<ViStatus (*)(ViSession, ViConstString, ViAttr, ViInt32*)>("GetAttributeViInt32");
    ViInt32 count = -1;
    EXPECT_NE(get, nullptr);
    if (get != nullptr) {
        EXPECT_EQ(get(vi, "", IVI_ATTR_CHANNEL_COUNT, &count), 0);
    }
    return count;
}

// One row of the opening table. `open` runs inside the child process, so whatever it registers,
// such as a logical name, is gone when the scenario ends.
struct OpeningCase {
    const char* name;
    // Opens into *vi and answers the status.
    std::function<ViStatus(ViSession*)> open;
    // The plug-in's journal line of the opening, with "%p" for the address of the handle.
    std::string journalLine;
    // True if the "boreal" plug-in must serve the opening, false if "pal" must. The test also
    // checks that the other of the two saw no such call.
    bool hardwareKind;
    // The count the opened session must report, which depends on the channel list as well as the
    // model: "0-2, 5" on the 12-channel K442 names channels 0, 1, 2 and 5, hence 4.
    ViInt32 channels;
};

// The journal lines spell out the exact arguments the plug-in must receive. An edit to a resource,
// flag or option string in an `open` function needs the same edit in the line beside it.
std::vector<OpeningCase> openingCases() {
    return {
        {"InitializeWithChannels",
         [](ViSession* vi) { return qvAmpora_InitializeWithChannels("Dev1", "", VI_TRUE, kK442, vi); },
         "InitializeWithChannels(resourceName=\"Dev1\", channels=\"\", reset=1, "
         "optionString=\"Simulate=1,DriverSetup=Model:K442\", newVi=%p)",
         true, 12},
        {"InitializeWithChannels on a channel subset",
         [](ViSession* vi) { return qvAmpora_InitializeWithChannels("Dev1", "0-2, 5", VI_FALSE, kK442, vi); },
         "InitializeWithChannels(resourceName=\"Dev1\", channels=\"0-2, 5\", reset=0, "
         "optionString=\"Simulate=1,DriverSetup=Model:K442\", newVi=%p)",
         true, 4},
        {"InitWithOptions",
         [](ViSession* vi) { return qvAmpora_InitWithOptions("Dev2", VI_FALSE, VI_TRUE, kK411, vi); },
         "InitWithOptions(resourceName=\"Dev2\", idQuery=0, resetDevice=1, "
         "optionString=\"Simulate=1,DriverSetup=Model:K411\", newVi=%p)",
         false, 4},
        {"InitWithOptions with several tags in its DriverSetup",
         [](ViSession* vi) {
             // Commas separate options and semicolons separate tags inside DriverSetup. The
             // expected journal line holds the string unchanged, so the front end must read the
             // model without cutting off the Language tag.
             return qvAmpora_InitWithOptions("Dev2", VI_FALSE, VI_FALSE,
                                             "Simulate=1,DriverSetup=Model:K411;Language:de", vi);
         },
         "InitWithOptions(resourceName=\"Dev2\", idQuery=0, resetDevice=0, "
         "optionString=\"Simulate=1,DriverSetup=Model:K411;Language:de\", newVi=%p)",
         false, 4},
        {"InitWithOptions with a null option string reaches the plug-in as \"\"",
         [](ViSession* vi) {
             // With a null option string the model has to come from the logical name, so the name
             // must be registered before the opening. The journal line expects the logical name
             // itself, not the "Dev3" behind it.
             ivistandin_AddLogicalName("SimOptions", "Dev3", kK411);
             return qvAmpora_InitWithOptions("SimOptions", VI_TRUE, VI_FALSE, nullptr, vi);
         },
         "InitWithOptions(resourceName=\"SimOptions\", idQuery=1, resetDevice=0, optionString=\"\", "
         "newVi=%p)",
         false, 4},
        {"init on a logical name",
         [](ViSession* vi) {
             // This opening takes no option string at all, so K442, and with it the choice of
             // "boreal" and the 12 channels, can come only from the options stored with the
             // logical name.
             ivistandin_AddLogicalName("SimDev", "Dev4", kK442);
             return qvAmpora_init("SimDev", VI_TRUE, VI_FALSE, vi);
         },
         "init(resourceName=\"SimDev\", idQuery=1, resetDevice=0, newVi=%p)", true, 12},
        {"InitExtCal on a logical name",
         [](ViSession* vi) {
             // K401 is a one-channel model, which gives the row's expected count of 1. The
             // password is expected masked in the journal, so the comparison does not cover its
             // text.
             ivistandin_AddLogicalName("SimCal", "Dev5", "Simulate=1,DriverSetup=Model:K401");
             return qvAmpora_InitExtCal("SimCal", "secret", vi);
         },
         "InitExtCal(resourceName=\"SimCal\", password=\"****\", newVi=%p)", false, 1},
    };
}

// Fills the first "%p" with the address as the journal prints it and returns a line without one
// unchanged. The line is taken by value, so the table's template is not altered.
std::string withPointer(std::string line, const void* p) {
    const size_t at = line.find("%p");
    return at == std::string::npos ? line : line.replace(at, 2, pointerText(p));
}

// Both plug-ins are installed for every row, so an opening sent to the wrong one shows up in that
// one's journal instead of merely failing to load a library.
TEST(FrontEndOpening, EachOpeningFunctionHandsTheCallersArgumentsToThePluginAndServesTheModel) {
    for (const OpeningCase& c : openingCases()) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            const SimulatedPlugin pal("pal");
            pal.journalOn();
            const SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
            boreal.journalOn();
            const SimulatedPlugin& serving = c.hardwareKind ? boreal : pal;
            const SimulatedPlugin& other = c.hardwareKind ? pal : boreal;
            ViSession vi = 0;
            ASSERT_EQ(c.open(&vi), 0) << takeSessionless().text;
            ASSERT_NE(vi, 0u);
            // The entry name is the part of the journal line before the parenthesis:
            // "InitExtCal(resourceName=..." gives "InitExtCal". It filters the journals here and
            // picks the matching close function below.
            const std::string call = c.journalLine.substr(0, c.journalLine.find('('));
            const std::vector<std::string> lines = serving.calls(call);
            ASSERT_EQ(lines.size(), 1u);
            // Comparing with the address of `vi` shows that the plug-in was handed the caller's
            // own variable, not a temporary of the front end.
            EXPECT_EQ(lines[0], withPointer(c.journalLine, &vi));
            EXPECT_TRUE(other.calls(call).empty()) << "the other kind served the opening";
            EXPECT_EQ(channelCount(serving, vi), c.channels);
            // A session opened for external calibration has to be ended with CloseExtCal; the
            // plain close is refused for it.
            const bool extCal = call == "InitExtCal";
            EXPECT_EQ(extCal ? qvAmpora_CloseExtCal(vi, 0) : qvAmpora_close(vi), 0);
            EXPECT_EQ(serving.sessionCount(), 0);
            // A second close must find the handle unknown, which shows that the first one removed
            // it from the front end's register and not just from the plug-in.
            EXPECT_EQ(qvAmpora_close(vi), kInvalidSession);
        });
    }
}

// The rows mix refusals made before the plug-in is called with one made by the plug-in itself. In
// both kinds no session may remain in the plug-in, no usable handle may reach the caller, and the
// error must be readable on handle 0.
TEST(FrontEndOpening, OpeningsThatFailLeaveNothingRegistered) {
    struct Case {
        const char* name;
        const char* resource;
        const char* channels;
        const char* options;
        ViStatus expected;
        const char* reason;  // a part of the error text
    };
    const Case cases[] = {
        {"model the product table does not know", "Dev1", "", "Simulate=1,DriverSetup=Model:K999",
         kBadOptionValue, "Possible Values"},
        {"DriverSetup tag the driver does not accept", "Dev1", "", "Simulate=1,DriverSetup=Colour:red",
         static_cast<ViStatus>(0xBFFA8CF0u), ""},
        {"channel the model does not have (the plug-in refuses)", "Dev1", "12", kK411, kUnknownChannel, ""},
        {"real session on a device the configuration does not hold", "Dev1", "", "",
         static_cast<ViStatus>(0xBFFA4000u), ""},
        // One part of the driver would read the model of one entry, another the other's.
        {"DriverSetup named twice", "Dev1", "", "Simulate=1,DriverSetup=Model:K411,DriverSetup=Language:de",
         kBadOptionValue, "names DriverSetup more than once"},
        {"DriverSetup named twice in other cases and spacing", "Dev1", "",
         "Simulate=1, driversetup = Language:de ,DriverSetup=Model:K411", kBadOptionValue,
         "names DriverSetup more than once"},
        // An entry whose name only begins with DriverSetup is another option (which the engine
        // does not know), never a second DriverSetup, before or after the one.
        {"an option named DriverSetupX before DriverSetup", "Dev1", "",
         "Simulate=1,DriverSetupX=Model:K301, DriverSetup=Model:K411", kBadOptionName,
         "\"DriverSetupX\" is not an option name"},
        {"an option named DriverSetupX after DriverSetup", "Dev1", "",
         "Simulate=1,DriverSetup=Model:K411, driversetupx = a", kBadOptionName,
         "\"driversetupx\" is not an option name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            const SimulatedPlugin pal("pal");
            pal.journalOn();
            // Starts at a value that is neither 0 nor an opened session. Whether the failed
            // opening leaves it, zeroes it or writes something else, the check at the end covers
            // what the caller would then hold.
            ViSession vi = 77;
            EXPECT_EQ(qvAmpora_InitializeWithChannels(c.resource, c.channels, VI_FALSE, c.options, &vi),
                      c.expected);
            EXPECT_EQ(pal.sessionCount(), 0);
            // Read before the close below, because closing an unknown handle records its own error
            // on handle 0 and would replace the one under test.
            const Sessionless error = takeSessionless();
            EXPECT_EQ(error.code, c.expected);
            EXPECT_FALSE(error.text.empty());
            // A row whose reason is empty passes here on any text, so for it the code and the
            // non-empty check above carry the test.
            EXPECT_NE(error.text.find(c.reason), std::string::npos) << error.text;
            if (vi != 0) {
                EXPECT_EQ(qvAmpora_close(vi), kInvalidSession);
            }
        });
    }
}

// Most option strings here name no model, so the plug-in must be chosen from the configured
// product or the DriverSetup tags. For example, Dev1 is a K442 and goes to "boreal" with
// "Simulate=1", but to "pal" once BoardType:PXIe is added.
TEST(FrontEndOpening, TheSystemConfigurationDecidesTheKindOfANamedDevice) {
    struct Case {
        const char* name;
        const char* resource;
        const char* options;
        ViStatus expected;
        // Null means that the opening must reach neither plug-in; both journals are then expected
        // to hold no such call.
        const char* servedBy;                 // "pal", "boreal" or null
        const char* describedWith = nullptr;  // a part of the session-less description
    };
    const Case cases[] = {
        {"simulated session on a hardware product", "Dev1", "Simulate=1", 0, "boreal"},
        {"simulated session on a platform product", "Dev2", "Simulate=1", 0, "pal"},
        {"simulated session on a device that is not present", "Dev3", "Simulate=1", 0, "pal"},
        {"real session on a device that is not present", "Dev3", "", static_cast<ViStatus>(0xBFFA4000u),
         nullptr},
        {"two devices under one name", "Dev4", "Simulate=1", static_cast<ViStatus>(0xBFFA9175u), nullptr},
        {"debug session: the remote plug-in, not installed here", "Dev2", "DriverSetup=DebugSession:1",
         kDllFailedToLoad, nullptr},
        {"debug session served by a slave server", "Dev2",
         "Simulate=1,DriverSetup=DebugSession:1;SlaveServer:1", 0, "pal"},
        // A simulated board type without a model takes the product table's first product of
        // that bus, a platform product, whatever the configuration says of the name.
        {"simulated board type on a name the configuration lacks", "Dev9",
         "Simulate=1,DriverSetup=BoardType:PXI", 0, "pal"},
        {"simulated board type on a hardware product's name", "Dev1", "Simulate=1,DriverSetup=BoardType:PXIe",
         0, "pal"},
        {"simulated board type on a name held twice", "Dev4", "Simulate=1,DriverSetup=BoardType:PXIe", 0,
         "pal"},
        {"simulated board type the product table does not know", "Dev1",
         "Simulate=1,DriverSetup=BoardType:VME", kBadOptionValue, nullptr, "PXI, PXIe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            char error[256] = {};
            // The configuration must be in place before the first opening. Dev3 stands for a
            // device that is not present through eligible = 0. Dev4 appears twice with only one
            // entry eligible, and the name still counts as held twice, so an ineligible entry is
            // not skipped when duplicates are looked for.
            ASSERT_EQ(qvsysStandin_LoadInventoryText("[item]\nname = Dev1\nproduct = K442\n"
                                                     "[item]\nname = Dev2\nproduct = K401\n"
                                                     "[item]\nname = Dev3\nproduct = K411\neligible = 0\n"
                                                     "[item]\nname = Dev4\nproduct = K411\n"
                                                     "[item]\nname = Dev4\nproduct = K411\neligible = 0\n",
                                                     error, sizeof error),
                      0)
                << error;
            const SimulatedPlugin pal("pal");
            pal.journalOn();
            const SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
            boreal.journalOn();
            ViSession vi = 0;
            EXPECT_EQ(qvAmpora_InitializeWithChannels(c.resource, "", VI_FALSE, c.options, &vi), c.expected);
            // Both journals are counted in every row, so a served opening must appear exactly once
            // in the right plug-in and not at all in the other.
            EXPECT_EQ(pal.calls("InitializeWithChannels").size(),
                      (c.servedBy != nullptr && std::string(c.servedBy) == "pal") ? 1u : 0u);
            EXPECT_EQ(boreal.calls("InitializeWithChannels").size(),
                      (c.servedBy != nullptr && std::string(c.servedBy) == "boreal") ? 1u : 0u);
            if (c.expected == 0) {
                EXPECT_EQ(qvAmpora_close(vi), 0);
            }
            if (c.describedWith != nullptr) {
                const Sessionless error = takeSessionless();
                EXPECT_EQ(error.code, c.expected);
                EXPECT_NE(error.text.find(c.describedWith), std::string::npos) << error.text;
            }
        });
    }
}

// A positive status must reach the caller unchanged and still count as an opening that succeeded.
// The close returning 0 shows that the handle was registered.
TEST(FrontEndOpening, APluginWarningStillRegistersTheSession) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        pal.script("InitializeWithChannels", kWarning);
        ViSession vi = 0;
        EXPECT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), kWarning);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// The "partial" variant offers InitializeWithChannels but neither InitWithOptions nor close. A
// missing entry must be reported for that call alone: the later opening through the entry it does
// have succeeds.
TEST(FrontEndOpening, APluginWithoutAnEntryRefusesOnlyThatOpening) {
    runIsolated([] {
        const SimulatedPlugin partial("partial");
        partial.journalOn();
        ViSession vi = 0;
        EXPECT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kK411, &vi), kNotSupported);
        EXPECT_EQ(takeSessionless().code, kNotSupported);
        EXPECT_TRUE(partial.calls("InitWithOptions").empty());
        ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), 0);
        // The plug-in has no close either: the session stays registered and usable.
        EXPECT_EQ(qvAmpora_close(vi), kNotSupported);
        // Succeeds only if the handle is still known. The repeated close then answers
        // kNotSupported again rather than kInvalidSession, so a close that finds no entry does not
        // drop the session.
        EXPECT_EQ(qvAmpora_ClearError(vi), 0);
        EXPECT_EQ(qvAmpora_close(vi), kNotSupported);
    });
}

// No simulated plug-in exists for the first two openings, so the library cannot be found. The
// second failure and the later success together show that a failed load is not remembered as the
// final answer for that kind.
TEST(FrontEndPluginCache, AMissingPluginLibraryFailsAndIsLoadedOnTheNextOpening) {
    runIsolated([] {
        ViSession vi = 0;
        EXPECT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), kDllFailedToLoad);
        EXPECT_EQ(takeSessionless().code, kDllFailedToLoad);
        EXPECT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), kDllFailedToLoad);
        // Once the library can be found, the same kind loads.
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), 0);
        // The hook is handed over once, during the load that succeeded.
        EXPECT_EQ(pal.calls("SetCloseFunctionPointer").size(), 1u);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Both scenarios expect kNotSupported, but for different reasons: in the first the plug-in cannot
// take the close hook, in the second it takes the hook and lacks the opening entry.
TEST(FrontEndPluginCache, PluginsThatCannotServeAreRefusedOnEveryOpening) {
    runIsolated([] {
        const SimulatedPlugin noClosePointer("no_close_pointer");
        ViSession vi = 0;
        // The second attempt would expose a plug-in that was refused once but then found in the
        // cache and used.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), kNotSupported);
        }
        EXPECT_EQ(noClosePointer.sessionCount(), 0);
    });
    runIsolated([] {
        // Only SetCloseFunctionPointer: the plug-in loads, and the opening is what it lacks.
        const SimulatedPlugin minimal("minimal");
        ViSession vi = 0;
        EXPECT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), kNotSupported);
        // The hook is set although the opening was refused, which places the refusal after the
        // load and not within it.
        EXPECT_EQ(minimal.closeHook(), &qvAmpora_close);
    });
}

// A and B use K411 and go to "pal", C and D use K442 and go to "boreal", so each plug-in ends with
// two sessions but a single hook call. D comes in through another opening function to show that
// the loaded plug-in is shared between them.
TEST(FrontEndPluginCache, EachKindIsLoadedOnceAndGetsTheCloseHookOnce) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        const SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        boreal.journalOn();
        std::vector<ViSession> sessions(4, 0);
        ASSERT_EQ(qvAmpora_InitializeWithChannels("A", "", VI_FALSE, kK411, &sessions[0]), 0);
        ASSERT_EQ(qvAmpora_InitializeWithChannels("B", "", VI_FALSE, kK411, &sessions[1]), 0);
        ASSERT_EQ(qvAmpora_InitializeWithChannels("C", "", VI_FALSE, kK442, &sessions[2]), 0);
        ASSERT_EQ(qvAmpora_InitWithOptions("D", VI_FALSE, VI_FALSE, kK442, &sessions[3]), 0);
        for (const SimulatedPlugin* plugin : {&pal, &boreal}) {
            const std::vector<std::string> handed = plugin->calls("SetCloseFunctionPointer");
            ASSERT_EQ(handed.size(), 1u);
            EXPECT_EQ(handed[0], "SetCloseFunctionPointer(closeFunction=" +
                                     pointerText(reinterpret_cast<const void*>(&qvAmpora_close)) + ")");
            EXPECT_EQ(plugin->closeHook(), &qvAmpora_close);
            EXPECT_EQ(plugin->sessionCount(), 2);
        }
        for (ViSession vi : sessions) {
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
    });
}

// A warning from the hook keeps the plug-in and the opening still returns 0, while an error
// refuses the plug-in and becomes the opening's own result.
TEST(FrontEndPluginCache, TheCloseHooksAnswerDecidesWhetherThePluginIsUsed) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        pal.script("SetCloseFunctionPointer", kWarning);
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), 0);
        // The warning is kept on no session.
        EXPECT_EQ(takeSessionless().code, kWarning);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        // The scripted status applies to one call, so the next load gets the normal answer and can
        // succeed.
        pal.script("SetCloseFunctionPointer", kInvalidValue);
        ViSession vi = 0;
        EXPECT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), kInvalidValue);
        EXPECT_EQ(takeSessionless().code, kInvalidValue);
        // Refused plug-ins are not cached: the next opening binds the library again.
        ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), 0);
        // One call from the refused load and one from the load that followed.
        EXPECT_EQ(pal.calls("SetCloseFunctionPointer").size(), 2u);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// The index is state of the whole process, so it must reach plug-ins whichever comes first, the
// load or the setting. "pal" is loaded before the index is set and "boreal" after it.
TEST(FrontEndPluginCache, TheRealTimeIndexReachesLoadedAndLaterPlugins) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        const SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        boreal.journalOn();
        ViSession a = 0;
        ViSession b = 0;
        ASSERT_EQ(qvAmpora_InitializeWithChannels("A", "", VI_FALSE, kK411, &a), 0);
        SetGxRTTLSIndexHook(7);
        ASSERT_EQ(qvAmpora_InitializeWithChannels("B", "", VI_FALSE, kK442, &b), 0);
        // "pal" gets -1 at its load, the value before anything was set, and then 7 as soon as the
        // hook is called. "boreal" gets 7 alone, as it loads later. The vectors compare order as
        // well as content.
        EXPECT_EQ(pal.calls("SetGxRTTLSIndex"),
                  (std::vector<std::string>{"SetGxRTTLSIndex(index=-1)", "SetGxRTTLSIndex(index=7)"}));
        EXPECT_EQ(boreal.calls("SetGxRTTLSIndex"), std::vector<std::string>{"SetGxRTTLSIndex(index=7)"});
        // The index is handed over before the close hook.
        const std::vector<std::string> lines = boreal.journal();
        // Stops the scenario before the two lines are indexed if the journal is shorter than that.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "SetGxRTTLSIndex(index=7)");
        // A search from the end limited to position 0 matches only at the start, so this tests for
        // a prefix and leaves the printed address out.
        EXPECT_EQ(lines[1].rfind("SetCloseFunctionPointer(", 0), 0u);
        EXPECT_EQ(qvAmpora_close(a), 0);
        EXPECT_EQ(qvAmpora_close(b), 0);
    });
}

}  // namespace
