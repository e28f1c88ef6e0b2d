// The graphical host's openings through the public library: the plug-in's graphical-host
// entry gets the caller's arguments and error buffer, the front end describes its own
// failures in that buffer and leaves the plug-in's to the plug-in. This program provides none
// of the host's array functions, so the plug-in's array functions refuse. Each scenario runs
// in a child process, as the plug-in cache lives for the process.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ivi/ivistandin_hooks.h"
#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/private_mounts.h"
#include "tests/support/sessionless_error.h"
#include "tests/support/simulated_plugin.h"
#include "tests/support/zel_test_plugin.h"

namespace {

using qvtest::pointerText;
using qvtest::runIsolated;
using qvtest::sessionless;
using qvtest::SimulatedPlugin;

constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr ViStatus kNotSupported = static_cast<ViStatus>(0xBFFA0011u);
constexpr ViStatus kBadOptionValue = static_cast<ViStatus>(0xBFFA004Cu);
constexpr ViStatus kMissingOptionName = static_cast<ViStatus>(0xBFFA0049u);
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kUnknownDevice = static_cast<ViStatus>(0xBFFA4000u);
constexpr ViStatus kWarning = 0x3FFA0001;
constexpr const char* kUnknownDeviceInGerman =
    "Das Ger\u00e4t ist unbekannt oder wird von diesem Treiber nicht unterst\u00fctzt.";

constexpr const char* kK411 = "Simulate=1,DriverSetup=Model:K411";
constexpr const char* kUntouched = "untouched";

struct Twin {
    const char* name;
    // Opens into *vi with the error buffer (size, message).
    std::function<ViStatus(ViSession*, ViInt32, ViChar*)> open;
    // The plug-in's journal line, "%p" and "%m" for the addresses of the handle and buffer.
    std::string journalLine;
    // The ordinary twin's entry, which must stay uncalled.
    const char* ordinaryEntry;
    bool externalCalibration;
};

std::vector<Twin> deviceTwins() {
    return {
        {"init on a logical name",
         [](ViSession* vi, ViInt32 size, ViChar* message) {
             ivistandin_AddLogicalName("SimDev", "Dev4", kK411);
             return Gx_qvAmpora_init("SimDev", VI_TRUE, VI_FALSE, vi, size, message);
         },
         "Gx_init(resourceName=\"SimDev\", idQuery=1, resetDevice=0, newVi=%p, errorBufferSize=64, "
         "errorMessage=%m)",
         "init", false},
        {"InitWithOptions",
         [](ViSession* vi, ViInt32 size, ViChar* message) {
             return Gx_qvAmpora_InitWithOptions("Dev2", VI_FALSE, VI_TRUE, kK411, vi, size, message);
         },
         "Gx_InitWithOptions(resourceName=\"Dev2\", idQuery=0, resetDevice=1, "
         "optionString=\"Simulate=1,DriverSetup=Model:K411\", newVi=%p, errorBufferSize=64, errorMessage=%m)",
         "InitWithOptions", false},
        {"InitWithOptions with a null option string reaches the plug-in as \"\"",
         [](ViSession* vi, ViInt32 size, ViChar* message) {
             ivistandin_AddLogicalName("SimOptions", "Dev3", kK411);
             return Gx_qvAmpora_InitWithOptions("SimOptions", VI_FALSE, VI_FALSE, nullptr, vi, size, message);
         },
         "Gx_InitWithOptions(resourceName=\"SimOptions\", idQuery=0, resetDevice=0, optionString=\"\", "
         "newVi=%p, errorBufferSize=64, errorMessage=%m)",
         "InitWithOptions", false},
        {"InitExtCal",
         [](ViSession* vi, ViInt32 size, ViChar* message) {
             ivistandin_AddLogicalName("SimCal", "Dev5", kK411);
             return Gx_qvAmpora_InitExtCal("SimCal", "secret", vi, size, message);
         },
         "Gx_InitExtCal(resourceName=\"SimCal\", password=\"****\", newVi=%p, errorBufferSize=64, "
         "errorMessage=%m)",
         "InitExtCal", true},
        {"InitializeWithChannels",
         [](ViSession* vi, ViInt32 size, ViChar* message) {
             return Gx_qvAmpora_InitializeWithChannels("Dev1", "0-1", VI_TRUE, kK411, vi, size, message);
         },
         "Gx_InitializeWithChannels(resourceName=\"Dev1\", channels=\"0-1\", reset=1, "
         "optionString=\"Simulate=1,DriverSetup=Model:K411\", newVi=%p, errorBufferSize=64, errorMessage=%m)",
         "InitializeWithChannels", false},
    };
}

std::string withPointers(std::string line, const void* vi, const void* message) {
    line.replace(line.find("%p"), 2, pointerText(vi));
    line.replace(line.find("%m"), 2, pointerText(message));
    return line;
}

TEST(GraphicalHostOpening, EachTwinHandsItsArgumentsAndTheBufferToTheGraphicalHostEntry) {
    for (const Twin& twin : deviceTwins()) {
        SCOPED_TRACE(twin.name);
        runIsolated([&] {
            const SimulatedPlugin pal("pal");
            pal.journalOn();
            ViSession vi = 0;
            char message[64] = {};
            std::strcpy(message, kUntouched);
            ASSERT_EQ(twin.open(&vi, sizeof message, message), 0) << sessionless().text;
            const std::string call = twin.journalLine.substr(0, twin.journalLine.find('('));
            EXPECT_EQ(pal.calls(call),
                      std::vector<std::string>{withPointers(twin.journalLine, &vi, message)});
            EXPECT_TRUE(pal.calls(twin.ordinaryEntry).empty());
            // What the plug-in wrote for a success.
            EXPECT_STREQ(message, "");
            // The handle is registered with the plug-in that opened it.
            EXPECT_EQ(twin.externalCalibration ? qvAmpora_CloseExtCal(vi, 0) : qvAmpora_close(vi), 0);
            EXPECT_EQ(pal.sessionCount(), 0);
        });
    }
}

TEST(GraphicalHostOpening, FailuresOfTheFrontEndAreDescribedInTheCallersBuffer) {
    struct Case {
        const char* name;
        const char* variant;
        const char* options;
        ViStatus expected;
    };
    const Case cases[] = {
        {"the plug-in has no graphical-host opening", "no_gx_openings", kK411, kNotSupported},
        {"a model the product table does not know", "pal", "Simulate=1,DriverSetup=Model:K999",
         kBadOptionValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            const SimulatedPlugin plugin(c.variant);
            auto open = [&](ViInt32 size, char* message) {
                ViSession vi = 0;
                return Gx_qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, c.options, &vi, size, message);
            };
            char full[512] = {};
            EXPECT_EQ(open(sizeof full, full), c.expected);
            char expected[256] = {};
            ASSERT_EQ(qvAmpora_error_message(0, c.expected, expected), 0);
            EXPECT_NE(std::string(full).find(expected), std::string::npos) << full;
            // A small buffer gets the start of the same text; a negative size nothing.
            char small[8] = {};
            EXPECT_EQ(open(sizeof small, small), c.expected);
            EXPECT_EQ(std::string(small), std::string(full).substr(0, sizeof small - 1));
            char untouched[16] = {};
            std::strcpy(untouched, kUntouched);
            EXPECT_EQ(open(-1, untouched), c.expected);
            EXPECT_STREQ(untouched, kUntouched);
            EXPECT_EQ(plugin.sessionCount(), 0);
        });
    }
    runIsolated([] {
        // The ordinary twin still opens through its own table.
        const SimulatedPlugin plugin("no_gx_openings");
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kK411, &vi), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

TEST(GraphicalHostOpening, ThePluginsOwnOutcomeIsLeftToThePlugin) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        ViSession vi = 0;
        char message[64] = {};
        std::strcpy(message, kUntouched);
        // A scripted failure returns before the plug-in writes anything.
        pal.script("Gx_InitWithOptions", kInvalidValue);
        EXPECT_EQ(
            Gx_qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kK411, &vi, sizeof message, message),
            kInvalidValue);
        EXPECT_STREQ(message, kUntouched);
        EXPECT_EQ(pal.sessionCount(), 0);
        // A warning is the plug-in's result too: the session is registered.
        pal.script("Gx_InitWithOptions", kWarning);
        EXPECT_EQ(
            Gx_qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kK411, &vi, sizeof message, message),
            kWarning);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// The simulated instrument's own refusal (its journal shows the call), before any handle is
// created or written.
TEST(GraphicalHostOpening, WithoutTheHostsArrayFunctionsTheArrayEntriesAreRefused) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kK411, &vi), 0);
        QVGxArrayHandle volts = nullptr;
        QVGxArrayHandle amps = nullptr;
        QVGxArrayHandle flags = nullptr;
        alignas(8) unsigned char recordBlock[8] = {};
        void* records = recordBlock;
        ViInt32 count = -1;
        const std::vector<std::pair<const char*, std::function<ViStatus()>>> calls = {
            {"Gx_MeasureMultiple", [&] { return Gx_qvAmpora_MeasureMultiple(vi, "", &volts, &amps); }},
            {"Gx_MeasureMultipleWithCompliance",
             [&] {
                 return Gx_qvAmpora_MeasureMultipleWithCompliance(vi, "", &volts, &amps, &flags, VI_FALSE);
             }},
            {"Gx_MeasureMultipleLCR",
             [&] {
                 return Gx_qvAmpora_MeasureMultipleLCR(vi, "", reinterpret_cast<QVGxArrayHandle*>(&records));
             }},
            {"Gx_qvAmpora_DiscoverCurrentRanges",
             [&] { return qvAmpora_DiscoverCurrentRanges(vi, &volts, &count); }},
            {"Gx_qvAmpora_GetNextInstructionSequence",
             [&] { return qvAmpora_GetNextInstructionSequence(vi, &volts, &count); }},
        };
        for (const auto& [entry, call] : calls) {
            SCOPED_TRACE(entry);
            pal.clearJournal();
            EXPECT_EQ(call(), kNotSupported);
            EXPECT_EQ(pal.calls(entry).size(), 1u);
        }
        EXPECT_EQ(volts, nullptr);
        EXPECT_EQ(amps, nullptr);
        EXPECT_EQ(flags, nullptr);
        EXPECT_EQ(records, static_cast<void*>(recordBlock));
        EXPECT_EQ(std::vector<unsigned char>(recordBlock, recordBlock + 8), std::vector<unsigned char>(8, 0));
        EXPECT_EQ(count, -1);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A refusal of the instrument through a graphical-host twin against the same refusal through its
// plain twin, which leaves its whole text on handle 0: the twin hands that text back in its buffer
// (the code's sentence compared where `withTexts`, else the instrument's sentences) and leaves
// nothing on handle 0, which the host never reads, so that the next refusal, of the front end, is
// the record's.
void expectTheTwinHandsBackThePlainRefusal(const SimulatedPlugin& pal, const char* entry, bool withTexts,
                                           const std::function<ViStatus()>& plain,
                                           const std::function<ViStatus(ViInt32, ViChar*)>& twin,
                                           const std::string& sentence = std::string()) {
    const ViStatus refused = plain();
    ASSERT_LT(refused, 0);
    const qvtest::Sessionless plainText = sessionless();
    ASSERT_EQ(plainText.code, refused);
    ASSERT_NE(plainText.text.find("\n\n"), std::string::npos) << plainText.text;

    char handedBack[1024] = {};
    EXPECT_EQ(twin(sizeof handedBack, handedBack), refused);
    EXPECT_EQ(pal.calls(entry).size(), 1u);
    const std::string text = handedBack;
    if (withTexts) {
        EXPECT_EQ(text, plainText.text);
    } else {
        ASSERT_NE(text.find("\n\n"), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.find("\n\n")), plainText.text.substr(plainText.text.find("\n\n")));
    }
    if (!sentence.empty()) {
        EXPECT_EQ(text.substr(0, text.find("\n\n")), sentence);
    }
    ViStatus left = 0;
    (void)qvAmpora_GetError(0, &left, 0, nullptr);
    EXPECT_EQ(left, 0) << "nothing left on handle 0";
    EXPECT_EQ(pal.sessionCount(), 0);

    EXPECT_EQ(twin(sizeof handedBack, handedBack), refused);
    ViSession vi = 0;
    EXPECT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, "Simulate=1,,", &vi), kMissingOptionName);
    EXPECT_EQ(sessionless().code, kMissingOptionName);
}

// The simulated instrument's refusal of a twin hands the graphical host the whole text its
// ordinary twin's refusal reads on handle 0 (the code's sentence, in the language the option
// string names, then the instrument's own sentences), and takes it off that record, which the
// host never reads: a plain refusal after it is described as its own, not as the twin's.
TEST(GraphicalHostOpening, ThePluginsRefusalIsHandedBackWholeAndLeavesNothingOnRecord) {
    using Open = std::function<ViStatus(ViSession*, ViInt32, ViChar*)>;
    const struct {
        const char* name;
        const char* entry;  // the twin's entry of the plug-in, which refuses
        Open plain;
        Open twin;
        ViStatus failed = 0;  // the instrument fails each opening of Dev1 with it
        // The code's sentence the twin hands back, which the instrument gives in the language the
        // string names: compared also where the texts cannot be laid out.
        const char* sentence = "";
    } cases[] = {
        {"InitializeWithChannels, a channel the instrument lacks", "Gx_InitializeWithChannels",
         [](ViSession* vi, ViInt32, ViChar*) {
             return qvAmpora_InitializeWithChannels("Dev1", "9", VI_FALSE, kK411, vi);
         },
         [](ViSession* vi, ViInt32 size, ViChar* message) {
             return Gx_qvAmpora_InitializeWithChannels("Dev1", "9", VI_FALSE, kK411, vi, size, message);
         }},
        {"InitializeWithChannels in German", "Gx_InitializeWithChannels",
         [](ViSession* vi, ViInt32, ViChar*) {
             return qvAmpora_InitializeWithChannels("Dev1", "9", VI_FALSE,
                                                    "Simulate=1,DriverSetup=Model:K411;Language:de", vi);
         },
         [](ViSession* vi, ViInt32 size, ViChar* message) {
             return Gx_qvAmpora_InitializeWithChannels(
                 "Dev1", "9", VI_FALSE, "Simulate=1,DriverSetup=Model:K411;Language:de", vi, size, message);
         }},
        {"InitWithOptions, an opening the instrument fails", "Gx_InitWithOptions",
         [](ViSession* vi, ViInt32, ViChar*) {
             return qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kK411, vi);
         },
         [](ViSession* vi, ViInt32 size, ViChar* message) {
             return Gx_qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kK411, vi, size, message);
         },
         kInvalidValue},
        // The Language tag is read from the DriverSetup value alone: the item after it is no part
        // of the language's name.
        {"InitWithOptions, an opening the instrument fails, in German named before another option",
         "Gx_InitWithOptions",
         [](ViSession* vi, ViInt32, ViChar*) {
             return qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE,
                                             "DriverSetup=Model:K411;Language:de,Simulate=1", vi);
         },
         [](ViSession* vi, ViInt32 size, ViChar* message) {
             return Gx_qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE,
                                                "DriverSetup=Model:K411;Language:de,Simulate=1", vi, size,
                                                message);
         },
         kUnknownDevice, kUnknownDeviceInGerman},
    };
    // Where the machine lets the test lay out the explanation texts, the front end finds the
    // code's sentence as the instrument does; elsewhere only the instrument's sentences compare.
    const bool withTexts = qvtest::whyNoPrivateMounts("/usr/local").empty();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            if (withTexts) {
                ASSERT_TRUE(qvtest::installExplanationTexts(QV_STAGED_SHARE_DIR));
            }
            const SimulatedPlugin pal("pal");
            pal.journalOn();
            const auto failNext = [&] {
                if (c.failed != 0) {
                    pal.failOpen("Dev1", 1, c.failed);
                }
            };
            ViSession vi = 0;
            expectTheTwinHandsBackThePlainRefusal(
                pal, c.entry, withTexts,
                [&] {
                    failNext();
                    return c.plain(&vi, 0, nullptr);
                },
                [&](ViInt32 size, ViChar* message) {
                    failNext();
                    return c.twin(&vi, size, message);
                },
                c.sentence);
        });
    }
}

// A close the instrument refuses still ends the session, so the refusal goes to handle 0: the
// graphical-host twin hands back the whole text its plain twin's refusal reads there, and takes it
// off that record, which the host never reads, so that a later refusal is read back as its own.
TEST(GraphicalHostOpening, ThePluginsRefusalOfACloseIsHandedBackWholeAndLeavesNothingOnRecord) {
    using Close = std::function<ViStatus(ViSession, ViInt32, ViChar*)>;
    const struct {
        const char* name;
        const char* entry;         // the twin's entry of the plug-in, which refuses
        bool externalCalibration;  // the session closed
        Close plain;
        Close twin;
    } cases[] = {
        {"close of a session opened for external calibration", "Gx_close", true,
         [](ViSession vi, ViInt32, ViChar*) { return qvAmpora_close(vi); },
         [](ViSession vi, ViInt32 size, ViChar* message) { return Gx_qvAmpora_close(vi, size, message); }},
        {"CloseExtCal of an action of none", "Gx_CloseExtCal", true,
         [](ViSession vi, ViInt32, ViChar*) { return qvAmpora_CloseExtCal(vi, 7); },
         [](ViSession vi, ViInt32 size, ViChar* message) {
             return Gx_qvAmpora_CloseExtCal(vi, 7, size, message);
         }},
        {"CloseExtCal of a session not opened for external calibration", "Gx_CloseExtCal", false,
         [](ViSession vi, ViInt32, ViChar*) { return qvAmpora_CloseExtCal(vi, 0); },
         [](ViSession vi, ViInt32 size, ViChar* message) {
             return Gx_qvAmpora_CloseExtCal(vi, 0, size, message);
         }},
    };
    // As for the openings: the code's sentence compares only where the texts can be laid out.
    const bool withTexts = qvtest::whyNoPrivateMounts("/usr/local").empty();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            if (withTexts) {
                ASSERT_TRUE(qvtest::installExplanationTexts(QV_STAGED_SHARE_DIR));
            }
            const SimulatedPlugin pal("pal");
            pal.journalOn();
            ivistandin_AddLogicalName("SimCal", "Dev5", kK411);
            const auto open = [&] {
                ViSession vi = 0;
                EXPECT_EQ(c.externalCalibration
                              ? qvAmpora_InitExtCal("SimCal", "secret", &vi)
                              : qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kK411, &vi),
                          0);
                return vi;
            };
            expectTheTwinHandsBackThePlainRefusal(
                pal, c.entry, withTexts, [&] { return c.plain(open(), 0, nullptr); },
                [&](ViInt32 size, ViChar* message) { return c.twin(open(), size, message); });
        });
    }
}

TEST(GraphicalHostOpening, AnEarlierErrorOfNoSessionIsClearedWhenATwinStarts) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        EXPECT_EQ(qvAmpora_close(4242), kInvalidSession);
        ViStatus code = 0;
        (void)qvAmpora_GetError(0, &code, 0, nullptr);
        ASSERT_EQ(code, kInvalidSession);
        ViSession vi = 0;
        char message[64] = {};
        ASSERT_EQ(
            Gx_qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi, sizeof message, message), 0);
        EXPECT_EQ(sessionless().code, 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

TEST(GraphicalHostOpening, IndependentChannelsTwinReachesItsPluginWithTheCallersTexts) {
    runIsolated([] {
        const qvtest::ZelTestPlugin zel;
        ViSession vi = 0;
        char message[64] = {};
        ASSERT_EQ(Gx_qvAmpora_InitializeWithIndependentChannels("Dev1/0, Dev2/1", VI_TRUE, nullptr, &vi,
                                                                sizeof message, message),
                  0)
            << sessionless().text;
        EXPECT_EQ(zel.takeCalls(), "Gx_InitializeWithIndependentChannels(\"Dev1/0, Dev2/1\", 1, \"\", 64)\n");
        EXPECT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(zel.takeCalls(), "close(" + std::to_string(vi) + ")\n");

        // The plug-in's refusal: its own text, nothing registered.
        zel.setNextResult(kInvalidValue);
        EXPECT_EQ(Gx_qvAmpora_InitializeWithIndependentChannels("Dev1/0", VI_FALSE, "Simulate=1", &vi,
                                                                sizeof message, message),
                  kInvalidValue);
        EXPECT_STREQ(message, "independent channels refused");
        EXPECT_EQ(zel.openCount(), 0);

        // A malformed option string fails before the plug-in, described in the buffer.
        (void)zel.takeCalls();
        char full[512] = {};
        EXPECT_EQ(Gx_qvAmpora_InitializeWithIndependentChannels("Dev1/0", VI_FALSE, "Simulate=1,=0", &vi,
                                                                sizeof full, full),
                  kMissingOptionName);
        EXPECT_EQ(zel.takeCalls(), "");
        char expected[256] = {};
        ASSERT_EQ(qvAmpora_error_message(0, kMissingOptionName, expected), 0);
        EXPECT_NE(std::string(full).find(expected), std::string::npos) << full;
    });
}

}  // namespace
