// Calls of independent-channels sessions whose per-channel threads the system does not all
// start: the call fails with 0xBFFA0000, and its description gives the system's reason and names,
// as the session's channel lists write them, the channels the call did not change, those that
// failed by themselves (with their codes), those stopped before they answered and those it
// changed, which is what the channels then hold (a wait's channels too: it takes the event it
// finds); a read names those it never asked and those that answered instead; what a channel that
// failed by itself recorded goes with the call. The system refuses the first, a middle and the
// last thread; calls with and without a channel list; a part that waits for an event is stopped
// and the call answers; 256 channels give a description that is not cut.
//
// The test program stands between the libraries and the C library's pthread_create: while a case
// arms it, the k-th thread start of the process answers the case's code: EAGAIN, as the system
// does out of threads, or another refusal (EPERM, as under a scheduling policy not allowed).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The start to refuse, counted from the arming (0: none), and the starts since.
std::atomic<int> gRefuseAt{0};
std::atomic<int> gStarts{0};
std::atomic<int> gRefusal{EAGAIN};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    static const auto real = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    const int refuseAt = gRefuseAt.load();
    if (refuseAt > 0 && gStarts.fetch_add(1) + 1 == refuseAt) {
        return gRefusal.load();
    }
    return real(thread, attributes, start, argument);
}

namespace {

constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K411";
constexpr ViStatus kGeneral = static_cast<ViStatus>(0xBFFA0000u);
const std::vector<std::string> kChannels = {"FcA/0", "FcA/1", "FcA/2", "FcA/3",
                                            "FcB/0", "FcB/1", "FcB/2", "FcB/3"};

struct RefusalCase {
    const char* name;
    // The thread start the system refuses, 1 for the first of the call's 8.
    int refused;
    const char* notChanged;
    const char* changed;
    int refusal = EAGAIN;  // the system's reason
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

const RefusalCase kCases[] = {{"FirstThread", 1, "FcA/0-3, FcB/0-3", "none"},
                              {"MiddleThread", 4, "FcA/3, FcB/0-3", "FcA/0-2"},
                              {"LastThread", 8, "FcB/3", "FcA/0-3, FcB/0-2"},
                              {"MiddleThreadNotPermitted", 4, "FcA/3, FcB/0-3", "FcA/0-2", EPERM}};

// The call's description, read with GetError; `code` gets its code.
std::string errorOf(ViSession vi, ViStatus& code) {
    std::vector<char> text(8192);
    EXPECT_EQ(qvAmpora_GetError(vi, &code, static_cast<ViInt32>(text.size()), text.data()), 0);
    return text.data();
}

// `call` with the k-th thread start refused, for `refusal`.
template <typename Call>
ViStatus refusingStart(int k, Call&& call, int refusal = EAGAIN) {
    gStarts = 0;
    gRefusal = refusal;
    gRefuseAt = k;
    const ViStatus status = call();
    gRefuseAt = 0;
    return status;
}

class ThreadStartRefused : public ::testing::TestWithParam<RefusalCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, ThreadStartRefused, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(ThreadStartRefused, TheDescriptionGivesTheReasonAndTheChannelsChangedAndNot) {
    const RefusalCase c = GetParam();
    qvtest::runIsolated([&] {
        const qvtest::SimulatedPlugin plugin("pal");
        ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("FcA/0-3,FcB/0-3", VI_FALSE, kOptions, &vi), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "", 1.0), 0);

        const ViStatus status =
            refusingStart(c.refused, [&] { return qvAmpora_ConfigureVoltageLevel(vi, "", 2.0); }, c.refusal);
        EXPECT_EQ(status, kGeneral);

        ViStatus code = 0;
        const std::string description = errorOf(vi, code);
        EXPECT_EQ(code, kGeneral);
        const auto split = kChannels.begin() + (c.refused - 1);
        EXPECT_NE(description.find("could not start a thread for " + *split), std::string::npos)
            << description;
        EXPECT_NE(description.find(std::strerror(c.refusal)), std::string::npos) << description;
        EXPECT_NE(
            description.find(std::string("Not changed: ") + c.notChanged + ". Changed: " + c.changed + "."),
            std::string::npos)
            << description;

        // What the description says is what the channels hold.
        for (auto it = kChannels.begin(); it != kChannels.end(); ++it) {
            ViReal64 level = -1.0;
            EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, it->c_str(), IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
            EXPECT_EQ(level, it < split ? 2.0 : 1.0) << *it;
        }
        // The session goes on: with every thread started, the call changes every channel.
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "", 2.0), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A call that only reads (an attribute read merged over the channels, a measurement, a query)
// changes nothing, whichever of its threads started: its description names the channels that
// answered and those never asked, with no list of changed channels, and every channel keeps
// what it held.
TEST_P(ThreadStartRefused, AReadNamesTheChannelsThatAnsweredAndThoseNotAsked) {
    struct Read {
        const char* name;
        ViStatus (*run)(ViSession);
    };
    const Read reads[] = {
        {"GetAttributeViReal64",
         [](ViSession vi) {
             ViReal64 level = 0.0;
             return qvAmpora_GetAttributeViReal64(vi, "", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level);
         }},
        {"MeasureMultiple",
         [](ViSession vi) {
             ViReal64 voltages[8] = {};
             ViReal64 currents[8] = {};
             return qvAmpora_MeasureMultiple(vi, "", voltages, currents);
         }},
        {"QueryLatchedOutputCutoffState",
         [](ViSession vi) {
             ViBoolean latched = VI_FALSE;
             return qvAmpora_QueryLatchedOutputCutoffState(vi, "", SIMPLUGIN_OUTPUT_CUTOFF_ALL, &latched);
         }},
        {"GetAttributeViString",
         [](ViSession vi) {
             ViChar text[256] = {};
             return qvAmpora_GetAttributeViString(vi, "", QVAMPORA_ATTR_DIGITAL_EDGE_START_TRIGGER_INPUT_TERMINAL,
                                                  sizeof text, text);
         }},
        {"GetAttributeWithOptionsViString",
         [](ViSession vi) {
             ViChar text[256] = {};
             return qvAmpora_GetAttributeWithOptionsViString(
                 vi, "", QVAMPORA_ATTR_DIGITAL_EDGE_START_TRIGGER_INPUT_TERMINAL, 0, sizeof text, text);
         }},
        {"GetAttributeWithOptionsViReal64",
         [](ViSession vi) {
             ViReal64 level = 0.0;
             return qvAmpora_GetAttributeWithOptionsViReal64(vi, "", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0, &level);
         }},
        {"AttributeWasSetByUser",
         [](ViSession vi) {
             ViBoolean set = VI_FALSE;
             return qvAmpora_AttributeWasSetByUser(vi, "", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &set);
         }},
        // Reads whose answer is a size: a text, and a list.
        {"GetAdvancedSequenceName",
         [](ViSession vi) {
             ViChar name[64] = {};
             return qvAmpora_GetAdvancedSequenceName(vi, "", 0, sizeof name, name);
         }},
        {"GetAdvancedSequenceAttributeIds",
         [](ViSession vi) {
             ViAttr ids[8] = {};
             return qvAmpora_GetAdvancedSequenceAttributeIds(vi, "", "ramp", 8, ids);
         }},
    };
    const RefusalCase c = GetParam();
    qvtest::runIsolated([&] {
        const qvtest::SimulatedPlugin plugin("pal");
        ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("FcA/0-3,FcB/0-3", VI_FALSE, kOptions, &vi), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "", 1.0), 0);
        const ViInt32 ramp[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT};
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "", "ramp", 2, ramp, VI_TRUE), 0);
        for (const Read& read : reads) {
            SCOPED_TRACE(read.name);
            EXPECT_EQ(refusingStart(c.refused, [&] { return read.run(vi); }, c.refusal), kGeneral);
            ViStatus code = 0;
            const std::string description = errorOf(vi, code);
            EXPECT_EQ(code, kGeneral);
            EXPECT_NE(description.find("could not start a thread for " + kChannels[c.refused - 1]),
                      std::string::npos)
                << description;
            EXPECT_NE(description.find(std::strerror(c.refusal)), std::string::npos) << description;
            EXPECT_NE(description.find(std::string("Not asked: ") + c.notChanged +
                                       ". Answered: " + c.changed + "."),
                      std::string::npos)
                << description;
            EXPECT_EQ(description.find("hanged"), std::string::npos) << description;
            // The read went on with every thread started.
            EXPECT_EQ(read.run(vi), 0);
        }
        for (const std::string& channel : kChannels) {
            ViReal64 level = -1.0;
            EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, channel.c_str(), IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level),
                      0);
            EXPECT_EQ(level, 1.0) << channel;
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A call without a channel list reaches every child: each is named as the session names its
// channel, not by its instrument alone.
TEST(ThreadStartRefused, ACallWithoutAChannelListNamesEachChannel) {
    struct Call {
        const char* name;
        ViStatus (*run)(ViSession);
    };
    const Call calls[] = {
        {"reset", [](ViSession vi) { return qvAmpora_reset(vi); }},
        {"Initiate", [](ViSession vi) { return qvAmpora_Initiate(vi); }},
        {"Abort", [](ViSession vi) { return qvAmpora_Abort(vi); }},
        {"SetAttribute on every channel",
         [](ViSession vi) {
             return qvAmpora_SetAttributeViReal64(vi, "", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.5);
         }},
    };
    qvtest::runIsolated([&] {
        const qvtest::SimulatedPlugin plugin("pal");
        ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("FcA/0-1,FcB/0-1", VI_FALSE, kOptions, &vi), 0);
        for (const Call& call : calls) {
            SCOPED_TRACE(call.name);
            EXPECT_EQ(refusingStart(2, [&] { return call.run(vi); }), kGeneral);
            ViStatus code = 0;
            const std::string description = errorOf(vi, code);
            EXPECT_NE(description.find("could not start a thread for FcA/1 ("), std::string::npos)
                << description;
            EXPECT_NE(description.find("Not changed: FcA/1, FcB/0-1. Changed: FcA/0."), std::string::npos)
                << description;
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A channel that failed by itself is no channel merely left unchanged: it is named as failed,
// with its code, apart from those whose threads never started. Its failure goes with the call,
// a configuration, an attribute write and a text read alike, the call's first channel as well as
// a later one: the channel's next failed call is described as itself.
TEST(ThreadStartRefused, AChannelThatFailedByItselfIsNamedWithItsCode) {
    constexpr ViStatus kFault = static_cast<ViStatus>(0xBFFA2001u);
    struct Failing {
        const char* instrument;
        const char* channel;
        const char* name;
        const char* lists;  // for a call that changes the channels
        const char* asked;  // for a read
    };
    const Failing failing[] = {
        {"FcA", "0", "FcA/0", "Not changed: FcA/3, FcB/0-3. Failed: FcA/0 (0xBFFA2001). Changed: FcA/1-2.",
         "Not asked: FcA/3, FcB/0-3. Failed: FcA/0 (0xBFFA2001). Answered: FcA/1-2."},
        {"FcA", "1", "FcA/1",
         "Not changed: FcA/3, FcB/0-3. Failed: FcA/1 (0xBFFA2001). Changed: FcA/0, FcA/2.",
         "Not asked: FcA/3, FcB/0-3. Failed: FcA/1 (0xBFFA2001). Answered: FcA/0, FcA/2."},
    };
    struct Call {
        const char* call;
        bool reads;
        ViStatus (*run)(ViSession, const char*, ViReal64);
    };
    const Call calls[] = {
        {"ConfigureVoltageLevel", false,
         [](ViSession vi, const char* channels, ViReal64 level) {
             return qvAmpora_ConfigureVoltageLevel(vi, channels, level);
         }},
        {"SetAttributeViReal64", false,
         [](ViSession vi, const char* channels, ViReal64 level) {
             return qvAmpora_SetAttributeViReal64(vi, channels, IVIDCPWR_ATTR_VOLTAGE_LEVEL, level);
         }},
        {"GetAttributeViString", true,
         [](ViSession vi, const char* channels, ViReal64) {
             ViChar text[256] = {};
             return qvAmpora_GetAttributeViString(
                 vi, channels, QVAMPORA_ATTR_DIGITAL_EDGE_START_TRIGGER_INPUT_TERMINAL, sizeof text, text);
         }},
    };
    qvtest::runIsolated([&] {
        const qvtest::SimulatedPlugin plugin("pal");
        ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("FcA/0-3,FcB/0-3", VI_FALSE, kOptions, &vi), 0);
        for (const Failing& f : failing) {
            for (const Call& call : calls) {
                SCOPED_TRACE(std::string(f.name) + ", " + call.call);
                plugin.injectFault(f.instrument, f.channel, call.call, kFault, 0, 1);
                EXPECT_EQ(refusingStart(4, [&] { return call.run(vi, "", 2.0); }), kGeneral);
                ViStatus code = 0;
                const std::string description = errorOf(vi, code);
                EXPECT_NE(description.find(call.reads ? f.asked : f.lists), std::string::npos) << description;
                // A read writes nothing: the channel's next failure is a configuration's.
                constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
                EXPECT_EQ(call.reads ? qvAmpora_ConfigureVoltageLevel(vi, f.name, 99.0)
                                     : call.run(vi, f.name, 99.0),
                          kInvalidValue);
                const std::string next = errorOf(vi, code);
                EXPECT_EQ(code, kInvalidValue);
                EXPECT_NE(next.find("99 V is out of range"), std::string::npos) << next;
            }
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A part that waits for an event nobody raises is stopped when a later thread cannot start: the
// call answers the refusal at once instead of holding the session, and its lock, for ever; the
// session then serves other calls. The fault would hang: the case runs with a deadline.
TEST(ThreadStartRefused, APartWaitingForAnEventIsStoppedAndTheCallAnswers) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer build also checks undefined behaviour, without recovery, and takes the
    // documented catch of a cancellation (a reference to abi::__forced_unwind, which has no
    // object) for a reference bound to null; the work queue's own case covers the stop there.
    GTEST_SKIP() << "cancellation is not checked under the undefined-behaviour sanitizer";
#endif
    qvtest::runBounded(std::chrono::seconds(60), [] {
        const qvtest::SimulatedPlugin plugin("pal");
        ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0,SimB/0,SimC/0", VI_FALSE, kOptions, &vi),
                  0);
        ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeStartTrigger(vi), 0);
        ASSERT_EQ(qvAmpora_Initiate(vi), 0);
        // A timeout no test outlives: only the stop ends the first part's wait.
        EXPECT_EQ(refusingStart(
                      2, [&] { return qvAmpora_WaitForEvent(vi, SIMPLUGIN_EVENT_SOURCE_COMPLETE, 1e12); }),
                  kGeneral);
        ViStatus code = 0;
        const std::string description = errorOf(vi, code);
        // A wait takes the event it finds: the description names the channels whose event is left
        // as not changed.
        EXPECT_NE(description.find(
                      "Not changed: SimB/0, SimC/0. Stopped before they answered: SimA/0. Changed: none."),
                  std::string::npos)
            << description;
        EXPECT_EQ(qvAmpora_SendSoftwareEdgeTrigger(vi, SIMPLUGIN_TRIGGER_START), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// 256 channels of instruments with long names: the description names every channel not changed
// in ranges as the session's channel lists write them, gives the count and the first ones where
// all would not fit, and is never cut, so that "Not changed" and "Changed" are always there.
TEST(ThreadStartRefused, ADescriptionOf256ChannelsIsNotCut) {
    struct Row {
        const char* call;
        int refused;
        const char* notChanged;
        const char* changed;
    };
    const Row rows[] = {
        {"ConfigureVoltageLevel, the 200th thread refused", 200,
         "Not changed: ALongInstrumentName49/3, ALongInstrumentName50/0-3, ALongInstrumentName51/0-3, ",
         "Changed: 199 channels, the first ALongInstrumentName00/0-3, ALongInstrumentName01/0-3, "},
        {"reset, the 3rd thread refused", 3,
         "Not changed: 254 channels, the first ALongInstrumentName00/2-3, ALongInstrumentName01/0-3, ",
         "Changed: ALongInstrumentName00/0-1."},
    };
    qvtest::runIsolated([&] {
        const qvtest::SimulatedPlugin plugin("pal");
        ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        std::string resources;
        for (int d = 0; d < 64; ++d) {
            resources += (d > 0 ? "," : "") + std::string("ALongInstrumentName") + (d < 10 ? "0" : "") +
                         std::to_string(d) + "/0-3";
        }
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels(resources.c_str(), VI_FALSE, kOptions, &vi), 0);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.call);
            const bool configure = row.refused == 200;
            EXPECT_EQ(refusingStart(row.refused,
                                    [&] {
                                        return configure ? qvAmpora_ConfigureVoltageLevel(vi, "", 2.0)
                                                         : qvAmpora_reset(vi);
                                    }),
                      kGeneral);
            ViStatus code = 0;
            const std::string description = errorOf(vi, code);
            EXPECT_NE(description.find(row.notChanged), std::string::npos) << description;
            EXPECT_NE(description.find(row.changed), std::string::npos) << description;
            ASSERT_FALSE(description.empty());
            EXPECT_EQ(description.back(), '.') << "cut: " << description;
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
