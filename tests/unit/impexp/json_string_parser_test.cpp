// Parsing and validating document texts against the assembled schema.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "impexp/importexport/DocumentSchema.h"
#include "impexp/importexport/JSONSchemaGenerator.h"
#include "impexp/importexport/SchemaTexts.h"
#include "impexp/importexport/WriterHelper.h"
#include "impexp/importexport/errors.h"
#include "impexp/parser/JSONStringParser.h"
#include "support/qvmxl_errors.h"
#include "tests/unit/impexp/impexp_raised.h"
#include "tests/unit/impexp/parsed_documents.h"

namespace {

using qvtest::document;
using qvtest::Items;
using qvtest::kHeader;
using qvtest::nested;
using qvtest::Parsed;
using qvtest::parsedBy;
using qvtest::raisedBy;

// Parses the assembled schema text back and compares both its property names and its required list
// with literal vectors. RapidJSON iterates members in the order they stand in the text, so the
// comparison fails on a changed order as well as on a missing or extra section. The last three
// properties, advancedSequences, sessionType and lcrCompensationData, are absent from the required
// list, which is what makes them optional.
TEST(DocumentSchema, AssemblesHeaderThenSectionsInOrder) {
    rapidjson::Document schema;
    schema.Parse(impexp::buildDocumentSchema(true).c_str());
    // A schema text that does not parse stops the test here, because the member lookups below need
    // an object to work on.
    ASSERT_FALSE(schema.HasParseError());
    std::vector<std::string> names;
    for (const auto& m : schema["properties"].GetObject()) {
        names.emplace_back(m.name.GetString());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"formatVersion", "oldestCompatibleFormatVersion", "timeStamp",
                                               "session", "generatedBy", "devices", "attributes",
                                               "advancedSequences", "sessionType", "lcrCompensationData"}));
    std::vector<std::string> required;
    for (const auto& r : schema["required"].GetArray()) {
        required.emplace_back(r.GetString());
    }
    EXPECT_EQ(required,
              (std::vector<std::string>{"formatVersion", "oldestCompatibleFormatVersion", "timeStamp",
                                        "session", "generatedBy", "devices", "attributes"}));
}

TEST(DocumentSchema, IsCompactAndLeavesLcrOutWithoutTheFlag) {
    const std::string schema = impexp::buildDocumentSchema(false);
    // The search covers the whole text, string values included, so a blank inside a pattern or a
    // description would fail this as much as indentation would.
    EXPECT_EQ(schema.find_first_of(" \n\t"), std::string::npos);
    EXPECT_EQ(schema.find("lcrCompensationData"), std::string::npos);
    // Shows that leaving out the lcr section does not take the sessionType section with it, and
    // fixes the member order within that section: type before pattern.
    EXPECT_NE(schema.find(R"("sessionType":{"type":"string","pattern":)"), std::string::npos);
}

TEST(SchemaGenerator, AppendsRequiredSectionAtTheEnd) {
    // The starting text already holds one property and one required name, so the result shows that
    // additions go behind what is there instead of replacing it.
    impexp::JSONSchemaGenerator generator(R"({"type":"object","properties":{"a":{}},"required":["a"]})");
    // The blank after the colon is gone in the expected text, so a section is written out anew in
    // compact form, not pasted in as given. The flag true also puts "b" into the required list;
    // "c" below, added with false, gets a property and no required entry.
    generator.addSchema("b", R"({"type": "integer"})", true);
    generator.addSchema("c", R"({})", false);
    EXPECT_EQ(
        generator.generate(),
        R"({"type":"object","properties":{"a":{},"b":{"type":"integer"},"c":{}},"required":["a","b"]})");
}

// GoogleTest builds a new fixture object for each test, so no parser state passes from one test to
// the next. Within a test, all cases go through the same parser, one after the other.
class StringParser : public ::testing::Test {
  protected:
    // Built with the lcr section, which the violation case for an lcr item without data relies on.
    impexp::JSONStringParser parser{impexp::buildDocumentSchema(true)};
};

// Puts unnamed members at two depths, "x" inside an attribute item and "unknown" at the root, and
// expects neither to be refused. An empty channel and an empty advancedSequences array are valid
// too.
TEST_F(StringParser, AcceptsAValidDocumentAndMembersTheSchemaDoesNotName) {
    const auto doc = parser.parse(document(R"(, "attributes": [{"id": 1, "channel": "", "value": 2, "x": {}}],
        "unknown": {"deep": [1, 2]}, "advancedSequences": [], "sessionType": "IndependentChannels")")
                                      .c_str());
    // The result is tested like a pointer, and the test stops if it is empty, since the next line
    // dereferences it.
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["formatVersion"].GetInt(), 3);
}

// Each case breaks the rule of one complete JSON value in its own way: nothing at all, whitespace
// alone, something after the value, a value cut short, or a comment, which JSON's grammar does not
// have. All are expected to give the same report.
TEST_F(StringParser, RefusesTextThatIsNotOneJsonValue) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"blank", " \t\r\n "},
        {"two objects", document() + document()},
        {"trailing character", document() + " x"},
        {"truncated", document().substr(0, 40)},
        {"comment", "/* c */" + document()},
    };
    for (const auto& c : cases) {
        // raisedBy runs the lambda and hands back what was raised as a record, so a refusal can be
        // compared field by field instead of ending the test.
        const auto r = raisedBy([&] { parser.parse(c.text.c_str()); });
        EXPECT_EQ(r.code, impexp::errors::corruptedFormat) << c.name;
        EXPECT_EQ(r.constant, "errors::corruptedFormat") << c.name;
        EXPECT_EQ(r.file, "impexp/parser/JSONStringParser") << c.name;
        // The reported line is part of the expected result and tells the parser's checks apart: 54
        // for null text, 78 for text that does not parse or nests too deeply, 86 for a repeated
        // member, 104 for a schema violation. A change that moves these numbers must be carried
        // over to the expectations in this suite.
        EXPECT_EQ(r.line, 78) << c.name;
        EXPECT_EQ(r.component, "qvamporazel") << c.name;
        EXPECT_EQ(r.items, (Items{{"comment", "Invalid JSON File!!!"}})) << c.name;
    }
}

// A member written twice in one object is refused once the text parsed, before the schema is
// looked at and before anything reads the document, naming the member and the object's place;
// the same name in two objects, or in an object and one inside it, is no such member.
TEST_F(StringParser, RefusesAnObjectWritingAMemberTwiceNamingItAndItsPlace) {
    // Builds the complete expected item list, so the whole wording of the message is compared. The
    // place is a path from the root "#", with array positions counted from 0; the member name is
    // given unescaped, as in "a/~b".
    const auto twice = [](const std::string& place, const std::string& name) {
        return Items{
            {"elaboration", "The object at " + place + " writes its member \"" + name +
                                "\" twice: which of the two was meant nobody can tell, and a reader "
                                "would take one without a word. Write each member of an object once. "
                                "Nothing was changed."}};
    };
    // Left without its closing brace so that each case can end the object itself. It holds 43
    // members: id, channel, value and m0 to m39. One case adds a second m7 and must be refused;
    // another closes the object and writes m7 in the next item, which must be accepted because
    // names are counted per object.
    std::string many = R"({"id": 1, "channel": "", "value": 2)";
    for (int k = 0; k < 40; ++k) {
        many += ", \"m" + std::to_string(k) + "\": " + std::to_string(k);
    }
    const struct {
        const char* name;
        std::string text;
        Items items;  // empty: taken
    } cases[] = {
        {"a value twice in an item",
         document(R"(, "attributes": [{"id": 1, "channel": "", "value": 2}, {"id": 1, "channel": "Dev1/0",
                  "value": 2.0, "value": 2.6}])"),
         twice("#/attributes/1", "value")},
        {"an id twice in an item",
         document(R"(, "attributes": [{"id": 1, "channel": "", "id": 2, "value": 2}])"),
         twice("#/attributes/0", "id")},
        {"a header member twice", "{\"formatVersion\": 3, " + kHeader + R"(, "attributes": []})",
         twice("#", "formatVersion")},
        {"the same name spelt with an escape",
         document(R"(, "attributes": [{"id": 1, "channel": "", "value": 2, "v\u0061lue": 3}])"),
         twice("#/attributes/0", "value")},
        {"a member twice in a step item",
         document(R"(, "attributes": [], "advancedSequences": [{"steps": [[{"id": 1, "channel": "Dev1/0",
                  "value": 0.5, "channel": "Dev1/1"}]]}])"),
         twice("#/advancedSequences/0/steps/0/0", "channel")},
        {"a name with a slash and a tilde twice",
         document(R"(, "attributes": [], "x": {"a/~b": 1, "a/~b": 2})"), twice("#/x", "a/~b")},
        {"a member twice among many", document(", \"attributes\": [" + many + ", \"m7\": 0}]"),
         twice("#/attributes/0", "m7")},
        {"many members once each", document(", \"attributes\": [" + many + "}]"), Items{}},
        {"an item after one of many members, with the same names",
         document(", \"attributes\": [" + many + R"(}, {"id": 1, "channel": "", "value": 2, "m7": 1}])"),
         Items{}},
        {"two members twice: the first named",
         document(R"(, "attributes": [], "x": {"a": 1, "b": 2, "a": 3, "b": 4})"), twice("#/x", "a")},
        {"the same names in two items",
         document(
             R"(, "attributes": [{"id": 1, "channel": "", "value": 2}, {"id": 1, "channel": "", "value": 3}])"),
         Items{}},
        {"the same name in an object and one inside it",
         document(R"(, "attributes": [{"id": 1, "channel": "", "value": 2, "x": {"value": 3, "id": 4}}])"),
         Items{}},
        {"names that differ in case",
         document(R"(, "attributes": [{"id": 1, "channel": "", "value": 2, "Value": 3}])"), Items{}},
    };
    for (const auto& c : cases) {
        const auto r = raisedBy([&] { parser.parse(c.text.c_str()); });
        // An empty list marks a text that must be accepted, so the only check is that nothing was
        // raised, and the remaining comparisons are skipped.
        if (c.items.empty()) {
            EXPECT_FALSE(r.raised) << c.name << ": " << r.code;
            continue;
        }
        EXPECT_EQ(r.code, impexp::errors::corruptedFormat) << c.name;
        EXPECT_EQ(r.constant, "errors::corruptedFormat") << c.name;
        EXPECT_EQ(r.file, "impexp/parser/JSONStringParser") << c.name;
        EXPECT_EQ(r.line, 86) << c.name;
        EXPECT_EQ(r.items, c.items) << c.name;
    }
}

TEST_F(StringParser, TextEndsAtItsFirstNul) {
    // The NUL is appended as a one-character string because appending the literal "\0" would add
    // nothing. parse receives a plain character pointer with no length, so what follows the NUL
    // lies outside the text; the same kind of trailing characters without a NUL are refused.
    std::string text = document() + std::string(1, '\0') + "garbage";
    EXPECT_TRUE(parser.parse(text.c_str()));
}

// A null pointer gets its own code, distinct from the one for malformed text, though both carry
// the same comment item.
TEST_F(StringParser, RefusesNullText) {
    const auto r = raisedBy([&] { parser.parse(nullptr); });
    EXPECT_EQ(r.code, qvmxl::kErrorNULLPtr);
    EXPECT_EQ(r.constant, "qvmxl::kErrorNULLPtr");
    EXPECT_EQ(r.line, 54);
    EXPECT_EQ(r.items, (Items{{"comment", "Invalid JSON File!!!"}}));
}

TEST_F(StringParser, NestingLimitIsSixtyFourLevels) {
    // The root object is the first level.
    EXPECT_TRUE(parser.parse(document(R"(, "attributes": [], "deep": )" + nested(63)).c_str()));
    // With the root as level one, nested(63) above reaches exactly 64 and passes, while nested(64)
    // reaches 65 and is refused. The 100000 levels show that very deep input ends in the same
    // ordinary refusal; reading that many levels recursively could exhaust the stack.
    for (const size_t levels : {64u, 100000u}) {
        const std::string text = document(R"(, "attributes": [], "deep": )" + nested(levels));
        const auto r = raisedBy([&] { parser.parse(text.c_str()); });
        EXPECT_EQ(r.code, impexp::errors::corruptedFormat) << levels;
        EXPECT_EQ(r.items, (Items{{"comment", "Invalid JSON File!!!"}})) << levels;
    }
    // Brackets inside strings, escaped quotes included, are text, not nesting.
    EXPECT_TRUE(
        parser.parse(document(R"(, "attributes": [], "s": "\"[[[[)" + std::string(200, '[') + "\"").c_str()));
}

// Only the brackets of objects and arrays count, each closed one given back: text in strings,
// escaped quotes included, and any number of levels side by side leave the bound where it is.
TEST_F(StringParser, NestingCountsOpenObjectsAndArraysOnly) {
    // Opens 401 brackets and braces in all, yet counting the root no more than four levels are
    // open at once. A count that rose at openers without falling at closers would pass 64 and
    // refuse this text.
    std::string siblings = "[";
    for (int i = 0; i < 200; ++i) {
        // Both kinds of entry open two levels, close them again and end in a comma.
        siblings += i % 2 == 0 ? "[[]]," : R"({"a": {}},)";
    }
    // The 1 takes up the comma left by the last entry, which would otherwise make the array
    // invalid.
    siblings += "1]";
    // objects(2) gives {"a": {"a": 1}}, which is two levels.
    const auto objects = [](size_t levels) {
        std::string text;
        for (size_t i = 0; i < levels; ++i) {
            text += R"({"a": )";
        }
        return text + "1" + std::string(levels, '}');
    };
    // The cases come in sums around 64, the root counting one. "[[" with objects(61) makes 1 + 2 +
    // 61 = 64 and passes; a third bracket makes 65. If the closers inside the "k" string were
    // counted, the 65-level text after it would wrongly pass. In the last case the string is one
    // escaped backslash, so its second quote does end it; a scan that took that quote as escaped
    // would miss the 63 levels behind it.
    const struct {
        const char* name;
        std::string value;  // of a member of the root object, which is the first level
        bool accepted;
    } cases[] = {
        {"levels side by side", siblings, true},
        {"63 objects", objects(63), true},
        {"64 objects", objects(64), false},
        {"objects and arrays", "[[" + objects(61) + "]]", true},
        {"objects and arrays, one more", "[[[" + objects(61) + "]]]", false},
        {"closers in a string", R"({"k": "}}}]]]", "v": )" + nested(62) + "}", true},
        {"closers in a string, one more", R"({"k": "}}}]]]", "v": )" + nested(63) + "}", false},
        {"openers after an escaped quote", R"(["\"[[[", )" + nested(62) + "]", true},
        {"an escaped backslash before the quote", R"(["\\", )" + nested(63) + "]", false},
    };
    for (const auto& c : cases) {
        const std::string text = document(R"(, "attributes": [], "deep": )" + c.value);
        const auto r = raisedBy([&] { parser.parse(text.c_str()); });
        // Checked for accepted and refused cases alike; the code and line below have a meaning
        // only for a refusal.
        EXPECT_EQ(r.raised, !c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(r.code, impexp::errors::corruptedFormat) << c.name;
            // Too much nesting is reported from the same place as malformed text, so a caller
            // cannot tell the two apart by code or line.
            EXPECT_EQ(r.line, 78) << c.name;
        }
    }
}

// A report consists of three items in a fixed order: the place of the broken rule in the schema,
// the keyword that failed, and the place of the offending value in the document. The two places
// differ once arrays are involved: "#/properties/devices/items" in the schema against
// "#/devices/0" in the document.
TEST_F(StringParser, ReportsTheFirstSchemaViolationAsUriFragments) {
    // Written out in full, as are the next two texts, because the part to be missing or wrong
    // belongs to the header that document() supplies.
    const std::string noDevices =
        R"({"formatVersion": 3, "oldestCompatibleFormatVersion": 3, "timeStamp": "t",
        "session": {"channels": "", "optionString": ""}, "generatedBy": {"name": "n", "version": "v"},
        "attributes": []})";
    const std::string noModel = R"({"formatVersion": 3, "oldestCompatibleFormatVersion": 3, "timeStamp": "t",
        "session": {"channels": "", "optionString": ""}, "generatedBy": {"name": "n", "version": "v"},
        "devices": [{"alias": "Dev1"}], "attributes": []})";
    // The version is the string "3" instead of the number 3, so the type keyword fails although
    // the digits are right.
    const std::string stringVersion = R"({"formatVersion": "3", "oldestCompatibleFormatVersion": 3,
        "timeStamp": "t", "session": {"channels": "", "optionString": ""},
        "generatedBy": {"name": "n", "version": "v"}, "devices": [], "attributes": []})";
    // A missing member is reported at the object that lacks it, not at a path for the member
    // itself, hence "#" for absent devices or attributes. document("") lacks attributes because
    // the argument takes the place of the default ending, whereas document() without an argument
    // is valid.
    const struct {
        const char* name;
        std::string text;
        Items items;
    } cases[] = {
        {"no devices",
         noDevices,
         {{"impexp_kUsageTypeSchemaRuleViolation", "#"},
          {"impexp_kUsageTypeSchemaViolationType", "required"},
          {"impexp_kUsageTypeSchemaErrorPath", "#"}}},
        {"device without model",
         noModel,
         {{"impexp_kUsageTypeSchemaRuleViolation", "#/properties/devices/items"},
          {"impexp_kUsageTypeSchemaViolationType", "required"},
          {"impexp_kUsageTypeSchemaErrorPath", "#/devices/0"}}},
        {"version as text",
         stringVersion,
         {{"impexp_kUsageTypeSchemaRuleViolation", "#/properties/formatVersion"},
          {"impexp_kUsageTypeSchemaViolationType", "type"},
          {"impexp_kUsageTypeSchemaErrorPath", "#/formatVersion"}}},
        {"no attributes",
         document(""),
         {{"impexp_kUsageTypeSchemaRuleViolation", "#"},
          {"impexp_kUsageTypeSchemaViolationType", "required"},
          {"impexp_kUsageTypeSchemaErrorPath", "#"}}},
        {"session type pattern",
         document(R"(, "attributes": [], "sessionType": "Other")"),
         {{"impexp_kUsageTypeSchemaRuleViolation", "#/properties/sessionType"},
          {"impexp_kUsageTypeSchemaViolationType", "pattern"},
          {"impexp_kUsageTypeSchemaErrorPath", "#/sessionType"}}},
        {"lcr item without data",
         document(R"(, "attributes": [], "lcrCompensationData": [{"channel": "a/b"}])"),
         {{"impexp_kUsageTypeSchemaRuleViolation", "#/properties/lcrCompensationData/items"},
          {"impexp_kUsageTypeSchemaViolationType", "required"},
          {"impexp_kUsageTypeSchemaErrorPath", "#/lcrCompensationData/0"}}},
        {"root not an object",
         "[]",
         {{"impexp_kUsageTypeSchemaRuleViolation", "#"},
          {"impexp_kUsageTypeSchemaViolationType", "type"},
          {"impexp_kUsageTypeSchemaErrorPath", "#"}}},
    };
    for (const auto& c : cases) {
        const auto r = raisedBy([&] { parser.parse(c.text.c_str()); });
        EXPECT_EQ(r.code, impexp::errors::invalidSchema) << c.name;
        EXPECT_EQ(r.constant, "errors::invalidSchema") << c.name;
        EXPECT_EQ(r.line, 104) << c.name;
        // Comparing the whole list also proves that nothing beyond the first violation is
        // reported.
        EXPECT_EQ(r.items, c.items) << c.name;
    }
}

// The pattern is matched anywhere in the string, as JSON Schema patterns are unless they carry
// anchors. Text around "IndependentChannels" is therefore accepted, while "Other" in the violation
// cases is refused.
TEST_F(StringParser, OptionalSectionsMayBeMissingAndSessionTypeIsASearch) {
    EXPECT_TRUE(parser.parse(document().c_str()));
    EXPECT_TRUE(
        parser.parse(document(R"(, "attributes": [], "sessionType": "xxIndependentChannelsxx")").c_str()));
}

// Numbers read as the library types them, each real the double nearest to its text: every
// real the writer gives back bit for bit, whatever the process's locale.
TEST_F(StringParser, ReadsNumbersExactly) {
    // The checks below address these numbers by position: 0 to 9 sit at the edges of the integer
    // types, 10 to 15 are reals. A number inserted in the middle shifts all that follow.
    const std::string numbers = R"([0, 4294967295, 4294967296, 18446744073709551615, 18446744073709551616,
        -0, -2147483648, -2147483649, -9223372036854775808, -9223372036854775809, -0.0, 2.3878622345569835,
        1e-400, -1.264663005003091881920422e-330, 4.9406564584124654e-324, 1.7976931348623157e308])";
    const auto doc = parser.parse(document(R"(, "attributes": [], "n": )" + numbers).c_str());
    // Refers into the parsed document, so doc has to stay alive as long as n is used.
    const rapidjson::Value& n = (*doc)["n"];
    EXPECT_TRUE(n[0].IsUint() && n[0].IsInt() && n[0].GetInt() == 0);
    // 4294967295 is the largest unsigned 32-bit value: it fits Uint but not Int. One more, at
    // index 2, needs 64 bits, and 18446744073709551616 at index 4 exceeds these too and becomes a
    // double.
    EXPECT_TRUE(n[1].IsUint() && !n[1].IsInt() && n[1].GetUint() == 4294967295u);
    EXPECT_TRUE(n[2].IsUint64() && !n[2].IsUint() && n[2].GetUint64() == 4294967296u);
    EXPECT_TRUE(n[3].IsUint64() && !n[3].IsInt64() && n[3].GetUint64() == 18446744073709551615u);
    EXPECT_TRUE(n[4].IsDouble() && n[4].GetDouble() == 18446744073709551616.0);
    // -0 stays the integer 0 for integer reads and the schema, and is -0.0 as a real.
    EXPECT_TRUE(n[5].IsInt() && n[5].GetInt() == 0);
    // n[5] and n[0] both hold the integer 0, which has no sign, so the value itself cannot tell
    // "-0" from "0". Code that needs the sign has to ask the document's real() instead of
    // GetDouble().
    EXPECT_TRUE(std::signbit(doc->real(n[5])));
    EXPECT_FALSE(std::signbit(doc->real(n[0])));
    // Written as a subtraction because 2147483648 does not fit an int, so the smallest int cannot
    // be spelled as one negated int constant.
    EXPECT_TRUE(n[6].IsInt() && n[6].GetInt() == -2147483647 - 1);
    EXPECT_TRUE(n[7].IsInt64() && !n[7].IsInt() && n[7].GetInt64() == -2147483649);
    EXPECT_TRUE(n[8].IsInt64() && n[8].GetInt64() == std::numeric_limits<int64_t>::min());
    // As doubles this number and the one at index 8 are equal, both rounding to -2^63, so the
    // IsDouble check is what shows that it was not taken as an integer.
    EXPECT_TRUE(n[9].IsDouble() && n[9].GetDouble() == -9223372036854775809.0);
    // Lists the reals of positions 10 to 15 in the same order. 1e-400 lies below half the smallest
    // double and becomes 0.0; the expected value for the e-330 text comes from strtod and keeps
    // its minus sign as -0.0.
    const double expected[] = {-0.0,
                               2.3878622345569835,
                               0.0,
                               std::strtod("-1.264663005003091881920422e-330", nullptr),
                               4.9406564584124654e-324,
                               1.7976931348623157e308};
    for (size_t i = 0; i < 6; ++i) {
        ASSERT_TRUE(n[static_cast<rapidjson::SizeType>(10 + i)].IsDouble()) << i;
        const double read = n[static_cast<rapidjson::SizeType>(10 + i)].GetDouble();
        // Compares bytes because == holds 0.0 and -0.0 to be equal and would let a lost sign
        // through.
        EXPECT_EQ(std::memcmp(&read, &expected[i], sizeof read), 0) << i << ": " << read;
    }
    // Beyond the largest double: no number a document can hold.
    for (const std::string& tooLarge :
         {std::string("1e400"), std::string("1.8e308"), std::string("-17976931348623159e292"),
          "1" + std::string(400, '0'), "1" + std::string(400, '0') + "e-91",
          std::string("0.1e99999999999999999999")}) {
        // The value decides, not the spelling: a 1 with 400 zeros and "e-91" is 1e309 and is
        // refused, while the same digits with "e-400" make 1 and are accepted in a later test.
        const auto r =
            raisedBy([&] { parser.parse(document(R"(, "attributes": [], "n": )" + tooLarge).c_str()); });
        EXPECT_EQ(r.code, impexp::errors::corruptedFormat) << tooLarge;
    }

    // Reals of every magnitude, as the document writer writes them, under a locale whose decimal
    // separator is a comma where the system has one.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied into a string because a later setlocale call may overwrite the text the returned
    // pointer refers to.
    const std::string restore = previous != nullptr ? previous : "C";
    // Where this locale is not installed, setlocale returns null and changes nothing, so the round
    // trip still runs, under the locale set before.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // The fixed seed makes the engine yield the same bits on each run, so a failure can be
    // repeated.
    std::mt19937_64 random(5);
    std::vector<double> reals;
    // Random bit patterns read as doubles spread over the whole exponent range, very small and
    // very large values included. Infinities and NaNs are dropped because JSON has no text for
    // them, and the loop goes on until 20000 finite values are collected.
    while (reals.size() < 20000) {
        const uint64_t bits = random();
        double real = 0;
        std::memcpy(&real, &bits, sizeof real);
        if (std::isfinite(real)) {
            reals.push_back(real);
        }
    }
    // Adds values of moderate size, which random bit patterns rarely give.
    std::uniform_real_distribution<double> level(-60, 60);
    for (int i = 0; i < 20000; ++i) {
        reals.push_back(level(random));
    }
    rapidjson::StringBuffer buffer;
    impexp::PrettyWriter pretty(buffer);
    // Applies the document writer's own settings, so the digits tested are those that real
    // documents contain.
    impexp::configureDocumentWriter(pretty);
    impexp::WriterHelper writer(pretty);
    writer.startObject();
    writer.writeKey("reals");
    writer.writeDoubleArray(reals);
    writer.endObject();
    const std::string text = buffer.GetString();
    // The empty schema accepts any value, so the text needs no header or attributes. Writing and
    // reading both happen before the locale is put back, so a decimal comma on either side would
    // show.
    const auto read = impexp::JSONStringParser("{}").parse(text.c_str());
    std::setlocale(LC_NUMERIC, restore.c_str());
    const rapidjson::Value& back = (*read)["reals"];
    // Stops on a different length, since the loop below uses one index for both sequences.
    ASSERT_EQ(back.Size(), reals.size());
    size_t changed = 0;
    for (rapidjson::SizeType i = 0; i < back.Size(); ++i) {
        const double value = back[i].GetDouble();
        // Counts the differences instead of asserting per element, so a fault that hits many
        // values gives one message rather than thousands.
        changed += std::memcmp(&value, &reals[i], sizeof value) != 0 ? 1 : 0;
    }
    EXPECT_EQ(changed, 0u) << "of " << reals.size();
}

// 2^-n as its exact decimal text "0.000...": 5^n, n places after the point.
std::string exactPowerOfOneHalf(size_t n) {
    // Uses 2^-n = 5^n / 10^n: the digits of 5^n, placed n places after the point, are the exact
    // decimal text. For n = 3 they are stored as 5, 2, 1 and come out as "0.125".
    std::vector<int> digits{1};  // 5^n, least significant first
    for (size_t i = 0; i < n; ++i) {
        int carry = 0;
        for (int& d : digits) {
            // At most 9 * 5 + 4 = 49, so the carry stays a single digit and one push_back after
            // the loop is enough. From 25, stored as 5, 2: 25 leaves 5 and carries 2, then 12
            // leaves 2 and carries 1, which is appended to give 125.
            const int v = d * 5 + carry;
            d = v % 10;
            carry = v / 10;
        }
        if (carry != 0) {
            digits.push_back(carry);
        }
    }
    // Pads with zeros to n places: 5^4 = 625 has three digits, so one zero goes in front and the
    // text is "0.0625". n must be at least 1; for 0 the single digit exceeds n and the unsigned
    // subtraction wraps.
    std::string text = "0." + std::string(n - digits.size(), '0');
    for (auto d = digits.rbegin(); d != digits.rend(); ++d) {
        text += static_cast<char>('0' + *d);
    }
    return text;
}

// Every number text of JSON's grammar whose value is in range is read as the double nearest to
// it, however long it is written and whatever its exponent, the sign of zero included; the JSON
// library alone gives up on more than about 308 integer digits or a positive exponent above 308.
TEST_F(StringParser, ReadsEveryNumberTextAsItsNearestDouble) {
    const std::string zeros(400, '0');
    // 1 + 2^-53: exactly half way between 1 and the next double.
    const std::string halfWay = "1.00000000000000011102230246251565404236316680908203125";
    const double max = std::numeric_limits<double>::max();
    const double smallest = std::numeric_limits<double>::denorm_min();
    // 2^-1075, written out: exactly half way between 0 and the smallest double.
    const std::string halfOfSmallest = exactPowerOfOneHalf(1075);
    // Exact ties go to the double with the even last bit: halfWay gives 1.0 and halfOfSmallest
    // gives 0.0. A single 1 far behind either one lifts the result to the next double, so no digit
    // may be cut off, however late it comes. Elsewhere long digits and exponents cancel out: "0."
    // with 400 zeros and "1e400" is 10^-401 * 10^400 = 0.1.
    const struct {
        std::string text;
        double expected;
    } cases[] = {
        {"-0", -0.0},
        {"0", 0.0},
        {"-0.0e5", -0.0},
        {"-0e400", -0.0},
        {"0e400", 0.0},
        {"0.0e99999999999999999999", 0.0},
        {"-1e-99999999999999999999", -0.0},
        {"1" + zeros + "e-400", 1.0},
        {"-1" + zeros + "E-0400", -1.0},
        {"1" + zeros + "." + zeros + "e-400", 1.0},
        {"0." + zeros + "1e400", 0.1},
        {"0." + zeros + "1e+401", 1.0},
        {"17976931348623157" + std::string(292, '0'), max},
        {"0.0017976931348623157e311", max},
        {"-17976931348623157" + std::string(292, '0') + ".999e0", -max},
        {halfWay, 1.0},
        {halfWay + zeros + "1", std::nextafter(1.0, 2.0)},
        {halfWay + zeros + "1e0", std::nextafter(1.0, 2.0)},
        {"4.9406564584124654e-324", smallest},
        {halfOfSmallest, 0.0},
        {halfOfSmallest + "1", smallest},
        {"-" + halfOfSmallest + "1", -smallest},
        {"2.4703282292062328e-324", smallest},
        {"2.2250738585072009e-308", std::numeric_limits<double>::min() - smallest},
        {"-1" + std::string(299, '0') + "e-299", -1.0},
        {"-1" + std::string(300, '0') + "e-300", -1.0},
    };
    for (const auto& c : cases) {
        // The number stands twice in the array, so a first long number that disturbs the position
        // or value of what follows it would show in the second.
        const auto doc =
            parser.parse(document(R"(, "attributes": [], "n": [)" + c.text + ", " + c.text + "]").c_str());
        for (rapidjson::SizeType i = 0; i < 2; ++i) {
            // Read through real() because "-0" is held as an integer, whose sign GetDouble() would
            // not give.
            const double read = doc->real((*doc)["n"][i]);
            EXPECT_EQ(std::memcmp(&read, &c.expected, sizeof read), 0)
                << c.text.substr(0, 60) << " (" << c.text.size() << " characters): " << read;
        }
    }
    // A long number among members the schema checks leaves every value where it belongs.
    const auto doc =
        parser.parse(("{" + kHeader + R"(, "attributes": [{"id": 7, "channel": "Dev1/0", "value": )" + "1" +
                      zeros + "e-400" + R"(}, {"id": -0, "channel": "", "value": -0}]})")
                         .c_str());
    // The checks cover values on both sides of the long number: the id before it, the whole item
    // after it and the device model in the header. An id written "-0" must remain an integer 0,
    // while the same text as a value reads as minus zero.
    const rapidjson::Value& items = (*doc)["attributes"];
    EXPECT_EQ(items[0]["id"].GetInt(), 7);
    EXPECT_EQ(doc->real(items[0]["value"]), 1.0);
    EXPECT_TRUE(items[1]["id"].IsInt() && items[1]["id"].GetInt() == 0);
    EXPECT_TRUE(std::signbit(doc->real(items[1]["value"])));
    EXPECT_EQ((*doc)["devices"][0]["modelNumber"].GetInt(), 4139);
}

// A minus zero before a number the library refuses is found by the first reading of the text, which
// fails, and again by the second: each minus zero, before the long number and after it, reads as
// minus zero once, and a plain zero as plus zero.
TEST_F(StringParser, MinusZerosAroundANumberTheLibraryRefusesKeepTheirSign) {
    // A 1 with 400 zeros times 10^-399 is 10, a value that none of its neighbours in the array
    // has, so a mix-up of positions would be noticed.
    const std::string refusedByTheLibrary = "1" + std::string(400, '0') + "e-399";
    const auto doc = parser.parse(
        document(R"(, "attributes": [], "n": [-0, )" + refusedByTheLibrary + ", -0, 0, -0.0]").c_str());
    const rapidjson::Value& n = (*doc)["n"];
    // The indexed reads below need all five elements, so a different size ends the test here.
    ASSERT_EQ(n.Size(), 5u);
    EXPECT_TRUE(std::signbit(doc->real(n[0]))) << "the minus zero before the long number";
    EXPECT_EQ(doc->real(n[1]), 10.0);
    EXPECT_TRUE(std::signbit(doc->real(n[2]))) << "the minus zero after the long number";
    EXPECT_FALSE(std::signbit(doc->real(n[3]))) << "the plain zero";
    EXPECT_TRUE(std::signbit(doc->real(n[4]))) << "the minus zero written as a real";
}

// A quote escaped inside a string does not end it, nor does a string that ends in an escaped
// backslash run on: a long number after such strings is still found and read.
TEST_F(StringParser, StringsWithEscapesBeforeALongNumber) {
    const std::string zeros(400, '0');
    // As raw strings these are the JSON texts themselves, quotes included: a quote in the middle,
    // a quote alone, a backslash at the end, and a backslash followed by a quote. Whether a quote
    // ends the string depends on whether the backslash before it is itself escaped.
    for (const char* text : {R"("a\"b")", R"("\"")", R"("a\\")", R"("\\\"")"}) {
        const std::string members =
            std::string(R"(, "attributes": [], "s": )") + text + R"(, "n": [1)" + zeros + "e-400, 2]";
        // The checks run inside the lambda, so a refusal is reported together with the text that
        // caused it and the loop goes on to the remaining strings.
        const auto r = raisedBy([&] {
            const auto doc = parser.parse(document(members).c_str());
            EXPECT_EQ(doc->real((*doc)["n"][0]), 1.0) << text;
            EXPECT_EQ(doc->real((*doc)["n"][1]), 2.0) << text;
        });
        EXPECT_FALSE(r.raised) << text;
    }
}

// A long number stands in the text the JSON library reads as a short one: what is no JSON around
// it stays no JSON.
TEST_F(StringParser, LongNumbersDoNotMakeMalformedTextValid) {
    const std::string zeros(400, '0');
    // The two spellings are long in different parts, one before the decimal point and one behind
    // it; their values are 1 and 0.1.
    for (const std::string& number : {"1" + zeros + "e-400", "0." + zeros + "1e400"}) {
        // N marks where the long number goes. Many of the surroundings would turn valid if a short
        // number merged with its neighbours: with a plain 1 for N, "[N.5]" would read as 1.5 and
        // "[NN]" as 11.
        for (const char* around : {"[N.5]", "[NN]", "[N-1]", "[N+1]", "[N e1]", "[0N]", "[--N]", "[N", "[N,]",
                                   "[\"N]", "[N\"]", "[N]]", "[N}", "{N: 1}", "[Nx]", "[N\"a\"]"}) {
            std::string value = around;
            // The search resumes behind the inserted number, so "[NN]" gets both of its marks
            // replaced.
            for (size_t at = value.find('N'); at != std::string::npos; at = value.find('N', at)) {
                value.replace(at, 1, number);
                at += number.size();
            }
            const std::string text = document(R"(, "attributes": [], "n": )" + value);
            const auto r = raisedBy([&] { parser.parse(text.c_str()); });
            EXPECT_EQ(r.code, impexp::errors::corruptedFormat) << around << " " << number.substr(0, 12);
        }
    }
}

// A parser reads its schema once and parses document after document with it: each answers
// exactly as a parser made for that document alone, whatever came before (refused documents,
// the session type's pattern search matched and missed, long numbers and negative zeros).
TEST(StringParserReuse, EveryDocumentParsesAsWithAParserOfItsOwn) {
    const std::string zeros(400, '0');
    // Accepted and refused texts are mixed on purpose, and the refusals arise at different stages:
    // malformed text, too much nesting, a missing section, a wrong type and a pattern that does
    // not match. State left over from any of these would show in the text parsed next.
    const std::vector<std::string> texts = {
        document(
            R"(, "attributes": [{"id": 1, "channel": "", "value": 2.5}], "sessionType": "IndependentChannels")"),
        document(R"(, "attributes": [], "sessionType": "Neither")"),
        document(R"(, "attributes": [], "sessionType": "xxSynchronizedChannelsxx")"),
        document(""),
        document() + "x",
        document(R"(, "attributes": [], "deep": )" + nested(64)),
        document(R"(, "attributes": [], "n": [-0, -0.0, 1)" + zeros + "e-400, 0." + zeros + "1e400])"),
        document(R"(, "attributes": [], "sessionType": 3)"),
        document(R"(, "attributes": [{"id": "1", "channel": "", "value": 2}])"),
        document(R"(, "attributes": [], "deep": )" + nested(63)),
        "",
    };
    for (const bool withLcr : {true, false}) {
        const std::string schema = impexp::buildDocumentSchema(withLcr);
        // Lives through both passes, so it parses the whole list twice.
        impexp::JSONStringParser shared(schema);
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < texts.size(); ++i) {
                // The second pass runs backwards, so a text that first followed its left neighbour
                // in the list now follows its right one. An effect that depends on what came
                // before thus gets two chances to appear.
                const size_t at = pass == 0 ? i : texts.size() - 1 - i;
                // Made anew for a single text, it supplies the expected result. The test therefore
                // proves equal behaviour, not correct behaviour, which is left to the tests with
                // literal expectations.
                impexp::JSONStringParser own(schema);
                const Parsed expected = parsedBy(own, texts[at]);
                const Parsed got = parsedBy(shared, texts[at]);
                const std::string what = "document " + std::to_string(at) + (withLcr ? " with" : " without");
                EXPECT_EQ(got.refusal.raised, expected.refusal.raised) << what;
                EXPECT_EQ(got.refusal.code, expected.refusal.code) << what;
                EXPECT_EQ(got.refusal.line, expected.refusal.line) << what;
                EXPECT_EQ(got.refusal.items, expected.refusal.items) << what;
                EXPECT_EQ(got.text, expected.text) << what;
                EXPECT_EQ(got.reals, expected.reals) << what;
            }
        }
    }
}

// A number next to one the JSON library refuses (which has the text searched for long numbers
// and parsed again) reads and is refused exactly as it does on its own, where the text parses as
// it stands: numbers at the edges of what the library takes, of integer digits and exponents.
TEST_F(StringParser, ANumberReadsAloneAsBesideOneTheLibraryRefuses) {
    // Its value is 1, within range, so it adds no reason for refusal of its own and any refusal
    // beside it is due to the number under test.
    const std::string refusedByTheLibrary = "1" + std::string(400, '0') + "e-400";
    // digits(3, '1') gives "100". The count must be at least 1, or count - 1 wraps.
    const auto digits = [](size_t count, char first) { return first + std::string(count - 1, '0'); };
    std::vector<std::string> numbers = {"0",
                                        "-0",
                                        "1",
                                        "-1.5",
                                        "4294967296",
                                        "18446744073709551616",
                                        "1.7976931348623157e308",
                                        "1.7976931348623159e308",
                                        "4.9e-324",
                                        "2e-400",
                                        "-0.0"};
    // The lengths lie on both sides of the largest double, about 1.8e308: a 1 with 308 zeros, 309
    // digits in all, still fits, and 310 digits do not. The forms with a cancelling exponent stay
    // at 0.1 for all lengths, so they test long spelling apart from large value.
    for (const size_t n : {299u, 300u, 301u, 305u, 308u, 309u, 310u, 320u}) {
        numbers.push_back(digits(n, '1'));
        numbers.push_back("-" + digits(n, '9'));
        numbers.push_back(digits(n, '1') + "e-" + std::to_string(n));
        numbers.push_back("1e" + std::to_string(n));
        numbers.push_back("-1.5E+" + std::to_string(n));
        numbers.push_back("0." + std::string(n, '0') + "1e" + std::to_string(n));
    }
    for (const std::string& number : numbers) {
        const Parsed alone = parsedBy(parser, document(R"(, "attributes": [], "n": [)" + number + "]"));
        const Parsed beside = parsedBy(
            parser, document(R"(, "attributes": [], "n": [)" + number + ", " + refusedByTheLibrary + "]"));
        EXPECT_EQ(alone.refusal.raised, beside.refusal.raised) << number.substr(0, 24);
        EXPECT_EQ(alone.refusal.code, beside.refusal.code) << number.substr(0, 24);
        // A refused text has no values to compare; if just one of the two was refused, the checks
        // above have already reported it.
        if (alone.refusal.raised || beside.refusal.raised) {
            continue;
        }
        ASSERT_EQ(alone.reals.size(), 3u + 1u) << number.substr(0, 24);  // format versions, model, n
        ASSERT_EQ(beside.reals.size(), 3u + 2u) << number.substr(0, 24);
        // The header contributes three numbers, at positions 0 to 2, so the number under test is
        // at 3 in both lists: the last one when alone, and the last but one beside the long
        // number.
        EXPECT_EQ(alone.reals.back(), beside.reals[3]) << number.substr(0, 24);
    }
}

// RapidJSON's stock assertion ends the process when a value is read as the wrong type. Here such a
// read must throw impexp::JsonAssertion, so code that handles a document can catch the mistake.
// Both a scalar read and an array read on a string value are tried.
TEST(JsonLibraryChecks, RaiseInsteadOfEndingTheProcess) {
    rapidjson::Document doc;
    doc.Parse(R"({"a": "text"})");
    EXPECT_THROW(doc["a"].GetInt(), impexp::JsonAssertion);
    EXPECT_THROW(doc["a"].GetArray(), impexp::JsonAssertion);
}

}  // namespace
