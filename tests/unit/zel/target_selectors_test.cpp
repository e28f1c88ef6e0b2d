/*
 * Checks how the selectors turn a caller's device or channel text into dispatch targets, each a
 * child's handle with the text to pass on to it. The table-driven tests pick a selector, run it
 * over a range of children and compare either the targets or the code and usage items of the
 * exception. The fixture's selectors share one resolver over devices A and B. Later tests give the
 * same selectors ranges with new handles or fewer children, and the answers must then follow a
 * channel's position in the range of that call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/qvslid/report_reading.h"
#include "tests/unit/zel/session_channels.h"
#include "zel/dispatchTargetSelectors.h"

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;
using Targets = std::vector<std::pair<ViSession, std::string>>;  // handle, channel text

enum Which { kAll, kDevice, kFirst, kSingleDeviceOnly, kChannel, kChannels };

// A row with code 0 is compared by its targets, in order; a row with another code by what the
// exception carries.
struct Case {
    const char* name;
    Which selector;
    const char* text;
    Targets targets;  // when code is 0
    uint32_t code;
    // Left empty, the name of the error is not compared and the code and items have to suffice.
    std::string constant;
    Items items;
};

class Selectors : public ::testing::Test {
  protected:
    // Must stay declared before the selectors: members are built in this order, and the selectors
    // take the resolver this one owns. Destruction runs the other way round, so the selectors go
    // first.
    zeltest::SessionChannels session;
    // The flag is true for the sets over two devices and false for the sets over one. With true,
    // singleDeviceOnly refuses the call.
    qvamporazel::DispatchTargetSelectors selectors{*session.resolver, true};

    // The default branch stands for kChannels, so a newly added enumerator would silently get that
    // selector unless it has a case of its own.
    const zel::TargetSelector& pick(Which w) const {
        switch (w) {
            case kAll:
                return *selectors.all;
            case kDevice:
                return *selectors.device;
            case kFirst:
                return *selectors.first;
            case kSingleDeviceOnly:
                return *selectors.singleDeviceOnly;
            case kChannel:
                return *selectors.channel;
            default:
                return *selectors.channels;
        }
    }

    // Runs all rows on the fixture's one set of selectors, so a row also shows that the texts
    // before it, refused ones included, left nothing behind that changes its answer.
    void check(const std::vector<Case>& cases, const zel::ChildSessions& children) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            try {
                const zel::DispatchTargets got =
                    pick(c.selector).select(children.begin(), children.end(), c.text);
                // Reaching this line means nothing was raised, so a row that expects an error
                // fails here.
                EXPECT_EQ(c.code, 0u) << "no error raised";
                Targets seen;
                for (const auto& t : got) {
                    seen.emplace_back(t.handle, t.channelText);
                    // The rows give handles and texts but no device names, so the expected name is
                    // looked up from the child with the same handle.
                    for (const auto& child : children) {
                        if (child.handle == t.handle) {
                            EXPECT_EQ(t.deviceName, child.deviceName);
                        }
                    }
                }
                EXPECT_EQ(seen, c.targets);
            } catch (const qverr::Exception& e) {
                // A row that expects success but raises ends up here with code 0 and fails on this
                // comparison.
                EXPECT_EQ(static_cast<uint32_t>(e.status().code), c.code);
                if (!c.constant.empty()) {
                    EXPECT_EQ(qvtest::errorConstant(e.status()), c.constant);
                }
                EXPECT_EQ(qvtest::usageItems(e.status()), c.items);
            }
        }
    }
};

TEST_F(Selectors, ChooseTargetsAndRefuseWhatTheyCannotServe) {
    // The selectors treat the same text differently. A blank is refused by all but counts as the
    // empty text for device. A name given twice yields child 101 twice for device, while channels
    // refuses it. Device picks the first child of each device, so "B,A" gives 103 and then 101. In
    // the refusals from the grammar the reported name is the offending part, not the whole text:
    // "A/0, C/0-1" reports "C/0-1", and " c / 0 " reports "c/0" with the blanks gone and the
    // letter case kept.
    const std::vector<Case> cases = {
        {"all children as a whole", kAll, "", {{101, ""}, {102, ""}, {103, ""}}, 0, "", {}},
        {"all refuses a blank",
         kAll,
         " ",
         {},
         0xBFFA0045u,
         "ivierrors::ERR_REPEATED_CAPABILITY_NAME_NOT_ALLOWED",
         {{"kUsageTypeString", " "}}},
        {"all refuses a channel", kAll, "A/0", {}, 0xBFFA0045u, "", {{"kUsageTypeString", "A/0"}}},
        {"device: every device's first child", kDevice, "", {{101, ""}, {103, ""}}, 0, "", {}},
        {"device: blanks are the empty text", kDevice, "  ", {{101, ""}, {103, ""}}, 0, "", {}},
        {"device: letter case does not matter", kDevice, "b", {{103, ""}}, 0, "", {}},
        {"device: named twice, two targets", kDevice, "A, A", {{101, ""}, {101, ""}}, 0, "", {}},
        {"device: in the caller's order", kDevice, "B,A", {{103, ""}, {101, ""}}, 0, "", {}},
        {"device: a channel name is refused",
         kDevice,
         "A, A/1",
         {},
         0xBFFA8BFCu,
         "zel::errors::kErrorUseDeviceNameNotChannelName",
         {{"kUsageTypeChannel", "A/1"}}},
        {"device: unknown device, whole text named",
         kDevice,
         "A, C",
         {},
         0xBFFA917Fu,
         "qvmxl::kErrorDeviceEntryNotFound",
         {{"kUsageTypeDevice", "C"}, {"empty", ""}, {"kUsageTypeSpecifiedValue", "A, C"}}},
        {"device: trailing comma is an empty device",
         kDevice,
         "A,",
         {},
         0xBFFA917Fu,
         "",
         {{"kUsageTypeDevice", ""}, {"empty", ""}, {"kUsageTypeSpecifiedValue", "A,"}}},
        {"first: text passed on unchecked", kFirst, "B/0", {{101, "B/0"}}, 0, "", {}},
        {"first: even nonsense", kFirst, "??", {{101, "??"}}, 0, "", {}},
        {"single device only on two devices",
         kSingleDeviceOnly,
         "",
         {},
         0xBFFA8BF3u,
         "zel::errors::kErrorFunctionNotSupportedInMultiInstrumentSession",
         {}},
        {"many: every channel", kChannels, "", {{101, ""}, {102, ""}, {103, ""}}, 0, "", {}},
        {"many: in the text's order", kChannels, "B/0, A/1", {{103, ""}, {102, ""}}, 0, "", {}},
        {"many: a range", kChannels, "A/0-1", {{101, ""}, {102, ""}}, 0, "", {}},
        {"many: repeated channel refused by the grammar",
         kChannels,
         "A/0,A/0",
         {},
         0xBFFA003Eu,
         "",
         {{"kUsageTypeChannelName", "A/0"}}},
        {"many: unknown channel refused by the grammar",
         kChannels,
         "A/7",
         {},
         0xBFFA0020u,
         "",
         {{"kUsageTypeChannelName", "A/7"}}},
        // The session's table is not the system's: an instrument it lacks is no missing device.
        {"many: a channel of an instrument the session lacks",
         kChannels,
         "A/0, C/0-1",
         {},
         0xBFFA0020u,
         "",
         {{"kUsageTypeChannelName", "C/0-1"}}},
        {"many: an instrument the session lacks, blanks around its parts",
         kChannels,
         " c / 0 ",
         {},
         0xBFFA0020u,
         "",
         {{"kUsageTypeChannelName", "c/0"}}},
        {"many: an instrument the session lacks, no channel after it",
         kChannels,
         "C/",
         {},
         0xBFFA0054u,
         "",
         {{"kUsageTypeChannelName", "C/"}}},
        {"single: a channel of an instrument the session lacks",
         kChannel,
         "C/0",
         {},
         0xBFFA0020u,
         "",
         {{"kUsageTypeChannelName", "C/0"}}},
        {"single: one channel", kChannel, "A/1", {{102, ""}}, 0, "", {}},
        {"single: two channels",
         kChannel,
         "A/1,B/0",
         {},
         0xBFFA4086u,
         "qvamporaerrors::ERROR_FUNCTION_REQUIRES_SINGLE_CHANNEL",
         {{"kUsageTypeChannelName", "A/1,B/0"}}},
        {"single: empty text over three channels",
         kChannel,
         "",
         {},
         0xBFFA4086u,
         "",
         {{"kUsageTypeChannelName", ""}}},
    };
    check(cases, session.children);
}

TEST_F(Selectors, OneDeviceSessionsAndEmptyChildRanges) {
    // A session over device A alone.
    std::vector<std::string> devices{"A"};
    auto resolver = zel::makeFullyQualifiedChannelResolver(devices, {&session.channelsA});
    qvamporazel::DispatchTargetSelectors one(*resolver, false);
    // The first two children are the two channels of A, matching the resolver above.
    const zel::ChildSessions children(session.children.begin(), session.children.begin() + 2);
    const zel::ChildSessions none;
    // The text "x" names no channel, yet it is accepted: with one device the selector takes the
    // first child and hands the text on without checking it.
    EXPECT_EQ(one.singleDeviceOnly->select(children.begin(), children.end(), "x")[0].handle, 101u);
    EXPECT_EQ(one.singleDeviceOnly->select(children.begin(), children.end(), "x")[0].channelText, "x");

    // A one-channel session: the single form takes the empty text as its one channel.
    const zel::ChildSessions lone(session.children.begin(), session.children.begin() + 1);
    std::vector<std::string> loneDevice{"A"};
    qverr::Status built;
    // The empty text stands for every channel of the session. Here that is exactly one, so the
    // single form accepts it, whereas over the fixture's three channels the same text is refused
    // with 0xBFFA4086.
    qvslid::RepCapInfo channel0("0", built);
    auto loneResolver = zel::makeFullyQualifiedChannelResolver(loneDevice, {&channel0});
    qvamporazel::DispatchTargetSelectors loneSelectors(*loneResolver, false);
    const auto targets = loneSelectors.channel->select(lone.begin(), lone.end(), "");
    // Fatal on purpose, because the next line indexes the first element.
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].handle, 101u);

    // No open child (a reopening failed before the first): nothing is read outside the range.
    EXPECT_EQ(one.all->select(none.begin(), none.end(), "").size(), 0u);
    // An empty range gives the selector for all children nothing to do, but these two need a first
    // child and must raise rather than read it.
    EXPECT_THROW(one.first->select(none.begin(), none.end(), ""), qverr::Exception);
    EXPECT_THROW(one.singleDeviceOnly->select(none.begin(), none.end(), ""), qverr::Exception);
}

TEST_F(Selectors, ChannelMapIsBuiltOnceAndAShortenedRangeIsRefusedNotOverrun) {
    auto& many = *selectors.channels;
    // The first use fixes the position of each name in the range: A/0 is 0, A/1 is 1 and B/0 is 2.
    // The calls below reuse the same selector with other ranges.
    EXPECT_EQ(many.select(session.children.begin(), session.children.end(), "B/0")[0].handle, 103u);
    // Reopened under new handles, same order: positions still hold.
    zel::ChildSessions reopened{{201, "A", "0", ""}, {202, "A", "1", ""}, {203, "B", "0", ""}};
    // Position 2 now holds handle 203. An answer of 103 would mean that handles were remembered
    // instead of positions.
    EXPECT_EQ(many.select(reopened.begin(), reopened.end(), "B/0")[0].handle, 203u);
    // A reopening that stopped after two children: B/0 has no child any more.
    reopened.pop_back();
    // Position 1 still lies inside the range of two children, so A/1 is served although B/0 no
    // longer can be.
    EXPECT_EQ(many.select(reopened.begin(), reopened.end(), "A/1")[0].handle, 202u);
    // A/0 has a child and B/0, at position 2 of a range of two, has none, so the whole call must
    // raise instead of returning a partial list. If nothing is raised the lambda gives code 0 and
    // the comparison below fails. Both returns must have the same pair type, since the lambda's
    // return type is deduced.
    const auto [code, report] = [&] {
        try {
            many.select(reopened.begin(), reopened.end(), "A/0,B/0");
        } catch (const qverr::Exception& e) {
            return std::make_pair(e.status().code, std::string(e.status().report));
        }
        return std::make_pair(0, std::string());
    }();
    EXPECT_EQ(static_cast<uint32_t>(code), 0xBFFA1190u);
}

// A channel named again, by its exact full name or otherwise, gets the answer the grammar
// gave the first time: the child at its position in the range of this call, the same
// errors, and nothing taken from a text that failed.
TEST_F(Selectors, AChannelNamedAgainGetsTheSameAnswer) {
    // The three ranges keep the same order of names, so a position means the same channel in each
    // of them; they differ in handles and in length.
    const zel::ChildSessions& full = session.children;
    const zel::ChildSessions reopened{{201, "A", "0", ""}, {202, "A", "1", ""}, {203, "B", "0", ""}};
    const zel::ChildSessions shortened{{201, "A", "0", ""}, {202, "A", "1", ""}};
    struct Step {
        const char* name;
        Which selector;
        // A reference, so the ranges above must outlive the table.
        const zel::ChildSessions& children;
        const char* text;
        ViSession handle;  // when code is 0
        uint32_t code;
        Items items;
    };
    // The order of the rows matters, since each depends on what the selectors were asked before.
    // The single and the many form are separate selectors, so each gets a first request and a
    // repeated one. Refused rows are followed by valid ones to show that a failure does not
    // disturb later answers.
    const std::vector<Step> steps = {
        {"first time", kChannel, full, "A/1", 102, 0, {}},
        {"again", kChannel, full, "A/1", 102, 0, {}},
        {"another channel between", kChannel, full, "B/0", 103, 0, {}},
        {"back again", kChannel, full, "A/1", 102, 0, {}},
        {"other letter case", kChannel, full, "a/1", 102, 0, {}},
        {"blanks around", kChannel, full, " A/1 ", 102, 0, {}},
        {"many, same name", kChannels, full, "B/0", 103, 0, {}},
        {"many, again", kChannels, full, "B/0", 103, 0, {}},
        {"new handles, same order", kChannel, reopened, "A/1", 202, 0, {}},
        {"new handles, many", kChannels, reopened, "B/0", 203, 0, {}},
        {"no child left for it",
         kChannel,
         shortened,
         "B/0",
         0,
         0xBFFA1190u,
         {{"kUsageTypeChannelName", "B/0"}}},
        {"no child left for it, many",
         kChannels,
         shortened,
         "B/0",
         0,
         0xBFFA1190u,
         {{"kUsageTypeChannelName", "B/0"}}},
        {"still served in the shorter range", kChannel, shortened, "A/1", 202, 0, {}},
        {"the name twice", kChannels, full, "A/1,A/1", 0, 0xBFFA003Eu, {{"kUsageTypeChannelName", "A/1"}}},
        {"unknown", kChannel, full, "A/7", 0, 0xBFFA0020u, {{"kUsageTypeChannelName", "A/7"}}},
        {"unknown again", kChannel, full, "A/7", 0, 0xBFFA0020u, {{"kUsageTypeChannelName", "A/7"}}},
        {"full range once more", kChannel, full, "B/0", 103, 0, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        try {
            const zel::DispatchTargets got =
                pick(step.selector).select(step.children.begin(), step.children.end(), step.text);
            EXPECT_EQ(step.code, 0u) << "no error raised";
            // Stops the test on a wrong count, because the lines below index the first target.
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].handle, step.handle);
            EXPECT_EQ(got[0].channelText, "");
            // In both the 100 and the 200 series the handle ending in 3 belongs to B and those
            // ending in 1 and 2 to A: 203 % 100 is 3, so B is expected, while 102 gives 2 and
            // therefore A.
            EXPECT_EQ(got[0].deviceName, step.handle % 100 == 3 ? "B" : "A");
        } catch (const qverr::Exception& e) {
            EXPECT_EQ(static_cast<uint32_t>(e.status().code), step.code);
            EXPECT_EQ(qvtest::usageItems(e.status()), step.items);
        }
    }
    // The resolver the selectors share still answers for the text it is asked about.
    session.resolver->resolve("A/0,B/0");
    EXPECT_EQ(session.resolver->getFullyQualifiedNames(), (std::vector<std::string>{"A/0", "B/0"}));
    // A new resolve replaces the earlier result: after "A/0,B/0" gave two names, this one must
    // leave A/1 alone in the list.
    session.resolver->resolve("A/1");
    EXPECT_EQ(session.resolver->getFullyQualifiedNames(), (std::vector<std::string>{"A/1"}));
}

TEST(DispatchTargetSelectorsSet, DuplicateChildNamesKeepTheFirstChild) {
    zeltest::SessionChannels session;
    // Handles 101 and 102 both carry the name A/0. The later child must not take over the name, so
    // selecting A/0 has to give 101.
    zel::ChildSessions children{{101, "A", "0", ""}, {102, "A", "0", ""}, {103, "B", "0", ""}};
    qvamporazel::DispatchTargetSelectors selectors(*session.resolver, true);
    EXPECT_EQ(selectors.channels->select(children.begin(), children.end(), "A/0")[0].handle, 101u);
}

}  // namespace
