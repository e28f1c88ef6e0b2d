// Validating a document while its text is read, against reading it whole and validating after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "impexp/importexport/DocumentSchema.h"
#include "impexp/importexport/errors.h"
#include "impexp/parser/JSONStringParser.h"
#include "impexp/parser/SchemaFeed.h"
#include "support/ivierrors.h"
#include "tests/unit/impexp/parsed_documents.h"

namespace {

using qvtest::document;
using qvtest::nested;
using qvtest::Parsed;
using qvtest::parsedBy;

std::string uriFragment(const rapidjson::Pointer& pointer) {
    rapidjson::StringBuffer buffer;
    pointer.StringifyUriFragment(buffer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The parse in two passes: the whole text read first (by a parser whose schema takes any value),
// then the finished document walked by the schema's validator, which refuses as the parser does.
Parsed parsedThenValidated(const std::string& schemaText, const std::string& text) {
    impexp::JSONStringParser anyValue("{}");
    Parsed p = parsedBy(anyValue, text);
    if (p.refusal.raised) {
        return p;
    }
    const auto doc = anyValue.parse(text.c_str());
    rapidjson::Document schemaDocument;
    schemaDocument.Parse(schemaText.c_str());
    const rapidjson::SchemaDocument schema(schemaDocument);
    rapidjson::SchemaValidator validator(schema, nullptr, 1024, 256);
    if (!doc->Accept(validator)) {
        p = Parsed{};
        p.refusal.raised = true;
        p.refusal.code = impexp::errors::invalidSchema;
        p.refusal.constant = "errors::invalidSchema";
        p.refusal.hasConstant = true;
        p.refusal.file = "impexp/parser/JSONStringParser";
        p.refusal.line = 104;
        p.refusal.component = "qvamporazel";
        p.refusal.items = {
            {"impexp_kUsageTypeSchemaRuleViolation", uriFragment(validator.GetInvalidSchemaPointer())},
            {"impexp_kUsageTypeSchemaViolationType", validator.GetInvalidSchemaKeyword()},
            {"impexp_kUsageTypeSchemaErrorPath", uriFragment(validator.GetInvalidDocumentPointer())}};
    }
    return p;
}

void expectSameAnswer(const Parsed& got, const Parsed& expected, const std::string& what) {
    EXPECT_EQ(got.refusal.raised, expected.refusal.raised) << what;
    EXPECT_EQ(got.refusal.code, expected.refusal.code) << what;
    EXPECT_EQ(got.refusal.constant, expected.refusal.constant) << what;
    EXPECT_EQ(got.refusal.file, expected.refusal.file) << what;
    EXPECT_EQ(got.refusal.line, expected.refusal.line) << what;
    EXPECT_EQ(got.refusal.items, expected.refusal.items) << what;
    EXPECT_EQ(got.text, expected.text) << what;
    EXPECT_EQ(got.reals, expected.reals) << what;
}

// The document schema with a pattern at its root that also reaches the attribute items.
std::string documentSchemaWithPattern() {
    std::string schema = impexp::buildDocumentSchema(true);
    schema.insert(
        schema.find('{') + 1,
        R"("patternProperties": {"^attributes$": {"items": {"properties": {"value": {"type": "string"}}}}}, )");
    return schema;
}

// Documents with one fault or several, of every kind, at places all over the text.
std::vector<std::string> documentsWithFaults() {
    const std::string zeros(400, '0');
    const std::string longNumber = "1" + zeros + "e-400";
    const std::vector<std::string> good = {
        R"({"id": 1150008, "name": "QVAMPORA_ATTR_VOLTAGE_LEVEL", "channel": "Dev1/0", "value": -0})",
        R"({"id": 1150009, "channel": "Dev1/1", "value": 4294967296, "x": [1, {"y": null}]})",
        R"({"value": "t\u0000\"\\x", "channel": "Dev1/\u00e9", "id": 18446744073709551615})",
        R"({"id": -2147483649, "channel": "", "value": )" + longNumber + "}",
        R"({"value": true, "x": 2, "channel": "c", "id": 1})",
    };
    // Each replaces the item at its place.
    const std::vector<std::string> faults = {
        R"({"channel": "Dev1/0", "value": 1})",
        R"({"id": "1", "channel": "Dev1/0", "value": 1})",
        R"({"id": 1.5, "channel": "Dev1/0", "value": 1})",
        R"({"id": 1, "channel": 0, "value": 1})",
        R"({"id": 1, "channel": "Dev1/0"})",
        R"([1])",
        "null",
        R"({"id": 1, "channel": "c", "value": 1, "name": 2})",
    };
    // Each spoils the text from its place on.
    const std::vector<std::string> breaks = {
        R"({"id": 1, "channel": "c", "value": 1e99999})",
        R"({"id": 1, "channel": "c", "value": )" + nested(64) + "}",
        R"({"id": 1, "channel": "c", "value": 01})",
        R"({"id": 1, "channel": "c" "value": 1})",
        R"({"id": 1, "channel": "c", "value": 1,})",
    };
    const auto withItems = [&](std::vector<std::string> items, const std::string& extra) {
        std::string list;
        for (const std::string& item : items) {
            list += (list.empty() ? "" : ", ") + item;
        }
        return document(R"(, "attributes": [)" + list + "]" + extra);
    };
    std::vector<std::string> texts;
    std::vector<std::string> items;
    for (size_t i = 0; i < 12; ++i) {
        items.push_back(good[i % good.size()]);
    }
    texts.push_back(withItems(items, ""));
    for (const size_t first : {0u, 5u, 11u}) {
        for (const std::string& fault : faults) {
            std::vector<std::string> one = items;
            one[first] = fault;
            texts.push_back(withItems(one, ""));
            texts.push_back(withItems(one, R"(, "sessionType": "Neither")"));
            for (const std::string& second : faults) {
                std::vector<std::string> two = one;
                two[(first + 3) % two.size()] = second;
                texts.push_back(withItems(two, ""));
            }
            for (const std::string& spoiled : breaks) {
                std::vector<std::string> broken = one;
                broken[(first + 4) % broken.size()] = spoiled;
                texts.push_back(withItems(broken, ""));
            }
            texts.push_back(withItems(one, "") + "x");
            texts.push_back(withItems(one, "").substr(0, 300 + first * 40));
        }
    }
    // Items the attribute schema takes, though not of the plain kind, between plain ones.
    const std::vector<std::string> unusual = {
        R"({"id": 1, "channel": "c", "value": [1, {"a": 2}]})",
        R"({"id": 1, "channel": "c", "value": {}, "name": ["n"]})",
        R"({"\u0069d": 1, "channel": "c", "value": 1})",
        R"({"id": 1, "channel": "c", "value": 1, "id": 2, "channel": "d"})",
        R"({"id": 1, "Channel": 1, "channel": "c", "value": 1, "x": {}})",
    };
    for (const std::string& odd : unusual) {
        std::vector<std::string> some = items;
        some[4] = odd;
        texts.push_back(withItems(some, ""));
        some[9] = faults[1];
        texts.push_back(withItems(some, ""));
    }
    // Elements of the array that are no objects, and a second "attributes" member.
    texts.push_back(document(R"(, "attributes": [)" + good[0] + ", [" + good[0] + "], 5, " + good[1] + ", " +
                             faults[3] + "]"));
    texts.push_back(document(R"(, "attributes": [)" + good[0] + ", " + good[0] + R"(], "attributes": [)" +
                             good[1] + ", " + faults[0] + "]"));
    texts.push_back(document(R"(, "attributes": [], "x": {"attributes": [)" + faults[1] + "]}"));
    texts.push_back(document(R"(, "attributes": {"id": "1"})"));
    // A long list: the first fault's place is counted across more than a thousand items.
    std::vector<std::string> many;
    for (size_t i = 0; i < 1300; ++i) {
        many.push_back(good[i % 2]);
    }
    texts.push_back(withItems(many, ""));
    for (const size_t at : {1u, 999u, 1234u, 1299u}) {
        std::vector<std::string> spoiled = many;
        spoiled[at] = faults[at % faults.size()];
        spoiled[(at + 7) % spoiled.size()] = faults[(at + 1) % faults.size()];
        texts.push_back(withItems(spoiled, ""));
    }
    const std::string stringVersion = R"({"formatVersion": "3", "oldestCompatibleFormatVersion": 3.0,
        "timeStamp": 1, "session": {"channels": "", "optionString": ""},
        "generatedBy": {"name": "n"}, "devices": [{}], "attributes": [{}]})";
    for (const std::string& text :
         {stringVersion, document(R"(, "formatVersion": "3")").insert(1, "\"sessionType\": 1, "),
          std::string("[]"), std::string("5"), std::string("null"), std::string("\"x\""), std::string("{}"),
          document(R"(, "attributes": {}, "lcrCompensationData": [{"channel": 1}])"),
          document(R"(, "attributes": [], "lcrCompensationData": [{"channel": "a", "data": "b"}, 1, {}])"),
          document(R"(, "attributes": [], "advancedSequences": [{"name": "s", "channel": "c",
              "attributeIds": [1, 2.5], "steps": [[{"id": 1, "channel": "c"}]]}])")}) {
        texts.push_back(text);
    }
    return texts;
}

// Validating while the text is read answers exactly as reading it whole and walking the document
// after: the same first fault and texts, a malformed or too deep text refused as such whatever
// the schema found before its fault, and the same document for a valid one.
TEST(StringParserOnePass, AnswersAsParsingThenValidating) {
    const std::vector<std::string> texts = documentsWithFaults();
    // The document schemas spare the validator the plain attribute items, which the comparison
    // below therefore covers; a schema that could see an item otherwise does not.
    for (const bool withLcr : {true, false}) {
        rapidjson::Document schema;
        schema.Parse(impexp::buildDocumentSchema(withLcr).c_str());
        EXPECT_TRUE(impexp::attributeItemsMaySkip(schema));
    }
    for (const char* schema :
         {R"({"properties": {"attributes": {"type": "array"}}})", R"({"allOf": [{}], "properties": {}})",
          R"({"type": "object", "properties": {}, "not": {"required": ["attributes"]}})", "[]"}) {
        rapidjson::Document parsed;
        parsed.Parse(schema);
        EXPECT_FALSE(impexp::attributeItemsMaySkip(parsed)) << schema;
    }
    {
        rapidjson::Document parsed;
        parsed.Parse(documentSchemaWithPattern().c_str());
        EXPECT_FALSE(impexp::attributeItemsMaySkip(parsed));
    }
    size_t valid = 0;
    size_t refusedForSchema = 0;
    size_t malformed = 0;
    for (const bool withLcr : {true, false}) {
        const std::string schema = impexp::buildDocumentSchema(withLcr);
        impexp::JSONStringParser parser(schema);
        for (size_t i = 0; i < texts.size(); ++i) {
            const Parsed expected = parsedThenValidated(schema, texts[i]);
            const Parsed got = parsedBy(parser, texts[i]);
            expectSameAnswer(got, expected,
                             "document " + std::to_string(i) + (withLcr ? " with" : " without"));
            valid += expected.refusal.raised ? 0 : 1;
            refusedForSchema += expected.refusal.code == impexp::errors::invalidSchema ? 1 : 0;
            malformed += expected.refusal.code == impexp::errors::corruptedFormat ? 1 : 0;
        }
    }
    // The table holds documents of every kind.
    EXPECT_GT(valid, 0u);
    EXPECT_GT(refusedForSchema, texts.size());
    EXPECT_GT(malformed, texts.size() / 2);

    // Documents that each meet one turn of the feed, with the verdict they must get: the product's
    // schema, and small schemas whose validator sees every event as the text gives it.
    const std::string product = impexp::buildDocumentSchema(true);
    const struct {
        std::string schema;
        std::string text;
        bool refused;
    } cases[] = {
        // An "attributes" member below the root is no attribute list: the items after it are
        // validated as their own array's.
        {product, document(R"(, "attributes": [], "advancedSequences": [{"name": "s", "channel": "c",
             "attributeIds": [1], "steps": [], "attributes": [0]}, {"id": 1, "channel": "a", "value": 1}])"),
         true},
        {product, document(R"(, "attributes": [], "advancedSequences": [{"name": "s", "channel": "c",
             "attributeIds": [1], "steps": [], "attributes": [{"id": 1, "channel": "a", "value": 1}]}])"),
         false},
        // Once the attribute list ended, the next array's items are validated again.
        {product,
         document(R"(, "attributes": [], "lcrCompensationData": [{"id": 1, "channel": "a", "value": 1}])"),
         true},
        {product, document(R"(, "attributes": [{"id": 1, "channel": "a", "value": 1}],
             "lcrCompensationData": [{"channel": "a", "data": "b"}, {"id": 1, "channel": "a", "value": 1}])"),
         true},
        // An identifier beyond 32 bits is still an integer.
        {product, document(R"(, "attributes": [{"id": 5000000000, "channel": "a", "value": [1]}])"), false},
        {product, document(R"(, "attributes": [{"id": 18446744073709551615, "channel": "a", "value": {}}])"),
         false},
        // A schema that sees the plain items too.
        {documentSchemaWithPattern(), document(R"(, "attributes": [{"id": 1, "channel": "a", "value": 5}])"),
         true},
        {documentSchemaWithPattern(),
         document(R"(, "attributes": [{"id": 1, "channel": "a", "value": "5"}])"), false},
        // Texts with a NUL inside, counts of members, booleans and reals.
        {R"({"properties": {"s": {"enum": ["a"]}}})", R"({"s": "a\u0000b"})", true},
        {R"({"properties": {"s": {"enum": ["a"]}}})", R"({"s": "a"})", false},
        {R"({"properties": {"s": {"maxLength": 2}}})", R"({"s": "a\u0000b"})", true},
        {R"({"minProperties": 1})", R"({"a": 1})", false},
        {R"({"minProperties": 1})", R"({})", true},
        {R"({"maxProperties": 1})", R"({"a": 1, "b": 2})", true},
        {R"({"properties": {"b": {"enum": [true]}}})", R"({"b": true})", false},
        {R"({"properties": {"b": {"enum": [true]}}})", R"({"b": false})", true},
        {R"({"properties": {"d": {"minimum": 1}}})", R"({"d": 2.5})", false},
        {R"({"properties": {"d": {"minimum": 1}}})", R"({"d": 0.5})", true},
        {R"({"properties": {"d": {"maximum": 1}}})", R"({"d": 2.5})", true},
    };
    for (const auto& c : cases) {
        impexp::JSONStringParser parser(c.schema);
        const Parsed expected = parsedThenValidated(c.schema, c.text);
        EXPECT_EQ(expected.refusal.raised, c.refused) << c.text;
        EXPECT_EQ(expected.refusal.code, c.refused ? impexp::errors::invalidSchema : 0) << c.text;
        expectSameAnswer(parsedBy(parser, c.text), expected, c.text);
    }
}

// An attribute item that lacks "id", "channel" or "value", or whose "id" or "channel" is of another
// type, is never taken for a plain one: the one-pass check refuses it exactly as the whole schema
// validation does (same code, rule, keyword and path), first, last or between plain items, which
// the check counts instead of showing them to the validator. "value" takes any value.
TEST(StringParserOnePass, ItemsLackingAMemberOrOfAnotherTypeAreRefusedAsTheWholeValidationRefusesThem) {
    const std::string plain = R"({"id": 1250001, "channel": "Dev1/0", "value": 1.5})";
    const char* kItem = "#/properties/attributes/items";
    const struct {
        const char* item;
        const char* keyword;  // nullptr: taken
        std::string rule;
        const char* member;  // the path's last token below the item, "" for the item itself
    } cases[] = {
        {R"({"channel": "Dev1/0", "value": 1.5})", "required", kItem, ""},
        {R"({"id": 1250001, "value": 1.5})", "required", kItem, ""},
        {R"({"value": 1.5, "id": 1250001, "name": "n"})", "required", kItem, ""},
        {R"({"id": 1250001, "channel": "Dev1/0"})", "required", kItem, ""},
        {R"({"id": 1250001, "Channel": "Dev1/0", "value": 1.5})", "required", kItem, ""},
        {R"({"value": 1.5})", "required", kItem, ""},
        {R"({})", "required", kItem, ""},
        {R"({"id": "1250001", "channel": "Dev1/0", "value": 1.5})", "type",
         std::string(kItem) + "/properties/id", "/id"},
        {R"({"id": 1250001.5, "channel": "Dev1/0", "value": 1.5})", "type",
         std::string(kItem) + "/properties/id", "/id"},
        {R"({"id": true, "channel": "Dev1/0", "value": 1.5})", "type", std::string(kItem) + "/properties/id",
         "/id"},
        {R"({"id": null, "channel": "Dev1/0", "value": 1.5})", "type", std::string(kItem) + "/properties/id",
         "/id"},
        {R"({"channel": "Dev1/0", "value": 1.5, "id": [1250001]})", "type",
         std::string(kItem) + "/properties/id", "/id"},
        {R"({"id": 1250001, "channel": 0, "value": 1.5})", "type", std::string(kItem) + "/properties/channel",
         "/channel"},
        {R"({"id": 1250001, "channel": null, "value": 1.5})", "type",
         std::string(kItem) + "/properties/channel", "/channel"},
        {R"({"id": 1250001, "channel": false, "value": 1.5})", "type",
         std::string(kItem) + "/properties/channel", "/channel"},
        {R"({"id": 1250001, "value": 1.5, "channel": {"name": "Dev1/0"}})", "type",
         std::string(kItem) + "/properties/channel", "/channel"},
        {R"({"id": 1250001, "channel": "Dev1/0", "value": null})", nullptr, "", ""},
        {R"({"id": 1250001, "channel": "Dev1/0", "value": "1.5"})", nullptr, "", ""},
        {R"({"id": 1250001, "channel": "Dev1/0", "value": [1.5]})", nullptr, "", ""},
        {R"({"id": 1250001, "channel": "Dev1/0", "value": {"v": 1.5}})", nullptr, "", ""},
        {R"({"id": -1, "channel": "", "value": false})", nullptr, "", ""},
    };
    for (const bool withLcr : {true, false}) {
        const std::string schema = impexp::buildDocumentSchema(withLcr);
        impexp::JSONStringParser parser(schema);
        for (const auto& c : cases) {
            for (const size_t place : {0u, 2u, 3u}) {
                std::vector<std::string> items(4, plain);
                items[place] = c.item;
                const std::string text = document(R"(, "attributes": [)" + items[0] + ", " + items[1] + ", " +
                                                  items[2] + ", " + items[3] + "]");
                const std::string what = std::string(c.item) + " at " + std::to_string(place);
                const Parsed got = parsedBy(parser, text);
                expectSameAnswer(got, parsedThenValidated(schema, text), what);
                if (c.keyword == nullptr) {
                    EXPECT_FALSE(got.refusal.raised) << what;
                    continue;
                }
                EXPECT_EQ(got.refusal.code, impexp::errors::invalidSchema) << what;
                EXPECT_EQ(got.refusal.items,
                          (qvtest::Items{{"impexp_kUsageTypeSchemaRuleViolation", c.rule},
                                         {"impexp_kUsageTypeSchemaViolationType", c.keyword},
                                         {"impexp_kUsageTypeSchemaErrorPath",
                                          "#/attributes/" + std::to_string(place) + c.member}}))
                    << what;
            }
        }
    }
}

// An id written as an integer past 64 bits, which the document can hold only as a double, is
// refused as any id outside the attribute ids' range is, naming it as written, exactly where the
// whole schema validation meets it first (a type fault at that id): an item's "id", a sequence's
// "attributeIds" element, a commit step's or a step's "id", first, last or between plain items.
// Any fault the whole validation meets before it answers as ever; so do ids written as reals.
TEST(StringParserOnePass, IdsWrittenPast64BitsAreRefusedAsOutsideTheRangeWhereTheValidationMeetsThem) {
    const std::string plain = R"({"id": 1250001, "channel": "Dev1/0", "value": 1.5})";
    const auto sequence = [](const std::string& ids, const std::string& commitId, const std::string& stepId) {
        return R"(, "attributes": [], "advancedSequences": [{"name": "s", "channel": "Dev1/1", "attributeIds": [)" +
               ids + R"(], "commitStep": [{"id": )" + commitId +
               R"(, "channel": "Dev1/1", "value": 1}], "steps": [[{"id": )" + stepId +
               R"(, "channel": "Dev1/1", "value": 2}]]}])";
    };
    const std::string wide = "18446744073709551616";
    // An integer of more than 300 digits, within the largest real.
    const std::string past300 = "1" + std::string(304, '0');
    const struct {
        const char* what;
        std::string text;
        const char* path;     // where the whole validation refuses first; nullptr: no JSON it takes
        const char* id;       // nullptr: refused for the schema, as the whole validation refuses
        const char* channel;  // of the refusal naming the id
    } cases[] = {
        {"2^64 first",
         document(R"(, "attributes": [{"id": 18446744073709551616, "channel": "Dev1/0", "value": 1},
             )" + plain +
                  "]"),
         "#/attributes/0/id", "18446744073709551616", "Dev1/0"},
        {"-2^63 - 1 between plain items",
         document(R"(, "attributes": [)" + plain + ", " + plain +
                  R"(, {"channel": " Dev1/2", "id": -9223372036854775809, "value": 1}, )" + plain + "]"),
         "#/attributes/2/id", "-9223372036854775809", " Dev1/2"},
        {"31 digits last",
         document(R"(, "attributes": [)" + plain + ", " + plain +
                  R"(, {"value": 1, "id": -1234567890123456789012345678901, "channel": ""}])"),
         "#/attributes/2/id", "-1234567890123456789012345678901", ""},
        // Beyond the largest real: no number a document can hold, the text is refused as such.
        {"400 digits",
         document(R"(, "attributes": [{"id": 1)" + std::string(399, '0') +
                  R"(, "channel": "Dev1/0", "value": 1}])"),
         nullptr, nullptr, ""},
        // A real the library cannot read has every long number of the text read apart, the id too.
        {"305 digits beside a real of 400 digits",
         document(R"(, "attributes": [{"id": )" + past300 + R"(, "channel": "Dev1/0", "value": 1)" +
                  std::string(400, '0') + R"(e-400}])"),
         "#/attributes/0/id", past300.c_str(), "Dev1/0"},
        {"in a sequence's attribute ids", document(sequence("1250001, " + wide, "1250001", "1250001")),
         "#/advancedSequences/0/attributeIds/1", "18446744073709551616", "Dev1/1"},
        {"in a commit step", document(sequence("1250001", wide, "1250001")),
         "#/advancedSequences/0/commitStep/0/id", "18446744073709551616", "Dev1/1"},
        {"in a step", document(sequence("1250001", "1250001", wide)), "#/advancedSequences/0/steps/0/0/id",
         "18446744073709551616", "Dev1/1"},
        // Not an integer as written: a type fault as ever.
        {"a real past 64 bits",
         document(R"(, "attributes": [{"id": 1.8446744073709552e19, "channel": "Dev1/0",
             "value": 1}])"),
         "#/attributes/0/id", nullptr, ""},
        {"an exponent", document(R"(, "attributes": [{"id": 1e30, "channel": "Dev1/0", "value": 1}])"),
         "#/attributes/0/id", nullptr, ""},
        {"an exponent in capitals",
         document(R"(, "attributes": [{"id": 1E30, "channel": "Dev1/0", "value": 1}])"), "#/attributes/0/id",
         nullptr, ""},
        // The whole validation meets another fault first.
        {"an earlier item without a channel",
         document(R"(, "attributes": [{"id": 1, "value": 1}, {"id": 18446744073709551616, "channel": "Dev1/0",
             "value": 1}])"),
         "#/attributes/0", nullptr, ""},
        {"a member of another name past 64 bits",
         document(R"(, "attributes": [{"id": 1, "channel": 18446744073709551616, "value": 1}])"),
         "#/attributes/0/channel", nullptr, ""},
    };
    for (const bool withLcr : {true, false}) {
        const std::string schema = impexp::buildDocumentSchema(withLcr);
        impexp::JSONStringParser parser(schema);
        for (const auto& c : cases) {
            const Parsed whole = parsedThenValidated(schema, c.text);
            if (c.path == nullptr) {
                EXPECT_EQ(whole.refusal.code, impexp::errors::corruptedFormat) << c.what;
                expectSameAnswer(parsedBy(parser, c.text), whole, c.what);
                continue;
            }
            ASSERT_EQ(whole.refusal.code, impexp::errors::invalidSchema) << c.what;
            EXPECT_EQ(whole.refusal.items.back(),
                      (std::pair<std::string, std::string>("impexp_kUsageTypeSchemaErrorPath", c.path)))
                << c.what;
            const Parsed got = parsedBy(parser, c.text);
            if (c.id == nullptr) {
                expectSameAnswer(got, whole, c.what);
                continue;
            }
            EXPECT_EQ(got.refusal.code, ivierrors::ERR_INVALID_ATTRIBUTE) << c.what;
            EXPECT_EQ(got.refusal.items, qvtest::idOutsideTheRange(c.id, c.channel)) << c.what;
        }
    }
}

// Whether two values hold the same members, elements, texts and numbers, in the same order.
bool same(const rapidjson::Value& a, const rapidjson::Value& b) {
    if (a.GetType() != b.GetType()) {
        return false;
    }
    if (a.IsString()) {
        return a.GetStringLength() == b.GetStringLength() &&
               std::string(a.GetString(), a.GetStringLength()) ==
                   std::string(b.GetString(), b.GetStringLength());
    }
    if (a.IsNumber()) {
        return a.IsDouble() == b.IsDouble() && a.IsInt64() == b.IsInt64() && a.IsUint64() == b.IsUint64() &&
               (a.IsDouble() ? a.GetDouble() == b.GetDouble()
                             : (a.IsInt64() ? a.GetInt64() == b.GetInt64() : a.GetUint64() == b.GetUint64()));
    }
    if (a.IsArray()) {
        if (a.Size() != b.Size()) {
            return false;
        }
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
            if (!same(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    if (a.IsObject()) {
        if (a.MemberCount() != b.MemberCount()) {
            return false;
        }
        for (auto m = a.MemberBegin(), n = b.MemberBegin(); m != a.MemberEnd(); ++m, ++n) {
            if (!same(m->name, n->name) || !same(m->value, n->value)) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

// The parser decodes the text in its own copy, in place: the document holds every text, key and
// number as the library's parse of the untouched text reads them, whatever stands next to them,
// and outlives the text it was parsed from.
TEST(StringParserInPlace, DocumentHoldsWhatTheTextWrites) {
    // Numbers the library refuses (the parser reads them) would leave it nothing to compare.
    std::vector<std::string> texts = documentsWithFaults();
    const std::string refusedNumber = "1" + std::string(400, '0') + "e-400";
    for (std::string& text : texts) {
        for (size_t at = text.find(refusedNumber); at != std::string::npos;
             at = text.find(refusedNumber, at)) {
            text.replace(at, refusedNumber.size(), "7.25");
        }
    }
    for (
        const char* extra : {
            R"(,"attributes":[{"id":1,"channel":"a","value":"x"},{"id":2,"channel":"","value":-1.5e-3}],"s":["",1,"b",2])",
            R"(, "attributes": [], "e": "\b\f\n\r\t\/\\\"\u00e9\ud83d\ude00", "\u0041\n": [true,false,null])",
            R"(, "attributes": [], "long": "0123456789abcdefghijklmnopqrstuvwxyz0123456789", "n":[0,-0,1e2,12345678901234567890])",
        }) {
        texts.push_back(document(extra));
    }
    const std::string schema = impexp::buildDocumentSchema(true);
    impexp::JSONStringParser parser(schema);
    impexp::JSONStringParser anyValue("{}");
    size_t compared = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        rapidjson::Document expected;
        expected.Parse<rapidjson::kParseFullPrecisionFlag>(texts[i].c_str());
        // The library takes any depth; the parser refuses one beyond its bound.
        if (expected.HasParseError() || texts[i].find(nested(64)) != std::string::npos) {
            continue;
        }
        impexp::JsonDocumentPtr got;
        qvtest::Raised refused;
        {
            std::string text = texts[i];
            refused = qvtest::raisedBy([&] { got = anyValue.parse(text.c_str()); });
            text.assign(text.size(), '#');
        }
        // The library takes an object that writes a member twice, which the parser refuses.
        if (refused.raised) {
            EXPECT_EQ(refused.line, 86) << "document " << i;
            continue;
        }
        EXPECT_TRUE(same(*got, expected)) << "document " << i;
        // The schema's verdict does not depend on where the texts are kept either.
        EXPECT_EQ(parsedBy(parser, texts[i]).refusal.raised,
                  parsedThenValidated(schema, texts[i]).refusal.raised)
            << "document " << i;
        ++compared;
    }
    EXPECT_GT(compared, texts.size() / 2);
}

}  // namespace
