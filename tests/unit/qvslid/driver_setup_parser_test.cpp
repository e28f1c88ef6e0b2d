/*
 * Takes DriverSetupParser from a raw option string down to typed values. The text tests call
 * getDriverSetup and extractLanguage on whole option strings; the parse tests read the stored
 * tags; the getter tests convert one stored value. The working order is declareTag, then parse,
 * then a getter, and an unrestricted parseDriverSetup needs no declarations. Errors travel in a
 * qverr::Status handed from call to call, so a test takes a fresh one where an earlier failure
 * would hide or stop the next call. Refusals are checked by code and, in many tests, by the item
 * that hasItem looks for in the report text.
 */
#include "qvslid/DriverSetupParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvslid/utilities/parserStringUtils.h"
#include "support/ivierrors.h"
#include "support/qvapal_codes.h"
#include "tests/unit/qvslid/report_items.h"

namespace {

using qvslid::DriverSetupParser;
using qvtest::elaborationItem;
using qvtest::hasItem;
using qvtest::usageItem;

constexpr int32_t kBadOption = ivierrors::ERR_BAD_OPTION_VALUE;

// A status can carry a null report, from which a std::string must not be built; it reads as an
// empty text here, so a search in it just finds nothing.
std::string report(const qverr::Status& status) {
    return status.report != nullptr ? status.report : "";
}

// Fits only option strings that are accepted, since any error code fails the calling test. The
// text is copied into a std::string before out is destroyed.
std::string driverSetupOf(const char* options) {
    DriverSetupParser parser;
    qverr::Status status;
    qvhtl::BasicString out;
    parser.getDriverSetup(options, out, status);
    EXPECT_EQ(status.code, 0);
    return out.c_str();
}

// The value starts right after the "=" of the first DriverSetup, in any case, and ends at the next
// comma or the end of the text; a ";" does not end it. Blanks before the "=" are skipped and those
// after it are kept, so "DRIVERSETUP = a:1" gives " a:1". A text with no "=" in it, such as
// "Model:x", is the setup itself, while "Simulate=1" has none.
TEST(DriverSetupText, FoundInTheOptionString) {
    const struct {
        const char* options;
        const char* driverSetup;
    } cases[] = {
        {"Simulate=1, DriverSetup=Model:x; BoardType:y, RangeCheck=0", "Model:x; BoardType:y"},
        {"Simulate=1, DriverSetup=Model:x; BoardType:y", "Model:x; BoardType:y"},
        // An entry's value as written, wherever the entry stands; only a bare value is trimmed.
        {"Simulate=1, DriverSetup= Model:x ", " Model:x "},
        {"Simulate=1, DriverSetup= Model:x ,Cache=1", " Model:x "},
        {" DriverSetup= Model:x \t\r\n", " Model:x \t\r\n"},
        {"Model:x", "Model:x"},
        {"  Model:x ; Language:fr \t", "Model:x ; Language:fr"},
        {"", ""},
        {" \t\r\n", ""},
        {"driversetup=a:1", "a:1"},
        {"DRIVERSETUP = a:1", " a:1"},
        {"Simulate=1", ""},
        {"Simulate=1,DriverSetup", ""},
        {"MyDriverSetupX=a:1,DriverSetup=b:2", "a:1"},  // the first occurrence need not begin an entry
        {"DriverSetup=", ""},
        {"DriverSetup=Model:K411, DriverSetupX=a", "Model:K411"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(driverSetupOf(c.options), c.driverSetup) << c.options;
    }
}

// An option string that names DriverSetup in more than one entry is refused by every reader of
// it, whatever the case and spacing of the names, saying so; a word DriverSetup elsewhere than
// as an entry's name is no second entry.
TEST(DriverSetupText, NamedInMoreThanOneEntryIsRefused) {
    const struct {
        const char* options;
        bool refused;
    } cases[] = {
        {"Simulate=1,DriverSetup=Model:K411,DriverSetup=Language:de", true},
        {"DriverSetup=Model:K411, driversetup = Language:de", true},
        {"DriverSetup=a:1,Simulate=1,DRIVERSETUP=", true},
        {"DriverSetup=Language:de,DriverSetup=Model:K411", true},
        {"DriverSetup=Model:K411;Language:de", false},
        {"MyDriverSetupX=a:1,DriverSetup=b:2", false},
        {"DriverSetup=Model:DriverSetup;x:DriverSetup=", false},
        {"DriverSetup", false},
        {"Simulate=1, DriverSetup=Model:K411, DriverSetup", false},
        // Entries whose names only begin with DriverSetup are other options.
        {"DriverSetupX=a, DriverSetup=Model:K411", false},
        {"DriverSetup=Model:K411, DriverSetupX=a", false},
        {"Simulate=1, driversetup_old = Model:K301 ,DRIVERSETUP=Model:K411", false},
        {"DriverSetup=Model:K411,DriverSetup2=Language:de", false},
    };
    for (const auto& c : cases) {
        DriverSetupParser parser;
        qverr::Status status;
        qvhtl::BasicString out;
        parser.getDriverSetup(c.options, out, status);
        EXPECT_EQ(status.code, c.refused ? kBadOption : 0) << c.options;
        // Being empty stands for being refused, so an accepted row added to the table must have a
        // setup that is not empty.
        EXPECT_EQ(out.empty(), c.refused) << c.options << ": " << out.c_str();
        EXPECT_EQ(report(status).find("names DriverSetup more than once") != std::string::npos, c.refused)
            << c.options << ": " << report(status);
        // A second status shows the code that extractLanguage itself sets, not one left over from
        // getDriverSetup.
        qverr::Status second;
        qvhtl::BasicString language;
        qvhtl::BasicString remaining;
        qverr::Status unused;
        // The old text proves that the call replaces what remaining held, on refusal as well.
        remaining.assign("left from an earlier call", unused);
        parser.extractLanguage(c.options, language, &remaining, second);
        EXPECT_EQ(second.code, c.refused ? kBadOption : 0) << c.options;
        if (c.refused) {
            // Nothing is taken out of a refused option string, and nothing of an earlier one stays.
            EXPECT_TRUE(language.empty()) << c.options;
            EXPECT_STREQ(remaining.c_str(), c.options);
        }
    }
}

// Items are stored as they are read, so a refused text keeps what came before the bad item:
// "Model:x;Other:1" fails at Other with Model already "x". Only the first ":" separates tag and
// value, which is why "MODEL:a:b:c" gives "a:b:c". In a new parser the parsed flag rises only when
// the whole text is accepted, and an empty or blank text counts as accepted.
TEST(DriverSetupParse, RestrictedToDeclaredTags) {
    // A refusal repeats 400 bytes of a tag at most, "..." included.
    const std::string longUnknownTag = "Model:x;" + std::string(700, 'x') + ":1";
    const struct {
        const char* text;
        int32_t code;
        std::string item;   // empty: none expected
        const char* model;  // value of Model after the parse
        bool parsed;
    } cases[] = {
        {"Model:x", 0, "", "x", true},
        {"model : x ;", 0, "", "x", true},
        {"MODEL:a:b:c", 0, "", "a:b:c", true},
        {"Model:x;Model:y", kBadOption, usageItem("kSidlRepeatedTag", "Model"), "x", false},
        {"Model:x;model:y", kBadOption, usageItem("kSidlRepeatedTag", "model"), "x", false},
        {"Other:1", kBadOption, usageItem("kSidlInvalidTag", "Other"), "", false},
        {"Model:x;Other:1", kBadOption, usageItem("kSidlInvalidTag", "Other"), "x", false},
        {longUnknownTag.c_str(), kBadOption, usageItem("kSidlInvalidTag", std::string(397, 'x') + "..."), "x",
         false},
        {"a=1", kBadOption, elaborationItem("kSidlSetupContainsEqual"), "", false},
        {"abc", kBadOption, elaborationItem("kSidlSetupNotParsed"), "", false},
        {"Model:;Board:1", kBadOption, "", "", false},
        {":1", kBadOption, "", "", false},
        {"Model:x;Board", kBadOption, "", "x", false},
        {"", 0, "", "", true},
        {"   ", 0, "", "", true},
    };
    for (const auto& c : cases) {
        DriverSetupParser parser;
        qverr::Status status;
        parser.declareTag("Model", status);
        parser.declareTag(" Board ", status);
        // The same status goes on into parse, so a declaration error left in it would be taken for
        // the result of the parse.
        ASSERT_EQ(status.code, 0);
        parser.parse(c.text, status);
        EXPECT_EQ(status.code, c.code) << c.text;
        // A row with an item must have it in the report, a refusal without an item must report
        // none, and an accepted row has no check on its report.
        if (!c.item.empty()) {
            EXPECT_TRUE(hasItem(report(status), c.item)) << c.text << ": " << report(status);
        } else if (c.code != 0) {
            EXPECT_TRUE(qvtest::hasNoItem(report(status))) << c.text << ": " << report(status);
        }
        EXPECT_EQ(parser.isParsed(), c.parsed) << c.text;
        // Model is declared first and so stands at index 0. Declared tags are in the list whether
        // or not the text gives them a value, hence the empty string for rows that never reach
        // Model.
        EXPECT_STREQ(parser.tags()[0].value.c_str(), c.model) << c.text;
    }
}

// With false as the second argument any tag is taken, and tags() grows in the order of the text
// instead of holding declared entries.
TEST(DriverSetupParse, UnrestrictedAppendsInOrderAndEmptyItemsJoinTheNextTag) {
    DriverSetupParser parser;
    qverr::Status status;
    parser.parseDriverSetup("a:1;b:2", false, status);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(parser.tags().size(), 2u);
    EXPECT_STREQ(parser.tags()[0].tag.c_str(), "a");
    EXPECT_STREQ(parser.tags()[1].value.c_str(), "2");

    // The first ";" closes "a:1" and the next tag runs from there up to the following ":", so the
    // second ";" is no separator but the first byte of the tag ";b".
    DriverSetupParser other;
    other.parseDriverSetup("a:1;;b:2", false, status);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(other.tags().size(), 2u);
    EXPECT_STREQ(other.tags()[1].tag.c_str(), ";b");
}

// Tags match under full case folding ("\xC3\x9F", the sharp s, folds to "ss"), in
// declarations, in the text and in the getters, over few tags and over many.
TEST(DriverSetupParse, TagsMatchUnderFullCaseFoldingAtAnyCount) {
    // With 0 the sharp s tag is alone; with 3000 it has to be found among T0 to T2999, so both a
    // short and a long tag list go through the same checks.
    for (int extra : {0, 3000}) {
        SCOPED_TRACE(extra);
        std::string many;
        for (int k = 0; k < extra; ++k) {
            many += "T" + std::to_string(k) + ":" + std::to_string(k) + ";";
        }
        DriverSetupParser declared;
        qverr::Status status;
        // The literal is split because a hex escape swallows every hex digit that follows: in one
        // piece, \x9F and the letter e would be read as the single escape \x9Fe. The other split
        // literals in this test need it too.
        declared.declareTag(
            "Stra\xC3\x9F"
            "e",
            status);
        for (int k = 0; k < extra; ++k) {
            declared.declareTag(("t" + std::to_string(k)).c_str(), status);
        }
        // Folds to "strasse" just as the first declaration does, so it counts as declaring the
        // same tag twice.
        declared.declareTag("STRASSE", status);
        EXPECT_EQ(status.code, qvapalerr_softwareFaultAPALInternalUseOnly);
        // status now holds the fault from the repeated declaration and would stop the parse, so
        // the parse and the getter share a new one.
        qverr::Status parsed;
        declared.parse((many + "strasse:7").c_str(), parsed);
        ASSERT_EQ(parsed.code, 0) << report(parsed);
        int64_t value = 0;
        bool found = false;
        declared.getInt64(
            "STRA\xC3\x9F"
            "E",
            &value, &found, parsed);
        EXPECT_TRUE(found);
        EXPECT_EQ(value, 7);

        DriverSetupParser open;
        qverr::Status repeated;
        // The first repetition decides which tag is reported. With 3000 extra tags T0 is already
        // present, so "T0:0" is refused before MASSE is reached; with none, T0 is new and MASSE
        // repeats the tag spelled with the sharp s.
        open.parseDriverSetup((many + "Ma\xC3\x9F"
                                      "e:1;T0:0;MASSE:2")
                                  .c_str(),
                              false, repeated);
        EXPECT_EQ(repeated.code, kBadOption);
        EXPECT_TRUE(hasItem(report(repeated), usageItem("kSidlRepeatedTag", extra > 0 ? "T0" : "MASSE")))
            << report(repeated);
    }
}

TEST(DriverSetupParse, SecondParseOfTheSameTextRepeatsEveryTagAndKeepsTheFlag) {
    DriverSetupParser parser;
    qverr::Status status;
    parser.declareTag("Model", status);
    parser.parse("Model:x", status);
    ASSERT_TRUE(parser.isParsed());
    // The value from the first parse still stands, so the same text is refused this time, and the
    // refusal does not lower the parsed flag. Tables of texts therefore need a new parser for each
    // row.
    parser.parse("Model:x", status);
    EXPECT_EQ(status.code, kBadOption);
    EXPECT_TRUE(parser.isParsed());
}

// Misuse by the calling code gets the internal software fault code, whereas a bad setup text gets
// kBadOption. Misuse here is a restricted parse without declarations, a tag declared twice and an
// empty tag.
TEST(DriverSetupParse, DeclarationAndOrderErrors) {
    DriverSetupParser parser;
    qverr::Status status;
    parser.parse("Model:x", status);  // restricted parse with no tag declared
    EXPECT_EQ(status.code, qvapalerr_softwareFaultAPALInternalUseOnly);

    // Blanks around a tag and its case do not make it a different one, so all three spellings
    // clash with "Model".
    for (const char* second : {"Model", " model ", "MODEL"}) {
        DriverSetupParser p;
        qverr::Status s;
        p.declareTag("Model", s);
        p.declareTag(second, s);
        EXPECT_EQ(s.code, qvapalerr_softwareFaultAPALInternalUseOnly) << second;
        // The refused declaration adds no second entry.
        EXPECT_EQ(p.tags().size(), 1u);
    }
    DriverSetupParser empty;
    qverr::Status s;
    empty.declareTag("", s);
    EXPECT_EQ(s.code, qvapalerr_softwareFaultAPALInternalUseOnly);

    // An error already in the status stops everything.
    DriverSetupParser untouched;
    // s still carries the fault from the empty tag, and that alone keeps this valid declaration
    // from being stored.
    untouched.declareTag("Model", s);
    EXPECT_TRUE(untouched.tags().empty());
}

// Keeps one parser and one status for a whole test. Because status_ runs through the parse and the
// getters, a final check of its code covers all the calls that were given it.
class Getters : public ::testing::Test {
  protected:
    void parse(const char* text) {
        // "Missing" is declared but given no value by the tests, so reading it shows an absent tag
        // and not an undeclared one, which would be a software fault.
        for (const char* tag : {"Name", "Number", "Flag", "Close", "Coexist", "Missing"}) {
            parser_.declareTag(tag, status_);
        }
        parser_.parse(text, status_);
        // ASSERT_EQ leaves only this helper; after a failure the test body that called it still
        // runs on.
        ASSERT_EQ(status_.code, 0) << report(status_);
    }
    DriverSetupParser parser_;
    qverr::Status status_;
};

// On success the result is the length without the terminator, on a short buffer the size needed
// with it: "abcde" gives 5 for size 6, but 6 for sizes 5 and 0. A short buffer is not an error in
// status_, and found is still true.
TEST_F(Getters, StringFitsOrReportsTheSizeNeeded) {
    parse("Name:abcde");
    const struct {
        int32_t size;
        int32_t result;
        const char* written;
    } cases[] = {{6, 5, "abcde"}, {100, 5, "abcde"}, {5, 6, ""}, {0, 6, ""}};
    for (const auto& c : cases) {
        char buffer[100] = {};
        bool found = false;
        EXPECT_EQ(parser_.getString("Name", buffer, c.size, &found, status_), c.result) << c.size;
        EXPECT_TRUE(found);
        EXPECT_STREQ(buffer, c.written) << c.size;
    }
    // Neither an absent tag nor a negative size may touch the buffer, so "xyz" must survive both
    // calls. The negative size is answered through the result alone; status_ stays at 0.
    char buffer[4] = "xyz";
    // Starts as true to show that the getter lowers it for an absent tag.
    bool found = true;
    EXPECT_EQ(parser_.getString("Missing", buffer, 4, &found, status_), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(parser_.getString("Name", buffer, -1, &found, status_), ivierrors::ERR_INVALID_VALUE);
    EXPECT_STREQ(buffer, "xyz");
    EXPECT_EQ(status_.code, 0);
}

struct NumberCase {
    const char* text;
    bool ok;
    // Read only when ok is true and cast to the getter's type, so the largest uint64_t is written
    // as -1.
    int64_t value;
};

// One loop serves four integer types by taking the getter as a member pointer. The noexcept
// belongs to the pointer type, so a getter that loses it can no longer be passed here.
template <typename T>
void checkNumbers(void (DriverSetupParser::*getter)(const char*, T*, bool*, qverr::Status&) noexcept,
                  const std::vector<NumberCase>& cases) {
    for (const NumberCase& c : cases) {
        DriverSetupParser parser;
        qverr::Status status;
        parser.declareTag("Number", status);
        parser.parse((std::string("Number:") + c.text).c_str(), status);
        ASSERT_EQ(status.code, 0);
        T value{};
        bool found = false;
        (parser.*getter)("Number", &value, &found, status);
        // found tells that the tag has a value, not that the value could be converted, so it is
        // true for refused numbers too.
        EXPECT_TRUE(found) << c.text;
        if (c.ok) {
            EXPECT_EQ(status.code, 0) << c.text;
            EXPECT_EQ(value, static_cast<T>(c.value)) << c.text;
        } else {
            EXPECT_EQ(status.code, kBadOption) << c.text;
            // The report repeats the value as written in the text, not a partly converted number.
            EXPECT_TRUE(hasItem(report(status), usageItem("kSidlNotInteger", c.text))) << report(status);
        }
    }
}

// Only decimal digits are taken, after a "-" for the signed types; a "+", an inner blank or "0x"
// is refused. 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits, so the range must be
// checked on the wider number.
TEST(NumberGetters, RangesSignsAndOverflow) {
    checkNumbers<int32_t>(&DriverSetupParser::getInt32, {
                                                            {"2147483647", true, 2147483647},
                                                            {"-2147483648", true, -2147483648LL},
                                                            {"2147483648", false, 0},
                                                            {"-2147483649", false, 0},
                                                            {"-0", true, 0},
                                                            {"+1", false, 0},
                                                            {"--5", false, 0},
                                                            {"-", false, 0},
                                                            {"1 2", false, 0},
                                                            {"0x10", false, 0},
                                                            {"4294967297", false, 0},
                                                        });
    // 18446744073709551617 is 2^64 + 1, which wraps to 1 in 64 bits and would then pass a 32-bit
    // range check; overflow has to be caught while the digits are gathered.
    checkNumbers<uint32_t>(&DriverSetupParser::getUInt32, {
                                                              {"4294967295", true, 4294967295LL},
                                                              {"4294967296", false, 0},
                                                              {"-1", false, 0},
                                                              {"+1", false, 0},
                                                              {"18446744073709551617", false, 0},
                                                          });
    // The accepted range is symmetric here: the lowest number taken is -9223372036854775807,
    // unlike getInt32, which takes its type's minimum.
    checkNumbers<int64_t>(&DriverSetupParser::getInt64, {
                                                            {"9223372036854775807", true, INT64_MAX},
                                                            {"-9223372036854775807", true, -INT64_MAX},
                                                            {"-9223372036854775808", false, 0},
                                                            {"9223372036854775808", false, 0},
                                                        });
    // Leading zeros do not switch to octal, so "007" is 7.
    checkNumbers<uint64_t>(&DriverSetupParser::getUInt64, {
                                                              {"007", true, 7},
                                                              {"18446744073709551615", true, -1},
                                                              // would wrap around to 0 and 1
                                                              {"18446744073709551616", false, 0},
                                                              {"18446744073709551617", false, 0},
                                                              {"99999999999999999999999", false, 0},
                                                          });
}

// True, false, their forms with "vi_" in front, 1 and 0 are accepted in any case. The whole value
// has to match, so "truex" is refused, and so is a number other than 0 and 1.
TEST(BooleanGetter, Words) {
    const struct {
        const char* text;
        bool ok;
        bool value;
    } cases[] = {
        {"TRUE", true, true},  {"vi_false", true, false}, {"0", true, false},
        {"1", true, true},     {"Vi_True", true, true},   {"False", true, false},
        {"yes", false, false}, {"2", false, false},       {"truex", false, false},
    };
    for (const auto& c : cases) {
        DriverSetupParser parser;
        qverr::Status status;
        parser.declareTag("Flag", status);
        parser.parse((std::string("Flag:") + c.text).c_str(), status);
        // Starts as the opposite of the expected value, so a getter that writes nothing fails the
        // test.
        bool value = !c.value;
        bool found = false;
        parser.getBoolean("Flag", &value, &found, status);
        EXPECT_TRUE(found);
        if (c.ok) {
            EXPECT_EQ(status.code, 0) << c.text;
            EXPECT_EQ(value, c.value) << c.text;
        } else {
            EXPECT_EQ(status.code, kBadOption) << c.text;
            EXPECT_TRUE(hasItem(report(status), usageItem("kSidlNotBoolean", c.text))) << report(status);
        }
    }
}

// An absent tag is no error: the getter writes its default, 1 for the auto close behavior and 0
// for coexistence, and lowers found.
TEST_F(Getters, WordValuesWithTheirDefaults) {
    parse("Close:anyprocess;Coexist:allowsessionoverlapsameprocess");
    int32_t value = -1;
    bool found = false;
    parser_.getAutoCloseBehavior("Close", &value, &found, status_);
    EXPECT_EQ(value, 2);
    EXPECT_TRUE(found);
    parser_.getCoexistenceBehavior("Coexist", &value, &found, status_);
    EXPECT_EQ(value, 1);
    parser_.getAutoCloseBehavior("Missing", &value, &found, status_);
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(found);
    parser_.getCoexistenceBehavior("Missing", &value, &found, status_);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(status_.code, 0);
}

// An unknown word sets kBadOption and the default is still written: "Always" gives 1 and
// "Sometimes" gives 0. Accepted words can give the same numbers, as "SAMEPROCESS" gives 1, so only
// the status tells the two apart. In "Never;" the ";" ends the item and is not part of the word.
TEST(WordGetters, UnknownWordsKeepTheDefault) {
    const struct {
        const char* text;
        bool autoClose;
        // Item expected in the report of a refusal; null marks a word that is accepted.
        const char* key;
        int32_t expected;
    } cases[] = {
        {"Always", true, "Invalid value for AutoCloseBehavior", 1},
        {"Never;", true, nullptr, 0},
        {"SAMEPROCESS", true, nullptr, 1},
        {"Sometimes", false, "Invalid value for CoexistenceBehavior", 0},
        {"RespectAutoCloseBehavior", false, nullptr, 0},
    };
    for (const auto& c : cases) {
        DriverSetupParser parser;
        qverr::Status status;
        parser.declareTag("T", status);
        parser.parse((std::string("T:") + c.text).c_str(), status);
        ASSERT_EQ(status.code, 0);
        // No row expects -1, so it shows whether the getter wrote anything.
        int32_t value = -1;
        bool found = false;
        if (c.autoClose) {
            parser.getAutoCloseBehavior("T", &value, &found, status);
        } else {
            parser.getCoexistenceBehavior("T", &value, &found, status);
        }
        EXPECT_EQ(value, c.expected) << c.text;
        if (c.key != nullptr) {
            EXPECT_EQ(status.code, kBadOption);
            EXPECT_TRUE(hasItem(report(status), usageItem(c.key, c.text))) << report(status);
        } else {
            EXPECT_EQ(status.code, 0) << c.text;
        }
    }
}

TEST(GetterOrder, BeforeAParseOrForAnUnknownTag) {
    DriverSetupParser parser;
    qverr::Status status;
    parser.declareTag("Number", status);
    // 5 and true are there to be overwritten: a getter called too early still resets both outputs,
    // to 0 and false.
    int32_t value = 5;
    bool found = true;
    parser.getInt32("Number", &value, &found, status);
    EXPECT_EQ(status.code, qvapalerr_softwareFaultAPALInternalUseOnly);
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(found);

    // The early call left its fault in status only. The parser itself is still usable and parses
    // normally with a new status.
    qverr::Status second;
    parser.parse("Number:3", second);
    parser.getInt32("Unknown", &value, &found, second);
    EXPECT_EQ(second.code, qvapalerr_softwareFaultAPALInternalUseOnly);

    qverr::Status third;
    // The getter's tag is matched like a declared one, without regard to case or the blanks around
    // it.
    parser.getInt32(" number ", &value, &found, third);
    EXPECT_EQ(third.code, 0);
    EXPECT_EQ(value, 3);
}

struct LanguageCase {
    const char* options;
    const char* language;
    const char* remaining;
};

// The item counts only if its whole name is Language and its value is not empty. When it is all of
// DriverSetup, the entry goes with one comma: "Simulate=1,DriverSetup=Language:fr,Cache=1" leaves
// "Simulate=1,Cache=1". Otherwise only the item and the ";" after it go, so "Model:x;Language:de"
// keeps the ";" before it. A bare setup text follows the same rule, and blanks around the whole
// option string are dropped even when nothing is extracted.
TEST(LanguageExtraction, ItemAndRemainingOptions) {
    const LanguageCase cases[] = {
        {"DriverSetup=Language:fr", "fr", ""},
        {"Simulate=1,DriverSetup=Language:fr,Cache=1", "fr", "Simulate=1,Cache=1"},
        {"DriverSetup=Model:x;Language:de", "de", "DriverSetup=Model:x;"},
        // A trailing ";" still makes the item the whole DriverSetup: no empty entry is left.
        {"DriverSetup=Language:fr;", "fr", ""},
        {"Simulate=1,DriverSetup=Language:fr;,Cache=1", "fr", "Simulate=1,Cache=1"},
        {"DriverSetup=Model:Language1;Language:de", "", "DriverSetup=Model:Language1;Language:de"},
        {"DriverSetup=Language :jp;Model:x", "jp", "DriverSetup=Model:x"},
        {"DriverSetup=Model:x;  Language: ko ;Board:y", "ko", "DriverSetup=Model:x;  Board:y"},
        {"DriverSetup=Language:", "", "DriverSetup=Language:"},
        {"DriverSetup=Languages:fr", "", "DriverSetup=Languages:fr"},
        {"DriverSetup=xLanguage:fr", "", "DriverSetup=xLanguage:fr"},
        {"Language:fr", "fr", ""},
        {"Model:x;Language:de", "de", "Model:x;"},
        {"Simulate=1", "", "Simulate=1"},
        {"  Simulate=1  ", "", "Simulate=1"},
        {"", "", ""},
        // The last item of an entry that other entries follow: they stay as they were.
        {"DriverSetup=Model:x;Language:de,Cache=1;x", "de", "DriverSetup=Model:x;,Cache=1;x"},
        // Only the item inside DriverSetup is removed, not an earlier word elsewhere.
        {"Language=x,DriverSetup=Model:y;Language:fr", "fr", "Language=x,DriverSetup=Model:y;"},
    };
    for (const auto& c : cases) {
        DriverSetupParser parser;
        qverr::Status status;
        qvhtl::BasicString language;
        qvhtl::BasicString remaining;
        parser.extractLanguage(c.options, language, &remaining, status);
        EXPECT_EQ(status.code, 0);
        EXPECT_STREQ(language.c_str(), c.language) << c.options;
        EXPECT_STREQ(remaining.c_str(), c.remaining) << c.options;
    }

    DriverSetupParser parser;
    qverr::Status status;
    // Both outputs start with old text to show that null options empty them.
    qvhtl::BasicString language("old", status);
    qvhtl::BasicString remaining("old", status);
    parser.extractLanguage(nullptr, language, &remaining, status);
    EXPECT_TRUE(language.empty());
    EXPECT_TRUE(remaining.empty());
}

TEST(LanguageExtraction, FixedBuffersCutLongTexts) {
    DriverSetupParser parser;
    qverr::Status status;
    // Four bytes more than the parser may fill, set to "#", reveal a write past the size it
    // assumes.
    char language[DriverSetupParser::kLanguageBufferSize + 4];
    std::memset(language, '#', sizeof language);
    std::vector<char> remaining(DriverSetupParser::kRemainingBufferSize + 4, '#');
    // Both results are too long: the language has 20 letters, and Other alone takes 606 bytes of
    // the remaining options.
    const std::string options =
        "Other=" + std::string(600, 'o') + ",DriverSetup=Model:x;Language:abcdefghijklmnopqrst";
    parser.extractLanguageToBuffers(options.c_str(), language, remaining.data(), status);
    // Cutting a text is not reported, so a caller cannot learn of it from the status.
    EXPECT_EQ(status.code, 0);
    EXPECT_STREQ(language, "abcdefghijklmno");
    // 15 letters and the terminator fill indices 0 to 15, so index 16 is the first byte that must
    // be untouched. The remaining text likewise has 511 characters and its terminator at index
    // 511.
    EXPECT_EQ(language[16], '#');
    EXPECT_EQ(std::strlen(remaining.data()), 511u);
    EXPECT_EQ(remaining[512], '#');

    char small[DriverSetupParser::kLanguageBufferSize];
    // The buffer for the remaining options may be null when only the language is wanted.
    parser.extractLanguageToBuffers("DriverSetup=Language:de", small, nullptr, status);
    EXPECT_STREQ(small, "de");
}

}  // namespace
