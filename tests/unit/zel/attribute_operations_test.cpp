/*
 * Runs the zel attribute reads and writes against a fake driver with three child sessions for the
 * channels A/0, A/1 and B/0. Each call selects children from a channel text, calls the driver
 * function on them and merges what they return; reads must agree, except in the FromOneTarget
 * forms. The tests prepare values and statuses in the children, catch what is raised as a Raised
 * record, and then look at the output, the parent's error info and the driver's call log. Outputs
 * start with recognizable values, so an untouched one can be told from a written one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/qvslid/report_reading.h"
#include "tests/unit/zel/pipeline_fixture.h"
#include "zel/attributeOperations.h"

namespace {

using zeltest::FakeDriver;
using Items = std::vector<std::pair<std::string, std::string>>;

constexpr ViAttr kAttr = 1150001;
// The top bit makes this status negative and so an error, while the next one is positive and so a
// warning.
constexpr ViStatus kFail = static_cast<ViStatus>(0xBFFA4001u);
constexpr ViStatus kWarn = 0x3FFA4002;

// The parts of a raised status that the tests compare. A code of 0 means that nothing was raised.
struct Raised {
    uint32_t code = 0;
    std::string constant;
    std::string file;
    int line = 0;
    Items items;
};

// Runs the call and copies the report's members while the exception still exists. Exceptions of
// other types pass through and fail the test. A report without a line member gives 0.
template <typename F>
Raised raisedBy(F&& f) {
    try {
        f();
    } catch (const qverr::Exception& e) {
        const char* at = qverr::json::findMember(e.status().report, "line");
        return {static_cast<uint32_t>(e.status().code), qvtest::errorConstant(e.status()),
                qvtest::member(e.status().report, "file"), at != nullptr ? qverr::json::getInt32(at, 0) : 0,
                qvtest::usageItems(e.status())};
    }
    return {};
}

class Pipelines : public ::testing::Test, protected zeltest::PipelineSession {
  protected:
    const zel::TargetSelector& any() const { return *selectors.channels; }
    size_t childCalls(const std::string& function) const { return driver.calls(function).size(); }
};

// A read that selects no channel has no value to return and must raise an error, whereas a write
// has nothing to do and returns quietly. The blank text comes back in the error exactly as it was
// given.
TEST_F(Pipelines, AReadWithoutTargetCallsNoChildAndAWriteSucceeds) {
    struct Case {
        const char* name;
        // The line member expected in the report. A FromOneTarget form expects the same number as
        // its plain form.
        int line;
        std::function<void()> read;
    };
    ViInt32 i32 = 5;
    char text[8] = "old";
    const char* blank = "  ";  // selects no channel
    const std::vector<Case> cases = {
        {"typed", 62,
         [&] {
             zel::getAttribute(driver, handler, &FakeDriver::qvAmpora_GetAttributeViInt32, any(), first(),
                               last(), blank, kAttr, &i32);
         }},
        {"typed, first target", 62,
         [&] {
             zel::getAttributeFromOneTarget(driver, handler, &FakeDriver::qvAmpora_GetAttributeViInt32, any(),
                                            first(), last(), blank, kAttr, &i32);
         }},
        {"string", 146,
         [&] {
             zel::getAttributeViString(driver, handler, &FakeDriver::qvAmpora_GetAttributeViString, any(),
                                       first(), last(), blank, kAttr, 8, text);
         }},
        {"typed with options", 246,
         [&] {
             zel::getAttributeWithOptions(driver, handler,
                                          &FakeDriver::qvAmpora_GetAttributeWithOptionsViInt32, any(),
                                          first(), last(), blank, kAttr, 3, &i32);
         }},
        {"string with options", 333,
         [&] {
             zel::getAttributeWithOptionsViString(driver, handler,
                                                  &FakeDriver::qvAmpora_GetAttributeWithOptionsViString,
                                                  any(), first(), last(), blank, kAttr, 3, 8, text);
         }},
        {"string with options, first target", 333,
         [&] {
             zel::getAttributeWithOptionsViStringFromOneTarget(
                 driver, handler, &FakeDriver::qvAmpora_GetAttributeWithOptionsViString, any(), first(),
                 last(), blank, kAttr, 3, 8, text);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Raised r = raisedBy(c.read);
        EXPECT_EQ(r.code, 0xBFFA8BF8u);
        EXPECT_EQ(r.constant, "zel::errors::kErrorGetAttributeNoPinsMappedOnEnabledSite");
        EXPECT_EQ(r.file, "zel/attribute/attributeOperations");
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(r.items, (Items{{"kUsageTypeChannelNames", "  "}}));
    }
    // Checked after all the cases, since the lambdas share these outputs by reference: not one of
    // the refused reads may have written to them.
    EXPECT_EQ(i32, 5);
    EXPECT_STREQ(text, "old");
    zel::setAttribute<ViInt32>(driver, handler, &FakeDriver::qvAmpora_SetAttributeViInt32, any(), first(),
                               last(), blank, kAttr, 9);
    EXPECT_TRUE(driver.calls().empty());
}

// Reals are compared with a tolerance: a difference of 1e-13 passes and the first child's 1.0 is
// returned, while 1e-7 is refused and the output keeps its -1.0. Only addressed children are
// compared, so the 3.0 of A/1 does no harm when A/0 and B/0 are read.
TEST_F(Pipelines, TypedReadsMergeAgreeingChildrenAndRefuseOthers) {
    struct Case {
        const char* name;
        std::vector<double> values;  // per child A/0, A/1, B/0
        bool firstTarget;
        const char* channels;
        uint32_t code;
        double written;
    };
    const std::vector<Case> cases = {
        {"equal", {2.5, 2.5, 2.5}, false, "", 0, 2.5},
        {"within the tolerance", {1.0, 1.0 + 1e-13, 1.0}, false, "", 0, 1.0},
        {"different", {1.0, 1.0, 1.0000001}, false, "", 0xBFFA9193u, -1.0},
        {"not addressed children do not count", {1.0, 3.0, 1.0}, false, "A/0, B/0", 0, 1.0},
        {"first target takes its value", {7.0, 8.0, 9.0}, true, "A/1", 0, 8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < 3; ++i) {
            child(i).reals[kAttr] = c.values[i];
        }
        double value = -1.0;
        const Raised r = raisedBy([&] {
            // This form takes the value of the one addressed child, so for A/1 it gives 8.0
            // although the other children hold 7.0 and 9.0.
            if (c.firstTarget) {
                zel::getAttributeFromOneTarget(driver, handler, &FakeDriver::qvAmpora_GetAttributeViReal64,
                                               *selectors.channel, first(), last(), c.channels, kAttr,
                                               &value);
            } else {
                zel::getAttribute(driver, handler, &FakeDriver::qvAmpora_GetAttributeViReal64, any(), first(),
                                  last(), c.channels, kAttr, &value);
            }
        });
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(value, c.written);
    }
}

// The null pointer is not refused up front: all three children are called, and the error raised is
// the one they return. A negative buffer size, by contrast, stops the read before the first child.
TEST_F(Pipelines, ANullValuePointerReachesEveryChildAndTheirRefusalIsRaised) {
    const Raised r = raisedBy([&] {
        zel::getAttribute<ViInt32>(driver, handler, &FakeDriver::qvAmpora_GetAttributeViInt32, any(), first(),
                                   last(), "", kAttr, nullptr);
    });
    EXPECT_EQ(r.code, 0xBFFA0058u);
    EXPECT_EQ(childCalls("qvAmpora_GetAttributeViInt32"), 3u);
}

TEST_F(Pipelines, AChildWarningIsPostedOnTheParentForTypedCallsOnly) {
    child(1).int32s[kAttr] = 4;
    child(0).int32s[kAttr] = 4;
    child(2).int32s[kAttr] = 4;
    child(1).statuses["qvAmpora_GetAttributeViInt32"] = kWarn;
    ViInt32 value = 0;
    zel::getAttribute(driver, handler, &FakeDriver::qvAmpora_GetAttributeViInt32, any(), first(), last(), "",
                      kAttr, &value);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(ivi.info(zeltest::kParent).primary, kWarn);

    // Clears the warning of the typed read, otherwise the last check would still see it.
    ivi.setInfo(zeltest::kParent, 0, "");
    child(0).strings[kAttr] = "abc";
    child(1).strings[kAttr] = "abc";
    child(2).strings[kAttr] = "abc";
    // A short buffer: every child returns the size it needs, a positive status.
    char text[3] = {};
    // The text needs 4 bytes with its end mark and 3 are given, so 4 is returned and two
    // characters are written. Since a positive status means a size here, it must not be posted as
    // a warning.
    EXPECT_EQ(zel::getAttributeViString(driver, handler, &FakeDriver::qvAmpora_GetAttributeViString, any(),
                                        first(), last(), "", kAttr, 3, text),
              4);
    EXPECT_STREQ(text, "ab");
    EXPECT_EQ(ivi.info(zeltest::kParent).primary, 0);
}

// Size 0 asks for the needed size, end mark included: "1,2" gives 4. A buffer that is too short
// gets a cut text and the needed size is returned; one that is large enough returns 0. Children
// must agree on the size and, when texts are read, on the text as well, letter case included.
TEST_F(Pipelines, StringReadsFollowTheTwoCallConvention) {
    struct Case {
        const char* name;
        std::vector<std::string> values;
        ViInt32 size;
        bool buffer;
        ViInt32 result;
        uint32_t code;
        // Tells the two refusals apart: 121 when the children's sizes differ, 180 when the sizes
        // agree but the texts do not.
        int line;
        std::string written;
    };
    // When "1,2" and "1,23" are cut to 3 bytes, both become "1,"; just the needed sizes, 4 and 5,
    // reveal the difference, and by then the buffer has been written. A size query sees no texts
    // at all, so "1", "2" and "3" all count as size 2.
    const std::vector<Case> cases = {
        {"size query", {"1,2", "1,2", "1,2"}, 0, false, 4, 0, 0, "untouched"},
        {"size query with a buffer", {"1,2", "1,2", "1,2"}, 0, true, 4, 0, 0, "untouched"},
        {"fits", {"1,2", "1,2", "1,2"}, 4, true, 0, 0, 0, "1,2"},
        {"one byte short", {"1,2", "1,2", "1,2"}, 3, true, 4, 0, 0, "1,"},
        {"cut texts equal, sizes differ", {"1,2", "1,23", "1,2"}, 3, true, 0, 0xBFFA9193u, 121, "1,"},
        {"texts differ within the buffer", {"1,2", "1,3", "1,2"}, 8, true, 0, 0xBFFA9193u, 180, "untouched"},
        {"size query, lengths differ", {"1", "12", "1"}, 0, false, 0, 0xBFFA9193u, 121, "untouched"},
        {"size query, equal lengths are not told apart", {"1", "2", "3"}, 0, false, 2, 0, 0, "untouched"},
        {"letter case differs", {"a", "A", "a"}, 8, true, 0, 0xBFFA9193u, 180, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < 3; ++i) {
            child(i).strings[kAttr] = c.values[i];
        }
        // Larger than any size passed below, so that the starting text fits and shows whether the
        // read wrote anything.
        char buffer[16] = "untouched";
        ViInt32 result = -1;
        const Raised r = raisedBy([&] {
            result =
                zel::getAttributeViString(driver, handler, &FakeDriver::qvAmpora_GetAttributeViString, any(),
                                          first(), last(), "", kAttr, c.size, c.buffer ? buffer : nullptr);
        });
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.line, c.line);
        // A refused read throws before the assignment, so result would still be -1.
        if (c.code == 0) {
            EXPECT_EQ(result, c.result);
        }
        EXPECT_EQ(std::string(buffer), c.written);
    }
}

// Both children need 6 bytes, so the size alone would not show which one was read; the text "fir"
// does. Child 0 answers although the channel text names A/1, and the differing child 1 raises
// nothing.
TEST_F(Pipelines, FirstTargetStringReadCopiesWithoutComparing) {
    child(0).strings[kAttr] = "first";
    child(1).strings[kAttr] = "other";
    char buffer[4] = {};
    EXPECT_EQ(
        zel::getAttributeViStringFromOneTarget(driver, handler, &FakeDriver::qvAmpora_GetAttributeViString,
                                               *selectors.first, first(), last(), "A/1", kAttr, 4, buffer),
        6);
    EXPECT_STREQ(buffer, "fir");
    EXPECT_EQ(driver.calls("qvAmpora_GetAttributeViString")[0].channel, "A/1");  // First passes the text on
}

// The size is checked before any target is called, and the error names the parameter at fault.
TEST_F(Pipelines, ANegativeBufferSizeIsRefusedBeforeAnyChild) {
    char buffer[4] = {};
    const Raised r = raisedBy([&] {
        zel::getAttributeViString(driver, handler, &FakeDriver::qvAmpora_GetAttributeViString, any(), first(),
                                  last(), "", kAttr, -1, buffer);
    });
    EXPECT_EQ(r.code, 0xBFFA0010u);
    EXPECT_EQ(r.items, (Items{{"kUsageTypeParameterName", "bufferSize"}}));
    EXPECT_TRUE(driver.calls().empty());
}

// A write is not a transaction: child 1 fails and its status is raised, yet children 0 and 2 keep
// the new 3.5. Callers that see an error must expect some children to be changed.
TEST_F(Pipelines, WritesReachEveryAddressedChildAndAFailureDoesNotUndoTheOthers) {
    child(1).statuses["qvAmpora_SetAttributeViReal64"] = kFail;
    child(1).elaboration = "out of range";
    const Raised r = raisedBy([&] {
        zel::setAttribute<ViReal64>(driver, handler, &FakeDriver::qvAmpora_SetAttributeViReal64, any(),
                                    first(), last(), "", kAttr, 3.5);
    });
    EXPECT_EQ(r.code, static_cast<uint32_t>(kFail));
    EXPECT_EQ(child(0).reals[kAttr], 3.5);
    EXPECT_EQ(child(2).reals[kAttr], 3.5);

    const char* value = "x,y";
    zel::setAttribute<const char*>(driver, handler, &FakeDriver::qvAmpora_SetAttributeViString, any(),
                                   first(), last(), "B/0, A/0", kAttr, value);
    const auto calls = driver.calls("qvAmpora_SetAttributeViString");
    // An assertion, because the lines below index both entries.
    ASSERT_EQ(calls.size(), 2u);
    // Children run in parallel: the log's order is theirs, not the targets'.
    EXPECT_EQ(std::min(calls[0].vi, calls[1].vi), handle(0));
    // Taking the smaller and the larger handle makes the check independent of the order in which
    // the children ran.
    EXPECT_EQ(std::max(calls[0].vi, calls[1].vi), handle(2));
    EXPECT_EQ(calls[0].channel, "");  // each child as a whole
    EXPECT_EQ(calls[0].text, "x,y");
}

TEST_F(Pipelines, OneTargetRunsOnTheCallersThreadAndOptionsReachTheChildren) {
    child(2).booleans[kAttr] = VI_TRUE;
    ViBoolean value = VI_FALSE;
    zel::getAttributeWithOptions(driver, handler, &FakeDriver::qvAmpora_GetAttributeWithOptionsViBoolean,
                                 any(), first(), last(), "B/0", kAttr, 17, &value);
    EXPECT_EQ(value, VI_TRUE);
    const auto calls = driver.calls("qvAmpora_GetAttributeWithOptionsViBoolean");
    ASSERT_EQ(calls.size(), 1u);
    // With a single target there is nothing to run in parallel, so the child is called on the
    // calling thread, as the thread id in the log shows.
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());

    ViInt64 big = 0;
    // This value needs more than 32 bits, so a read that narrowed it on the way would be noticed.
    child(0).int64s[kAttr] = 1LL << 40;
    zel::getAttributeWithOptionsFromOneTarget(driver, handler,
                                              &FakeDriver::qvAmpora_GetAttributeWithOptionsViInt64,
                                              *selectors.channel, first(), last(), "A/0", kAttr, 1, &big);
    EXPECT_EQ(big, 1LL << 40);
}

// The text has to be converted before channels can be selected, so a byte that cannot be converted
// ends the read with no child called. The expected code is cast because Raised keeps codes
// unsigned.
TEST_F(Pipelines, AChannelTextTheLocaleCannotHoldIsRefusedBeforeSelection) {
    ViInt32 value = 0;
    const Raised r = raisedBy([&] {
        zel::getAttribute(driver, handler, &FakeDriver::qvAmpora_GetAttributeViInt32, *selectors.all, first(),
                          last(), "\xff", kAttr, &value);
    });
    EXPECT_EQ(r.code, static_cast<uint32_t>(-52027));
    EXPECT_TRUE(driver.calls().empty());
}

}  // namespace
