// Parsing and validating document texts against the assembled schema.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "impexp/importexport/DocumentSchema.h"
#include "impexp/importexport/JSONSchemaGenerator.h"
#include "impexp/importexport/SchemaTexts.h"
#include "impexp/importexport/errors.h"
#include "impexp/parser/JSONStringParser.h"
#include "support/qvmxl_errors.h"
#include "tests/unit/impexp/impexp_raised.h"

namespace {

using qvtest::Items;
using qvtest::raisedBy;

const std::string kHeader = R"("formatVersion": 3, "oldestCompatibleFormatVersion": 3,
    "timeStamp": "2027-02-01T09:05:07",
    "session": {"resourceName": "Dev1", "channels": "Dev1/0", "optionString": ""},
    "generatedBy": {"name": "libqvamporazel.so.23.0.0", "version": "23.0.0f526"},
    "devices": [{"alias": "Dev1", "modelNumber": 4139}])";

std::string document(const std::string& extra = R"(, "attributes": [])") {
    return "{" + kHeader + extra + "}";
}

std::string nested(size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(DocumentSchema, AssemblesHeaderThenSectionsInOrder) {
    rapidjson::Document schema;
    schema.Parse(impexp::buildDocumentSchema(true).c_str());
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
    EXPECT_EQ(schema.find_first_of(" \n\t"), std::string::npos);
    EXPECT_EQ(schema.find("lcrCompensationData"), std::string::npos);
    EXPECT_NE(schema.find(R"("sessionType":{"type":"string","pattern":)"), std::string::npos);
}

TEST(SchemaGenerator, AppendsRequiredSectionAtTheEnd) {
    impexp::JSONSchemaGenerator generator(R"({"type":"object","properties":{"a":{}},"required":["a"]})");
    generator.addSchema("b", R"({"type": "integer"})", true);
    generator.addSchema("c", R"({})", false);
    EXPECT_EQ(
        generator.generate(),
        R"({"type":"object","properties":{"a":{},"b":{"type":"integer"},"c":{}},"required":["a","b"]})");
}

class StringParser : public ::testing::Test {
  protected:
    impexp::JSONStringParser parser{impexp::buildDocumentSchema(true)};
};

TEST_F(StringParser, AcceptsAValidDocumentAndMembersTheSchemaDoesNotName) {
    const auto doc = parser.parse(document(R"(, "attributes": [{"id": 1, "channel": "", "value": 2, "x": {}}],
        "unknown": {"deep": [1, 2]}, "advancedSequences": [], "sessionType": "IndependentChannels")")
                                      .c_str());
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["formatVersion"].GetInt(), 3);
}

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
        const auto r = raisedBy([&] { parser.parse(c.text.c_str()); });
        EXPECT_EQ(r.code, impexp::errors::corruptedFormat) << c.name;
        EXPECT_EQ(r.constant, "errors::corruptedFormat") << c.name;
        EXPECT_EQ(r.file, "impexp/parser/JSONStringParser") << c.name;
        EXPECT_EQ(r.line, 78) << c.name;
        EXPECT_EQ(r.component, "qvamporazel") << c.name;
        EXPECT_EQ(r.items, (Items{{"comment", "Invalid JSON File!!!"}})) << c.name;
    }
}

TEST_F(StringParser, TextEndsAtItsFirstNul) {
    std::string text = document() + std::string(1, '\0') + "garbage";
    EXPECT_TRUE(parser.parse(text.c_str()));
}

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

TEST(NestingDepth, CountsOnlyBracketsOutsideStrings) {
    struct Case {
        std::string text;
        size_t limit;
        size_t depth;
    };
    const std::string padding(300, ' ');
    const std::vector<Case> cases = {
        {"", 64, 0},
        {R"({"a":[{}],"b":[[1]]})", 64, 3},
        {R"(["[\"[", {"x\\": [2]}])", 64, 3},
        {"[[[[[", 3, 4},                       // stops at the first level past the limit
        {"\"\\", 64, 0},                       // an escape at the very end
        {R"("\\"[)", 64, 1},                   // an escaped backslash does not hide the quote
        {R"("a\"[)", 64, 0},                   // an escaped quote does not close the string
        {"]]][[", 64, 2},                      // stray closers never go below the top
        {R"({"k": "}}}", "v": [ ]})", 64, 2},  // closers inside a string are text
        {padding + "[" + padding + "\"" + padding + "[\"" + padding + "[]]", 64, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(impexp::jsonNestingDepth(c.text.c_str(), c.limit), c.depth) << c.text;
    }
}

TEST_F(StringParser, ReportsTheFirstSchemaViolationAsUriFragments) {
    const std::string noDevices =
        R"({"formatVersion": 3, "oldestCompatibleFormatVersion": 3, "timeStamp": "t",
        "session": {"channels": "", "optionString": ""}, "generatedBy": {"name": "n", "version": "v"},
        "attributes": []})";
    const std::string noModel = R"({"formatVersion": 3, "oldestCompatibleFormatVersion": 3, "timeStamp": "t",
        "session": {"channels": "", "optionString": ""}, "generatedBy": {"name": "n", "version": "v"},
        "devices": [{"alias": "Dev1"}], "attributes": []})";
    const std::string stringVersion = R"({"formatVersion": "3", "oldestCompatibleFormatVersion": 3,
        "timeStamp": "t", "session": {"channels": "", "optionString": ""},
        "generatedBy": {"name": "n", "version": "v"}, "devices": [], "attributes": []})";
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
        EXPECT_EQ(r.items, c.items) << c.name;
    }
}

TEST_F(StringParser, OptionalSectionsMayBeMissingAndSessionTypeIsASearch) {
    EXPECT_TRUE(parser.parse(document().c_str()));
    EXPECT_TRUE(
        parser.parse(document(R"(, "attributes": [], "sessionType": "xxIndependentChannelsxx")").c_str()));
}

TEST(JsonLibraryChecks, RaiseInsteadOfEndingTheProcess) {
    rapidjson::Document doc;
    doc.Parse(R"({"a": "text"})");
    EXPECT_THROW(doc["a"].GetInt(), impexp::JsonAssertion);
    EXPECT_THROW(doc["a"].GetArray(), impexp::JsonAssertion);
}

}  // namespace
