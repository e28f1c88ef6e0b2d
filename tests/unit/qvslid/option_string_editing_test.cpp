/*
 * Checks the functions that take a DriverSetup text apart, look up or change its tags, and write
 * it back. A text is cut into groups at "&", into pairs at ";" and into tag and value at the first
 * ":"; the resulting groups feed the lookup, selection, adding and joining tests. The last tests
 * work one level up, on whole option strings in which DriverSetup is one entry among others.
 * Refusals are caught as a code and a report text, and the report is searched for the item that
 * names the fault.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvslid/driverSetup/optionStringUtilities.h"
#include "qvslid/driverSetup/utilities.h"
#include "support/ivierrors.h"
#include "tests/unit/qvslid/raised.h"
#include "tests/unit/qvslid/report_items.h"

namespace {

using hedron::TagGroups;
using qvtest::elaborationItem;
using qvtest::raised;
using qvtest::usageItem;

// Faults found while splitting share this one code, so the tests tell them apart by the item in
// the report.
constexpr int32_t kInvalid = hedron::errors::kErrorInvalidDriverSetupString;

// Passed as the permitted tags in rows that check tag names. An empty list switches that check
// off, which is why "Colour:red" passes in one table and is refused in another.
const std::vector<std::string> kProductTags = {"Model", "BoardType", "ResourceName", "ParentSession"};

// Groups written back as text with "|" between pairs, to compare at a glance.
std::string describe(const TagGroups& groups) {
    // Brackets keep the group borders visible: no groups at all gives "", while one group without
    // pairs would give "[]".
    std::string out;
    for (const auto& group : groups) {
        out += "[";
        for (size_t i = 0; i < group.size(); ++i) {
            out += (i > 0 ? "|" : "") + group[i].tag + "=" + group[i].value;
        }
        out += "]";
    }
    return out;
}

// Tokens are trimmed of blanks, including tabs, line ends, vertical tabs and form feeds. Only a
// text of no bytes gives no tokens; two blanks give one token that is trimmed to nothing.
TEST(SplitString, CutsAtEveryDelimiterKeepingEmptyTokens) {
    const struct {
        const char* text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"", {}},          {"a", {"a"}},    {"a;;b", {"a", "", "b"}},
        {"a;", {"a", ""}}, {";", {"", ""}}, {" a \t;\v b\f\r\n", {"a", "b"}},
        {"  ", {""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hedron::splitString(c.text, ";"), c.tokens) << c.text;
    }
}

// Only the first ":" divides tag from value, so "Model:a:b" has the value "a:b". One ";" may end a
// group. Permitted tags match in other letter case, but the tag keeps the spelling it was given.
// ResourceName is not required while there is a single group.
TEST(SplitDriverSetup, AcceptedTexts) {
    const struct {
        const char* text;
        bool productTags;
        const char* groups;
    } cases[] = {
        {"Model:x", false, "[Model=x]"},
        {"Model : x ;", false, "[Model=x]"},
        {"Model:a:b", false, "[Model=a:b]"},
        {"", false, ""},
        {"ResourceName:dev1;Model:x&ResourceName:dev2;Model:x", false,
         "[ResourceName=dev1|Model=x][ResourceName=dev2|Model=x]"},
        {" ResourceName : d1 ; & ResourceName:d2", false, "[ResourceName=d1][ResourceName=d2]"},
        {"model:x", true, "[model=x]"},
        {"Colour:red", false, "[Colour=red]"},
        {"ResourceName:d1", false, "[ResourceName=d1]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(hedron::splitDriverSetup(
                      c.text, c.productTags ? kProductTags : std::vector<std::string>{})),
                  c.groups)
            << c.text;
    }
}

// A single closing ";" is allowed, but "Model:x;;" leaves an empty tag and is refused. Likewise ""
// is accepted as no groups, while three blanks are refused. As soon as there is a second group, a
// group without ResourceName is a fault, and two groups may not name the same resource, whatever
// the letter case.
TEST(SplitDriverSetup, RefusedTexts) {
    // A refusal repeats 400 bytes of a longer tag or item: 397 of it, then "...".
    const std::string long700(700, 'x');
    const std::string echo = std::string(397, 'x') + "...";
    const struct {
        std::string text;
        bool productTags;
        std::string item;
    } cases[] = {
        {"Model:x;;BoardType:y", false, elaborationItem("Model:x;;BoardType:y")},
        {"Model:x;;", false, elaborationItem("Model:x;;")},
        // The group given, and what is wrong in it: a tag that is empty.
        {"Model:x;;BoardType:y", false, usageItem("kSidlNoTag", "Model:x;;BoardType:y")},
        {"Model:x;;", false, usageItem("kSidlNoTag", "Model:x;;")},
        {";Model:x", false, usageItem("kSidlNoTag", ";Model:x")},
        {"&a:1", false, elaborationItem("&a:1")},
        {"   ", false, elaborationItem("   ")},
        {"ResourceName:d1&", false, elaborationItem("ResourceName:d1&")},
        {"ResourceName:d1& &ResourceName:d2", false, elaborationItem("ResourceName:d1& &ResourceName:d2")},
        {"a:1&", false, usageItem("kSidlNoResourceName", "a:1")},
        {"Model:x&BoardType:y", false, usageItem("kSidlNoResourceName", "Model:x")},
        {"ResourceName:a&ResourceName:A", false, usageItem("kSidlRepeatedResourceName", "A")},
        {"ResourceName:a&ResourceName:b&ResourceName:a", false, usageItem("kSidlRepeatedResourceName", "a")},
        {"Model", false, usageItem("kSidlSetupNotParsed", "Model")},
        {"Model:x;Board", false, usageItem("kSidlSetupNotParsed", "Board")},
        {" :x", false, usageItem("kSidlNoTag", ":x")},
        {"Model: ", false, usageItem("kSidlNoValue", "Model:")},
        {"Colour:red", true, usageItem("kSidlInvalidTag", "Colour")},
        {"Model:x;MODEL:y", false, usageItem("kSidlRepeatedTag", "MODEL")},
        // Full case folding: "\xC3\x9F" is the sharp s, folded to "ss".
        {"Stra\xC3\x9F"
         "e:1;STRASSE:2",
         false, usageItem("kSidlRepeatedTag", "STRASSE")},
        {"ResourceName:Stra\xC3\x9F"
         "e&ResourceName:strasse",
         false, usageItem("kSidlRepeatedResourceName", "strasse")},
        {"Model:x;" + long700, false, usageItem("kSidlSetupNotParsed", echo)},
        {"Model:x;" + long700 + ":", false, usageItem("kSidlNoValue", echo)},
        {long700 + ":1", true, usageItem("kSidlInvalidTag", echo)},
        {long700 + ":1;" + long700 + ":2", false, usageItem("kSidlRepeatedTag", echo)},
        {"ResourceName:a&" + long700 + ":1", false, usageItem("kSidlNoResourceName", echo)},
    };
    for (const auto& c : cases) {
        const auto [code, report] = raised([&] {
            hedron::splitDriverSetup(c.text, c.productTags ? kProductTags : std::vector<std::string>{});
        });
        EXPECT_EQ(code, kInvalid) << c.text;
        // The search looks for one item inside the whole report, so a text can stand in several
        // rows, each checking another item: "Model:x;;" is looked up once by its elaboration and
        // once by its empty tag.
        EXPECT_NE(report.find(c.item), std::string::npos) << c.text << ": " << report;
        EXPECT_NE(report.find(R"("error_constant":"hedron::errors::kErrorInvalidDriverSetupString")"),
                  std::string::npos)
            << report;
    }
}

// Long texts report the first repeat in reading order, whatever comes after it.
TEST(SplitDriverSetup, LongTextsReportTheFirstRepeat) {
    std::string tags;
    std::string groups;
    // Each round ends in its separator, ";" or "&", so the cases can append another pair or group
    // directly.
    for (int k = 0; k < 3000; ++k) {
        tags += "T" + std::to_string(k) + ":" + std::to_string(k) + ";";
        groups += "ResourceName:d" + std::to_string(k) + ";Model:m&";
    }
    // The repeat that is read first counts, not the one whose original stands earliest: "t1500"
    // comes before "T7" in the text and is the one reported, although T7 was first defined long
    // before T1500.
    const struct {
        std::string text;
        std::string item;
    } cases[] = {
        {tags + "t1500:x;T7:y", usageItem("kSidlRepeatedTag", "t1500")},
        {groups + "ResourceName:D2999&ResourceName:d0", usageItem("kSidlRepeatedResourceName", "D2999")},
    };
    for (const auto& c : cases) {
        const auto [code, report] = raised([&] { hedron::splitDriverSetup(c.text, {}); });
        EXPECT_EQ(code, kInvalid);
        // The text under test is tens of thousands of characters long, so a failure prints only
        // the start of the report.
        EXPECT_NE(report.find(c.item), std::string::npos) << c.item << ": " << report.substr(0, 400);
    }
    // The counterpart without a repeat: 3000 tags and one new one make 3001 pairs in the single
    // group, and 3000 resource names and one new one make 3001 groups.
    EXPECT_EQ(hedron::splitDriverSetup(tags + "T3000:z", {}).front().size(), 3001u);
    EXPECT_EQ(hedron::splitDriverSetup(groups + "ResourceName:d3000", {}).size(), 3001u);
}

// Short groups are checked for repeats one way and long ones another: around the length
// where that changes, a repeat of the first, the middle or the last tag read is still found
// (in other letter case too), and distinct tags or resource names still pass.
TEST(SplitDriverSetup, RepeatsAreFoundWhateverTheGroupsLength) {
    for (int distinct = 6; distinct <= 11; ++distinct) {
        std::string tags;
        std::string groups;
        for (int k = 0; k < distinct; ++k) {
            tags += "Tag" + std::to_string(k) + ":v;";
            groups += "ResourceName:dev" + std::to_string(k) + "&";
        }
        EXPECT_EQ(hedron::splitDriverSetup(tags, {}).front().size(), static_cast<size_t>(distinct));
        // The group text ends in "&", which would leave an empty last group and be refused, so one
        // more group closes it; hence distinct + 1. The tag text above needs no such ending,
        // because a closing ";" is allowed.
        EXPECT_EQ(hedron::splitDriverSetup(groups + "ResourceName:last", {}).size(),
                  static_cast<size_t>(distinct + 1));
        // For distinct = 6 this repeats entries 0, 3 and 5. The upper-case spelling also shows
        // that the comparison ignores letter case at every length tried.
        for (const int repeated : {0, distinct / 2, distinct - 1}) {
            const std::string tag = "TAG" + std::to_string(repeated);
            const std::string name = "DEV" + std::to_string(repeated);
            const struct {
                std::string text;
                std::string item;
            } cases[] = {
                {tags + tag + ":w;Other:x", usageItem("kSidlRepeatedTag", tag)},
                {groups + "ResourceName:" + name + "&ResourceName:other",
                 usageItem("kSidlRepeatedResourceName", name)},
            };
            for (const auto& c : cases) {
                const auto [code, report] = raised([&] { hedron::splitDriverSetup(c.text, {}); });
                EXPECT_EQ(code, kInvalid) << c.text;
                EXPECT_NE(report.find(c.item), std::string::npos) << c.text << ": " << report;
            }
        }
    }
}

// The two groups differ only in the case of the Model value, which counts as agreement, and the
// spelling of the first group is returned. A tag that no group has gives an empty string rather
// than an error.
TEST(TagValues, AgreeAcrossGroupsOrRaise) {
    const TagGroups two = hedron::splitDriverSetup("ResourceName:dev1;Model:x&ResourceName:dev2;Model:X", {});
    EXPECT_EQ(hedron::getTagValue(two, "model"), "x");  // values compare without regard to case
    EXPECT_EQ(hedron::getTagValue(two, "Board"), "");
    EXPECT_EQ(hedron::getTagValue({}, "Model"), "");
    EXPECT_EQ(hedron::collectTagValues(two, "ResourceName"), (std::vector<std::string>{"dev1", "dev2"}));
    EXPECT_TRUE(hedron::hasResourceNameTag(two));

    // One text has two different values; in the other two the tag is missing from the second or
    // the first group. A tag that only some groups have is therefore a disagreement too, unlike
    // one that is missing everywhere.
    for (const char* text :
         {"ResourceName:dev1;Model:x&ResourceName:dev2;Model:y",
          "ResourceName:dev1;Model:x&ResourceName:dev2", "ResourceName:dev1&ResourceName:dev2;Model:x"}) {
        const TagGroups groups = hedron::splitDriverSetup(text, {});
        const auto [code, report] = raised([&] { hedron::getTagValue(groups, "Model"); });
        EXPECT_EQ(code, hedron::errors::kErrorValuesMustBeIdentical) << text;
        EXPECT_NE(report.find(elaborationItem("Model")), std::string::npos) << report;
    }
}

TEST(SelectResourceGroup, KeepsTheGroupOfTheResource) {
    const TagGroups two = hedron::splitDriverSetup("ResourceName:dev1;Model:x&ResourceName:dev2;Model:y", {});
    EXPECT_EQ(describe(hedron::selectResourceGroup(two, "DEV2")), "[ResourceName=dev2|Model=y]");
    EXPECT_EQ(describe(hedron::selectResourceGroup(two, "dev1")), "[ResourceName=dev1|Model=x]");
    // Groups that name no resource apply to any device, so the group comes back unchanged for
    // "dev9", and an empty input stays empty.
    const TagGroups plain = hedron::splitDriverSetup("Model:x", {});
    EXPECT_EQ(describe(hedron::selectResourceGroup(plain, "dev9")), "[Model=x]");
    EXPECT_TRUE(hedron::selectResourceGroup({}, "dev9").empty());

    // Once a ResourceName is given it must match. That holds for a single group as well, so asking
    // for "dev3" is refused even when dev1 is the only choice.
    for (const TagGroups& groups : {two, hedron::splitDriverSetup("ResourceName:dev1", {})}) {
        const auto [code, report] = raised([&] { hedron::selectResourceGroup(groups, "dev3"); });
        EXPECT_EQ(code, hedron::errors::kErrorResourceNameNotFound);
        EXPECT_NE(report.find(elaborationItem("dev3")), std::string::npos) << report;
    }
}

TEST(AddTag, AppendsToEveryGroupOrRaises) {
    // With no groups to extend, a new group is made to hold the pair.
    EXPECT_EQ(describe(hedron::addTag({}, {"ParentSession", "5"})), "[ParentSession=5]");
    const TagGroups two = hedron::splitDriverSetup("ResourceName:a;M:1&ResourceName:b", {});
    EXPECT_EQ(describe(hedron::addTag(two, {"T", "v"})), "[ResourceName=a|M=1|T=v][ResourceName=b|T=v]");
    // Used as passed: not trimmed.
    EXPECT_EQ(describe(hedron::addTag({}, {" T ", " v "})), "[ T = v ]");

    // An empty item here means that the report must carry no item at all. In the last row only the
    // second group already has the tag, yet the whole call is refused, so a caller never gets
    // groups of which just some were extended.
    const struct {
        TagGroups groups;
        hedron::TagValue pair;
        std::string item;
    } refused[] = {
        {two, {"", "v"}, ""},
        {two, {"T", ""}, ""},
        {hedron::splitDriverSetup("parentsession:1", {}),
         {"ParentSession", "2"},
         usageItem("kSidlRepeatedTag", "ParentSession")},
        {hedron::splitDriverSetup("ResourceName:a&ResourceName:b;T:1", {}),
         {"t", "2"},
         usageItem("kSidlRepeatedTag", "t")},
    };
    for (const auto& c : refused) {
        const auto [code, report] = raised([&] { hedron::addTag(c.groups, c.pair); });
        EXPECT_EQ(code, hedron::errors::kErrorInvalidTagOrValue) << c.pair.tag;
        if (c.item.empty()) {
            EXPECT_TRUE(qvtest::hasNoItem(report)) << report;
        } else {
            EXPECT_NE(report.find(c.item), std::string::npos) << report;
        }
    }
}

// Joining puts ":" between tag and value, ";" between pairs and "&" between groups, with no
// separator at the end.
TEST(JoinDriverSetup, WritesGroupsBackWithoutBlanks) {
    const TagGroups groups = {{{"a", "1"}, {"b", "2"}}, {{"c", "3"}, {"d", "4"}}};
    EXPECT_EQ(hedron::joinDriverSetup(groups), "a:1;b:2&c:3;d:4");
    EXPECT_EQ(hedron::joinDriverSetup({}), "");
    // Splitting the joined text must give the same groups again. The value "x:y" survives this
    // because only the first ":" of a pair divides it.
    for (const char* text : {" ResourceName : d1 ; M:x:y; & ResourceName:d2 ", "Model:x"}) {
        const TagGroups split = hedron::splitDriverSetup(text, {});
        EXPECT_EQ(describe(hedron::splitDriverSetup(hedron::joinDriverSetup(split), {})), describe(split));
    }
}

TEST(DriverSetupValue, ReadAndReplace) {
    // The value runs from the "=" to the next comma, so blanks and ";" within it belong to it.
    EXPECT_EQ(hedron::getDriverSetupValue("Simulate=1, DriverSetup=Model:x; BoardType:y, RangeCheck=0"),
              "Model:x; BoardType:y");
    // A text without any "=" is taken as a bare DriverSetup value. "Simulate=1" has one, so it is
    // read as an option string, and without a DriverSetup entry it gives an empty value.
    EXPECT_EQ(hedron::getDriverSetupValue("Model:x"), "Model:x");
    EXPECT_EQ(hedron::getDriverSetupValue("Simulate=1"), "");
    // Taken as written wherever the entry stands: blanks that end the string are the value's too.
    EXPECT_EQ(hedron::getDriverSetupValue("Simulate=1,DriverSetup=Model:x  "), "Model:x  ");
    EXPECT_EQ(hedron::getDriverSetupValue("DriverSetup=Model:x  ,Simulate=1"), "Model:x  ");
    EXPECT_EQ(hedron::getDriverSetupValue(" DriverSetup= Model:x \t"), " Model:x \t");
    // A bare value is trimmed at both ends, unlike the value of a DriverSetup entry in the cases
    // above.
    EXPECT_EQ(hedron::getDriverSetupValue("  Model:x  "), "Model:x");

    // Only what stands between the "=" and the next comma is replaced; the entry keeps its place,
    // its spelling and the blank before "=". Without such an entry one is added at the end, and a
    // bare value is replaced whole by a full entry.
    const struct {
        const char* options;
        const char* value;
        const char* result;
    } cases[] = {
        {"Simulate=1, DriverSetup=a:1, Cache=0", "b:2", "Simulate=1, DriverSetup=b:2, Cache=0"},
        {"Simulate=1", "b:2", "Simulate=1,DriverSetup=b:2"},
        {"a:1", "b:2", "DriverSetup=b:2"},
        {"", "b:2", "DriverSetup=b:2"},
        {"driversetup = a:1", "b:2", "driversetup =b:2"},
        {"Simulate=1,DriverSetup=a:1", "b:2", "Simulate=1,DriverSetup=b:2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hedron::setDriverSetupValue(c.options, c.value), c.result) << c.options;
    }

    // An entry named DriverSetup but lacking "=" is an error; it is neither filled in nor followed
    // by a second entry. The binding is not const because std::tie assigns to both names again
    // below.
    auto [code, report] = raised([] { hedron::setDriverSetupValue("Simulate=1,DriverSetup", "b:2"); });
    EXPECT_EQ(code, ivierrors::ERR_MISSING_OPTION_VALUE);
    EXPECT_NE(report.find(elaborationItem("Simulate=1,DriverSetup")), std::string::npos) << report;
    // An empty new value is refused with the same code, but here the report has no item to show.
    std::tie(code, report) = raised([] { hedron::setDriverSetupValue("Simulate=1", ""); });
    EXPECT_EQ(code, ivierrors::ERR_MISSING_OPTION_VALUE);
    EXPECT_TRUE(qvtest::hasNoItem(report)) << report;
}

// The DriverSetup value is split, extended and joined again, so it loses its blanks and closing
// ";" even where the tag is not involved: "Model : x ;" becomes "Model:x". The other options keep
// their text and their order.
TEST(AddDriverSetupTag, NormalisesAndExtendsEveryGroup) {
    const struct {
        const char* options;
        const char* tag;
        const char* value;
        const char* result;
    } cases[] = {
        {"Simulate=1", "ParentSession", "5", "Simulate=1,DriverSetup=ParentSession:5"},
        {"DriverSetup= Model : x ;", "ParentResource", "dev1/0|dev1/1",
         "DriverSetup=Model:x;ParentResource:dev1/0|dev1/1"},
        {"Cache=1,DriverSetup=ResourceName:a & ResourceName:b,Simulate=1", "P", "1",
         "Cache=1,DriverSetup=ResourceName:a;P:1&ResourceName:b;P:1,Simulate=1"},
        {"", "P", "1", "DriverSetup=P:1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hedron::addDriverSetupTag(c.options, c.tag, c.value), c.result) << c.options;
    }
    // The tag is compared without regard to case, so "p" repeats "P".
    EXPECT_EQ(raised([] { hedron::addDriverSetupTag("DriverSetup=P:1", "p", "2"); }).first,
              hedron::errors::kErrorInvalidTagOrValue);
    // Splitting fails before a tag is added, since neither of the two groups names a resource, and
    // so the code is the one for a bad setup text.
    EXPECT_EQ(raised([] { hedron::addDriverSetupTag("DriverSetup=a:1&b:2", "p", "2"); }).first, kInvalid);
}

}  // namespace
