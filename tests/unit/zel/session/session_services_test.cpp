// What the independent-channels session answers from the parent itself: channel counts,
// channel names under the IVI buffer rule, the parent's error text and its recursive lock.
// No child is ever called.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "support/exception.h"
#include "tests/unit/qvslid/report_reading.h"
#include "tests/unit/zel/session/session_fixture.h"
#include "zel/dispatchStatusesHandler.h"

namespace {

using sessiontest::SessionUnderTest;
using Devices = std::vector<std::pair<std::string, std::string>>;
using Items = std::vector<std::pair<std::string, std::string>>;

// Dev1 has three channels, B one: the session's names are Dev1/0, Dev1/1, Dev1/2, B/0.
Devices devices() {
    return {{"Dev1", "0,1,2"}, {"B", "0"}};
}

// What a call raised, with code 0 when it returned normally. The refusal tests compare the code
// and, where it matters, the details attached to the error.
struct Failure {
    uint32_t code = 0;
    Items items;
};

// Catches qverr::Exception alone; any other exception passes through and fails the test that made
// the call.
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

TEST(ParseChannelCount, CountsTheChannelsATextNames) {
    struct Case {
        const char* text;
        ViUInt32 count;
    };
    // One session serves all the cases on purpose: a text that is remembered from an earlier case
    // must not leak into the next, and the first text comes back at the end.
    SessionUnderTest t(devices());
    // Null and empty both stand for all four channels. A range includes both ends, so "Dev1/0-2"
    // counts 3, and a list may mix devices.
    for (const Case& c : {Case{"", 4}, Case{nullptr, 4}, Case{"Dev1/0-2", 3}, Case{"B/0,Dev1/1", 2},
                          Case{"Dev1/2", 1}, Case{"", 4} /* the remembered text again */}) {
        // Starts at a value that no case expects, so an output left unwritten shows up.
        ViUInt32 count = 99;
        t.session->ParseChannelCount(c.text, &count);
        EXPECT_EQ(count, c.count) << (c.text != nullptr ? c.text : "(null)");
    }
    EXPECT_TRUE(t.children.calls().empty());
}

TEST(ParseChannelCount, RefusalsLeaveTheOutputAlone) {
    struct Case {
        const char* text;
        bool output;
        uint32_t code;
    };
    SessionUnderTest t(devices());
    // The first case has both a null output and the malformed text "Dev1/". The expected code is
    // that of the null output, while the same text with an output gives 0xBFFA0054, so the pointer
    // is checked before the text. An unknown channel and an unknown device share one code, and a
    // channel named twice is refused.
    for (const Case& c : {Case{"Dev1/", false, 0xBFFA0058u}, Case{"Dev1/7", true, 0xBFFA0020u},
                          Case{"C/0", true, 0xBFFA0020u}, Case{"Dev1/0,Dev1/0", true, 0xBFFA003Eu},
                          Case{"Dev1/", true, 0xBFFA0054u}, Case{"/0", true, 0xBFFA0054u}}) {
        ViUInt32 count = 99;
        const Failure f =
            failureOf([&] { t.session->ParseChannelCount(c.text, c.output ? &count : nullptr); });
        EXPECT_EQ(f.code, c.code) << c.text;
        EXPECT_EQ(count, 99u);
        if (!c.output) {
            EXPECT_EQ(f.items, (Items{{"kUsageTypeParameterName", "numberOfChannels"}}));
        }
    }
}

// One call of GetChannelName. When buffer is false a null pointer is passed, and result is
// compared only when code is 0.
struct NameCase {
    const char* name;
    ViInt32 index;
    ViInt32 size;
    bool buffer;
    ViInt32 result;
    std::string written;  // the caller's buffer afterwards ("x..." untouched)
    uint32_t code;
};

class ChannelName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ChannelName, FollowsTheIviBufferRule) {
    const NameCase& c = GetParam();
    SessionUnderTest t(devices());
    std::vector<ViChar> buffer(16, 'x');
    // The terminator in the last place lets the buffer be read as a string even when the call
    // wrote nothing; it then reads as 15 times 'x'.
    buffer.back() = '\0';
    ViInt32 result = -1;
    const Failure f = failureOf(
        [&] { result = t.session->GetChannelName(c.index, c.size, c.buffer ? buffer.data() : nullptr); });
    EXPECT_EQ(f.code, c.code);
    if (c.code == 0) {
        EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(std::string(buffer.data()), c.written);
}

const std::string kUntouched(15, 'x');

// "Dev1/0" needs 7 characters with its terminator. Size 0 asks for that number and writes nothing,
// size 4 yields "Dev" and still returns 7, and size 7 fits and returns 0. Indexes start at 1 here,
// so 4 is "B/0", while 0 and 5 lie outside and have separate codes for below and above.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelName,
    ::testing::Values(NameCase{"SizeQuery", 1, 0, true, 7, kUntouched, 0},
                      NameCase{"ShortBufferIsCutAndGivesTheNeededSize", 1, 4, true, 7, "Dev", 0},
                      NameCase{"ExactBuffer", 1, 7, true, 0, "Dev1/0", 0},
                      NameCase{"LastChannel", 4, 16, true, 0, "B/0", 0},
                      NameCase{"NegativeSizeWritesNothing", 1, -1, true, 0, kUntouched, 0xBFFA0010u},
                      NameCase{"NullBuffer", 1, 5, false, 0, kUntouched, 0xBFFA9053u},
                      NameCase{"IndexZero", 0, 16, true, 0, kUntouched, 0xBFFA0050u},
                      NameCase{"IndexPastTheEnd", 5, 16, true, 0, kUntouched, 0xBFFA0051u}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// Puts the items in a fixed order, so the comparison does not depend on the order in which the
// error lists them.
Items sorted(Items items) {
    std::sort(items.begin(), items.end());
    return items;
}

// The two functions count differently: GetChannelName accepts 1 to 4, GetChannelNameFromString
// accepts 0 to 3. Index 4 is thus the last channel for the one and an error for the other.
TEST(ChannelName, IndexErrorsCarryTheIndexAndItsBounds) {
    SessionUnderTest t(devices());
    ViChar buffer[16];
    EXPECT_EQ(
        sorted(failureOf([&] { t.session->GetChannelName(5, 16, buffer); }).items),
        sorted(
            {{"kUsageTypeSpecifiedValue", "5"}, {"kUsageTypeMinValue", "1"}, {"kUsageTypeMaxValue", "4"}}));
    EXPECT_EQ(
        sorted(failureOf([&] { t.session->GetChannelNameFromString("4", 16, buffer); }).items),
        sorted(
            {{"kUsageTypeSpecifiedValue", "4"}, {"kUsageTypeMinValue", "0"}, {"kUsageTypeMaxValue", "3"}}));
}

TEST(ChannelNames, FromAnIndexListInListedOrder) {
    struct Case {
        const char* list;
        ViInt32 size;
        ViInt32 result;
        std::string written;
        uint32_t code;
    };
    SessionUnderTest t(devices());
    // Indexes start at 0, and a range may run downwards: "2-1" gives Dev1/2 before Dev1/1.
    // "B/0,Dev1/0" has 10 characters, so the needed size is 11, and size 5 keeps "B/0," plus the
    // terminator. One index out of range rejects the whole list with nothing written.
    for (const Case& c : {Case{"3,0", 32, 0, "B/0,Dev1/0", 0}, Case{"2-1", 32, 0, "Dev1/2,Dev1/1", 0},
                          Case{"3,0", 0, 11, std::string(31, 'x'), 0}, Case{"3,0", 5, 11, "B/0,", 0},
                          Case{nullptr, 32, 0, std::string(31, 'x'), 0xBFFA0058u},
                          Case{" ", 32, 0, std::string(31, 'x'), 0xBFFA003Du},
                          Case{"1;2", 32, 0, std::string(31, 'x'), 0xBFFA0054u},
                          Case{"0,4", 32, 0, std::string(31, 'x'), 0xBFFA0051u},
                          Case{"0", -3, 0, std::string(31, 'x'), 0xBFFA0010u}}) {
        std::vector<ViChar> buffer(32, 'x');
        buffer.back() = '\0';
        ViInt32 result = -1;
        const Failure f =
            failureOf([&] { result = t.session->GetChannelNameFromString(c.list, c.size, buffer.data()); });
        const std::string label = c.list != nullptr ? c.list : "(null)";
        EXPECT_EQ(f.code, c.code) << label;
        if (c.code == 0) {
            EXPECT_EQ(result, c.result) << label;
        }
        EXPECT_EQ(std::string(buffer.data()), c.written) << label;
        // The error names the parameter "index", whatever the argument is called in this test.
        if (c.list == nullptr) {
            EXPECT_EQ(f.items, (Items{{"kUsageTypeParameterName", "index"}}));
        }
    }
}

// The parent is a real session of the engine stand-in.
class ParentSession : public ::testing::Test {
  protected:
    void SetUp() override {
        ivistandin_Reset();
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &vi_), VI_SUCCESS);
        // Handle 0 addresses the error information of the calling thread rather than of a session,
        // so an earlier test's error cannot show up in this one.
        Ivi_ClearErrorInfo(0);
    }
    void TearDown() override {
        ivistandin_Reset();
        Ivi_Dispose(vi_);
        Ivi_ClearErrorInfo(0);
    }
    // Passed to SessionUnderTest as the parent handle, so errors and locks set through the engine
    // on vi_ are those the session under test sees.
    ViSession vi_ = 0;
};

TEST_F(ParentSession, GetErrorSizeQueriesLeaveTheErrorAndATextReadConsumesIt) {
    SessionUnderTest t(devices(), nullptr, vi_);
    const ViStatus code = static_cast<ViStatus>(0xBFFA0051u);
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_FALSE, code, 0, "the elaboration"), VI_SUCCESS);
    ViStatus primary = 0;
    // A size of 0 with a null buffer is a query. It returns the length of the description
    // including the terminator and still fills in the code.
    const ViInt32 needed = t.session->GetError(&primary, 0, nullptr);
    ASSERT_GT(needed, 1);
    EXPECT_EQ(t.session->GetError(nullptr, 0, nullptr), needed) << "a size query leaves the error in place";
    std::vector<ViChar> text(static_cast<size_t>(needed), 'x');
    // A buffer of exactly the needed size takes the whole text, so the result is 0. This read also
    // clears the error, which the query after it confirms.
    EXPECT_EQ(t.session->GetError(&primary, needed, text.data()), 0);
    EXPECT_EQ(primary, code);
    const std::string description(text.data());
    EXPECT_EQ(description.size() + 1, static_cast<size_t>(needed));
    // The elaboration comes last, set off from the engine's own description by an empty line.
    const std::string tail = "\n\nthe elaboration";
    ASSERT_GT(description.size(), tail.size());
    EXPECT_EQ(description.substr(description.size() - tail.size()), tail);
    EXPECT_EQ(t.session->GetError(&primary, 0, nullptr), 0) << "read with a buffer, the error is gone";

    ViChar buffer[8] = "keep";
    // A null buffer is accepted just with size 0; with size 8 it is an error, and so is a negative
    // size. Neither may touch the caller's buffer.
    EXPECT_EQ(failureOf([&] { t.session->GetError(&primary, 8, nullptr); }).code, 0xBFFA0058u);
    EXPECT_EQ(failureOf([&] { t.session->GetError(&primary, -1, buffer); }).code, 0xBFFA0010u);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_TRUE(t.children.calls().empty());
}

// A secondary code that only names a parameter position means nothing to the graphical
// host's users: its sessions leave it out, other sessions show it.
TEST_F(ParentSession, GetErrorOfAGraphicalHostSessionLeavesOutParameterPositions) {
    std::map<bool, ViInt32> sizes;
    // The same error is read by both kinds of session, so the difference in size can only come
    // from the flag. The shorter text must still be longer than its terminator.
    for (const bool graphicalHost : {false, true}) {
        SessionUnderTest t(devices(), nullptr, vi_, graphicalHost);
        ASSERT_EQ(
            Ivi_SetErrorInfo(vi_, VI_TRUE, static_cast<ViStatus>(0xBFFA0010u), Ivi_ParamPositionError(2), ""),
            VI_SUCCESS);
        sizes[graphicalHost] = t.session->GetError(nullptr, 0, nullptr);
        // The size query leaves the error in place, so it is removed here before the next round
        // sets its own.
        Ivi_ClearErrorInfo(vi_);
    }
    EXPECT_GT(sizes[true], 1);
    EXPECT_GT(sizes[false], sizes[true]);
}

TEST_F(ParentSession, LockAndUnlockNestAsTheEngineCountsThem) {
    SessionUnderTest t(devices(), nullptr, vi_);
    ViBoolean has = VI_FALSE;
    // The flag becomes true once the lock is taken. The second lock passes null instead, so it is
    // counted as a further level and the depth reaches 2.
    t.session->LockSession(&has);
    EXPECT_EQ(has, VI_TRUE);
    t.session->LockSession(nullptr);
    EXPECT_EQ(ivistandin_LockDepth(vi_), 2);
    t.session->UnlockSession(nullptr);
    EXPECT_EQ(ivistandin_LockDepth(vi_), 1);
    // Given a true flag, this call releases the last level and resets the flag to false, which
    // brings the depth from 1 to 0.
    t.session->UnlockSession(&has);
    EXPECT_EQ(has, VI_FALSE);
    EXPECT_EQ(ivistandin_LockDepth(vi_), 0);
}

TEST_F(ParentSession, ALockWarningIsLeftOnTheParentAndAnErrorIsRaised) {
    SessionUnderTest t(devices(), nullptr, vi_);
    const ViStatus warning = 0x3FFA1234;
    // The engine is made to answer the lock call with a positive code. The session must not throw
    // for it, and the code has to be found afterwards in the parent's primary error attribute.
    ASSERT_EQ(ivistandin_InjectResult("Ivi_LockSession", warning), 0);
    EXPECT_NO_THROW(t.session->LockSession(nullptr));
    ViInt32 pending = 0;
    ASSERT_EQ(Ivi_GetAttributeViInt32(vi_, nullptr, zel::kAttrPrimaryError, 0, &pending), VI_SUCCESS);
    EXPECT_EQ(pending, warning);

    const ViStatus error = static_cast<ViStatus>(0xBFFA1190u);
    // A negative code from the engine takes the other path and reaches the caller as an exception
    // with the same code.
    ASSERT_EQ(ivistandin_InjectResult("Ivi_UnlockSession", error), 0);
    EXPECT_EQ(failureOf([&] { t.session->UnlockSession(nullptr); }).code, 0xBFFA1190u);
}

}  // namespace
