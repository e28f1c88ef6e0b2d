// What a test makes single simulated instruments do, seen through the public library: faults
// of one instrument, channel and function, a failing k-th opening, failing closes, a latency,
// and identities that tell instruments apart. Each scenario runs in a child process: the
// plug-in cache and the plug-in's rules live for the process.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

constexpr ViStatus kFault = static_cast<ViStatus>(0xBFFA2001u);
// Positive, so it fits ViStatus without a cast and counts as a warning; the error codes around it
// are negative, which is what the tests check with a comparison against 0.
constexpr ViStatus kWarning = 0x3FFA0002;
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr const char* kK411 = "Simulate=1,DriverSetup=Model:K411";

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed opening
// is therefore reported with the device name, and the caller carries on with whatever handle it
// got.
ViSession open(const char* device, const char* channels = "") {
    ViSession vi = 0;
    EXPECT_EQ(qvAmpora_InitializeWithChannels(device, channels, VI_FALSE, kK411, &vi), 0) << device;
    return vi;
}

// Handle 0 reads the error of a call that left no session behind, such as a refused opening or a
// close. The status of the query is not checked; if it writes nothing, the result is an empty
// string.
std::string errorText(ViSession vi) {
    ViStatus code = 0;
    char text[1024] = "";
    qvAmpora_GetError(vi, &code, sizeof text, text);
    return text;
}

std::string stringAttribute(ViSession vi, ViAttr attribute) {
    char text[256] = "";
    EXPECT_EQ(qvAmpora_GetAttributeViString(vi, "", attribute, sizeof text, text), 0);
    return text;
}

struct FaultCase {
    const char* name;
    const char* device;
    const char* channels;  // channel string of the call; null: a call without one
    // A negative value also makes the test check the error text and that no level was changed.
    ViStatus expected;
};

TEST(SimulatedInstrumentFaults, AFaultReachesOnlyItsInstrumentChannelAndFunction) {
    // The fault: Dev2, channel 1, ConfigureVoltageLevel.
    const std::vector<FaultCase> cases = {
        {"SameChannelOtherInstrument", "Dev1", "1", 0},
        {"OtherChannel", "Dev2", "0", 0},
        {"TheChannel", "Dev2", "1", kFault},
        {"ARangeOverIt", "Dev2", "0-1", kFault},
        {"EveryChannel", "Dev2", "", kFault},
        {"OtherFunction", "Dev2", nullptr, 0},
    };
    // Each case gets a child process of its own, so the unlimited fault of one case cannot reach
    // the next.
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            const SimulatedPlugin pal("pal");
            const ViSession dev1 = open("Dev1");
            const ViSession dev2 = open("Dev2");
            pal.injectFault("Dev2", "1", "ConfigureVoltageLevel", kFault, 0, -1);
            // Converted to std::string because comparing two const char pointers would compare
            // addresses, not text.
            const ViSession vi = std::string(c.device) == "Dev1" ? dev1 : dev2;
            // The null case keeps the faulty instrument and channel, Dev2 and 1, and changes only
            // the function, so a result of 0 shows that the function name is part of the match.
            const ViStatus status = c.channels != nullptr
                                        ? qvAmpora_ConfigureVoltageLevel(vi, c.channels, 2.0)
                                        : qvAmpora_ConfigureVoltageLimit(vi, "1", 2.0);
            EXPECT_EQ(status, c.expected);
            if (c.expected < 0) {
                // The message names the channel that carries the fault, even when the call
                // addressed "0-1" or every channel.
                EXPECT_NE(errorText(vi).find("ConfigureVoltageLevel on Dev2/1"), std::string::npos)
                    << errorText(vi);
                // An injected error does none of the work.
                ViReal64 level = -1.0;
                // Channel 0 has no fault itself. For "0-1" and the empty string it is still among
                // the channels addressed, so a level of 0.0 shows that the whole call was dropped,
                // not just the part for channel 1. Starting at -1.0 proves that the read delivered
                // a value.
                EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
                EXPECT_EQ(level, 0.0);
            }
            EXPECT_EQ(qvAmpora_close(dev1), 0);
            EXPECT_EQ(qvAmpora_close(dev2), 0);
        });
    }
}

TEST(SimulatedInstrumentFaults, FaultsCountTheirCallsAndWarningsDoTheWork) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        const ViSession vi = open("Dev1");
        // One call passes, the next two fail, then calls pass again.
        pal.injectFault("Dev1", nullptr, "Commit", kFault, 1, 2);
        std::vector<ViStatus> statuses;
        // Call 1 uses up the one pass, calls 2 and 3 use up the two failures, and call 4 finds the
        // fault spent.
        for (int k = 0; k < 4; ++k) {
            statuses.push_back(qvAmpora_Commit(vi));
        }
        EXPECT_EQ(statuses, (std::vector<ViStatus>{0, kFault, kFault, 0}));

        // Null for instrument and channel matches any of them. With the counts left out, a fault
        // hits one call and is then spent, which is why it is injected again further down.
        pal.injectFault(nullptr, nullptr, "ConfigureVoltageLevel", kWarning);
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 3.0), kWarning);
        ViReal64 level = 0.0;
        EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
        EXPECT_EQ(level, 3.0);
        // The instrument's own refusal stands over an injected warning.
        pal.injectFault(nullptr, nullptr, "ConfigureVoltageLevel", kWarning);
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 100.0), kInvalidValue);

        // Would fail every Commit from here on, so the 0 expected below can only come from
        // clearing the faults.
        pal.injectFault(nullptr, nullptr, "Commit", kFault, 0, -1);
        pal.clearFaults();
        EXPECT_EQ(qvAmpora_Commit(vi), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

TEST(SimulatedInstrumentFaults, TheKthOpeningFails) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        // Null counts openings on all instruments together: Dev1 is the first and passes, Dev2 is
        // the second and fails.
        pal.failOpen(nullptr, 2, kFault);
        const ViSession first = open("Dev1");
        // Starts at a value other than 0, so the check below proves that a failed opening resets
        // the handle.
        ViSession second = 77;
        EXPECT_EQ(qvAmpora_InitWithOptions("Dev2", VI_FALSE, VI_FALSE, kK411, &second), kFault);
        EXPECT_EQ(second, 0);
        // The refused opening left no session to ask, so its error is read on handle 0.
        EXPECT_NE(errorText(0).find("Opening of 'Dev2' failed"), std::string::npos);
        EXPECT_EQ(pal.sessionCountOf("Dev2"), 0);
        // The rule was spent on the second opening, so the same instrument opens normally now.
        const ViSession third = open("Dev2");
        EXPECT_EQ(pal.sessionCountOf("Dev2"), 1);

        // Counted per instrument: openings of others do not count.
        pal.failOpen("Dev3", 1, kFault);
        const ViSession other = open("Dev1");
        ViSession refused = 0;
        EXPECT_EQ(qvAmpora_InitializeWithChannels("Dev3", "0", VI_FALSE, kK411, &refused), kFault);
        EXPECT_EQ(refused, 0);

        // A warning comes back with an open session.
        pal.failOpen("Dev3", 1, kWarning);
        ViSession warned = 0;
        // Unlike the refused opening above, this one leaves a live session that the test must
        // close, although the status is not 0.
        EXPECT_EQ(qvAmpora_InitializeWithChannels("Dev3", "0", VI_FALSE, kK411, &warned), kWarning);
        EXPECT_NE(warned, 0);
        EXPECT_EQ(pal.sessionCountOf("Dev3"), 1);
        EXPECT_EQ(pal.sessionCountOf("Dev1"), 2);
        // Only four handles are closed, because the two refused openings left nothing to close.
        for (ViSession vi : {first, third, other, warned}) {
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
        EXPECT_EQ(pal.sessionCount(), 0);
    });
}

TEST(SimulatedInstrumentFaults, CloseAndDisablingTheParentsAutoCloseCanFail) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        const ViSession vi = open("Dev1");
        // The answer is 1 while auto-close is on, 0 once it is disabled, and -1 for a handle that
        // belongs to no session.
        EXPECT_EQ(pal.parentAutoClose(vi), 1);
        EXPECT_EQ(pal.parentAutoClose(vi + 987654), -1) << "a handle no session has";
        pal.injectFault("Dev1", nullptr, "DisableParentSessionAutoClose", kFault);
        // The injected error must leave the setting alone, so it is still 1 afterwards; the fault
        // is then spent and the second attempt takes effect.
        EXPECT_EQ(qvAmpora_DisableParentSessionAutoClose(vi), kFault);
        EXPECT_EQ(pal.parentAutoClose(vi), 1);
        EXPECT_EQ(qvAmpora_DisableParentSessionAutoClose(vi), 0);
        EXPECT_EQ(pal.parentAutoClose(vi), 0);

        // A failing close still ends the instrument's session, whose handle the driver forgets
        // whatever the close answers; the failure is read back on handle 0.
        pal.injectFault("Dev1", nullptr, "close", kFault);
        EXPECT_EQ(qvAmpora_close(vi), kFault);
        EXPECT_EQ(pal.sessionCountOf("Dev1"), 0);
        const std::string text = errorText(0);
        EXPECT_NE(text.find("Fault injected by the test for close on Dev1."), std::string::npos) << text;
        // Fetches the plug-in's own close and calls it without going through the library, so the
        // answer shows what the instrument side still knows of the handle. The template argument
        // must match the signature of the entry.
        const auto close = pal.entry<ViStatus (*)(ViSession)>("close");
        EXPECT_EQ(close(vi), kInvalidSession) << "nothing left to close";
    });
}

// So does a close whose failure a test scripted, and the graphical-host close of either.
TEST(SimulatedInstrumentFaults, AFailingCloseOfEitherKindStillEndsTheSession) {
    const struct {
        const char* name;
        bool scripted;  // else injected
        bool graphicalHost;
    } cases[] = {
        {"an injected plain close", false, false},
        {"a scripted plain close", true, false},
        {"an injected graphical-host close", false, true},
        {"a scripted graphical-host close", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            const SimulatedPlugin pal("pal");
            const ViSession vi = open("Dev1");
            // A second session on the same instrument shows that the failing close ends only its
            // own: the count must fall from 2 to 1, not to 0.
            const ViSession other = open("Dev1", "1");
            // One name serves three purposes: it selects the entry to script, the function to
            // inject into, and the text expected in the message.
            const char* entry = c.graphicalHost ? "Gx_close" : "close";
            if (c.scripted) {
                // A script names only the entry and no instrument. In the plain cases it must be
                // spent after one call, since the other session closes through the same entry and
                // has to return 0.
                pal.script(entry, kFault);
            } else {
                pal.injectFault("Dev1", nullptr, entry, kFault);
            }
            char handedBack[1024] = "";
            EXPECT_EQ(
                c.graphicalHost ? Gx_qvAmpora_close(vi, sizeof handedBack, handedBack) : qvAmpora_close(vi),
                kFault);
            EXPECT_EQ(pal.sessionCountOf("Dev1"), 1) << "the other session stays";
            const std::string why = std::string(c.scripted ? "Failure scripted by the test for "
                                                           : "Fault injected by the test for ") +
                                    entry;
            // The graphical-host close hands its error text back in the caller's buffer, while the
            // plain close leaves it to be read on handle 0.
            const std::string text = c.graphicalHost ? std::string(handedBack) : errorText(0);
            EXPECT_NE(text.find(why), std::string::npos) << text;
            EXPECT_EQ(qvAmpora_close(other), 0);
            EXPECT_EQ(pal.sessionCount(), 0);
        });
    }
}

TEST(SimulatedInstrumentFaults, ALatencyDelaysTheCallsOfItsInstrument) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        const ViSession vi = open("Dev1");
        // The latency is in microseconds: 50000 corresponds to the 50 ms checked below. Only a
        // lower bound is tested, because a busy machine can make the call take longer.
        pal.setLatency("Dev1", "Commit", 50000);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(qvAmpora_Commit(vi), 0);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
        pal.setLatency("Dev1", "Commit", 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

TEST(SimulatedInstrumentFaults, InstrumentsAnswerWithIdentitiesOfTheirOwn) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        const ViSession dev1 = open("Dev1");
        const ViSession dev2 = open("Dev2");
        const ViSession dev1Again = open("Dev1", "1");
        // Without a setting, serial numbers differ between instruments and agree within one.
        EXPECT_NE(stringAttribute(dev1, QVAMPORA_ATTR_SERIAL_NUMBER),
                  stringAttribute(dev2, QVAMPORA_ATTR_SERIAL_NUMBER));
        EXPECT_EQ(stringAttribute(dev1, QVAMPORA_ATTR_SERIAL_NUMBER),
                  stringAttribute(dev1Again, QVAMPORA_ATTR_SERIAL_NUMBER));
        // The model comes from the option string given at opening, as long as no identity has been
        // set.
        EXPECT_EQ(stringAttribute(dev2, IVI_ATTR_INSTRUMENT_MODEL), "K411");

        // ASSERT, because the comparisons below mean nothing if the identity was not accepted.
        ASSERT_EQ(pal.setIdentity("Dev2", IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION, "2.7.1"), 0);
        ASSERT_EQ(pal.setIdentity("Dev2", IVI_ATTR_INSTRUMENT_MODEL, "K301"), 0);
        // A voltage level is not an identity, so the plug-in refuses it even though the attribute
        // exists.
        EXPECT_EQ(pal.setIdentity("Dev2", IVIDCPWR_ATTR_VOLTAGE_LEVEL, "1"), kInvalidValue);
        char driver[256] = "";
        char firmware[256] = "";
        EXPECT_EQ(qvAmpora_revision_query(dev2, driver, firmware), 0);
        EXPECT_EQ(std::string(firmware), "2.7.1");
        // Dev1 reuses the buffer that still holds "2.7.1", so the query has to overwrite it for
        // the next check to pass.
        EXPECT_EQ(qvAmpora_revision_query(dev1, driver, firmware), 0);
        EXPECT_NE(std::string(firmware), "2.7.1");
        EXPECT_EQ(stringAttribute(dev2, IVI_ATTR_INSTRUMENT_MODEL), "K301");
        EXPECT_EQ(stringAttribute(dev1, IVI_ATTR_INSTRUMENT_MODEL), "K411");

        // Identities are the instrument's, not the application's to set.
        EXPECT_EQ(qvAmpora_SetAttributeViString(dev1, "", QVAMPORA_ATTR_SERIAL_NUMBER, "X"),
                  static_cast<ViStatus>(0xBFFA000Du));
        // Null takes the setting back, so the model falls back from "K301" to the "K411" of the
        // option string.
        pal.setIdentity("Dev2", IVI_ATTR_INSTRUMENT_MODEL, nullptr);
        EXPECT_EQ(stringAttribute(dev2, IVI_ATTR_INSTRUMENT_MODEL), "K411");
        for (ViSession vi : {dev1, dev2, dev1Again}) {
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
    });
}

}  // namespace
