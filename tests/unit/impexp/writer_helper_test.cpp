// The layout of written documents and the time stamp.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "impexp/importexport/WriterHelper.h"
#include "support/ivierrors.h"
#include "tests/unit/impexp/impexp_raised.h"

namespace {

using qvtest::Items;

// Writes one document object with the members `body` writes.
std::string written(const std::function<void(impexp::WriterHelper&)>& body) {
    // The buffer is declared first because the writers built on it refer to it and must not
    // outlive it. The layout is set before startObject so that it already holds for the first
    // member.
    rapidjson::StringBuffer buffer;
    impexp::PrettyWriter writer(buffer);
    impexp::configureDocumentWriter(writer);
    impexp::WriterHelper helper(writer);
    helper.startObject();
    // The body runs with the outer object open, so it must close each object and array it starts;
    // otherwise the endObject below would meet the wrong level.
    body(helper);
    helper.endObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The indent grows with nesting: "a" stands after three blanks, "s" inside "o" after six, and the
// numbers inside "arr" after nine. Empty objects and arrays stay on one line, whether opened and
// closed by hand or written from an empty list.
TEST(WriterHelper, LaysOutMembersWithThreeBlanksPerLevel) {
    const std::string text = written([](impexp::WriterHelper& w) {
        w.writeInt("a", 1);
        w.writeKey("o");
        w.startObject();
        w.writeString("s", "x");
        w.writeKey("arr");
        // The array writers take no name, so within an object writeKey has to come first.
        w.writeIntArray({1, 2});
        w.endObject();
        w.writeKey("e");
        w.startArray();
        w.endArray();
        w.writeKey("u");
        w.writeUintArray({});
        w.writeKey("eo");
        w.startObject();
        w.endObject();
    });
    EXPECT_EQ(text,
              "{\n"
              "   \"a\": 1,\n"
              "   \"o\": {\n"
              "      \"s\": \"x\",\n"
              "      \"arr\": [\n"
              "         1,\n"
              "         2\n"
              "      ]\n"
              "   },\n"
              "   \"e\": [],\n"
              "   \"u\": [],\n"
              "   \"eo\": {}\n"
              "}");
}

TEST(WriterHelper, WritesValuesByTheirType) {
    const struct {
        const char* name;
        std::function<void(impexp::WriterHelper&)> write;
        const char* member;
    } cases[] = {
        {"int min", [](auto& w) { w.writeInt("k", std::numeric_limits<int32_t>::min()); }, "-2147483648"},
        {"uint max", [](auto& w) { w.writeUint("k", 4294967295u); }, "4294967295"},
        {"int64 min", [](auto& w) { w.writeInt64("k", std::numeric_limits<int64_t>::min()); },
         "-9223372036854775808"},
        {"double one", [](auto& w) { w.writeDouble("k", 1.0); }, "1.0"},
        {"double tenth", [](auto& w) { w.writeDouble("k", 0.1); }, "0.1"},
        {"negative zero", [](auto& w) { w.writeDouble("k", -0.0); }, "-0.0"},
        {"large", [](auto& w) { w.writeDouble("k", 1e21); }, "1e21"},
        {"small", [](auto& w) { w.writeDouble("k", 1.5e-7); }, "1.5e-7"},
        {"bool two", [](auto& w) { w.writeBool("k", 2); }, "true"},
        {"bool zero", [](auto& w) { w.writeBool("k", 0); }, "false"},
        {"text up to NUL", [](auto& w) { w.writeString("k", std::string("ab\0cd", 5)); }, "\"ab\""},
        {"escapes", [](auto& w) { w.writeString("k", "q\"b\\n\nt\t\x01/\xC3\xA9"); },
         "\"q\\\"b\\\\n\\nt\\t\\u0001/\xC3\xA9\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(c.write), std::string("{\n   \"k\": ") + c.member + "\n}") << c.name;
    }
}

TEST(WriterHelper, KeysAreEscapedLikeTexts) {
    EXPECT_EQ(written([](auto& w) { w.writeInt("a\"b", 0); }), "{\n   \"a\\\"b\": 0\n}");
}

// Inside an array no key is needed, so the four writers follow one another directly, and each adds
// a nested array of its own instead of adding its values to the outer one.
TEST(WriterHelper, ArraysOfEachType) {
    EXPECT_EQ(written([](auto& w) {
                  w.writeKey("k");
                  w.startArray();
                  w.writeInt64Array({-1});
                  w.writeDoubleArray({2.5});
                  w.writeStringArray({"s"});
                  w.writeBoolArray({3});
                  w.endArray();
              }),
              "{\n   \"k\": [\n      [\n         -1\n      ],\n      [\n         2.5\n      ],\n"
              "      [\n         \"s\"\n      ],\n      [\n         true\n      ]\n   ]\n}");
}

// The number is checked before its key is written, so a refused value leaves the buffer at the
// opening brace, with no key lacking its value. The layout is not configured here because a lone
// brace looks the same under any indent.
TEST(WriterHelper, RefusesNonFiniteNumbersBeforeWritingAnything) {
    for (const double value : {std::nan(""), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
        rapidjson::StringBuffer buffer;
        impexp::PrettyWriter writer(buffer);
        impexp::WriterHelper helper(writer);
        helper.startObject();
        const auto r = qvtest::raisedBy([&] { helper.writeDouble("level", value); });
        EXPECT_EQ(r.code, ivierrors::ERR_INVALID_VALUE);
        EXPECT_EQ(r.items, (Items{{"comment", "Value is not a finite number"}, {"kUsageTypeParameterName", "level"}}));
        EXPECT_EQ(std::string(buffer.GetString()), "{");
        // The finite 1.0 stands first on purpose: the buffer still holds only the brace
        // afterwards, so the whole list is checked before the array is opened. No writeKey
        // precedes the call, which works only because the refusal comes before any output.
        EXPECT_EQ(qvtest::raisedBy([&] { helper.writeDoubleArray({1.0, value}); }).code,
                  ivierrors::ERR_INVALID_VALUE);
        EXPECT_EQ(std::string(buffer.GetString()), "{");
    }
}

TEST(UtcTime, IsIsoExtendedToTheSecond) {
    // 2027-02-01T09:05:07Z
    EXPECT_EQ(impexp::utcTimeText(1801472707), "2027-02-01T09:05:07");
    EXPECT_EQ(impexp::utcTimeText(0), "1970-01-01T00:00:00");
    // The current time cannot be predicted, so only its shape is checked: ten characters of date,
    // the T and eight of time make 19. The size is asserted, not merely expected, because the
    // indexes below rely on it.
    const std::string now = impexp::UTCTimeGetter().getUTCTime();
    ASSERT_EQ(now.size(), 19u);
    EXPECT_EQ(now[4], '-');
    EXPECT_EQ(now[10], 'T');
    EXPECT_EQ(now[16], ':');
}

}  // namespace
