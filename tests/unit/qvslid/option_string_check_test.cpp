// The syntax check of whole option strings: each fault in the order the items and the checks
// of one item are taken, with its code, report line and elaboration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvslid/driverSetup/optionStringUtilities.h"
#include "support/ivierrors.h"
#include "tests/unit/qvslid/raised.h"
#include "tests/unit/qvslid/report_items.h"

namespace {

using qvtest::elaborationItem;
using qvtest::raised;
using qvtest::usageItem;

constexpr int32_t kMissingName = ivierrors::ERR_MISSING_OPTION_NAME;
constexpr int32_t kMissingValue = ivierrors::ERR_MISSING_OPTION_VALUE;
constexpr int32_t kBadValue = ivierrors::ERR_BAD_OPTION_VALUE;

struct CheckCase {
    const char* name;
    std::string options;
    int32_t code;  // 0: accepted
    const char* constant;
    int32_t line;
    std::string elaboration;
};

std::string locationOf(const char* constant, int32_t line) {
    return std::string("\"error_constant\":\"") + constant +
           "\",\"file\":\"hedron/driverSetup/optionStringUtilities\",\"line\":" + std::to_string(line) +
           ",\"component\":\"qvampora";  // the library's name follows
}

TEST(OptionStringCheck, EachFaultWithItsCodeLineAndElaboration) {
    const char* name = "ivierrors::ERR_MISSING_OPTION_NAME";
    const char* value = "ivierrors::ERR_MISSING_OPTION_VALUE";
    const char* bad = "ivierrors::ERR_BAD_OPTION_VALUE";
    const std::vector<CheckCase> cases = {
        {"empty string", "", 0, nullptr, 0, ""},
        {"one item", "Simulate=1", 0, nullptr, 0, ""},
        {"two distinct names", "Simulate=1,DriverSetup=Model:K411", 0, nullptr, 0, ""},
        {"blanks belong to names and values", "Simulate=1, Simulate=0", 0, nullptr, 0, ""},
        {"value with blanks and colons", "DriverSetup= Model : x ;BoardType:PXIe", 0, nullptr, 0, ""},
        {"empty item between commas", "Simulate=1,,Cache=0", kMissingName, name, 116, "Simulate=1,,Cache=0"},
        {"trailing comma", "Simulate=1,", kMissingName, name, 116, "Simulate=1,"},
        {"leading comma", ",Simulate=1", kMissingName, name, 116, ",Simulate=1"},
        {"lone comma", ",", kMissingName, name, 116, ","},
        {"item without =", "Simulate=1,Cache", kMissingValue, value, 126, "Simulate=1,Cache"},
        {"item starting with =", "Simulate=1,=0", kMissingName, name, 132, "=0"},
        {"lone =", "=", kMissingName, name, 132, "="},
        {"item ending with =", "Cache=,Simulate=1", kMissingValue, value, 136, "Cache="},
        {"two = side by side", "Simulate==1", kMissingValue, value, 136, "Simulate==1"},
        {"empty second part before a third", "a==b=c", kMissingValue, value, 136, "a==b=c"},
        {"two = with text between and after", "Simulate=1=2", kBadValue, bad, 140, "Simulate=1=2"},
        {"same name in another case", "Simulate=1,Cache=0,SIMULATE=0", kBadValue, bad, 160,
         "The option string names the option SIMULATE twice."},
        {"same name twice", "a=1,a=1", kBadValue, bad, 160, "The option string names the option a twice."},
        {"first fault in item order wins", "a=1,a=2,,b", kBadValue, bad, 160,
         "The option string names the option a twice."},
        // Beside the whole string, on a line of its own, the item and where it begins: a blank one
        // is hard to see.
        {"item without =, by its position", "Simulate=1,Cache", kMissingValue, value, 126,
         "\\nThe item \\\"Cache\\\" at position 11 (counted from 0) names no option: it has no \\\"=\\\"."},
        {"a blank item, by its position", "Simulate=1, ,Cache=0", kMissingValue, value, 126,
         "\\nThe item \\\" \\\" at position 11 (counted from 0) names no option: it has no \\\"=\\\"."},
        {"an item without = before an empty item", "x,,a==", kMissingValue, value, 126, "x,,a=="},
    };
    for (const CheckCase& c : cases) {
        const auto [code, report] = raised([&] { hedron::validateOptionString(c.options); });
        EXPECT_EQ(code, c.code) << c.name;
        if (c.code == 0) {
            continue;
        }
        EXPECT_NE(report.find(locationOf(c.constant, c.line)), std::string::npos) << c.name << "\n" << report;
        EXPECT_NE(report.find("\"translator\":\"mxlator_qvAmpora\""), std::string::npos) << c.name;
        EXPECT_NE(report.find(elaborationItem(c.elaboration)), std::string::npos) << c.name << "\n" << report;
    }
}

// A refusal repeats the item whole up to 400 bytes; a longer one is cut to at most 397 bytes,
// before the character the cut would split, and marked with "...". The item begins with "=",
// so the elaboration is the item alone.
TEST(OptionStringCheck, AnEchoedItemIsWholeUpTo400BytesElseCutBeforeAWholeCharacter) {
    const std::string e = "\xC3\xA9";         // 2 bytes
    const std::string euro = "\xE2\x82\xAC";  // 3 bytes
    const auto item = [](size_t fill, const std::string& tail) {
        return "=" + std::string(fill, 'v') + tail;
    };
    const struct {
        const char* name;
        std::string item;
        std::string echo;
    } cases[] = {
        {"399 bytes", item(398, ""), item(398, "")},
        {"400 bytes", item(399, ""), item(399, "")},
        {"400 bytes ending in a 2-byte character", item(397, e), item(397, e)},
        {"400 bytes ending in a 3-byte character", item(396, euro), item(396, euro)},
        {"401 bytes", item(400, ""), item(396, "...")},
        {"401 bytes, a 2-byte character across the cut", item(395, e + "www"), item(395, "...")},
        {"401 bytes, a 2-byte character just before the cut", item(394, e + "wwww"), item(394, e + "...")},
        {"401 bytes, a 3-byte character across the cut", item(394, euro + "www"), item(394, "...")},
        {"401 bytes, a 3-byte character begun on the last kept byte", item(395, euro + "ww"),
         item(395, "...")},
        {"401 bytes, a 3-byte character just before the cut", item(393, euro + "wwww"),
         item(393, euro + "...")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [code, report] = raised([&] { hedron::validateOptionString("Simulate=1," + c.item); });
        EXPECT_EQ(code, kMissingName);
        EXPECT_NE(report.find(elaborationItem(c.echo)), std::string::npos) << report;
    }
}

// The elaboration of an empty item only repeats the string: the report also says where the
// "," that is one too many stands (counted from 0).
TEST(OptionStringCheck, AnEmptyItemNamesTheCommaThatIsOneTooMany) {
    const struct {
        const char* options;
        const char* position;
    } cases[] = {
        {"Simulate=1,", "10"},         {"Simulate=1,DriverSetup=Model:K411,", "33"},
        {",Simulate=1", "0"},          {",", "0"},
        {"Simulate=1,,Cache=0", "10"}, {"a=1,b=2,,", "7"},
    };
    for (const auto& c : cases) {
        const auto [code, report] = raised([&] { hedron::validateOptionString(c.options); });
        EXPECT_EQ(code, kMissingName) << c.options;
        EXPECT_NE(report.find(usageItem("kUsageTypePositionOfInvalidCharacter", c.position)),
                  std::string::npos)
            << c.options << "\n"
            << report;
    }
}

// The part of the check an opening makes before the engine reads the string: an option of no
// value is refused exactly as the whole check refuses it (code, line, elaboration), and every
// other fault is left to the engine and the whole check.
TEST(OptionStringCheck, TheCheckBeforeTheEngineNamesAnOptionOfNoValueAsTheWholeCheckDoes) {
    const struct {
        const char* options;
        bool named;
    } cases[] = {
        {"Simulate=", true},
        {"Cache=,Simulate=1", true},
        {"Simulate=1,RangeCheck=", true},
        {"Simulate==1", true},
        {"a==b=c", true},
        {"Simulate=1,DriverSetup= \t", true},
        {"Simulate=1,driversetup =  ", true},
        {"Simulate=1,Token= ", false},
        {"Simulate=1,Cache", false},
        {"Simulate=1,=0", false},
        {"=", false},
        {"Simulate=1,,Cache=0", false},
        {"Simulate=1=2", false},
        {"a=1,a=1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const auto before = raised([&] { hedron::checkOptionValuesGiven(c.options); });
        if (!c.named) {
            EXPECT_EQ(before.first, 0);
            continue;
        }
        EXPECT_EQ(before.first, kMissingValue);
        EXPECT_EQ(before, raised([&] { hedron::validateOptionString(c.options); }));
    }
    // After a fault of another kind, the option of no value is the one named before the engine.
    const auto [code, report] = raised([&] { hedron::checkOptionValuesGiven("Simulate=1,,Cache="); });
    EXPECT_EQ(code, kMissingValue);
    EXPECT_NE(report.find(elaborationItem("Cache=")), std::string::npos) << report;
}

}  // namespace
