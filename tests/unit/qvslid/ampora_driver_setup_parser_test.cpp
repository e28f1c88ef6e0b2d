/*
 * Checks the parser of the DriverSetup text, which holds Tag:Value pairs separated by semicolons,
 * in groups separated by an ampersand. parse takes in the tags, and the typed getters convert a
 * value only when asked, so a bad value raises in the getter. getLanguage works on a whole option
 * string and does not mark the parser as parsed. Most tests run tables: raised turns a call into
 * the code and report it raised, and text turns the optional results into strings that can be
 * compared.
 */
#include "qvslid/AmporaDriverSetupParser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>

#include "support/ivierrors.h"
#include "support/messageLanguage.h"
#include "tests/unit/qvslid/raised.h"
#include "tests/unit/qvslid/report_items.h"

namespace {

using qvamporasharedsource::AmporaDriverSetupParser;
using qvtest::raised;
using qvtest::usageItem;

constexpr int32_t kBadOption = ivierrors::ERR_BAD_OPTION_VALUE;

// Brings the getters' different optional types into one string form, so that a single table can
// hold the expected values of them all.
template <typename T>
std::string text(const std::optional<T>& value) {
    if (!value) {
        return "absent";
    }
    if constexpr (std::is_same_v<T, std::string>) {
        return *value;
    } else if constexpr (std::is_same_v<T, bool>) {
        // Needs its own branch, since to_string would promote the bool and give 1 or 0.
        return *value ? "true" : "false";
    } else {
        return std::to_string(*value);
    }
}

using Getter = std::function<std::string(const AmporaDriverSetupParser&)>;
// Wraps a getter in a lambda that returns its text, because the getters differ in return type and
// could not share one table column directly.
#define GETTER(name) [](const AmporaDriverSetupParser& p) { return text(p.name()); }

struct TagCase {
    const char* driverSetup;
    Getter getter;
    std::string expected;  // the value as text, "absent", or empty when it raises
    // Zero means that the getter has to return a value; any other code has to be raised by it.
    int32_t code = 0;
    std::string item = "";  // expected report item, or "none" for a report without one
};

// Two kinds of refusal are told apart. CoolingMode:40 is a number outside the list, so the report
// names the possible values, while CoolingMode:abc is no number at all and its report has no usage
// item. The accepted values 38, 58 and 82 come back as 16, 32 and 48.
TEST(ProductTags, EachTagWithItsValueRule) {
    // Limits are tested on both sides: Priority takes 2147483647 and refuses one more, and
    // 4294967295 passes for Token2 while 4294967296 is refused for Token3. The ParentSession value
    // 18446744073709551617 is 2 to the power of 64 plus 1, which would turn into 1 if it wrapped.
    const TagCase cases[] = {
        {"Model:x;BoardType:y", GETTER(getModel), "x"},
        {"model:x", GETTER(getModel), "x"},
        {"Model:x;BoardType:y", GETTER(getBoardType), "y"},
        {"Model:x", GETTER(getBoardType), "absent"},
        {"DebugSession:TRUE", GETTER(getDebugSession), "true"},
        {"Model:x", GETTER(getDebugSession), "absent"},
        {"DebugSession:yes", GETTER(getDebugSession), "", kBadOption, "none"},
        {"SlaveServer:vi_false", GETTER(getSlaveServer), "false"},
        {"SlaveServer:2", GETTER(getSlaveServer), "", kBadOption, "none"},
        {"AutoCloseBehavior:anyprocess", GETTER(getAutoCloseBehavior), "2"},
        {"AutoCloseBehavior:Never", GETTER(getAutoCloseBehavior), "0"},
        {"AutoCloseBehavior:SAMEPROCESS", GETTER(getAutoCloseBehavior), "1"},
        {"Model:x", GETTER(getAutoCloseBehavior), "absent"},
        {"AutoCloseBehavior:Always", GETTER(getAutoCloseBehavior), "", kBadOption,
         usageItem("kUsageTypePossibleValues", "Never, SameProcess, AnyProcess")},
        {"Priority:-5", GETTER(getPriority), "-5"},
        {"Priority:2147483647", GETTER(getPriority), "2147483647"},
        {"Priority:2147483648", GETTER(getPriority), "", kBadOption, "none"},
        {"Priority:+5", GETTER(getPriority), "", kBadOption, "none"},
        {"Token0:0", GETTER(getToken0), "0"},
        // Values that do not fit 64 bits must not wrap around to a small number.
        {"Token0:18446744073709551616", GETTER(getToken0), "", kBadOption, "none"},
        {"Token1:-1", GETTER(getToken1), "", kBadOption, "none"},
        {"Token2:4294967295", GETTER(getToken2), "4294967295"},
        {"Token3:4294967296", GETTER(getToken3), "", kBadOption, "none"},
        {"ParentSession:1234", GETTER(getParentSession), "1234"},
        {"ParentSession:18446744073709551617", GETTER(getParentSession), "", kBadOption, "none"},
        {"ParentResource:dev1/0|dev1/1", GETTER(getParentResource), "dev1/0|dev1/1"},
        {"ResourceName:Dev1", GETTER(getResourceName), "Dev1"},
        {"Language:Fr", GETTER(getLanguageCode), "Fr"},
        {"ExtendedMaximumCurrentRange:1", GETTER(getExtendedMaximumCurrentRange), "true"},
        {"ExtendedMaximumCurrentRange:on", GETTER(getExtendedMaximumCurrentRange), "", kBadOption, "none"},
        {"CoolingMode:38", GETTER(getCoolingMode), "16"},
        {"CoolingMode:58", GETTER(getCoolingMode), "32"},
        {"CoolingMode:82", GETTER(getCoolingMode), "48"},
        {"Model:x", GETTER(getCoolingMode), "absent"},
        {"CoolingMode:40", GETTER(getCoolingMode), "", kBadOption,
         usageItem("kUsageTypePossibleValues", "38, 58, 82")},
        {"CoolingMode:abc", GETTER(getCoolingMode), "", kBadOption, "none"},
        {"SenseLeadErrorDetectionEnabled:false", GETTER(getSenseLeadErrorDetectionEnabled), "false"},
        {"SenseLeadErrorDetectionEnabled:x", GETTER(getSenseLeadErrorDetectionEnabled), "", kBadOption,
         "none"},
        {"SenseLeadAbsMaxProtectionEnabled:VI_TRUE", GETTER(getSenseLeadAbsMaxProtectionEnabled), "true"},
        {"Model:x", GETTER(getSenseLeadAbsMaxProtectionEnabled), "absent"},
    };
    for (const TagCase& c : cases) {
        AmporaDriverSetupParser parser;
        parser.parse(c.driverSetup);
        // Parsing has to succeed for the bad values too, as they are not judged before the getter
        // runs.
        ASSERT_TRUE(parser.isParsed()) << c.driverSetup;
        if (c.code == 0) {
            EXPECT_EQ(c.getter(parser), c.expected) << c.driverSetup;
            continue;
        }
        const auto [code, report] = raised([&] { c.getter(parser); });
        EXPECT_EQ(code, c.code) << c.driverSetup;
        if (c.item == "none") {
            EXPECT_EQ(report.find("\"usage\""), std::string::npos) << c.driverSetup << ": " << report;
        } else {
            EXPECT_NE(report.find(c.item), std::string::npos) << c.driverSetup << ": " << report;
        }
    }
}

TEST(ProductTags, EveryAcceptedTagIsKnownAndOthersAreRefused) {
    // A tag added to or removed from the list makes this count fail, so the change has to be made
    // here as well.
    EXPECT_EQ(AmporaDriverSetupParser::acceptedTags.size(), 18u);
    AmporaDriverSetupParser parser;
    EXPECT_FALSE(parser.isParsed());
    EXPECT_EQ(text(parser.getModel()), "absent");  // before any parse every tag is absent

    parser.parse("Model:x");
    const auto [code, report] = raised([&] { parser.parse("Colour:red"); });
    EXPECT_EQ(code, hedron::errors::kErrorInvalidDriverSetupString);
    EXPECT_NE(report.find(usageItem("kSidlInvalidTag", "Colour")), std::string::npos) << report;
    // The refused text clears the flag that the successful parse before it had set.
    EXPECT_FALSE(parser.isParsed());
    EXPECT_EQ(text(parser.getModel()), "x");  // the earlier groups stay

    for (const std::string& tag : AmporaDriverSetupParser::acceptedTags) {
        std::string lower = tag;
        std::string upper = tag;
        for (char& c : lower) {
            // tolower is defined only for unsigned char values and EOF, so a char that may be
            // negative is cast first.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        for (const std::string& spelling : {tag, lower, upper}) {
            // A new parser for each spelling, so that the flag cannot come from an earlier
            // success.
            AmporaDriverSetupParser p;
            p.parse(spelling + ":1");
            EXPECT_TRUE(p.isParsed()) << spelling;
        }
    }
    // Tags compare with full case folding, also where the first letter is not ASCII: the
    // long s folds to "s".
    AmporaDriverSetupParser folded;
    folded.parse("\u017FlaveServer:1");
    EXPECT_TRUE(folded.isParsed());
}

// The text leaves out Token1, which is therefore absent, yet the count is 4: it tells how many
// token tags exist, not how many were given. An index past the last token gives absent too and
// raises nothing.
TEST(ProductTags, TokensByIndex) {
    AmporaDriverSetupParser parser;
    parser.parse("Token0:1;Token2:4294967295;Token3:3");
    EXPECT_EQ(text(parser.getToken(0)), "1");
    EXPECT_EQ(text(parser.getToken(1)), "absent");
    EXPECT_EQ(text(parser.getToken(2)), "4294967295");
    EXPECT_EQ(text(parser.getToken(3)), "3");
    EXPECT_EQ(text(parser.getToken(4)), "absent");
    EXPECT_EQ(text(parser.getToken(UINT64_MAX)), "absent");
    EXPECT_EQ(parser.getTokenCount(), 4u);
}

// Groups are compared when a getter runs, not in parse, and only for the tag that is asked for:
// Model agrees in both groups and can be read although ResourceName differs. In the second text
// Priority stands in one group only, and that counts as a disagreement too.
TEST(ProductTags, GroupsMustAgree) {
    AmporaDriverSetupParser parser;
    parser.parse("ResourceName:d1;Model:x&ResourceName:d2;Model:x");
    EXPECT_EQ(text(parser.getModel()), "x");
    EXPECT_EQ(raised([&] { parser.getResourceName(); }).first, hedron::errors::kErrorValuesMustBeIdentical);
    parser.parse("ResourceName:d1;Priority:1&ResourceName:d2");
    EXPECT_EQ(raised([&] { parser.getPriority(); }).first, hedron::errors::kErrorValuesMustBeIdentical);
}

// The result tells whether a Language tag was found, not whether its value is known: xx and eng
// give true together with kLanguageNone. Without the tag, language keeps the -1 it started with.
TEST(ProductTags, SessionLanguageFromTheOptionString) {
    const struct {
        const char* options;
        bool found;
        int32_t language;
    } cases[] = {
        {"DriverSetup=Language:FR", true, qvmxl::kLanguageFrench},
        {"Simulate=1,DriverSetup=Model:x;Language:jp,Cache=1", true, qvmxl::kLanguageJapanese},
        {"DriverSetup=Language:xx", true, qvmxl::kLanguageNone},
        {"DriverSetup=Language:eng", true, qvmxl::kLanguageNone},
        {"Simulate=1", false, -1},
        {"DriverSetup=Colour:red", false, -1},  // any tag is accepted here
        {"", false, -1},
    };
    for (const auto& c : cases) {
        AmporaDriverSetupParser parser;
        int32_t language = -1;
        std::string out;
        EXPECT_EQ(parser.getLanguage(c.options, language, out), c.found) << c.options;
        EXPECT_EQ(language, c.language) << c.options;
        // The option string comes back unchanged, with its DriverSetup part still in it.
        EXPECT_EQ(out, c.options);
        EXPECT_FALSE(parser.isParsed());
    }
    AmporaDriverSetupParser parser;
    int32_t language = -1;
    std::string out;
    // A tag without a colon and a value is an error even here, where unknown tags are let through.
    auto [code, report] = raised([&] { parser.getLanguage("DriverSetup=Language", language, out); });
    EXPECT_EQ(code, hedron::errors::kErrorInvalidDriverSetupString);
    EXPECT_NE(report.find(usageItem("kSidlSetupNotParsed", "Language")), std::string::npos) << report;
    std::tie(code, report) = raised([&] {
        parser.getLanguage("DriverSetup=ResourceName:a;Language:fr&ResourceName:b;Language:de", language,
                           out);
    });
    EXPECT_EQ(code, hedron::errors::kErrorValuesMustBeIdentical);
}

// An opening reads the language from the option string and then parses the DriverSetup it
// holds, or another one: the parse answers (groups, raised report, kept groups on failure)
// exactly as a parser that never read a language.
TEST(ProductTags, ParsingAfterReadingTheLanguageAnswersAsAFreshParser) {
    // Some pairs are equal and some differ, down to a single space after x in the last one. Colour
    // and Shade pass while the language is read but must still be refused by parse, so nothing
    // accepted in the first step may count as checked in the second.
    const struct {
        const char* languageFrom;  // the DriverSetup the language is read from
        const char* parsed;
    } cases[] = {
        {"Model:x;Language:fr", "Model:x;Language:fr"},
        {"Model:x;Colour:red;Shade:dark", "Model:x;Colour:red;Shade:dark"},
        {"ResourceName:a;Model:x&ResourceName:b;Colour:red",
         "ResourceName:a;Model:x&ResourceName:b;Colour:red"},
        {"Model:x", "Model:y;BoardType:PXIe"},
        {"Model:x", "Colour:red"},
        {"Colour:red", "Model:z"},
        {"Model:x;ParentResource:d0/0-7|d1/0-7", "Model:x ;ParentResource:d0/0-7|d1/0-7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.languageFrom) + " / " + c.parsed);
        AmporaDriverSetupParser fresh;
        AmporaDriverSetupParser reading;
        // Both parsers start from the same groups, so that after a refused parse the two can be
        // compared on what they kept.
        fresh.parse("Model:before");
        reading.parse("Model:before");
        int32_t language = -1;
        std::string out;
        reading.getLanguage((std::string("Simulate=1,DriverSetup=") + c.languageFrom).c_str(), language, out);
        // A raise counts as an answer like any other: code and report are kept as a pair and
        // compared whole.
        const auto expected = raised([&] { fresh.parse(c.parsed); });
        const auto found = raised([&] { reading.parse(c.parsed); });
        EXPECT_EQ(found, expected);
        EXPECT_EQ(reading.isParsed(), fresh.isParsed());
        EXPECT_EQ(text(reading.getModel()), text(fresh.getModel()));
        EXPECT_EQ(text(reading.getBoardType()), text(fresh.getBoardType()));
        EXPECT_EQ(text(reading.getParentResource()), text(fresh.getParentResource()));
        // A second parse of the same text does the same again.
        EXPECT_EQ(raised([&] { reading.parse(c.parsed); }), raised([&] { fresh.parse(c.parsed); }));
        EXPECT_EQ(text(reading.getModel()), text(fresh.getModel()));
    }
}

}  // namespace
