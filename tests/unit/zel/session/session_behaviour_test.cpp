// Behaviours of the independent-channels session beyond one row of its operations table: the
// next-record readers that ask the children one after another, the fixed texts that are always
// terminated, the data readers' size query and byte bound, wrapping sums, channel order of the
// write-back, and the forwarders to the session's parts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/exception.h"
#include "tests/unit/zel/session/session_fixture.h"

namespace {

using sessiontest::SessionUnderTest;

using Devices = std::vector<std::pair<std::string, std::string>>;

// Yields three children in this order: index 0 is A/0, 1 is A/1 and 2 is B/0. The child indexes
// and expected values in the tests below rest on this order.
Devices twoDevices() {
    return {{"A", "0,1"}, {"B", "0"}};
}

// Returns 0 when nothing is thrown, so comparing with 0 asserts success. The cast lets the signed
// status be compared with unsigned literals such as 0xBFFA1234u. Exceptions of other types pass
// through and fail the test.
uint32_t codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const qverr::Exception& e) {
        return static_cast<uint32_t>(e.status().code);
    }
    return 0;
}

struct RecordCase {
    const char* name;
    // The outer index is the child index, so three entries match the children of twoDevices().
    std::vector<std::vector<std::string>> queues;  // per child
    ViInt32 size;
    bool buffer;
    ViInt32 result;
    // Compared only when a buffer with a positive size is passed; otherwise the buffer must stay
    // as it was.
    std::string text;          // what the caller's buffer holds
    std::vector<size_t> left;  // records left per child afterwards
    // Counts logged driver calls. A child queried twice, for the size and then for the text, would
    // count twice, so this also pins one call per child.
    size_t asked;              // children called
};

class NextRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(NextRecord, TheFirstChildHoldingARecordAnswersAndTheOthersKeepTheirs) {
    const RecordCase& c = GetParam();
    // Both readers must behave alike. A fresh session per reader keeps the call count and the
    // queues of the first out of the second.
    for (const char* function : {"qvAmpora_GetNextCoercionRecord", "qvAmpora_GetNextInterchangeWarning"}) {
        SessionUnderTest t(twoDevices());
        for (size_t i = 0; i < c.queues.size(); ++i) {
            for (const std::string& r : c.queues[i]) {
                t.children.queueRecord(i, function, r);
            }
        }
        // The 'x' fill makes any write visible, even a lone terminator.
        std::vector<ViChar> buffer(32, 'x');
        ViChar* b = c.buffer ? buffer.data() : nullptr;
        const ViInt32 result = std::strcmp(function, "qvAmpora_GetNextCoercionRecord") == 0
                                   ? t.session->GetNextCoercionRecord(c.size, b)
                                   : t.session->GetNextInterchangeWarning(c.size, b);
        EXPECT_EQ(result, c.result) << function;
        if (c.buffer && c.size > 0) {
            EXPECT_EQ(std::string(buffer.data()), c.text) << function;
        } else {
            // Also covers a real buffer passed with size 0, which must be left untouched.
            EXPECT_EQ(buffer[0], 'x') << "nothing written without a buffer";
        }
        for (size_t i = 0; i < c.left.size(); ++i) {
            EXPECT_EQ(t.children.recordsLeft(i, function), c.left[i]) << function << " child " << i;
        }
        EXPECT_EQ(t.children.calls().size(), c.asked) << function;
        // The child returns the needed size as a positive status, which has the form of an IVI
        // warning. The session must hand it back as a result without recording it on the parent.
        EXPECT_FALSE(t.ivi.hasInfo(sessiontest::kParent)) << "a size is no warning of the parent";
    }
}

// A child without a record answers with an empty text, which sends the session on to the next
// child. Sizes include the terminator: "record-b" has 8 characters and gives 9, "long-record" has
// 11 and gives 12. With size 5 the caller gets "long" plus the terminator, and the record is
// consumed although it was cut. A size query leaves the record queued.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextRecord,
    ::testing::Values(
        RecordCase{"SecondChildAnswers", {{}, {"rec-b"}, {"rec-c"}}, 32, true, 0, "rec-b", {0, 0, 1}, 2},
        RecordCase{"FirstChildAnswersAlone", {{"rec-a"}, {"rec-b"}, {}}, 32, true, 0, "rec-a", {0, 1, 0}, 1},
        RecordCase{"SizeQueryConsumesNothing", {{}, {"record-b"}, {}}, 0, true, 9, "", {0, 1, 0}, 2},
        RecordCase{"SizeQueryWithoutBuffer", {{}, {"record-b"}, {}}, 0, false, 9, "", {0, 1, 0}, 2},
        RecordCase{"ShortBufferCutsAndGivesTheNeededSize",
                   {{"long-record"}, {}, {}},
                   5,
                   true,
                   12,
                   "long",
                   {0, 0, 0},
                   1},
        RecordCase{"NoRecordAnywhere", {{}, {}, {}}, 32, true, 0, "", {0, 0, 0}, 3}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// Child 0 has no record, so the session reaches child 1, whose scripted status replaces its
// result.
TEST(NextRecord, AChildErrorIsRaisedAndTheLaterChildrenAreNotAsked) {
    SessionUnderTest t(twoDevices());
    t.children.child(1).statuses["qvAmpora_GetNextCoercionRecord"] = static_cast<ViStatus>(0xBFFA1234u);
    t.children.queueRecord(2, "qvAmpora_GetNextCoercionRecord", "rec-c");
    ViChar buffer[32] = "untouched";
    EXPECT_EQ(codeOf([&] { t.session->GetNextCoercionRecord(32, buffer); }), 0xBFFA1234u);
    // The fake writes an empty text into the buffer it is given even when there is no record, so
    // an untouched caller's buffer shows that the children were given another one.
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(t.children.recordsLeft(2, "qvAmpora_GetNextCoercionRecord"), 1u);
}

TEST(NextRecord, ANegativeSizeWithABufferIsRefusedBeforeAnyChild) {
    SessionUnderTest t(twoDevices());
    ViChar buffer[8] = {};
    EXPECT_EQ(codeOf([&] { t.session->GetNextInterchangeWarning(-1, buffer); }), 0xBFFA0010u);
    EXPECT_TRUE(t.children.calls().empty());
}

// A child that fills all 256 characters of a fixed text without a terminator still gives the
// caller a terminated text of 255 characters, and nothing beyond 256 bytes is written.
TEST(FixedTexts, AreCutTo255CharactersAndTerminated) {
    SessionUnderTest t(Devices{{"A", "0"}});
    // The child builds its text from the device name, so it exceeds 256 characters and the fake
    // copies 256 bytes without a terminator.
    t.children.child(0).device = std::string(300, 'd');  // the child's text runs past its buffer
    // Larger than the 256 bytes a fixed text may take, so an overrun lands in the 'x' fill and
    // shows at index 256.
    std::vector<ViChar> buffer(300, 'x');
    std::vector<ViChar> second(300, 'x');
    t.session->revision_query(buffer.data(), second.data());
    EXPECT_EQ(std::strlen(buffer.data()), 255u);
    EXPECT_EQ(buffer[256], 'x');
    EXPECT_EQ(std::strlen(second.data()), 255u);
}

TEST(FixedTexts, ANullBufferStillCallsTheChildWithItsOwn) {
    SessionUnderTest t(Devices{{"A", "0,1"}});
    ViChar firmware[256] = {};
    t.session->revision_query(nullptr, firmware);
    EXPECT_EQ(std::string(firmware), "A/0 firmwareRevision");
    // One call although the session has two channels: only the first child is asked.
    ASSERT_EQ(t.children.calls().size(), 1u);
    t.session->error_message(-1074118637, nullptr);
    EXPECT_EQ(t.children.calls().size(), 2u);
}

struct BytesCase {
    const char* name;
    ViInt32 size;
    bool buffer;
    ViInt32 result;
    size_t written;  // bytes of the caller's buffer that changed
};

class DataReader : public ::testing::TestWithParam<BytesCase> {};

TEST_P(DataReader, PassesTheSizeQueryThroughAndCopiesOnlyWhatTheChildHas) {
    const BytesCase& c = GetParam();
    SessionUnderTest t(twoDevices());
    // 0xEE differs from both the child's data byte 0x43 and the zero fill, so counting changed
    // bytes gives the number written.
    std::vector<unsigned char> buffer(64, 0xEE);
    const ViInt32 result =
        t.session->GetLCRCompensationData("B/0", c.size, c.buffer ? buffer.data() : nullptr);
    EXPECT_EQ(result, c.result);
    size_t changed = 0;
    for (unsigned char b : buffer) {
        changed += b != 0xEE ? 1 : 0;
    }
    EXPECT_EQ(changed, c.written);
    for (size_t i = 0; i < c.written; ++i) {
        // B/0 is child index 2, so its base is 3 and its eight bytes are 0x43. The fake writes no
        // more than eight, so the zeros after them must come from the session.
        EXPECT_EQ(buffer[i], i < 8 ? 0x40 + 3 : 0) << "byte " << i << ": the data of B/0's child, then zeros";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataReader,
    ::testing::Values(BytesCase{"SizeQuery", 0, false, 8, 0}, BytesCase{"ExactSize", 8, true, 0, 8},
                      // The child reports 8 and writes 4 of them: only 4 reach the caller.
                      BytesCase{"ShortBuffer", 4, true, 8, 4},
                      // Bytes past the child's data are zero, never left over.
                      BytesCase{"LargerBuffer", 20, true, 0, 20}),
    [](const ::testing::TestParamInfo<BytesCase>& info) { return info.param.name; });

// 4294967295 + 3 = 4294967298, which is 2 modulo 2^32. Indexes 0 and 2 are the children of A/0 and
// B/0, the two channels named.
TEST(Sums, WrapModulo2To32) {
    SessionUnderTest t(twoDevices());
    t.children.script("qvAmpora_GetNumberOfAdvancedSequences", "count", 0, 4294967295.0);
    t.children.script("qvAmpora_GetNumberOfAdvancedSequences", "count", 2, 3.0);
    ViUInt32 count = 0;
    t.session->GetNumberOfAdvancedSequences("A/0,B/0", &count);
    EXPECT_EQ(count, 2u);
}

TEST(Equality, RealValuesWithinARelative1e12Agree) {
    struct Case {
        double a, b;
        bool agree;
    };
    // The pair 0.0 and 1e-13 must agree although their relative difference is 1, so a purely
    // relative comparison would fail here.
    for (const Case& c : {Case{1.0, 1.0 + 1e-13, true}, Case{1.0, 1.000001, false}, Case{0.0, 1e-13, true}}) {
        SessionUnderTest t(twoDevices());
        t.children.script("qvAmpora_GetAdvancedSequenceAttributeWithOptionsViReal64", "attributeValue", 0,
                          c.a);
        t.children.script("qvAmpora_GetAdvancedSequenceAttributeWithOptionsViReal64", "attributeValue", 1,
                          c.b);
        ViReal64 value = -7;
        const uint32_t code = codeOf([&] {
            t.session->GetAdvancedSequenceAttributeWithOptionsViReal64("A/0,A/1", "seq", 0, 1150001, 1,
                                                                       &value);
        });
        EXPECT_EQ(code, c.agree ? 0u : 0xBFFA9193u) << c.a << " " << c.b;
        // On agreement the caller gets exactly the first named channel's value; on disagreement
        // the output keeps its initial -7.
        EXPECT_EQ(value, c.agree ? c.a : -7.0);
    }
}

// A child writes 100 * (index + 1) plus a code from 1 to 50 for the output's name, so the hundreds
// tell which child answered: B/0 gives 300, A/1 200 and A/0 100. Three channels are named, so the
// fourth element must keep its initial value. The null argument checks that an output may be
// omitted.
TEST(WriteBack, ElementIComesFromTheIthNamedChannel) {
    SessionUnderTest t(twoDevices());
    ViReal64 voltages[4] = {-1, -1, -1, -1};
    ViBoolean compliance[4] = {9, 9, 9, 9};
    t.session->MeasureMultipleWithCompliance("B/0,A/1,A/0", voltages, nullptr, compliance, VI_FALSE);
    const int code = sessiontest::nameCode("voltageMeasurements");
    EXPECT_EQ(voltages[0], 300.0 + code);
    EXPECT_EQ(voltages[1], 200.0 + code);
    EXPECT_EQ(voltages[2], 100.0 + code);
    EXPECT_EQ(voltages[3], -1.0);
    EXPECT_EQ(compliance[3], 9);
    for (const sessiontest::Call& c : t.children.calls()) {
        // The fake logs inputs as text in call order, so VI_FALSE appears as "0" in the last
        // entry.
        EXPECT_EQ(c.inputs.back(), (std::pair<std::string, std::string>{"waitForCompliance", "0"}));
    }
}

TEST(Parts, RemoteSessionManagerIsAskedOnceAndForwardedTo) {
    SessionUnderTest t(twoDevices());
    // Checked before any forwarder runs: the allocation belongs to setting up the session, and the
    // later calls must not add a second one.
    EXPECT_EQ(t.remoteLog, std::vector<std::string>{"allocate 00"});
    t.session->applyRemoteRevocation();
    t.session->freeRemoteSession();
    EXPECT_EQ(t.remoteLog, (std::vector<std::string>{"allocate 00", "applyRevocation", "free"}));
    t.session->closeChildSessions();
    EXPECT_EQ(t.childManager->closes, 1);
}

TEST(Parts, TheSessionIsTheEngineSessionOfItsWrapper) {
    SessionUnderTest t(twoDevices());
    // Stops the test here on null, since the next line dereferences the wrapper.
    ASSERT_NE(t.session->getIviWrapper(), nullptr);
    EXPECT_EQ(t.session->getIviWrapper()->getSession(), sessiontest::kParent);
    EXPECT_FALSE(t.session->isGraphicalHostSession());
}

}  // namespace
