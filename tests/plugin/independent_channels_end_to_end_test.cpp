// Independent-channels sessions through the public library on simulated instruments: one
// session over channels of two instruments, calls reaching the right children, closing that
// leaves nothing open, and openings that are refused without leaving a child behind.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ivi/ivistandin_hooks.h"
#include "qvAmpora.h"
#include "qvsysapi/standin_hooks.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/support/translator_provider.h"

namespace {

using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

constexpr const char* kSimulated = "Simulate=1,DriverSetup=Model:K442";
constexpr ViStatus kUnknownSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr ViStatus kMultiInstrument = static_cast<ViStatus>(0xBFFA8BF3u);
constexpr ViStatus kUnknownChannel = static_cast<ViStatus>(0xBFFA0020u);
constexpr ViStatus kChildFault = static_cast<ViStatus>(0xBFFA4777u);
constexpr ViStatus kChildWarning = 0x3FFA0042;

std::string errorOf(ViSession vi, ViStatus* code) {
    char text[2048] = {};
    EXPECT_EQ(qvAmpora_GetError(vi, code, sizeof text, text), 0);
    return text;
}

// The plug-in loaded by path before the public library asks for it by its bare name.
void loadIndependentChannelsPlugin() {
    ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
}

TEST(IndependentChannelsEndToEnd, OneSessionServesChannelsOfTwoInstrumentsAndClosesEveryChild) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        plugin.journalOn();
        loadIndependentChannelsPlugin();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE, kSimulated, &vi),
                  0);
        ASSERT_NE(vi, 0u);
        EXPECT_EQ(plugin.sessionCount(), 3);
        const auto opens = plugin.calls("InitializeWithChannels");
        ASSERT_EQ(opens.size(), 3u);
        // Devices in resource-name order, each device's channels in its order.
        EXPECT_NE(opens[0].find("\"SimA\""), std::string::npos) << opens[0];
        EXPECT_NE(opens[2].find("\"SimB\""), std::string::npos) << opens[2];

        // One call to every channel, then one to a single channel of the second instrument.
        plugin.clearJournal();
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "", 2.5), 0);
        EXPECT_EQ(plugin.calls("ConfigureVoltageLevel").size(), 3u);
        plugin.clearJournal();
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "SimB/0", 1.5), 0);
        const auto single = plugin.calls("ConfigureVoltageLevel");
        ASSERT_EQ(single.size(), 1u);
        EXPECT_NE(single[0].find("level=1.5"), std::string::npos) << single[0];
        // A null channel list is every channel.
        plugin.clearJournal();
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, nullptr, 2.0), 0);
        EXPECT_EQ(plugin.calls("ConfigureVoltageLevel").size(), 3u);

        EXPECT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(plugin.sessionCount(), 0);
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "", 1.0), kUnknownSession);
    });
}

// Each channel sources its own level into the simulated 1 kOhm load; a measurement over several
// channels answers each channel in the order the caller names them.
TEST(IndependentChannelsEndToEnd, MeasurementsOverSeveralChannelsComeBackInTheCallersChannelOrder) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        plugin.journalOn();
        loadIndependentChannelsPlugin();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE, kSimulated, &vi),
                  0);
        const std::pair<const char*, ViReal64> levels[] = {{"SimA/0", 1.0}, {"SimA/1", 2.0}, {"SimB/0", 3.0}};
        for (const auto& [channel, level] : levels) {
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, channel, level), 0) << channel;
        }
        ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, "", VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, ""), 0);

        struct Order {
            const char* channels;
            ViReal64 volts[3];
        };
        const Order orders[] = {
            {"", {1.0, 2.0, 3.0}},
            {"SimB/0,SimA/0,SimA/1", {3.0, 1.0, 2.0}},
            {"SimA/1,SimB/0", {2.0, 3.0, 0.0}},
        };
        for (const Order& o : orders) {
            ViReal64 volts[3] = {};
            ViReal64 amps[3] = {};
            ViBoolean inCompliance[3] = {};
            ASSERT_EQ(
                qvAmpora_MeasureMultipleWithCompliance(vi, o.channels, volts, amps, inCompliance, VI_FALSE),
                0)
                << o.channels;
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(volts[i], o.volts[i], 1e-9) << o.channels << " element " << i;
                EXPECT_NEAR(amps[i], o.volts[i] / 1000.0, 1e-12) << o.channels << " element " << i;
            }
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

// This program defines none of the graphical host's memory functions: the plug-in still loads,
// and the host's measurements refuse before any child is asked or any handle is written.
TEST(IndependentChannelsEndToEnd, WithoutTheHostsMemoryFunctionsHostMeasurementsAreRefused) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        plugin.journalOn();
        loadIndependentChannelsPlugin();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE, kSimulated, &vi),
                  0);
        plugin.clearJournal();
        QVGxArrayHandle voltages = nullptr;
        QVGxArrayHandle currents = nullptr;
        EXPECT_EQ(Gx_qvAmpora_MeasureMultiple(vi, "", &voltages, &currents),
                  static_cast<ViStatus>(0xBFFA0011u));
        EXPECT_EQ(voltages, nullptr);
        EXPECT_EQ(currents, nullptr);
        EXPECT_TRUE(plugin.journal().empty()) << "no child is asked";
        EXPECT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

// The caller's side of the generated calls: zeroed storage for every output, an empty
// channel list, no host array yet.
struct PublicCallIo {
    template <typename T>
    T* storage() {
        return reinterpret_cast<T*>(bytes);
    }
    const char* channel = "";
    QVGxArrayHandle hostArray{};
    alignas(16) unsigned char bytes[8192] = {};
};

struct PublicCall {
    const char* name;
    ViStatus (*call)(ViSession, PublicCallIo&);
};

const PublicCall kServedCalls[] = {
#include "zelexports/test_public_calls.inc"
};

// Every export works on the parent's lock (UnlockSession gives back a level, all others take
// one); the public library takes no lock of the parent for a function it refuses itself.
long long parentLocks() {
    return ivistandin_CallCount("Ivi_LockSession") + ivistandin_CallCount("Ivi_UnlockSession");
}

TEST(IndependentChannelsEndToEnd, EveryServedPublicFunctionReachesThePluginAndTheFiveOthersAreRefused) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        plugin.journalOn();
        loadIndependentChannelsPlugin();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE, kSimulated, &vi),
                  0);

        const std::vector<std::pair<const char*, ViStatus (*)(ViSession)>> lacking = {
            {"InvalidateAllAttributes", [](ViSession s) { return qvAmpora_InvalidateAllAttributes(s); }},
            {"ConfigureOVP", [](ViSession s) { return qvAmpora_ConfigureOVP(s, "", VI_TRUE, 1.0); }},
            {"error_query",
             [](ViSession s) {
                 ViInt32 code = 0;
                 ViChar text[256] = {};
                 return qvAmpora_error_query(s, &code, text);
             }},
            {"SetAttributeViSession",
             [](ViSession s) { return qvAmpora_SetAttributeViSession(s, "", 1050005, 0); }},
            {"GetAttributeViSession",
             [](ViSession s) {
                 ViSession value = 0;
                 return qvAmpora_GetAttributeViSession(s, "", 1050005, &value);
             }},
        };
        long long refusedLocks = 0;
        for (const auto& [name, call] : lacking) {
            SCOPED_TRACE(name);
            const long long before = parentLocks();
            EXPECT_EQ(call(vi), static_cast<ViStatus>(0xBFFA0011u));
            refusedLocks = std::max(refusedLocks, parentLocks() - before);
        }

        size_t reached = 0;
        for (const PublicCall& c : kServedCalls) {
            SCOPED_TRACE(c.name);
            PublicCallIo io;
            const long long before = parentLocks();
            (void)c.call(vi, io);
            if (parentLocks() - before > refusedLocks) {
                ++reached;
            } else {
                ADD_FAILURE() << c.name << " did not reach the plug-in";
            }
        }
        EXPECT_EQ(reached, 188u);  // every export on the entry frame and the error query
        EXPECT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

TEST(IndependentChannelsEndToEnd, AChildsWarningWhileOpeningStaysPendingOnTheParent) {
    runIsolated([] {
        constexpr ViStatus kWarning = 0x3FFA0042;
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        plugin.journalOn();
        loadIndependentChannelsPlugin();
        // The first child's channel count is read with a warning.
        plugin.script("GetAttributeViInt32", kWarning, 1);
        ViSession vi = 0;
        EXPECT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0,SimB/0", VI_FALSE, kSimulated, &vi),
                  kWarning);
        ASSERT_NE(vi, 0u);
        // Kept until it is read: a later successful call returns it again.
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "", 1.0), kWarning);
        EXPECT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(plugin.sessionCount(), 0);

        // The graphical host's opening reports success as 0 and leaves its buffer alone.
        plugin.script("GetAttributeViInt32", kWarning, 1);
        char buffer[256] = "untouched";
        ASSERT_EQ(Gx_qvAmpora_InitializeWithIndependentChannels("SimA/0,SimB/0", VI_FALSE, kSimulated, &vi,
                                                                sizeof buffer, buffer),
                  0);
        EXPECT_STREQ(buffer, "untouched");
        EXPECT_EQ(Gx_qvAmpora_close(vi, sizeof buffer, buffer), 0);
        EXPECT_STREQ(buffer, "untouched");
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

// What the functions of one instrument write, filled with marks before each call.
struct InstrumentOutputs {
    InstrumentOutputs() {
        std::fill(std::begin(numbers), std::end(numbers), -7);
        std::strcpy(text, "untouched");
        std::strcpy(otherText, "untouched");
    }
    bool untouched() const {
        const InstrumentOutputs fresh;
        return std::equal(std::begin(numbers), std::end(numbers), std::begin(fresh.numbers)) &&
               temperature == fresh.temperature && std::strcmp(text, fresh.text) == 0 &&
               std::strcmp(otherText, fresh.otherText) == 0;
    }
    ViInt32 numbers[5];
    ViReal64 temperature = -7.0;
    ViChar text[256];
    ViChar otherText[256];
};

struct InstrumentCall {
    const char* name;
    ViStatus (*call)(ViSession, InstrumentOutputs&);
};

// The functions that only a session over one instrument serves: they name no channel, so
// they could not say which instrument they mean.
const InstrumentCall kOneInstrumentCalls[] = {
    {"ChangeExtCalPassword",
     [](ViSession vi, InstrumentOutputs&) { return qvAmpora_ChangeExtCalPassword(vi, "", "s3cret"); }},
    {"GetExtCalRecommendedInterval",
     [](ViSession vi, InstrumentOutputs& o) {
         return qvAmpora_GetExtCalRecommendedInterval(vi, &o.numbers[0]);
     }},
    {"GetExtCalLastDateAndTime",
     [](ViSession vi, InstrumentOutputs& o) {
         return qvAmpora_GetExtCalLastDateAndTime(vi, &o.numbers[0], &o.numbers[1], &o.numbers[2],
                                                  &o.numbers[3], &o.numbers[4]);
     }},
    {"GetCalUserDefinedInfoMaxSize",
     [](ViSession vi, InstrumentOutputs& o) {
         return qvAmpora_GetCalUserDefinedInfoMaxSize(vi, &o.numbers[0]);
     }},
    {"SetCalUserDefinedInfo",
     [](ViSession vi, InstrumentOutputs&) { return qvAmpora_SetCalUserDefinedInfo(vi, "bench 4"); }},
    {"GetCalUserDefinedInfo",
     [](ViSession vi, InstrumentOutputs& o) { return qvAmpora_GetCalUserDefinedInfo(vi, o.text); }},
    {"ReadCurrentTemperature",
     [](ViSession vi, InstrumentOutputs& o) { return qvAmpora_ReadCurrentTemperature(vi, &o.temperature); }},
    {"GetExtCalLastTemp",
     [](ViSession vi, InstrumentOutputs& o) { return qvAmpora_GetExtCalLastTemp(vi, &o.temperature); }},
    {"GetSelfCalLastDateAndTime",
     [](ViSession vi, InstrumentOutputs& o) {
         return qvAmpora_GetSelfCalLastDateAndTime(vi, &o.numbers[0], &o.numbers[1], &o.numbers[2],
                                                   &o.numbers[3], &o.numbers[4]);
     }},
    {"GetSelfCalLastTemp",
     [](ViSession vi, InstrumentOutputs& o) { return qvAmpora_GetSelfCalLastTemp(vi, &o.temperature); }},
    {"revision_query",
     [](ViSession vi, InstrumentOutputs& o) { return qvAmpora_revision_query(vi, o.text, o.otherText); }},
};

void setJournalling(const SimulatedPlugin& plugin, bool on) {
    plugin.fn<void (*)(int32_t)>("simplugin_SetJournalling")(on ? 1 : 0);
}

// A session that the opening made over two instruments refuses them before any child is
// asked; over the channels of one instrument they reach its first child.
TEST(IndependentChannelsEndToEnd, FunctionsOfOneInstrumentAreRefusedOverTwoInstruments) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        setJournalling(plugin, true);
        ViSession two = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0,SimB/0", VI_FALSE, kSimulated, &two), 0);
        ViSession one = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("SimC/0-1", VI_FALSE, kSimulated, &one), 0);
        for (const InstrumentCall& c : kOneInstrumentCalls) {
            SCOPED_TRACE(c.name);
            plugin.clearJournal();
            InstrumentOutputs refused;
            EXPECT_EQ(c.call(two, refused), kMultiInstrument);
            EXPECT_TRUE(plugin.journal().empty()) << "a child was asked";
            EXPECT_TRUE(refused.untouched());
            ViStatus code = 0;
            EXPECT_FALSE(errorOf(two, &code).empty());
            EXPECT_EQ(code, kMultiInstrument);

            // Some need a calibration session and are refused by the instrument itself.
            InstrumentOutputs served;
            EXPECT_NE(c.call(one, served), kMultiInstrument);
            EXPECT_EQ(plugin.calls(c.name).size(), 1u) << "one child is asked";
        }
        EXPECT_EQ(qvAmpora_close(two), 0);
        EXPECT_EQ(qvAmpora_close(one), 0);
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

// A channel name the session lacks is an unknown channel whatever its instrument part: one of an
// instrument outside the session too, which the system configuration holds (SimC opens a session
// of its own). No child is asked, and the text names the channel as for the session's other
// unknown channels.
TEST(IndependentChannelsEndToEnd, AChannelTheSessionLacksIsUnknownWhateverItsInstrument) {
    runIsolated([] {
        qvtest::registerQvAmporaTranslator();
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        setJournalling(plugin, true);
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE, kSimulated, &vi), 0);
        const struct {
            const char* channels;
            const char* named;
        } cases[] = {
            {"SimC/0", "Channel Name: SimC/0"},
            {"simc/0-1", "Channel Name: simc/0-1"},
            {"SimA/0, SimC/0", "Channel Name: SimC/0"},
            {"SimC", "Channel Name: SimC"},
            {"SimB/1", "Channel Name: SimB/1"},
            {"SimA/7", "Channel Name: SimA/7"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.channels);
            plugin.clearJournal();
            EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.channels, 1.0), kUnknownChannel);
            EXPECT_TRUE(plugin.journal().empty()) << "a child was asked";
            ViStatus code = 0;
            const std::string text = errorOf(vi, &code);
            EXPECT_EQ(code, kUnknownChannel);
            EXPECT_NE(text.find(c.named), std::string::npos) << text;
            EXPECT_EQ(text.find("system configuration"), std::string::npos) << text;
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

// A child that will not close fails the close of its parent; the parent is taken apart all
// the same: its other children are closed, the engine holds no session under its handle
// and the handle is unknown from then on, and the failure is described on handle 0.
TEST(IndependentChannelsEndToEnd, AChildThatWillNotCloseFailsTheCloseAndTheParentIsStillDisposed) {
    struct Case {
        const char* what;
        const char* device;  // of the child that fails
        const char* call;    // the plug-in's entry that fails
        ViStatus status;
        const char* other;  // the instrument of the other child
    };
    const Case cases[] = {
        {"the last child's close fails", "SimB", "Gx_close", kChildFault, "SimA"},
        {"the first child's close fails", "SimA", "Gx_close", kChildFault, "SimB"},
        {"the first child will not give up its parent's automatic close", "SimA",
         "DisableParentSessionAutoClose", kChildFault, "SimB"},
        {"the last child's close warns", "SimB", "Gx_close", kChildWarning, "SimA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runIsolated([&] {
            SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
            loadIndependentChannelsPlugin();
            ViSession vi = 0;
            ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0,SimB/0", VI_FALSE, kSimulated, &vi),
                      0);
            ASSERT_EQ(ivistandin_IsLocked(vi), 0) << "the parent is a session of the engine";
            plugin.injectFault(c.device, nullptr, c.call, c.status, 0, 1);
            EXPECT_EQ(qvAmpora_close(vi), c.status);
            if (c.status < 0) {
                // The handle is gone with the session: the failure is read back without one.
                ViStatus code = 0;
                errorOf(0, &code);
                EXPECT_EQ(code, c.status);
            }
            EXPECT_EQ(plugin.sessionCountOf(c.other), 0);
            EXPECT_EQ(ivistandin_IsLocked(vi), -1) << "the engine still holds the parent";
            EXPECT_EQ(qvAmpora_close(vi), kUnknownSession);
            EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "", 1.0), kUnknownSession);
        });
    }
}

// A close whose lock of the session the engine refuses fails alike on both kinds of session, plain
// or through the graphical host, and leaves the session whole under its handle: no child is taken
// apart that a call may still run on, and nothing stays open that no handle reaches. The refusal
// is described on the handle (and in the host's buffer); the session still serves calls, and a
// later close ends it, its children with it.
TEST(IndependentChannelsEndToEnd, AClosesRefusedLockLeavesTheSessionOpenForALaterCloseOnBothKinds) {
    constexpr ViStatus kLockRefused = static_cast<ViStatus>(0xBFFA0012u);
    struct Case {
        const char* what;
        bool independentChannels;
        bool graphicalHost;
    };
    const Case cases[] = {
        {"independent channels, plain close", true, false},
        {"independent channels, graphical-host close", true, true},
        {"ordinary, plain close", false, false},
        {"ordinary, graphical-host close", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runIsolated([&] {
            SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
            loadIndependentChannelsPlugin();
            ViSession vi = 0;
            ASSERT_EQ(
                c.independentChannels
                    ? qvAmpora_InitializeWithIndependentChannels("SimA/0,SimB/0", VI_FALSE, kSimulated, &vi)
                    : qvAmpora_InitWithOptions("SimA", VI_FALSE, VI_FALSE, kSimulated, &vi),
                0);
            ASSERT_EQ(ivistandin_InjectResult("Ivi_LockSession", kLockRefused), 0);
            char buffer[2048] = {};
            const ViStatus refused =
                c.graphicalHost ? Gx_qvAmpora_close(vi, sizeof buffer, buffer) : qvAmpora_close(vi);
            ASSERT_EQ(ivistandin_ClearInjection(nullptr), 0);
            EXPECT_EQ(refused, kLockRefused);
            if (c.graphicalHost) {
                EXPECT_NE(buffer[0], '\0') << "the host's buffer describes nothing";
            }
            ViStatus code = 0;
            const std::string text = errorOf(vi, &code);
            EXPECT_EQ(code, kLockRefused);
            EXPECT_FALSE(text.empty());

            EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.independentChannels ? "SimA/0" : "0", 1.5), 0);
            EXPECT_EQ(qvAmpora_close(vi), 0);
            EXPECT_EQ(plugin.sessionCount(), 0) << "a session of the simulated instrument is left";
            EXPECT_EQ(ivistandin_OpenSessionCount(), 0) << "a session of the engine is left";
            EXPECT_EQ(qvAmpora_close(vi), kUnknownSession);
        });
    }
}

struct Refusal {
    const char* what;
    const char* resourceName;
    const char* optionString;
    const char* inventory;  // the configuration's instruments, or null
    ViStatus code;          // 0: any error
};

TEST(IndependentChannelsEndToEnd, RefusedOpeningsLeaveNoChildOpenAndAreDescribedUnderHandleZero) {
    const std::vector<Refusal> cases = {
        {"a channel the instrument lacks", "SimA/0,SimB/99", kSimulated, nullptr, 0},
        {"a malformed channel list", "SimA/0-,SimB/0", kSimulated, nullptr, 0},
        {"an instrument the configuration lacks", "Ghost/0", "", "[item]\nname = Dev1\nproduct = K442\n",
         static_cast<ViStatus>(0xBFFA4000u)},
        {"simulated and real instruments mixed", "Dev1/0,Dev2/0", "",
         "[item]\nname = Dev1\nproduct = K442\nsimulated = 1\nguid 0x1022000 = "
         "01234567-89AB-CDEF-0011-223344556677\nstring 0x1007000 = 1A\n"
         "[item]\nname = Dev2\nproduct = K442\nsimulated = 0\nguid 0x1022000 = "
         "01234567-89AB-CDEF-0011-223344556688\nstring 0x1007000 = 1B\n",
         static_cast<ViStatus>(0xBFFA9192u)},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        runIsolated([&] {
            if (c.inventory != nullptr) {
                char error[256] = {};
                ASSERT_EQ(qvsysStandin_LoadInventoryText(c.inventory, error, sizeof error), 0) << error;
            }
            SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
            plugin.journalOn();
            loadIndependentChannelsPlugin();
            ViSession vi = 77;
            const ViStatus status =
                qvAmpora_InitializeWithIndependentChannels(c.resourceName, VI_FALSE, c.optionString, &vi);
            EXPECT_LT(status, 0);
            if (c.code != 0) {
                EXPECT_EQ(status, c.code);
            }
            EXPECT_EQ(vi, 0u);
            EXPECT_EQ(plugin.sessionCount(), 0);
            ViStatus code = 0;
            const std::string text = errorOf(0, &code);
            EXPECT_EQ(code, status);
            EXPECT_FALSE(text.empty());
        });
    }
}

// GetError with no error pending writes an empty description and code 0 on both kinds of
// session, within the size given: a size of 0 writes nothing, a negative one is refused.
TEST(IndependentChannelsEndToEnd, GetErrorWithNothingPendingWritesAnEmptyDescriptionOnBothKinds) {
    struct Row {
        ViInt32 size;
        ViStatus answer;
        bool written;
    };
    const Row rows[] = {
        {64, 0, true}, {1, 0, true}, {0, 0, false}, {-1, static_cast<ViStatus>(0xBFFA0010u), false}};
    runIsolated([&] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        ViSession independent = 0;
        ViSession ordinary = 0;
        ASSERT_EQ(
            qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE, kSimulated, &independent),
            0);
        ASSERT_EQ(qvAmpora_InitWithOptions("SimC", VI_FALSE, VI_FALSE, kSimulated, &ordinary), 0);
        for (const ViSession vi : {independent, ordinary}) {
            SCOPED_TRACE(vi == independent ? "independent channels" : "ordinary");
            for (const Row& row : rows) {
                SCOPED_TRACE("size " + std::to_string(row.size));
                char text[64];
                std::memset(text, 'X', sizeof text);
                ViStatus code = 77;
                EXPECT_EQ(qvAmpora_GetError(vi, &code, row.size, text), row.answer);
                EXPECT_EQ(text[0], row.written ? '\0' : 'X');
                EXPECT_EQ(text[1], 'X') << "written beyond the empty description";
                if (row.answer == 0) {
                    EXPECT_EQ(code, 0);
                }
            }
        }
        EXPECT_EQ(qvAmpora_close(ordinary), 0);
        EXPECT_EQ(qvAmpora_close(independent), 0);
    });
}

}  // namespace
