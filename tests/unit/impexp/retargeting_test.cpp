// Moving document names onto the importing session's names by position.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "impexp/importexport/Retargeting.h"
#include "impexp/importexport/errors.h"
#include "tests/unit/impexp/impexp_raised.h"

namespace {

using impexp::FullyQualifiedAttributeValueRetargeter;
using impexp::RetargetingMaps;
using Names = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies the entries in the map's own iteration order and with the spelling of its keys, so the
// comparisons below check both, even where lookups ignore case.
template <typename Map>
Pairs pairsOf(const Map& map) {
    return Pairs(map.begin(), map.end());
}

// The worked example: document Dev1/0,Dev1/1 onto session Dev7/2,Dev8/0.
class WorkedExample : public ::testing::Test {
  protected:
    // Two channels of one document device land on two session devices, so a device name alone
    // cannot decide where an engine goes.
    RetargetingMaps maps{"Dev1/0,Dev1/1", "Dev7/2,Dev8/0", {"Dev1"}, {"Dev7", "Dev8"}};

    // Works as a section does: getDeviceMapNames gets the plain device names and may replace them
    // with the pairs of the device map, engines included. The iterators must be taken after that
    // call, since changing the vectors can invalidate earlier ones.
    std::string retarget(uint8_t mark, const std::string& value) {
        Names from = {"Dev1"};
        Names to = {"Dev7", "Dev8"};
        maps.getDeviceMapNames(from, to);
        return FullyQualifiedAttributeValueRetargeter(mark).retarget(from.begin(), from.end(), to.begin(), "",
                                                                     value);
    }
};

TEST_F(WorkedExample, BuildsChannelAndDeviceMaps) {
    EXPECT_EQ(pairsOf(maps.channelMap()), (Pairs{{"Dev1/0", "Dev7/2"}, {"Dev1/1", "Dev8/0"}}));
    // The engine numbers come from the channel parts: Dev1/1 onto Dev8/0 gives Dev1/Engine1 onto
    // Dev8/Engine0. The bare Dev1 goes to Dev7, the device of its first channel.
    EXPECT_EQ(pairsOf(maps.deviceMap()),
              (Pairs{{"Dev1", "Dev7"}, {"Dev1/Engine0", "Dev7/Engine2"}, {"Dev1/Engine1", "Dev8/Engine0"}}));
}

TEST_F(WorkedExample, RetargetsValues) {
    // An engine without a pair, such as Engine5, keeps its number and follows the bare device to
    // Dev7. A value in which nothing matches returns untouched, blanks included, while a matched
    // one loses its outer blanks. With mark 1, Dev1/1 becomes Dev7/1 and not Dev8/0, because the
    // device names are used and not the channel map; one unknown device there, as in
    // Dev1/1,Dev2/2, leaves the whole list as it was.
    const struct {
        uint8_t mark;
        const char* value;
        const char* expected;
    } cases[] = {
        {0, "/Dev1/TrigLine0", "/Dev7/TrigLine0"},
        {0, "/Dev1/Engine1/SourceDone", "/Dev8/Engine0/SourceDone"},
        {0, "/dev1/Engine5/SourceDone", "/Dev7/Engine5/SourceDone"},
        {0, "/Dev1/engINE0/X", "/Dev7/Engine2/X"},
        {0, "/Dev1/Eng/X", "/Dev7/Eng/X"},
        {0, "TrigLine0", "TrigLine0"},
        {0, "", ""},
        {0, " /Dev1/TrigLine0", "/Dev7/TrigLine0"},
        {0, " /Dev9/TrigLine0 ", " /Dev9/TrigLine0 "},
        {0, "/Dev1/PXI_Trig0,/Dev1/Engine0/MeasDone,x", "/Dev7/PXI_Trig0,/Dev7/Engine2/MeasDone,x"},
        {0, ",/Dev1/T", "/Dev7/T"},
        {0, "/Dev1/", "/Dev7/"},
        {1, "Dev1/1,Dev1/2", "Dev7/1,Dev7/2"},
        {1, "dev1/1", "Dev7/1"},
        {1, "Dev1/1,Dev2/2", "Dev1/1,Dev2/2"},
        {1, "Dev9/1", "Dev9/1"},
        {1, " Dev1/1, Dev1/2", "Dev7/1,Dev7/2"},
        {1, "/Dev1/TrigLine0", "/Dev7/TrigLine0"},
        {1, ",", ""},
    };
    for (const auto& c : cases) {
        // The mark is cast because a uint8_t would be printed as a character.
        EXPECT_EQ(retarget(c.mark, c.value), c.expected) << int(c.mark) << " '" << c.value << "'";
    }
}

TEST(RetargetingMaps, RefusesChannelListsOfDifferentLengths) {
    // Three document channels against two session channels cannot be paired by position, so the
    // constructor itself throws.
    const auto r = qvtest::raisedBy([] { RetargetingMaps("Dev1/0,Dev1/1,Dev1/2", "Dev7/0,Dev7/1", {}, {}); });
    EXPECT_EQ(r.code, impexp::errors::incompatibleSessionChannels);
    EXPECT_EQ(r.constant, "errors::incompatibleSessionChannels");
    EXPECT_EQ(r.file, "impexp/importexport/RetargetingMaps");
    EXPECT_EQ(r.line, 37);
    EXPECT_EQ(r.items,
              (qvtest::Items{{"impexp_kUsageTypeAttributeConfigurationSessionChannels", "Dev7/0,Dev7/1"},
                             {"impexp_kUsageTypeExpectedSessionChannels", "Dev1/0,Dev1/1,Dev1/2"}}));
}

TEST(RetargetingMaps, EmptyListOnEitherSideBuildsNothing) {
    // The device lists are filled in both rounds, which shows that they alone do not make the maps
    // build anything.
    for (const auto& [document, session] : Pairs{{"", "Dev7/0"}, {"Dev1/0,Dev1/1", ""}}) {
        RetargetingMaps maps(document, session, {"Dev1"}, {"Dev7"});
        EXPECT_TRUE(maps.channelMap().empty());
        EXPECT_TRUE(maps.deviceMap().empty());
        // The sections then pair the device aliases by position.
        Names from = {"Dev1"};
        Names to = {"Dev7"};
        // With an empty device map the two lists stay as they were passed, so Dev1 still reaches
        // Dev7 as the first name of each.
        maps.getDeviceMapNames(from, to);
        EXPECT_EQ(from, Names{"Dev1"});
        EXPECT_EQ(FullyQualifiedAttributeValueRetargeter(0).retarget(from.begin(), from.end(), to.begin(), "",
                                                                     "/Dev1/TrigLine0"),
                  "/Dev7/TrigLine0");
    }
}

TEST(RetargetingMaps, ChannelsWithoutInstrumentTakeTheOnlyDocumentDevice) {
    // The channel "0" names no instrument, so Dev1, the single document device, is taken for it
    // and Engine0 and Engine1 are paired under that name.
    RetargetingMaps one("0,1", "Dev7/0,Dev7/1", {"Dev1"}, {"Dev7"});
    EXPECT_EQ(pairsOf(one.channelMap()), (Pairs{{"0", "Dev7/0"}, {"1", "Dev7/1"}}));
    EXPECT_EQ(pairsOf(one.deviceMap()),
              (Pairs{{"Dev1", "Dev7"}, {"Dev1/Engine0", "Dev7/Engine0"}, {"Dev1/Engine1", "Dev7/Engine1"}}));

    // With two document devices it is not known whose channel "0" is. The channel map is still
    // built, since it needs positions alone, but no device is paired.
    RetargetingMaps two("0,1", "Dev7/0,Dev7/1", {"Dev1", "Dev2"}, {"Dev7"});
    EXPECT_EQ(pairsOf(two.channelMap()), (Pairs{{"0", "Dev7/0"}, {"1", "Dev7/1"}}));
    EXPECT_TRUE(two.deviceMap().empty());
}

TEST(RetargetingMaps, DeviceNamesIgnoreCaseChannelNamesDoNot) {
    // No device lists are given, so the device names come from the channels. The three spellings
    // are one instrument with three different channels, hence no repeated name.
    RetargetingMaps maps("Dev1/0,DEV1/1,dev1/2", "A/0,B/0,C/0", {}, {});
    EXPECT_EQ(pairsOf(maps.channelMap()), (Pairs{{"Dev1/0", "A/0"}, {"DEV1/1", "B/0"}, {"dev1/2", "C/0"}}));
    // The first pairing of an instrument stays.
    EXPECT_EQ(pairsOf(maps.deviceMap()), (Pairs{{"Dev1", "A"},
                                                {"Dev1/Engine0", "A/Engine0"},
                                                {"DEV1/Engine1", "B/Engine0"},
                                                {"dev1/Engine2", "C/Engine0"}}));
    // A channel map finds a name as the session would read it.
    for (const char* name : {"Dev1/1", "dev1/1", " DEV1 / 1\t"}) {
        const auto found = maps.channelMap().find(name);
        ASSERT_NE(found, maps.channelMap().end()) << name;
        EXPECT_EQ(found->second, "B/0") << name;
    }
    // Channel parts are compared as text and not as numbers, so "01" does not find "1".
    EXPECT_EQ(maps.channelMap().count("Dev1/01"), 0u);
}

// A name the document's list gives twice would leave the earlier position's session channel
// without its values: the later position would take every item of that name. The lists are
// compared as a session compares channel names: blanks around a name or its parts do not count,
// nor does the case of the instrument.
TEST(RetargetingMaps, AChannelTheDocumentListsTwiceIsRefused) {
    // Each list has three names, as many as the session list below, so the check on lengths passes
    // and a refusal can come only from a repeated name. SimA/0 and SimA/00 are different channels.
    const struct {
        const char* list;
        const char* repeated;  // nullptr: the list maps
        const char* first;     // how the list first wrote it, where it differs
    } cases[] = {
        {"SimA/0,SimA/0,SimC/0", "SimA/0", nullptr},
        {"SimA/0,SimC/0,SimA/0", "SimA/0", nullptr},
        {"SimA/0,SimC/0,SimC/0", "SimC/0", nullptr},
        {"0,1,0", "0", nullptr},
        {"SimA/0,SimA/0 ,SimC/0", "SimA/0", nullptr},
        {"SimA/0,SimA/0\t,SimC/0", "SimA/0", nullptr},
        {"SimA/0,sima/0,SimC/0", "sima/0", "SimA/0"},
        {"SimA / 0,SimC/0,SIMA/0", "SIMA/0", "SimA / 0"},
        {"0, 1,1 ", "1", nullptr},
        {"SimA/0,SimA/1,SimC/0", nullptr, nullptr},
        {"SimA/0,SimA/00,SimC/0", nullptr, nullptr},
        // The case of a channel part counts, with or without its instrument.
        {"a,A,b", nullptr, nullptr},
        {"SimA/a,SimA/A,SimC/0", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto refused =
            qvtest::raisedBy([&] { RetargetingMaps(c.list, "SimA/0,SimB/0,SimC/0", {}, {}); });
        EXPECT_EQ(refused.raised, c.repeated != nullptr) << c.list;
        if (c.repeated == nullptr) {
            continue;
        }
        // The first spelling is named only where it differs once outer blanks are gone:
        // "SimA/0,sima/0,SimC/0" reports "sima/0 (also as SimA/0)", while "SimA/0,SimA/0 ,SimC/0"
        // reports just "SimA/0".
        const std::string also = c.first != nullptr ? std::string(" (also as ") + c.first + ")" : "";
        EXPECT_EQ(static_cast<uint32_t>(refused.code), 0xBFFA0010u) << c.list;
        EXPECT_EQ(refused.file, "impexp/importexport/RetargetingMaps") << c.list;
        EXPECT_EQ(refused.items,
                  (qvtest::Items{{"elaboration", std::string("The document's channel list \"") + c.list +
                                                     "\" names the channel " + c.repeated + also +
                                                     " twice: each position must name another channel. "
                                                     "Nothing was changed."},
                                 {"kUsageTypeChannelName", c.repeated},
                                 {"kUsageTypeChannelNames", c.list}}))
            << c.list;
    }
}

TEST(RetargeterMap, FirstRegistrationStaysAndOthersKeepValues) {
    impexp::AttributeValueRetargeterMap map;
    // Held here as well as in the map, so the address compared below stays valid.
    const auto terminals = std::make_shared<FullyQualifiedAttributeValueRetargeter>(0);
    map.addRetargeter(1150023, terminals);
    map.addRetargeter(1150023, std::make_shared<FullyQualifiedAttributeValueRetargeter>(1));
    const Names from = {"Dev1"};
    const Names to = {"Dev7"};
    // Comparing addresses proves that the second registration for the same id was dropped and did
    // not replace the first.
    EXPECT_EQ(&map.getRetargeter(1150023), terminals.get());
    // An id without a registration still gets a usable retargeter, one that returns the value as
    // it is even though Dev1 is in the list.
    EXPECT_EQ(map.getRetargeter(1150277).retarget(from.begin(), from.end(), to.begin(), "", "/Dev1/T"),
              "/Dev1/T");
}

TEST(TextRules, NamesAndTerminals) {
    EXPECT_TRUE(impexp::isFullyQualifiedChannel("Dev1/0"));
    EXPECT_FALSE(impexp::isFullyQualifiedChannel(""));
    // A qualified channel has one slash between instrument and channel; a second slash
    // disqualifies it.
    EXPECT_FALSE(impexp::isFullyQualifiedChannel("a/b/c"));
    EXPECT_EQ(impexp::getInstrumentPart(" Dev1/0 "), "Dev1");
    EXPECT_EQ(impexp::getInstrumentPart("0"), "");
    EXPECT_EQ(impexp::getChannelPart(" Dev1/0\t"), "0");
    EXPECT_EQ(impexp::getChannelPart(" 7 "), "7");
    // Blanks next to the slash are dropped as well as those at the ends, for both parts.
    EXPECT_EQ(impexp::getInstrumentPart("Dev1 \t/ 0"), "Dev1");
    EXPECT_EQ(impexp::getChannelPart("Dev1 \t/ 0"), "0");
    EXPECT_FALSE(impexp::isSingleInstrumentChannelList(""));
    EXPECT_TRUE(impexp::isSingleInstrumentChannelList("Dev1/0,DEV1/1"));
    // "1" names no instrument, and that does not count as sharing Dev1. The empty list is not a
    // single-instrument list either.
    EXPECT_FALSE(impexp::isSingleInstrumentChannelList("Dev1/0,1"));
    // Kind 0 lacks the leading slash or a second part that is not empty. Kind 2 needs a middle
    // part starting with "engine" in any case, so enginex qualifies and Engin does not. Other
    // names are kind 1, even with four parts.
    const struct {
        const char* name;
        int kind;
    } kinds[] = {{"/a/", 0},           {"/ab", 0},          {"a/b/c", 0},      {"/a/b", 1},    {"/a/b/c", 1},
                 {" /a/Engine/c ", 2}, {"/a/enginex/c", 2}, {"/a/Engin/c", 1}, {"/a/b/c/d", 1}};
    for (const auto& k : kinds) {
        EXPECT_EQ(impexp::getTerminalKind(k.name), k.kind) << k.name;
    }
    // A channel without an instrument takes the one device of the list as its own.
    EXPECT_EQ(impexp::splitChannelName("0", {"D"}), (std::pair<std::string, std::string>{"D", "0"}));
}

}  // namespace
