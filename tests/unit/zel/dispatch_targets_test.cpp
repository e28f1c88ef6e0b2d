#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/status.h"
#include "tests/unit/qvslid/report_reading.h"
#include "tests/unit/zel/fake_library.h"
#include "zel/dispatchTargetSelectors.h"
#include "zel/dispatchTargets.h"

namespace {

TEST(AddDeviceChannelContext, NamesTheDeviceAndOnlyANonEmptyChannelText) {
    using Items = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        zel::DispatchTarget target;
        Items items;
    };
    const std::vector<Case> cases = {
        {{7, "devA", "", ""}, {{"kUsageTypeDevice", "devA"}}},
        {{7, "devA", "devA/1", ""}, {{"kUsageTypeDevice", "devA"}, {"kUsageTypeChannelName", "devA/1"}}},
    };
    for (const auto& c : cases) {
        qverr::Status status;
        QVERR_SET_CODE(status, -1);
        qverr::ElaborationWriter out = qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
        zel::addDeviceChannelContext(out, c.target);
        EXPECT_EQ(qvtest::usageItems(status), c.items);
    }
}

// A call whose second thread the system refused names each target as the session names it: its
// channel, else its device with the channel text it was given, else its device alone.
TEST(DescribeThreadsNotStarted, NamesEachTargetByItsChannelOrItsDeviceAndChannelText) {
    struct Case {
        const char* name;
        zel::DispatchTargets targets;
        const char* refused;
        const char* lists;
    };
    const Case cases[] = {
        {"channels",
         {{7, "devA", "", "devA/0"}, {8, "devA", "", "devA/1"}},
         "devA/1",
         "Not changed: devA/1. Changed: devA/0."},
        {"devices with a channel text",
         {{7, "devA", "0-1", ""}, {8, "devB", "out", ""}},
         "devB/out",
         "Not changed: devB/out. Changed: devA/0-1."},
        {"devices as a whole",
         {{7, "devA", "", ""}, {8, "devB", "", ""}},
         "devB",
         "Not changed: devB. Changed: devA."},
    };
    const std::system_error refusal(EAGAIN, std::generic_category());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = zel::describeThreadsNotStarted(refusal, 1, {0, std::nullopt}, c.targets,
                                                                zel::CallEffect::changes);
        EXPECT_EQ(text, "The system could not start a thread for " + std::string(c.refused) + " (" +
                            refusal.code().message() + "). " + c.lists);
    }
}

// A call on every child (a reset, a wait for an event) names each child as the session names it:
// a child of a whole device by its device alone, a child of a device's channel list by each of
// its channels with the device before it.
TEST(DescribeThreadsNotStarted, ACallOnEveryChildNamesWholeDevicesAndChannelListsAsTheSessionDoes) {
    const zel::ChildSessions children = {{7, "Dev", "", ""}, {8, "Dev", "0,1", ""}, {9, "Other", "2", ""}};
    const zel::AllDispatchTargetSelector<zel::ChildIterator> all;
    const zel::DispatchTargets targets = all.select(children.begin(), children.end(), "");
    std::vector<std::string> names;
    for (const zel::DispatchTarget& target : targets) {
        names.push_back(target.channelName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"", "Dev/0,Dev/1", "Other/2"}));
    const std::system_error refusal(EAGAIN, std::generic_category());
    EXPECT_EQ(
        zel::describeThreadsNotStarted(refusal, 1, {0, std::nullopt}, targets, zel::CallEffect::changes),
        "The system could not start a thread for Dev/0,Dev/1 (" + refusal.code().message() +
            "). Not changed: Dev/0,Dev/1, Other/2. Changed: Dev.");
}

// A range joins channels of one device only, and of names that are that device's own: a child of
// devA whose channel the session names "devB/2" is no channel 2 of devA. However many channels a
// call has, the description stays within what an error read gives back whole (1,024 bytes, its
// terminator included) and still names every part.
TEST(DescribeThreadsNotStarted, RangesStayWithinADeviceAndTheTextWithinWhatAReadGivesBack) {
    const std::system_error refusal(EAGAIN, std::generic_category());
    struct Case {
        const char* name;
        zel::DispatchTargets targets;
    };
    const Case acrossDevices[] = {
        {"channels of two devices",
         {{1, "devA", "", "devA/0"}, {2, "devA", "", "devA/1"}, {3, "devB", "", "devB/2"}}},
        {"a channel named after another device",
         {{1, "devA", "", "devA/0"}, {2, "devA", "", "devA/1"}, {3, "devA", "", "devB/2"}}},
    };
    for (const Case& c : acrossDevices) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zel::describeThreadsNotStarted(refusal, 0, {}, c.targets, zel::CallEffect::changes),
                  "The system could not start a thread for devA/0 (" + refusal.code().message() +
                      "). Not changed: devA/0-1, devB/2. Changed: none.");
    }

    zel::DispatchTargets many;
    std::vector<std::optional<int>> answers;
    for (int i = 0; i < 300; ++i) {
        const std::string device = "ALongInstrumentName" + std::to_string(i);
        many.push_back({static_cast<ViSession>(i + 1), device, "", device + "/0"});
        answers.push_back(i < 200 ? std::optional<int>(0) : std::nullopt);
    }
    const std::string text =
        zel::describeThreadsNotStarted(refusal, 200, answers, many, zel::CallEffect::changes);
    EXPECT_LE(text.size(), 960u) << text;
    EXPECT_NE(text.find("Not changed: 100 channels, the first ALongInstrumentName200/0"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Changed: 200 channels"), std::string::npos) << text;
}

// The channels of one device, "Dev/<name>" each, as targets of one channel.
zel::DispatchTargets channelsOf(const std::vector<std::string>& names) {
    zel::DispatchTargets targets;
    for (const std::string& name : names) {
        targets.push_back({static_cast<ViSession>(targets.size() + 1), "Dev", "", "Dev/" + name});
    }
    return targets;
}

// What follows the system's reason in the description of a call whose first thread did not start.
std::string listsOf(const zel::DispatchTargets& targets) {
    const std::system_error refusal(EAGAIN, std::generic_category());
    const std::string text =
        zel::describeThreadsNotStarted(refusal, 0, {}, targets, zel::CallEffect::changes);
    const std::string reason = "(" + refusal.code().message() + "). ";
    const size_t at = text.find(reason);
    return at == std::string::npos ? text : text.substr(at + reason.size());
}

// Only channels whose names are plain numbers (no leading zero but "0" itself), one after the
// other, join a range: "Dev/007" is another channel than "Dev/7", and "Dev/007-009" would be read
// back as channels 7 to 9. A device's child addressed with a channel text is named by that text.
TEST(DescribeThreadsNotStarted, OnlyPlainNumbersJoinARange) {
    struct Case {
        const char* name;
        zel::DispatchTargets targets;
        const char* lists;
    };
    const Case cases[] = {
        {"plain numbers", channelsOf({"7", "8", "9"}), "Not changed: Dev/7-9. Changed: none."},
        {"zero and one", channelsOf({"0", "1"}), "Not changed: Dev/0-1. Changed: none."},
        {"leading zeros", channelsOf({"007", "008", "009"}),
         "Not changed: Dev/007, Dev/008, Dev/009. Changed: none."},
        {"a leading zero before a plain number", channelsOf({"09", "10", "11"}),
         "Not changed: Dev/09, Dev/10-11. Changed: none."},
        {"a plain number before a leading zero", channelsOf({"8", "09"}),
         "Not changed: Dev/8, Dev/09. Changed: none."},
        {"numbers out of order", channelsOf({"3", "2", "4"}),
         "Not changed: Dev/3, Dev/2, Dev/4. Changed: none."},
        {"names that are no numbers", channelsOf({"out1", "out2"}),
         "Not changed: Dev/out1, Dev/out2. Changed: none."},
        {"numbers of nine digits", channelsOf({"999999998", "999999999"}),
         "Not changed: Dev/999999998-999999999. Changed: none."},
        {"a number of ten digits", channelsOf({"1000000000", "1000000001"}),
         "Not changed: Dev/1000000000, Dev/1000000001. Changed: none."},
        {"a device's child with a channel text",
         {{1, "Dev", "007-009", ""}, {2, "Dev", "", "Dev/10"}},
         "Not changed: Dev/007-009, Dev/10. Changed: none."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listsOf(c.targets), c.lists);
    }
}

// Every part of the description, for a call that changes its channels and for one that only asks
// them: a read changed nothing, so its description names the channels that answered and those
// never asked, never "Changed". A part the rest leaves no room for gives its count, one channel
// as "1 channel"; the description stays within 960 bytes, and every later part keeps room for
// its count.
TEST(DescribeThreadsNotStarted, APartForEachKindOfChannelAndWordsForWhatTheCallDoes) {
    const std::system_error refusal(EAGAIN, std::generic_category());
    const std::string reason = " (" + refusal.code().message() + "). ";
    // Four channels: the first answered, the second failed, the third was stopped before it
    // answered, the fourth's thread never started.
    const zel::DispatchTargets four = channelsOf({"0", "1", "2", "3"});
    const std::vector<std::optional<int>> answers = {0, -1074130943, std::nullopt};
    // A warning is an answer that did what it was asked: the channel that gave it is no failure.
    const std::vector<std::optional<int>> warned = {0x3FFA4001, -1074130943, std::nullopt};
    // A name of 600 bytes fills most of the room by itself.
    const std::string longName(600, 'x');
    const zel::DispatchTargets longNames =
        channelsOf({longName + "a", longName + "b", longName + "c", longName + "d", longName + "e"});
    const std::vector<std::optional<int>> longAnswers = {0, 0, -1, std::nullopt};
    struct Case {
        const char* name;
        zel::CallEffect effect;
        const zel::DispatchTargets* targets;
        size_t started;
        const std::vector<std::optional<int>>* answers;
        std::string expected;
    };
    const Case cases[] = {
        {"a change", zel::CallEffect::changes, &four, 3, &answers,
         "The system could not start a thread for Dev/3" + reason +
             "Not changed: Dev/3. Failed: Dev/1 (0xBFFA1001). Stopped before they answered: Dev/2. "
             "Changed: Dev/0."},
        {"a read", zel::CallEffect::asks, &four, 3, &answers,
         "The system could not start a thread for Dev/3" + reason +
             "Not asked: Dev/3. Failed: Dev/1 (0xBFFA1001). Stopped before they answered: Dev/2. "
             "Answered: Dev/0."},
        {"a change one channel answered with a warning", zel::CallEffect::changes, &four, 3, &warned,
         "The system could not start a thread for Dev/3" + reason +
             "Not changed: Dev/3. Failed: Dev/1 (0xBFFA1001). Stopped before they answered: Dev/2. "
             "Changed: Dev/0."},
        {"a read one channel answered with a warning", zel::CallEffect::asks, &four, 3, &warned,
         "The system could not start a thread for Dev/3" + reason +
             "Not asked: Dev/3. Failed: Dev/1 (0xBFFA1001). Stopped before they answered: Dev/2. "
             "Answered: Dev/0."},
        {"a read whose first thread did not start", zel::CallEffect::asks, &four, 0, &answers,
         "The system could not start a thread for Dev/0" + reason + "Not asked: Dev/0-3. Answered: none."},
        {"a change of long names", zel::CallEffect::changes, &longNames, 4, &longAnswers,
         "The system could not start a thread for Dev/" + longName + "e" + reason +
             "Not changed: 1 channel. Failed: 1 channel. Stopped before they answered: 1 channel. "
             "Changed: 2 channels."},
        {"a read of long names", zel::CallEffect::asks, &longNames, 4, &longAnswers,
         "The system could not start a thread for Dev/" + longName + "e" + reason +
             "Not asked: 1 channel. Failed: 1 channel. Stopped before they answered: 1 channel. "
             "Answered: 2 channels."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text =
            zel::describeThreadsNotStarted(refusal, c.started, *c.answers, *c.targets, c.effect);
        EXPECT_EQ(text, c.expected);
        EXPECT_LE(text.size(), 960u);
    }
}

// However long the channel names, the parts that come last keep room for their counts: the
// reason's channel and the first parts take what is left, and the text ends whole.
TEST(DescribeThreadsNotStarted, TheLastPartsKeepRoomForTheirCounts) {
    const std::system_error refusal(EAGAIN, std::generic_category());
    for (const zel::CallEffect effect : {zel::CallEffect::changes, zel::CallEffect::asks}) {
        zel::DispatchTargets targets;
        std::vector<std::optional<int>> answers;
        // 40 channels of each kind, in that order: not started last.
        for (int i = 0; i < 160; ++i) {
            const std::string device = "Instrument" + std::to_string(i) + std::string(20, 'z');
            targets.push_back({static_cast<ViSession>(i + 1), device, "", device + "/0"});
            if (i < 120) {
                answers.push_back(i < 40   ? std::optional<int>(-1)
                                  : i < 80 ? std::nullopt
                                           : std::optional<int>(0));
            }
        }
        const std::string text = zel::describeThreadsNotStarted(refusal, 120, answers, targets, effect);
        SCOPED_TRACE(text);
        EXPECT_LE(text.size(), 960u);
        const bool changes = effect == zel::CallEffect::changes;
        for (const std::string& part :
             {std::string(changes ? "Not changed" : "Not asked") + ": 40 channels",
              std::string("Failed: 40 channels"), std::string("Stopped before they answered: 40 channels"),
              std::string(changes ? "Changed" : "Answered") + ": 40 channels"}) {
            EXPECT_NE(text.find(part), std::string::npos) << part;
        }
        EXPECT_EQ(text.back(), '.');
    }
}

// The channels of `device`, named "<device>/<name>" each.
zel::DispatchTargets channelsOn(const std::string& device, const std::vector<std::string>& names) {
    zel::DispatchTargets targets;
    for (const std::string& name : names) {
        targets.push_back({static_cast<ViSession>(targets.size() + 1), device, "", device + "/" + name});
    }
    return targets;
}

// A part the rest leaves no room for gives its count ("1 channel" only for one channel, however
// few ranges its channels make), then as many of its first names as fit, " ..." telling that more
// follow; the description may fill its 960 bytes to the last one, whole or shortened, and the last
// part has all the room the others leave.
TEST(DescribeThreadsNotStarted, APartThatDoesNotFitGivesItsCountAndTheFirstNamesThatFit) {
    const std::system_error refusal(EAGAIN, std::generic_category());
    const std::string before = "The system could not start a thread for Dev/x (" + refusal.code().message() +
                               "). Not changed: Dev/x. ";
    // The length of a first name with which "Changed: 2 channels, the first <name> ...." ends at
    // the description's 960th byte.
    const size_t fills = 960 - before.size() - std::string("Changed: 2 channels, the first  ....").size();
    const std::string filling = "Dev/" + std::string(fills - 4, 'a');
    // The same for the whole part of a single channel, "Changed: <name>.".
    const size_t fillsWhole = 960 - before.size() - std::string("Changed: .").size();
    const std::string wholeFilling = "Dev/" + std::string(fillsWhole - 4, 'a');
    const std::string second(100, 'b');
    std::vector<std::string> hundred;
    for (int i = 0; i < 100; ++i) {
        hundred.push_back(std::to_string(i));
    }
    struct Case {
        const char* name;
        zel::DispatchTargets changed;  // then "Dev/x", whose thread did not start
        std::string part;
    };
    const Case cases[] = {
        {"the first name fills the description to its last byte",
         channelsOf({filling.substr(4), second}),
         "Changed: 2 channels, the first " + filling + " ...."},
        {"the first name one byte longer", channelsOf({filling.substr(4) + "a", second}),
         "Changed: 2 channels."},
        {"the whole part fills the description to its last byte", channelsOf({wholeFilling.substr(4)}),
         "Changed: " + wholeFilling + "."},
        {"the whole part one byte longer", channelsOf({wholeFilling.substr(4) + "a"}), "Changed: 1 channel."},
        {"a hundred channels in one range", channelsOn(std::string(1000, 'D'), hundred),
         "Changed: 100 channels."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zel::DispatchTargets targets = c.changed;
        targets.push_back({static_cast<ViSession>(targets.size() + 1), "Dev", "", "Dev/x"});
        const std::vector<std::optional<int>> answers(c.changed.size(), 0);
        const std::string text = zel::describeThreadsNotStarted(refusal, c.changed.size(), answers, targets,
                                                                zel::CallEffect::changes);
        EXPECT_EQ(text, before + c.part);
        EXPECT_LE(text.size(), 960u);
    }
}

}  // namespace
