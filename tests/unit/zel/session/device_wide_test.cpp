// The device-wide operations of the independent-channels session over instruments whose
// sessions are really opened and closed (instrument_children.h): self-calibration with its
// persistence written back, self test with one answer per instrument, the reset through every
// child, reopenings that fail at any child, and what the session refuses afterwards. The
// count of open sessions shows that no child or temporary session is left behind.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "support/exception.h"
#include "tests/unit/qvslid/report_reading.h"
#include "tests/unit/zel/session/instrument_session.h"

namespace {

using sessiontest::InstrumentChildren;
using sessiontest::InstrumentSession;
using Devices = std::vector<std::pair<std::string, std::string>>;
using Items = std::vector<std::pair<std::string, std::string>>;

// Two different codes, so that a test can tell a failed step from a failed reopening.
constexpr ViStatus kFailure = static_cast<ViStatus>(0xBFFA1234u);
constexpr ViStatus kOpenFailure = static_cast<ViStatus>(0xBFFA4321u);

// Code 0 means that nothing was raised; comparing with a non-zero code therefore also checks that
// the operation did raise.
struct Failure {
    uint32_t code = 0;
    Items items;
};

Failure failureOf(const std::function<void()>& f) {
    Failure out;
    try {
        f();
    } catch (const qverr::Exception& e) {
        out.code = static_cast<uint32_t>(e.status().code);
        out.items = qvtest::usageItems(e.status());
    }
    return out;
}

// Matches a whole item, kind and name together, so an A somewhere in another item does not count.
bool names(const Items& items, const std::string& device) {
    return std::find(items.begin(), items.end(),
                     std::pair<std::string, std::string>{"kUsageTypeDevice", device}) != items.end();
}

// Gives three children in the order A/0, A/1, B/0. Three open sessions is thus the full count, and
// child 3 is the one on B.
Devices twoInstruments() {
    return {{"A", "0,1"}, {"B", "0"}};
}

// ---- self-calibration -------------------------------------------------------------------

TEST(CalSelfCalibrate, CalibratesEveryFlaggedInstrumentOnOneSessionAndWritesThePersistenceBack) {
    InstrumentSession t(twoInstruments(), {"A", "B"});
    t.instruments.persistence("A") = 1;
    t.instruments.persistence("B") = 2;
    const auto before = t.handles();
    t.session->CalSelfCalibrate("");
    // The order matters. The persistence is read while the children are still open, all children
    // are closed before the first temporary session opens, and both temporary sessions stand
    // before the first calibration. The write-back comes last, because it goes through the
    // reopened children, the first one of each instrument.
    EXPECT_EQ(t.trace(), (std::vector<std::string>{
                             "qvAmpora_GetAttributeWithOptionsViInt32 A/0",
                             "qvAmpora_GetAttributeWithOptionsViInt32 B/0",
                             // the children closed, last first
                             "qvAmpora_DisableParentSessionAutoClose B/0", "Gx_qvAmpora_close B/0",
                             "qvAmpora_DisableParentSessionAutoClose A/1", "Gx_qvAmpora_close A/1",
                             "qvAmpora_DisableParentSessionAutoClose A/0", "Gx_qvAmpora_close A/0",
                             // one session per instrument over its channels
                             "qvAmpora_InitializeWithChannels A/0,1", "qvAmpora_InitializeWithChannels B/0",
                             "qvAmpora_SetAttributeViInt32 A/0,1", "qvAmpora_CalSelfCalibrate A/0,1",
                             "qvAmpora_SetAttributeViInt32 B/0", "qvAmpora_CalSelfCalibrate B/0",
                             "qvAmpora_DisableParentSessionAutoClose A/0,1", "Gx_qvAmpora_close A/0,1",
                             "qvAmpora_DisableParentSessionAutoClose B/0", "Gx_qvAmpora_close B/0",
                             // the children again, and the persistence in force before
                             "qvAmpora_InitializeWithChannels A/0", "qvAmpora_InitializeWithChannels A/1",
                             "qvAmpora_InitializeWithChannels B/0", "qvAmpora_SetAttributeViInt32 A/0",
                             "qvAmpora_SetAttributeViInt32 B/0"}));
    const auto calibrations = t.instruments.calls("qvAmpora_CalSelfCalibrate");
    ASSERT_EQ(calibrations.size(), 2u);
    EXPECT_EQ(calibrations[0].channel, "0,1");
    const auto opens = t.instruments.calls("qvAmpora_InitializeWithChannels");
    // The first opening is the temporary session on A. It takes A's own option string, and reset
    // is 0, so opening it does not ask for a reset.
    EXPECT_EQ(opens[0].inputs.at("optionString"), "opts-A");
    EXPECT_EQ(opens[0].inputs.at("reset"), "0");
    ViInt32 persistence = 0;
    t.session->GetAttributeViInt32("A", InstrumentChildren::kPersistence, &persistence);
    EXPECT_EQ(persistence, 1);
    t.session->GetAttributeViInt32("B", InstrumentChildren::kPersistence, &persistence);
    EXPECT_EQ(persistence, 2);
    // The three children and nothing else: the temporary sessions on A and B are closed again.
    EXPECT_EQ(t.instruments.openSessions(), 3);
    EXPECT_NE(t.handles(), before) << "the children were reopened";
}

TEST(CalSelfCalibrate, OnlyTheSelectedChannelsOfFlaggedInstrumentsAreCalibrated) {
    // B is selected but not flagged, and C is flagged but not selected, which leaves A. Its
    // channels 0 and 2 share one session although B/0 stands between them in the text.
    InstrumentSession t({{"A", "0,1,2"}, {"B", "0"}, {"C", "0"}}, {"A", "C"});
    t.session->CalSelfCalibrate("A/0,B/0,A/2");
    const auto calibrations = t.instruments.calls("qvAmpora_CalSelfCalibrate");
    ASSERT_EQ(calibrations.size(), 1u);
    EXPECT_EQ(calibrations[0].device, "A");
    EXPECT_EQ(calibrations[0].channel, "0,2");
    EXPECT_EQ(t.instruments.calls("qvAmpora_GetAttributeWithOptionsViInt32").size(), 1u)
        << "the persistence of the calibrated instrument only";
    // All five children are open again, those of B and C included, though only A was calibrated.
    EXPECT_EQ(t.instruments.openSessions(), 5);
}

// The flagged instruments among those the text selects are found first: with none, nothing
// is read, closed or reopened.
TEST(CalSelfCalibrate, NothingToCalibrateIsRefusedBeforeAnythingIsTouched) {
    struct Case {
        std::vector<std::string> flagged;
        const char* text;
    };
    // Three ways to end up with no instrument: no flag at all, a flagged B while the text selects
    // A, and a selected B without a flag.
    for (const Case& c : {Case{{}, ""}, Case{{"B"}, "A/0,A/1"}, Case{{}, "B/0"}}) {
        InstrumentSession t(twoInstruments(), c.flagged);
        const auto before = t.handles();
        EXPECT_EQ(failureOf([&] { t.session->CalSelfCalibrate(c.text); }).code, 0xBFFA0011u) << c.text;
        EXPECT_TRUE(t.instruments.calls().empty()) << c.text;
        EXPECT_EQ(t.handles(), before);
    }
    // With A flagged, the unknown channel alone is the reason for the refusal, and it has a code
    // of its own, 0xBFFA0020 instead of 0xBFFA0011.
    InstrumentSession t(twoInstruments(), {"A"});
    // A channel of an instrument the session lacks is a channel it lacks.
    EXPECT_EQ(failureOf([&] { t.session->CalSelfCalibrate("C/0"); }).code, 0xBFFA0020u);
    EXPECT_TRUE(t.instruments.calls().empty());
}

// A failing instrument ends the loop; the children are reopened and every instrument's
// persistence written back all the same.
TEST(CalSelfCalibrate, AFailingInstrumentIsNamedAndThePersistenceIsStillWrittenBack) {
    for (const char* failing : {"qvAmpora_SetAttributeViInt32", "qvAmpora_CalSelfCalibrate"}) {
        InstrumentSession t(twoInstruments(), {"A", "B"});
        t.instruments.persistence("A") = 4;
        t.instruments.persistence("B") = 5;
        // The channel text "0,1" ties the failure to the temporary session on A. The write-back
        // uses the same set function through child A/0 and must still succeed.
        t.instruments.script("A", failing, kFailure, "0,1");
        const Failure f = failureOf([&] { t.session->CalSelfCalibrate(""); });
        EXPECT_EQ(f.code, static_cast<uint32_t>(kFailure)) << failing;
        EXPECT_TRUE(names(f.items, "A")) << failing;
        // When the set call is the one that fails, A is not calibrated either and the list is
        // empty; so the device is checked here, not a count.
        for (const auto& call : t.instruments.calls("qvAmpora_CalSelfCalibrate")) {
            EXPECT_NE(call.device, "B") << "the instruments after the failing one are not calibrated";
        }
        EXPECT_EQ(t.instruments.openSessions(), 3);
        EXPECT_EQ(t.instruments.persistence("A"), 4);
        EXPECT_EQ(t.instruments.persistence("B"), 5);
        const auto trace = t.trace();
        // The last two calls are the write-back, which comes after the children have been
        // reopened.
        EXPECT_EQ(std::vector<std::string>(trace.end() - 2, trace.end()),
                  (std::vector<std::string>{"qvAmpora_SetAttributeViInt32 A/0",
                                            "qvAmpora_SetAttributeViInt32 B/0"}));
    }
}

TEST(CalSelfCalibrate, AFailingWriteBackIsRaisedOnlyWhenNothingFailedBefore) {
    {
        InstrumentSession t(twoInstruments(), {"A", "B"});
        t.instruments.script("A", "qvAmpora_SetAttributeViInt32", kFailure, "0");  // A's first child
        EXPECT_EQ(failureOf([&] { t.session->CalSelfCalibrate(""); }).code, static_cast<uint32_t>(kFailure));
        // The temporary session on A has the channel text "0,1", so the failure scripted for "0"
        // spares both calibrations and strikes at the write-back.
        EXPECT_EQ(t.instruments.calls("qvAmpora_CalSelfCalibrate").size(), 2u);
        const auto trace = t.trace();
        EXPECT_EQ(trace.back(), "qvAmpora_SetAttributeViInt32 A/0") << "B is not written back after A failed";
    }
    InstrumentSession t(twoInstruments(), {"A", "B"});
    t.instruments.script("B", "qvAmpora_CalSelfCalibrate", kFailure);
    // A third code, to tell the later failure on A from the earlier one on B.
    t.instruments.script("A", "qvAmpora_SetAttributeViInt32", static_cast<ViStatus>(0xBFFA5555u), "0");
    const Failure f = failureOf([&] { t.session->CalSelfCalibrate(""); });
    EXPECT_EQ(f.code, static_cast<uint32_t>(kFailure)) << "the first failure is the one reported";
    EXPECT_TRUE(names(f.items, "B"));
    EXPECT_EQ(t.instruments.openSessions(), 3);
}

TEST(CalSelfCalibrate, AFailedPersistenceReadEndsItBeforeAnythingIsClosed) {
    InstrumentSession t(twoInstruments(), {"A", "B"});
    // The read on A succeeds and the one on B fails. Reading is the first step, so the handles
    // stay the same and no child has to be reopened.
    t.instruments.script("B", "qvAmpora_GetAttributeWithOptionsViInt32", kFailure);
    const auto before = t.handles();
    EXPECT_EQ(failureOf([&] { t.session->CalSelfCalibrate(""); }).code, static_cast<uint32_t>(kFailure));
    EXPECT_EQ(t.handles(), before);
    EXPECT_TRUE(t.instruments.calls("Gx_qvAmpora_close").empty());
}

// ---- self test --------------------------------------------------------------------------

TEST(SelfTest, TheFirstFailingInstrumentAnswersWithItsName) {
    struct Case {
        ViInt16 a, b;
        ViInt16 result;
        std::string message;
    };
    // The first non-zero result in the order of the instruments wins: 3 and 4 give 3, with "A: "
    // put before the instrument's own message. When all results are zero, the last instrument's
    // message is passed on without a name.
    for (const Case& c : {Case{0, 0, 0, "B fine"}, Case{3, 0, 3, "A: A says 3"}, Case{0, 4, 4, "B: B says 4"},
                          Case{3, 4, 3, "A: A says 3"}}) {
        InstrumentSession t(twoInstruments(), {});
        t.instruments.selfTest("A", c.a, c.a != 0 ? "A says 3" : "A fine");
        t.instruments.selfTest("B", c.b, c.b != 0 ? "B says 4" : "B fine");
        ViInt16 result = -1;
        ViChar message[256] = "x";
        t.session->self_test(&result, message);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(std::string(message), c.message);
        EXPECT_EQ(t.instruments.calls("qvAmpora_self_test").size(), 2u) << "every instrument is tested";
        EXPECT_EQ(t.instruments.openSessions(), 3);
    }
}

TEST(SelfTest, ALongMessageStaysWithin256Characters) {
    InstrumentSession t(twoInstruments(), {});
    t.instruments.selfTest("A", 1, std::string(300, 'm'));
    ViChar message[300];
    // The buffer is longer than the 256 characters a message may take, and the x marks make a
    // write beyond them visible.
    std::memset(message, 'x', sizeof message);
    ViInt16 result = 0;
    t.session->self_test(&result, message);
    // The prefix "A: " takes 3 of the 255 characters, so 252 of the 300 letters remain, and the
    // terminator sits at index 255.
    EXPECT_EQ(std::strlen(message), 255u);
    EXPECT_EQ(std::string(message, 3), "A: ");
    EXPECT_EQ(message[256], 'x');
}

TEST(SelfTest, AnErrorEndsTheLoopLeavesTheOutputsAndReopensTheChildren) {
    InstrumentSession t(twoInstruments(), {});
    t.instruments.script("A", "qvAmpora_self_test", kFailure);
    ViInt16 result = -1;
    ViChar message[256] = "untouched";
    const Failure f = failureOf([&] { t.session->self_test(&result, message); });
    EXPECT_EQ(f.code, static_cast<uint32_t>(kFailure));
    EXPECT_TRUE(names(f.items, "A"));
    // B is not tested once A has raised. This is unlike a non-zero result, after which the
    // remaining instruments are still asked.
    EXPECT_EQ(t.instruments.calls("qvAmpora_self_test").size(), 1u);
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(message, "untouched");
    EXPECT_EQ(t.instruments.openSessions(), 3);
}

// ---- reset ------------------------------------------------------------------------------

TEST(ResetDevice, ResetsThroughEveryChildThenReopensThem) {
    // One instrument with three children: the three resets expected below follow the number of
    // children, not of instruments.
    InstrumentSession t({{"A", "0,1,2"}}, {});
    const auto before = t.handles();
    t.session->ResetDevice();
    const auto resets = t.instruments.calls("qvAmpora_ResetDevice");
    ASSERT_EQ(resets.size(), 3u);
    EXPECT_EQ(resets[2].channels, "2");
    EXPECT_EQ(t.instruments.calls("Gx_qvAmpora_close").size(), 3u);
    EXPECT_EQ(t.instruments.calls("qvAmpora_InitializeWithChannels").size(), 3u);
    EXPECT_EQ(t.instruments.openSessions(), 3);
    EXPECT_NE(t.handles(), before);
}

TEST(ResetDevice, TheFirstChildErrorLeavesEveryChildAsItWas) {
    InstrumentSession t({{"A", "0,1,2"}}, {});
    t.instruments.script("A", "qvAmpora_ResetDevice", kFailure, "1");
    const auto before = t.handles();
    EXPECT_EQ(failureOf([&] { t.session->ResetDevice(); }).code, static_cast<uint32_t>(kFailure));
    // Child 0 was reset, child 1 failed and child 2 was not reached.
    EXPECT_EQ(t.instruments.calls("qvAmpora_ResetDevice").size(), 2u);
    // The resets run through the open children, and closing starts only after the last of them. A
    // failed self test differs: its children are closed before the first test and have to be
    // reopened.
    EXPECT_TRUE(t.instruments.calls("Gx_qvAmpora_close").empty());
    EXPECT_EQ(t.handles(), before);
}

// ---- a reopening that fails at the k-th child --------------------------------------------

struct ReopenCase {
    const char* name;
    int opensBefore;  // temporary sessions opened before the children are reopened
    std::function<void(qvamporazel::Session&)> operation;
};

// The int is k, the child whose reopening fails, counted from 1.
class FailedReopen : public ::testing::TestWithParam<std::tuple<ReopenCase, int>> {};

// A, A, B: the k-th child fails to open again. The operation reports it naming the device,
// the children before it stay open, every later operation refuses with the same failure
// (the error message still answers), and destroying the session leaves nothing open.
TEST_P(FailedReopen, IsRememberedAndRefusedByEveryLaterOperation) {
    const auto& [c, k] = GetParam();
    // Held by a pointer so that the test can destroy the session itself, at its end, with only
    // some of the children open.
    auto t = std::make_unique<InstrumentSession>(twoInstruments(), std::vector<std::string>{"A", "B"});
    const std::string device = k <= 2 ? "A" : "B";
    // Openings are counted from the start of the operation. The self test opens two temporary
    // sessions first, so for k = 3 its fifth opening fails.
    t->instruments.failOpen(c.opensBefore + k, kOpenFailure);
    const Failure first = failureOf([&] { c.operation(*t->session); });
    EXPECT_EQ(first.code, static_cast<uint32_t>(kOpenFailure));
    EXPECT_TRUE(names(first.items, device));
    // For k = 3 the children A/0 and A/1 are open, which makes 2; a temporary session left behind
    // would raise the count.
    EXPECT_EQ(t->instruments.openSessions(), k - 1);

    // Cleared so that the check after the loop sees the calls of the later operations only.
    t->instruments.clearCalls();
    // The mix is deliberate in its range: all channels and a single one, which may still be open,
    // reads, calls that only parse or name channels, and the device-wide operations, which must
    // not try to reopen the children.
    const std::vector<std::function<void(qvamporazel::Session&)>> later = {
        [](qvamporazel::Session& s) { s.ConfigureVoltageLevel("", 1.0); },
        [](qvamporazel::Session& s) { s.ConfigureVoltageLevel("A/0", 1.0); },
        [](qvamporazel::Session& s) { s.reset(); },
        [](qvamporazel::Session& s) {
            ViInt32 v = 0;
            s.GetAttributeViInt32("A", InstrumentChildren::kPersistence, &v);
        },
        [](qvamporazel::Session& s) {
            ViUInt32 n = 0;
            s.ParseChannelCount("", &n);
        },
        [](qvamporazel::Session& s) {
            ViChar name[32];
            s.GetChannelName(1, 32, name);
        },
        [](qvamporazel::Session& s) {
            ViReal64 v[4];
            s.FetchMultiple("A/0", 1.0, 4, v, nullptr, nullptr, nullptr);
        },
        [](qvamporazel::Session& s) { s.ResetDevice(); },
        [](qvamporazel::Session& s) { s.CalSelfCalibrate(""); },
        [](qvamporazel::Session& s) {
            ViInt16 r;
            ViChar m[256];
            s.self_test(&r, m);
        },
    };
    for (size_t i = 0; i < later.size(); ++i) {
        const Failure f = failureOf([&] { later[i](*t->session); });
        EXPECT_EQ(f.code, static_cast<uint32_t>(kOpenFailure)) << "later operation " << i;
        EXPECT_TRUE(names(f.items, device)) << "later operation " << i;
    }
    EXPECT_TRUE(t->instruments.calls().empty()) << "nothing reaches an instrument";
    // For k = 1 no child is open, and the message is asked for only when at least one is.
    if (k > 1) {
        ViChar message[256] = {};
        EXPECT_NO_THROW(t->session->error_message(kOpenFailure, message));
    }
    t.reset();
}

// ResetDevice works through the children themselves and opens nothing before the reopening. The
// other two first open a temporary session on A and on B, hence 2.
const ReopenCase kReopeners[] = {
    {"ResetDevice", 0, [](qvamporazel::Session& s) { s.ResetDevice(); }},
    {"SelfTest", 2,
     [](qvamporazel::Session& s) {
         ViInt16 r;
         ViChar m[256];
         s.self_test(&r, m);
     }},
    {"CalSelfCalibrate", 2, [](qvamporazel::Session& s) { s.CalSelfCalibrate(""); }},
};

// Three operations times three children give nine tests. The prefix KthChild also keeps this suite
// apart from the plain FailedReopen tests below, which take no parameter.
INSTANTIATE_TEST_SUITE_P(KthChild, FailedReopen,
                         ::testing::Combine(::testing::ValuesIn(kReopeners), ::testing::Values(1, 2, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<ReopenCase, int>>& info) {
                             // Yields names such as SelfTest_Child2, made of the letters, digits
                             // and underscores that gtest accepts.
                             return std::string(std::get<0>(info.param).name) + "_Child" +
                                    std::to_string(std::get<1>(info.param));
                         });

// A step that fails and a reopening that fails as well: the step's error is reported, the
// reopening's is remembered.
TEST(FailedReopen, AfterAFailedStepTheStepIsReportedAndTheReopeningRemembered) {
    InstrumentSession t(twoInstruments(), {});
    t.instruments.script("B", "qvAmpora_self_test", kFailure);
    // Two temporary sessions come first, then the third child, which is the one on B.
    t.instruments.failOpen(2 + 3, kOpenFailure);
    ViInt16 r = 0;
    ViChar m[256];
    EXPECT_EQ(failureOf([&] { t.session->self_test(&r, m); }).code, static_cast<uint32_t>(kFailure));
    // Any later operation will do here; reset answers with the code of the reopening, not with
    // that of the self test reported before.
    const Failure later = failureOf([&] { t.session->reset(); });
    EXPECT_EQ(later.code, static_cast<uint32_t>(kOpenFailure));
    EXPECT_TRUE(names(later.items, "B"));
    EXPECT_EQ(t.instruments.openSessions(), 2);
}

// A caller that locked the session before the reopening failed can still release the lock:
// otherwise every other thread would wait on the parent until the session is closed.
TEST(FailedReopen, ALockTakenBeforeIsStillReleased) {
    ivistandin_Reset();
    ViSession parent = 0;
    // The lock is kept by the engine on the parent, so this test needs a parent created there,
    // whose lock depth can be read at the end.
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &parent), VI_SUCCESS);
    {
        // The block ends the session before its parent is disposed of below.
        InstrumentSession t(twoInstruments(), {}, parent);
        ViBoolean has = VI_FALSE;
        t.session->LockSession(&has);
        ASSERT_EQ(has, VI_TRUE);
        t.instruments.failOpen(1, kOpenFailure);
        EXPECT_EQ(failureOf([&] { t.session->ResetDevice(); }).code, static_cast<uint32_t>(kOpenFailure));
        // Taking a new lock is refused like other operations; only the release gets through.
        EXPECT_EQ(failureOf([&] { t.session->LockSession(nullptr); }).code,
                  static_cast<uint32_t>(kOpenFailure));
        EXPECT_NO_THROW(t.session->UnlockSession(&has));
        EXPECT_EQ(has, VI_FALSE);
        // Depth 0 also shows that the refused LockSession left no lock of its own behind.
        EXPECT_EQ(ivistandin_LockDepth(parent), 0);
    }
    Ivi_Dispose(parent);
    // The engine's state outlives this test, so it is reset here as at the start, and the error
    // information kept for session 0 is cleared as well.
    ivistandin_Reset();
    Ivi_ClearErrorInfo(0);
}

}  // namespace
