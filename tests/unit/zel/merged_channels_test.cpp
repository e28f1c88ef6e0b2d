/*
 * Checks how the merged-channels attribute is read and written over several child sessions, and
 * how the set-by-user flags of children are combined. Each test scripts the three children A/0,
 * A/1 and B/0 through the fake driver's maps, calls the zel or qvamporazel functions on the
 * fixture's pipeline and looks at the result. Refusals arrive as exceptions, which raisedBy turns
 * into plain values to compare. The tests also check that a refused call left the caller's buffer
 * or the children's values as they were.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/qvslid/report_reading.h"
#include "tests/unit/zel/pipeline_fixture.h"
#include "zel/mergedChannelsAttributeOperations.h"

namespace {

using zeltest::FakeDriver;
using Items = std::vector<std::pair<std::string, std::string>>;

// The expected report items spell this id as the text "1150249", so the two must change together.
constexpr ViAttr kMerged = 1150249;

// A code of 0 stands for no exception, which lets one table hold both accepted and refused cases.
struct Raised {
    uint32_t code = 0;
    int line = 0;
    Items items;
};

template <typename F>
Raised raisedBy(F&& f) {
    // Only qverr::Exception is caught; any other exception leaves the helper and fails the test.
    try {
        f();
    } catch (const qverr::Exception& e) {
        // The member may be missing from the report; the result is then 0, which the tables below
        // use for "not checked".
        const char* at = qverr::json::findMember(e.status().report, "line");
        return {static_cast<uint32_t>(e.status().code), at != nullptr ? qverr::json::getInt32(at, 0) : 0,
                qvtest::usageItems(e.status())};
    }
    return {};
}

// The session's own channels are A/0, A/1 and B/0; its instruments have more (A: 0-3,
// B: 0-1), which a merged-channels value may name.
class MergedChannels : public ::testing::Test, protected zeltest::PipelineSession {
  protected:
    MergedChannels() {
        qverr::Status built;
        allA = std::make_unique<qvslid::RepCapInfo>("0,1,2,3", built);
        allB = std::make_unique<qvslid::RepCapInfo>("0,1", built);
        // The resolver is given raw pointers into allA and allB, so both must stay alive as long
        // as it is used.
        allChannels = zel::makeFullyQualifiedChannelResolver(channels.devices, {allA.get(), allB.get()});
    }
    // Returns what the attribute read returns: 0 when the text fits, else the size needed. Only
    // the session's own resolver takes part.
    ViInt32 read(const char* channel, ViInt32 size, char* buffer) {
        return zel::getMergedChannelsAttribute(*channels.resolver, accessor, driver, handler, selectors,
                                               manager, channel, kMerged, size, buffer);
    }
    // Takes two resolvers: the session's own for `channel`, and the one over all instrument
    // channels for `value`, so "A/2" is a valid value though the session does not hold it.
    void write(const char* channel, const char* value) {
        zel::setMergedChannelsAttribute(*channels.resolver, *allChannels, accessor, driver, handler,
                                        selectors, manager, channel, kMerged, value);
    }

    // Declared before allChannels so that they are destroyed after it.
    std::unique_ptr<qvslid::RepCapInfo> allA;
    std::unique_ptr<qvslid::RepCapInfo> allB;
    std::unique_ptr<zel::FullyQualifiedChannelResolver> allChannels;
    qvamporazel::QVAmporaZelAttributeOperation<FakeDriver> accessor;
};

TEST_F(MergedChannels, ReadsTheChildFormQualifiedByTheDevice) {
    child(0).strings[kMerged] = "1,2";
    // "A/1,A/2" has 7 characters and a terminator, hence 8. The child's own "1,2" would need only
    // 4, so the size must be worked out from the qualified text.
    EXPECT_EQ(read("A/0", 0, nullptr), 8);
    char buffer[16] = {};
    EXPECT_EQ(read("A/0", sizeof buffer, buffer), 0);
    EXPECT_STREQ(buffer, "A/1,A/2");
    char small[4] = {};
    // Four bytes hold "A/1" and the terminator; the result is still the full size, not the size
    // written.
    EXPECT_EQ(read("A/0", sizeof small, small), 8);
    EXPECT_STREQ(small, "A/1");

    // Empty everywhere: the empty text, also over two instruments.
    child(0).strings[kMerged] = "";
    // Children 1 and 2 have no scripted text, which the fake reads as empty, so all three agree.
    EXPECT_EQ(read("", sizeof buffer, buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(MergedChannels, ReadRefusals) {
    struct Case {
        const char* name;
        std::vector<std::string> values;
        const char* channel;
        uint32_t code;
        int line;
        Items items;
    };
    // In the second case A/0 says "1" and A/1 says "2"; B/0 is not addressed, so its value plays
    // no part. A `line` of 0 and empty items mean that these are not compared.
    const std::vector<Case> cases = {
        {"two instruments with a list",
         {"1", "1", "1"},
         "A/0,B/0",
         0xBFFA9193u,
         122,
         {{"kUsageTypeChannelName", "A/0,B/0"}, {"kUsageTypeAttributeIdentifier", "1150249"}}},
        {"children of one instrument disagree", {"1", "2", "1"}, "A/0,A/1", 0xBFFA9193u, 180, {}},
        {"a channel of an instrument the session lacks", {"", "", ""}, "C/0", 0xBFFA0020u, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < 3; ++i) {
            child(i).strings[kMerged] = c.values[i];
        }
        // Filled beforehand, so that any write before the refusal would show.
        char buffer[16] = "untouched";
        const Raised r = raisedBy([&] { read(c.channel, sizeof buffer, buffer); });
        EXPECT_EQ(r.code, c.code);
        if (c.line != 0) {
            EXPECT_EQ(r.line, c.line);
        }
        if (!c.items.empty()) {
            EXPECT_EQ(r.items, c.items);
        }
        EXPECT_STREQ(buffer, "untouched");
    }
}

TEST_F(MergedChannels, WritesTheChildFormOrRefusesBeforeAnyChildIsWritten) {
    struct Case {
        const char* name;
        const char* channel;
        const char* value;
        uint32_t code;
        int line;
        std::vector<std::string> written;  // per child A/0, A/1, B/0
    };
    // The first row shows the device being stripped: "A/1,A/2" reaches child A/0 as "1,2". The row
    // with "zzz" gets the code for the channel text, not one for an unknown value, so the channel
    // must be checked first. "A/9" lies outside A's channels 0 to 3.
    const std::vector<Case> cases = {
        {"one instrument", "A/0", "A/1,A/2", 0, 0, {"1,2", "-", "-"}},
        {"letter case of the device", "A/1", "a/3", 0, 0, {"-", "3", "-"}},
        {"blanks clear the list", "A/0,A/1", "  ", 0, 0, {"", "", "-"}},
        {"empty clears the list", "B/0", "", 0, 0, {"-", "-", ""}},
        {"channel text over two instruments", "A/0,B/0", "zzz", 0xBFFA4086u, 158, {"-", "-", "-"}},
        {"value over two instruments", "A/0", "A/1,B/0", 0xBFFA40ABu, 181, {"-", "-", "-"}},
        {"value of another instrument", "A/0", "B/1", 0xBFFA40ABu, 193, {"-", "-", "-"}},
        {"value names an unknown channel", "A/0", "A/9", 0xBFFA0020u, 0, {"-", "-", "-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < 3; ++i) {
            // "-" marks a child that was not written, which keeps it apart from one whose list was
            // cleared to "".
            child(i).strings[kMerged] = "-";
        }
        const Raised r = raisedBy([&] { write(c.channel, c.value); });
        EXPECT_EQ(r.code, c.code);
        // Rows with a code but `line` 0 are compared by code and children only.
        if (c.code != 0 && c.line != 0) {
            EXPECT_EQ(r.line, c.line);
            EXPECT_EQ(r.items, (Items{{"kUsageTypeChannelName", c.channel},
                                      {"kUsageTypeAttributeIdentifier", "1150249"},
                                      {"kUsageTypeSpecifiedValue", c.value}}));
        }
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(child(i).strings[kMerged], c.written[i]) << "child " << i;
        }
    }
}

// A resolver may answer a text that is not blank with no selection at all; the write must
// then be refused, not take the first of no devices.
class SelectsNothing : public zel::RepCapResolverInterface {
  public:
    // Accepts any text without throwing, so the caller gets as far as asking for the devices.
    void resolve(const char*) override {}
    std::vector<std::string> getSelectedDevices() const override { return {}; }
    std::string getDeviceChannelNamesString(const char*) const override { return ""; }
    std::vector<std::string> getDeviceChannelNames(const char*) const override { return {}; }
    std::vector<std::string> getFullyQualifiedNames() const override { return {}; }
    std::string getFullyQualifiedNamesString() const override { return ""; }
    bool isDeviceSelected(const char*) const override { return false; }
};

TEST_F(MergedChannels, AValueThatSelectsNoChannelIsRefused) {
    for (size_t i = 0; i < 3; ++i) {
        child(i).strings[kMerged] = "-";
    }
    SelectsNothing nothing;
    const Raised r = raisedBy([&] {
        // Only the value's resolver is replaced; "A/0" is still resolved by the session's own, so
        // the refusal can come only from the value.
        zel::setMergedChannelsAttribute(*channels.resolver, nothing, accessor, driver, handler, selectors,
                                        manager, "A/0", kMerged, "A/7");
    });
    // The same code and place as for a value over two instruments: anything but exactly one device
    // is refused there.
    EXPECT_EQ(r.code, 0xBFFA40ABu);
    EXPECT_EQ(r.line, 181);
    EXPECT_EQ(r.items, (Items{{"kUsageTypeChannelName", "A/0"},
                              {"kUsageTypeAttributeIdentifier", "1150249"},
                              {"kUsageTypeSpecifiedValue", "A/7"}}));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(child(i).strings[kMerged], "-") << "child " << i;
    }
}

TEST_F(MergedChannels, WasSetByUserMustAgreeAcrossChildren) {
    child(0).booleans[kMerged] = VI_TRUE;
    child(1).booleans[kMerged] = VI_FALSE;
    child(2).booleans[kMerged] = VI_TRUE;
    // 7 is neither VI_TRUE nor VI_FALSE, so an output that was not written can be told from an
    // answer.
    ViBoolean value = 7;
    // Asks children 0 and 2, which both say VI_TRUE; the differing child 1 is not addressed and
    // must not matter.
    qvamporazel::attributeWasSetByUserOnChildren(driver, handler, *selectors.channels, first(), last(),
                                                 "A/0,B/0", kMerged, &value);
    EXPECT_EQ(value, VI_TRUE);
    value = 7;
    EXPECT_EQ(raisedBy([&] {
                  // The empty channel text addresses all three children, so child 1 now disagrees
                  // and the output must keep its 7.
                  qvamporazel::attributeWasSetByUserOnChildren(driver, handler, *selectors.channels, first(),
                                                               last(), "", kMerged, &value);
              }).code,
              0xBFFA9193u);
    EXPECT_EQ(value, 7);
    // No target is not refused and writes nothing.
    qvamporazel::attributeWasSetByUserOnChildren(driver, handler, *selectors.channels, first(), last(), " ",
                                                 kMerged, &value);
    EXPECT_EQ(value, 7);
}

}  // namespace
