// The attributes an independent-channels session answers at the parent through its typed
// attribute operations: the channel count, the two strings of the parent's own IVI session,
// and the merged channels, translated between the parent's device-qualified names and each
// child's own. The session holds channels 0 to 3 of instrument A and channel 0 of B.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ivi/ivistandin_hooks.h"
#include "support/exception.h"
#include "tests/unit/qvslid/report_reading.h"
#include "tests/unit/zel/session/session_fixture.h"

namespace {

using sessiontest::SessionUnderTest;
using Items = std::vector<std::pair<std::string, std::string>>;

constexpr ViAttr kChannelCount = 1050203;
constexpr ViAttr kDriverSetup = 1050007;
constexpr ViAttr kResourceDescriptor = 1050304;
// The refusal test below expects this id back as the decimal text "1150249", so the two have to
// change together.
constexpr ViAttr kMerged = 1150249;
// The plain read is scripted for every child and is also the call expected when the caller uses
// the read with options.
constexpr const char* kChildRead = "qvAmpora_GetAttributeViString";

// Children 101-104 (A/0 to A/3) and 105 (B/0).
std::vector<std::pair<std::string, std::string>> devices() {
    // Handles follow the order of this list: four channels of A, then one of B. The total of 5 is
    // the channel count the first test expects.
    return {{"A", "0,1,2,3"}, {"B", "0"}};
}

// The default value, code 0 with no items, stands for a call that raised nothing, so a table row
// can state success and failure in the same fields.
struct Raised {
    uint32_t code = 0;
    Items items;
};

// Runs the callable and turns a qverr::Exception into its code and usage items. The status is read
// inside the handler, while the exception still exists. Exceptions of other types are not caught
// here and fail the test through the framework.
template <typename F>
Raised raisedBy(F&& f) {
    try {
        f();
    } catch (const qverr::Exception& e) {
        return {static_cast<uint32_t>(e.status().code), qvtest::usageItems(e.status())};
    }
    return {};
}

TEST(ChannelCountAttribute, CountedAtTheParentWithoutAChannelText) {
    struct Case {
        const char* name;
        const char* channel;
        // False passes a null output pointer instead of the address of the value.
        bool pointer;
        uint32_t code;
        Items items;
    };
    const Case cases[] = {
        {"the whole session", "", true, 0, {}},
        {"a channel named", "A/0", true, 0xBFFA0045u, {{"kUsageTypeString", "A/0"}}},
        {"no pointer", "", false, 0xBFFA0058u, {{"kUsageTypeParameterName", "channelCount"}}},
    };
    for (const Case& c : cases) {
        for (bool options : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (options ? " with options" : ""));
            SessionUnderTest t(devices());
            // The start value is neither 0 nor the expected count, so an output that was left
            // alone can be told from one that was written.
            ViInt32 value = -7;
            ViInt32* p = c.pointer ? &value : nullptr;
            const Raised r = raisedBy([&] {
                if (options) {
                    t.session->GetAttributeWithOptionsViInt32(c.channel, kChannelCount, 12345, p);
                } else {
                    t.session->GetAttributeViInt32(c.channel, kChannelCount, p);
                }
            });
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(r.items, c.items);
            // A refused call must leave the output at -7. In the row without a pointer the
            // variable is not handed over at all, so there the check holds trivially.
            EXPECT_EQ(value, c.code == 0 ? 5 : -7);
            EXPECT_TRUE(t.children.calls().empty());
        }
    }
}

// A parent IVI session of the engine holding what the opening stored in it.
class ParentStrings : public ::testing::Test {
  protected:
    void SetUp() override {
        ivistandin_Reset();
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "DriverSetup=Model:K442", &parent_), VI_SUCCESS);
        ASSERT_EQ(Ivi_SetAttributeViString(parent_, "", kResourceDescriptor, 0, "A/0-3,B/0"), VI_SUCCESS);
    }
    void TearDown() override { Ivi_Dispose(parent_); }

    // Reads the engine directly, bypassing the session under test, which gives the tests an
    // expected value that does not depend on the code being checked. The buffer starts zeroed, so
    // a read that writes nothing yields an empty text, which the caller rejects.
    std::string engineText(ViAttr id) const {
        char text[64] = {};
        Ivi_GetAttributeViString(parent_, "", id, 0, sizeof text, text);
        return text;
    }

    ViSession parent_ = 0;
};

TEST_F(ParentStrings, ReadFromTheParentsOwnSessionWithTheBufferConvention) {
    for (ViAttr id : {kResourceDescriptor, kDriverSetup}) {
        for (bool options : {false, true}) {
            SCOPED_TRACE(std::to_string(id) + (options ? " with options" : ""));
            SessionUnderTest t(devices(), nullptr, parent_);
            // Both forms of the read go through the same checks; the extra argument 1 is the
            // options value and must make no difference to the result.
            auto read = [&](ViInt32 size, char* buffer) {
                return options ? t.session->GetAttributeWithOptionsViString("", id, 1, size, buffer)
                               : t.session->GetAttributeViString("", id, size, buffer);
            };
            const std::string expected = engineText(id);
            ASSERT_FALSE(expected.empty());
            char buffer[64] = "untouched";
            // Size 0 asks for the needed size: the answer must equal the engine's own, and the
            // buffer must stay as it was even though a valid pointer is passed.
            EXPECT_EQ(read(0, buffer), Ivi_GetAttributeViString(parent_, "", id, 0, 0, nullptr));
            EXPECT_STREQ(buffer, "untouched");
            EXPECT_EQ(read(sizeof buffer, buffer), 0);
            EXPECT_EQ(std::string(buffer), expected);
            char small[4] = {};
            // A buffer that is too small gets what fits, and the return value is the full size
            // with the terminator. For "A/0-3,B/0", which has 9 characters, the read returns 10
            // and leaves "A/0" plus the terminator in the 4 bytes.
            EXPECT_EQ(read(sizeof small, small), static_cast<ViInt32>(expected.size() + 1));
            EXPECT_EQ(std::string(small), expected.substr(0, 3));
            EXPECT_TRUE(t.children.calls().empty());
            EXPECT_FALSE(t.ivi.hasInfo(sessiontest::kParent)) << "a size is no warning";
        }
    }
}

TEST_F(ParentStrings, TheEnginesErrorIsRaisedUnchanged) {
    SessionUnderTest t(devices(), nullptr, parent_);
    // Injected after the session is built, so the failure meets the read and not the construction.
    ivistandin_InjectResult("Ivi_GetAttributeViString", static_cast<ViInt32>(0xBFFA1190u));
    char buffer[16] = "untouched";
    EXPECT_EQ(
        raisedBy([&] { t.session->GetAttributeViString("", kDriverSetup, sizeof buffer, buffer); }).code,
        0xBFFA1190u);
    ivistandin_ClearInjection(nullptr);
    EXPECT_STREQ(buffer, "untouched");
}

// What each child received from a merged-channels write: "-" when it was not called.
std::vector<std::string> written(const SessionUnderTest& t) {
    // The "-" keeps a child that was not called apart from one that was sent an empty list.
    // Handles start at 101, so 105 lands in slot 4, and at() throws for a handle outside the
    // children. A second write to the same child would replace the first.
    std::vector<std::string> out(t.children.size(), "-");
    for (const auto& call : t.children.calls()) {
        if (call.function == "qvAmpora_SetAttributeViString") {
            EXPECT_EQ(call.channel, "") << "a child is addressed as a whole";
            for (const auto& [name, value] : call.inputs) {
                if (name == "attributeValue") {
                    out.at(static_cast<size_t>(call.vi - 101)) = value;
                }
            }
        }
    }
    return out;
}

TEST(MergedChannelsAttribute, WritesTheDeviceLocalListOrRefusesBeforeAnyChild) {
    struct Case {
        const char* name;
        const char* channel;
        const char* value;
        uint32_t code;
        std::vector<std::string> written;  // A/0, A/1, A/2, A/3, B/0
    };
    // The device prefix is removed before a child sees the value: "A/1,A/2" written to A/0 reaches
    // child 101 as "1,2". That works within one instrument, so a foreign channel in the value and
    // a channel text spanning two instruments are refused, each with its own code.
    const Case cases[] = {
        {"channels of the same instrument", "A/0", "A/1,A/2", 0, {"1,2", "-", "-", "-", "-"}},
        {"blanks clear the list", "A/0", "   ", 0, {"", "-", "-", "-", "-"}},
        {"several channels of one instrument", "A/0,A/1", "A/2", 0, {"2", "2", "-", "-", "-"}},
        {"another instrument's channel", "A/0", "B/0", 0xBFFA40ABu, {"-", "-", "-", "-", "-"}},
        {"channels of two instruments", "A/0", "A/1,B/0", 0xBFFA40ABu, {"-", "-", "-", "-", "-"}},
        {"a value of empty names", "A/0", " , ", 0xBFFA0020u, {"-", "-", "-", "-", "-"}},
        {"a channel text over two instruments", "A/0,B/0", "A/1", 0xBFFA4086u, {"-", "-", "-", "-", "-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionUnderTest t(devices());
        const Raised r = raisedBy([&] { t.session->SetAttributeViString(c.channel, kMerged, c.value); });
        EXPECT_EQ(r.code, c.code);
        // These two refusals must report the channel text, the attribute and the value exactly as
        // the caller gave them. The items of the row with empty names are not compared.
        if (c.code == 0xBFFA40ABu || c.code == 0xBFFA4086u) {
            EXPECT_EQ(r.items, (Items{{"kUsageTypeChannelName", c.channel},
                                      {"kUsageTypeAttributeIdentifier", "1150249"},
                                      {"kUsageTypeSpecifiedValue", c.value}}));
        }
        // Compared for the refused rows too: five "-" entries show that the refusal came before
        // the first child was written, so no instrument is left half changed.
        EXPECT_EQ(written(t), c.written);
    }
}

TEST(MergedChannelsAttribute, ANullValueIsRefused) {
    SessionUnderTest t(devices());
    const Raised r = raisedBy([&] { t.session->SetAttributeViString("A/0", kMerged, nullptr); });
    EXPECT_EQ(r.code, 0xBFFA0058u);
    EXPECT_EQ(r.items, (Items{{"kUsageTypeParameterName", "attributeValue"}}));
    EXPECT_TRUE(t.children.calls().empty());
}

TEST(MergedChannelsAttribute, ReadsTheChildrensCommonListQualifiedByTheDevice) {
    struct Case {
        const char* name;
        const char* channel;
        std::vector<std::string> lists;  // what each child reports
        ViInt32 size;
        uint32_t code;
        ViInt32 result;
        std::string text;
    };
    // The five texts are equal, but "1" means A/1 on instrument A and B/1 on instrument B, so
    // there is no common qualified list to return.
    const std::vector<std::string> same(5, "1");
    // Sizes count the qualified text, not the child's: "1,2" becomes "A/1,A/2", 7 characters and a
    // terminator, hence 8. A size of 4 leaves room for "A/1". The prefix goes directly after each
    // comma, which turns "1, 2" into "A/1,A/ 2".
    const Case cases[] = {
        {"one channel", "A/0", {"1,2", "", "", "", ""}, 32, 0, 0, "A/1,A/2"},
        {"a blank after a comma stays", "A/0", {"1, 2", "", "", "", ""}, 32, 0, 0, "A/1,A/ 2"},
        {"size query", "A/0", {"1,2", "", "", "", ""}, 0, 0, 8, "untouched"},
        {"cut to the buffer", "A/0", {"1,2", "", "", "", ""}, 4, 0, 8, "A/1"},
        {"empty everywhere", "", {"", "", "", "", ""}, 32, 0, 0, ""},
        {"the same list on two instruments", "", same, 32, 0xBFFA9193u, -7, "untouched"},
        {"children of one instrument disagree",
         "A/0,A/1",
         {"1", "2", "", "", ""},
         32,
         0xBFFA9193u,
         -7,
         "untouched"},
    };
    for (const Case& c : cases) {
        for (bool options : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (options ? " with options" : ""));
            SessionUnderTest t(devices());
            // Each child gets its list by position. In the rows for A/0 the other children report
            // an empty list without causing a disagreement, so the lists of unaddressed children
            // must not count.
            for (size_t i = 0; i < c.lists.size(); ++i) {
                t.children.scriptText(kChildRead, i, c.lists[i]);
            }
            char buffer[32] = "untouched";
            // When the read raises, the assignment in the lambda never happens and -7 remains,
            // which is what the failing rows expect.
            ViInt32 result = -7;
            const Raised r = raisedBy([&] {
                result = options ? t.session->GetAttributeWithOptionsViString(c.channel, kMerged, 9, c.size,
                                                                              buffer)
                                 : t.session->GetAttributeViString(c.channel, kMerged, c.size, buffer);
            });
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(std::string(buffer), c.text);
            for (const auto& call : t.children.calls()) {
                EXPECT_EQ(call.function, kChildRead) << "the option-taking read asks the plain read";
            }
        }
    }
}

}  // namespace
