/*
 * Tests the JSON text layer behind error reports from both ends, writing and reading. The
 * insertion functions edit text in place inside a buffer that ends in a mark byte, and each hands
 * back the position for the next insertion, so calls are chained and earlier pointers go stale.
 * The growing variants take a grower that can enlarge the buffer of a qverr::Status. On top of
 * these, openTranslatorData builds a section of items in a status report, and the tests read it
 * back with findMember and parseValue. The remaining tests feed literal text to the parser, the
 * value readers, the array iteration and the unescaping code.
 */
#include "support/json_report.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace json = qverr::json;

// A report buffer of a fixed size laid out as the writer expects.
struct Buffer {
    // The vector owns the storage and is never resized after construction, so pointers from
    // text(), at() and last() stay usable while insertions shift the text behind them.
    std::vector<char> bytes;
    Buffer(uint32_t size, const char* text) : bytes(size) { json::initBuffer(bytes.data(), size, text); }
    char* text() { return bytes.data(); }
    std::string str() const { return bytes.data(); }
    // Finds the first such character, so in nested text at('}') is the innermost early bracket;
    // last() is needed to reach the outer closing one.
    char* at(char c) { return std::strchr(bytes.data(), c); }
    char* last(char c) { return std::strrchr(bytes.data(), c); }
};

// The returned pointer is the last character of the text, which is where the next member would be
// inserted. In 8 bytes, "{}" takes indexes 0 and 1, zeros fill 2 to 6, and the mark 'J' sits at 7.
TEST(InitBuffer, LaysOutTextZerosAndEndMark) {
    std::vector<char> b(8, 'x');
    char* last = json::initBuffer(b.data(), 8, "{}");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(*last, '}');
    EXPECT_EQ(std::string(b.data()), "{}");
    for (int i = 2; i < 7; ++i) {
        EXPECT_EQ(b[i], '\0');
    }
    EXPECT_EQ(b[7], 'J');
    EXPECT_EQ(json::initBuffer(b.data(), 8, "{\"a\":1}"), nullptr);  // 7 + terminator + mark
    // Six characters, the terminator and the mark make exactly 8, the longest text this buffer can
    // take.
    EXPECT_NE(json::initBuffer(b.data(), 8, "{\"a\":}"), nullptr);
    // Without a text the text in the buffer stays and the free room is cleared again.
    EXPECT_NE(json::initBuffer(b.data(), 8, nullptr), nullptr);
    // The refused seven-character text left no damage that matters here: the text is the one from
    // the last successful call.
    EXPECT_EQ(std::string(b.data()), "{\"a\":}");
}

TEST(Escaping, ControlQuoteAndBackslash) {
    const char text[] = "\"\\\t\x01";
    EXPECT_EQ(json::escapedLength(text), 12u);
    char out[32] = {};
    char* end = json::writeEscaped(out, text);
    // The result is built from the range out to end, so the check covers the returned end pointer
    // as well as the characters.
    EXPECT_EQ(std::string(out, end), "\\\"\\\\\\t\\u0001");

    struct Case {
        const char* in;
        const char* out;
    };
    // The byte 0x7f is escaped although JSON does not demand it, while the slash and the two UTF-8
    // bytes of an accented letter pass unchanged. escapedLength must agree with writeEscaped in
    // each case, since a length that is too small would let a write overrun the room reserved for
    // it.
    for (const Case c : {Case{"\b\f\n\r", "\\b\\f\\n\\r"}, Case{"\x7f", "\\u007f"}, Case{"\x1f", "\\u001f"},
                         Case{"a/b\xc3\xa9", "a/b\xc3\xa9"}}) {
        char buffer[64] = {};
        char* e = json::writeEscaped(buffer, c.in);
        EXPECT_EQ(std::string(buffer, e), c.out);
        EXPECT_EQ(json::escapedLength(c.in), std::strlen(c.out));
    }
    char key[16] = {};
    EXPECT_EQ(std::string(key, json::writeKey(key, "k\"")), "\"k\\\"\":");
    // A null key writes nothing and returns the start. That is how the same insertion functions
    // serve array elements, which have no key.
    EXPECT_EQ(json::writeKey(key, nullptr), key);
}

TEST(Insertion, CommasFollowTheContainerContents) {
    Buffer b(128, "{}");
    // The returned position is the character after the new member, here the closing bracket at its
    // new place, so it can go straight into the next call.
    char* p = json::insertString(b.at('}'), "a", "x");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(b.str(), R"({"a":"x"})");
    p = json::insertInt32(p, "b", -3);
    EXPECT_EQ(b.str(), R"({"a":"x","b":-3})");
    // At the opening bracket the member becomes the first one, the comma follows it.
    p = json::insertUInt32(b.at('{'), "c", 4000000000u);
    EXPECT_EQ(b.str(), R"({"c":4000000000,"a":"x","b":-3})");
    EXPECT_EQ(*p, ',');
    // The closing bracket has moved with each insertion, so it is looked up again. The value is
    // the largest 64-bit unsigned number and must be written without passing through a signed or
    // floating type.
    json::insertUInt64(b.last('}'), "d", 18446744073709551615ull);
    EXPECT_EQ(b.str(), R"({"c":4000000000,"a":"x","b":-3,"d":18446744073709551615})");
}

TEST(Insertion, BlanksAfterTheOpeningBracketAreNotAMember) {
    Buffer b(64, "{ }");
    // Whether a comma is needed depends on the nearest character that is not blank. After '{' that
    // is '}', so none is written, and the blank stays behind the new member.
    json::insertString(b.at('{'), "a", "1");
    EXPECT_EQ(b.str(), R"({"a":"1" })");
    Buffer c(64, "[ \n]");
    // The same search runs backwards here: from ']' over the newline and the space to '[', which
    // means the array is still empty.
    json::insertInt32(c.at(']'), nullptr, 1);
    EXPECT_EQ(c.str(), "[ \n1]");
}

TEST(Insertion, ArrayElementsAndNestedContainers) {
    Buffer b(128, "{}");
    char* inner = json::insertArray(b.at('}'), "list");
    ASSERT_NE(inner, nullptr);
    // insertArray returns the position after the new value, which is the outer '}'. One step back
    // is the ']' of the new array, and inserting there appends elements to it.
    char* close = inner - 1;
    close = json::insertString(close, nullptr, "a");
    // The returned position is again the ']' of the list and not the inside of the new object, so
    // the 2 that follows becomes a sibling of {} rather than its content.
    close = json::insertObject(close, nullptr);
    json::insertInt32(close, nullptr, 2);
    EXPECT_EQ(b.str(), R"({"list":["a",{},2]})");
}

TEST(Insertion, AtTheTerminatorNeedsNoComma) {
    Buffer b(32, "");
    // With an empty text the position is the terminator itself. The value stands alone, so there
    // is no container and no comma.
    EXPECT_NE(json::insertInt32(b.text(), nullptr, 5), nullptr);
    EXPECT_EQ(b.str(), "5");
}

TEST(Insertion, ExactFitSucceedsAndOneByteMoreFails) {
    // "{}" in 16 bytes: 12 zero bytes between the terminator and the end mark.
    Buffer fits(16, "{}");
    // The key with its quotes and colon is 5 bytes and the quoted value 6. The text grows from 2
    // to 13 characters and index 14 remains a spare zero.
    char* p = json::insertString(fits.at('}'), "ab", "cdef");  // 5 + 6 = 11 bytes
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fits.bytes[14], '\0');
    EXPECT_EQ(fits.bytes[15], 'J');
    EXPECT_EQ(fits.str().size(), 13u);

    Buffer full(16, "{}");
    // Twelve bytes bring the text to 14 characters, so its terminator lands on index 14, directly
    // in front of the mark at 15. This is the last size that fits.
    EXPECT_NE(json::insertString(full.at('}'), "ab", "cdefg"), nullptr);  // 12 bytes: all the free room
    EXPECT_EQ(full.bytes[15], 'J');
    EXPECT_EQ(full.bytes[14], '\0');

    Buffer over(16, "{}");
    // Thirteen bytes would push the terminator onto the mark. The room must be checked before
    // anything is shifted, because the text has to be unchanged after a failure.
    EXPECT_EQ(json::insertString(over.at('}'), "ab", "cdefgh"), nullptr);
    EXPECT_EQ(over.str(), "{}");
    EXPECT_EQ(over.bytes[15], 'J');
}

// Passing null through lets a chain of insertions run to its end after one has failed, with a
// single check of the last result.
TEST(Insertion, NullPositionStaysNull) {
    EXPECT_EQ(json::insertString(nullptr, "a", "b"), nullptr);
    EXPECT_EQ(json::addString(nullptr, "a", "b", json::kNoGrower), nullptr);
    EXPECT_EQ(json::beginObject(nullptr, "a", json::kNoGrower), nullptr);
    EXPECT_EQ(json::endObject(nullptr), nullptr);
}

TEST(GrowingInsertion, GrowsThroughTheStatus) {
    qverr::Status s;
    // A grower pairs a function with the object it works on. Here the function enlarges the report
    // of this status, so the status must outlive the use of the grower.
    const json::Grower grower{&qverr::statusReportGrow, &s};
    char* p = s.reportCursor(2);
    const std::string big(1000, 'v');
    p = json::addString(p, "big", big.c_str(), grower);
    ASSERT_NE(p, nullptr);
    // The member takes 6 + 1002 = 1008 bytes. With two brackets, the terminator and the mark that
    // is 1012, which fits into 1024.
    EXPECT_EQ(s.reportCapacity, 1024u);
    p = json::beginObject(p, "o", grower);
    p = json::addUInt16(p, "u", 65535, grower);
    p = json::endObject(p);
    // The finished text has 1026 characters and needs 1028 bytes, so the buffer has to grow a
    // second time while the nested object is open. The text is read through s.report because
    // growth may move it.
    EXPECT_EQ(std::string(s.report), "{\"big\":\"" + big + "\",\"o\":{\"u\":65535}}");
}

TEST(GrowingInsertion, WithoutGrowerFailsAndLeavesTheText) {
    Buffer b(16, "{}");
    EXPECT_EQ(json::addString(b.at('}'), "key", "a long value", json::kNoGrower), nullptr);
    EXPECT_EQ(b.str(), "{}");
}

std::string itemsOf(const qverr::Status& s) {
    const char* info = json::findMember(s.report, "translator_info");
    const char* items = json::findMember(info, "ordered_data");
    const char* end = json::parseValue(items);
    return items != nullptr && end != nullptr ? std::string(items, end) : "<none>";
}

// Pins the exact wording of each item. Integers of 64 bits are written as quoted strings, because
// many JSON readers hold numbers as doubles and lose digits above 2^53. The 16-bit value is
// labelled uint32_t, and an elaboration stores its text under "usage" while a comment has a member
// of its own.
TEST(ReportItems, UsageItemsOfEveryType) {
    qverr::Status s;
    s.updateCode(-1);
    qvmxl::openTranslatorData(qvmxl::kTranslatorName, s)
        .addUsage("kUsageTypeString", "t")
        .addUsageInt32("kUsageTypeIndex", -4)
        .addUsageUInt32("kUsageTypeMaxValue", 4294967295u)
        .addUsageUInt16("kUsageTypeValue", 65535)
        .addUsageInt64("kUsageTypeMinValue", -5)
        .addUsageUInt64("kUsageTypeMaxValue", 18446744073709551615ull)
        .addEmpty()
        .addElaboration("why")
        .addComment("note");
    EXPECT_EQ(
        itemsOf(s),
        R"([{"type":"usage","usage":"kUsageTypeString","value":"t","value_type":"string"},)"
        R"({"type":"usage","usage":"kUsageTypeIndex","value":-4,"value_type":"int32_t"},)"
        R"({"type":"usage","usage":"kUsageTypeMaxValue","value":4294967295,"value_type":"uint32_t"},)"
        R"({"type":"usage","usage":"kUsageTypeValue","value":65535,"value_type":"uint32_t"},)"
        R"({"type":"usage","usage":"kUsageTypeMinValue","value":"-5","value_type":"int64_t"},)"
        R"({"type":"usage","usage":"kUsageTypeMaxValue","value":"18446744073709551615",)"
        R"("value_type":"uint64_t"},)"
        R"({"type":"empty"},{"type":"elaboration","usage":"why"},{"type":"comment","comment":"note"}])");
}

// Reals are quoted too, and labelled "float". JSON has no number syntax for infinity or NaN, so
// the quoted form lets finite and non-finite values share one shape.
TEST(ReportItems, DoubleValuesIncludingNonFinite) {
    struct Case {
        double value;
        const char* text;
    };
    for (const Case c : {Case{std::numeric_limits<double>::infinity(), "Infinity"},
                         Case{-std::numeric_limits<double>::infinity(), "-Infinity"},
                         Case{std::nan(""), "NaN"}, Case{0.001, "1.0e-3"}}) {
        qverr::Status s;
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, s).addUsageDouble("kUsageTypeValue", c.value);
        EXPECT_EQ(itemsOf(s), std::string(R"([{"type":"usage","usage":"kUsageTypeValue","value":")") +
                                  c.text + R"(","value_type":"float"}])");
    }
}

TEST(FormatEngineering, MantissaAndExponent) {
    struct Case {
        double value;
        const char* text;
    };
    // The exponent is a multiple of three, so 0.5 becomes 500.0e-3 and 123456789 becomes
    // 123.456789e6. A whole mantissa is shortened to ".0", others keep six digits. The exponent is
    // settled before rounding: 999.9999999 rounds up to 1000.000000 and is not turned into 1.0e3.
    // Negative zero loses its sign.
    for (const Case c : {Case{0, "0.0"}, Case{1, "1.0"}, Case{1000, "1.0e3"}, Case{0.5, "500.0e-3"},
                         Case{1.5, "1.500000"}, Case{-2500, "-2.500000e3"}, Case{123456789, "123.456789e6"},
                         Case{999.9999999, "1000.000000"}, Case{-0.0, "0.0"}}) {
        char buffer[100];
        qverr::formatEngineering(buffer, sizeof buffer, 6, c.value);
        EXPECT_STREQ(buffer, c.text) << c.value;
    }
    // Four bytes hold three characters and the terminator, so "1.500000" is cut to "1.5" instead
    // of running over the end.
    char small[4];
    qverr::formatEngineering(small, sizeof small, 6, 1.5);
    EXPECT_STREQ(small, "1.5");
}

// A report's reals keep the C decimal point whatever locale the program (setlocale) or the
// calling thread (uselocale) chose: "1.500000", never "1,500000".
TEST(FormatEngineering, WritesTheDecimalPointUnderAnyLocale) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{1.5, "1.500000"}, {3, "3.0"}, {0.5, "500.0e-3"}, {-2500, "-2.500000e3"}, {1.25e-9, "1.250000e-9"}};
    // Checks the formatter directly and then the same value inside a full report, so a
    // locale-dependent step on either path shows up. The argument names the locale in the failure
    // message.
    const auto expectCForm = [&cases](const char* how) {
        for (const auto& c : cases) {
            char buffer[100];
            qverr::formatEngineering(buffer, sizeof buffer, 6, c.value);
            EXPECT_STREQ(buffer, c.text) << how << " " << c.value;
            qverr::Status s;
            s.setCode(-1, qverr::ErrorSite{"f.cpp", 1, "qvampora", "c"});
            qvmxl::openTranslatorData(qvmxl::kTranslatorName, s).addUsageDouble("kUsageTypeValue", c.value);
            EXPECT_NE(std::string(s.report).find(std::string("\"value\":\"") + c.text + "\""), std::string::npos)
                << how << " " << s.report;
        }
    };
    // Calling with null only asks for the current locale. The name is copied into a string because
    // a later setlocale call may overwrite the storage it points to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    size_t tried = 0;
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            ++tried;
            expectCForm(name);
            std::setlocale(LC_ALL, previous.c_str());
        }
        // This locale applies to the calling thread alone and is made apart from the global one,
        // which has been restored by now. A null result means the name is not installed.
        const locale_t chosen = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
        if (chosen != static_cast<locale_t>(nullptr)) {
            const locale_t before = uselocale(chosen);
            expectCForm(name);
            // The thread's own locale is given back as it was.
            EXPECT_EQ(uselocale(before), chosen);
            // A locale object may be freed only when no thread uses it any more, so this has to
            // come after uselocale has switched back.
            freelocale(chosen);
        }
    }
    // With neither locale available the loop has checked nothing through setlocale, and a skip
    // reports that instead of a pass.
    if (tried == 0) {
        GTEST_SKIP() << "no locale with a decimal comma installed (scripts/install-deps.sh installs them)";
    }
}

// The second open must find the existing section and append to the same list. The header members
// is_debug and version therefore appear once, and k2 follows k1 in call order.
TEST(TranslatorSection, CreatedOnceWithHeaderAndAppendedOnReopen) {
    qverr::Status s;
    const qverr::ErrorSite site{"f.cpp", 1, "qvampora", "c"};
    s.setCode(-1, site);
    qvmxl::openTranslatorData(qvmxl::kTranslatorName, s).addUsage("k1", "a");
    qvmxl::openTranslatorData(qvmxl::kTranslatorName, s).addUsage("k2", "b");
    EXPECT_EQ(
        std::string(s.report),
        R"({"error_constant":"c","file":"f.cpp","line":1,"component":"qvampora",)"
        R"("translator":"mxlator_qvAmpora","translator_info":{"is_debug":"0","version":1,"ordered_data":[)"
        R"({"type":"usage","usage":"k1","value":"a","value_type":"string"},)"
        R"({"type":"usage","usage":"k2","value":"b","value_type":"string"}]}})");
}

TEST(TranslatorSection, ReportOfAnotherTranslatorIsLeftAlone) {
    // The three reports have a different name, a value that is not a string, and the right name
    // cut by one character. The last one catches a comparison that stops at the shorter length.
    for (const char* report : {R"({"translator":"other","translator_info":{}})", R"({"translator":5})",
                               R"({"translator":"mxlator_qvAmpor"})"}) {
        qverr::Status s;
        s.setReportText(report);
        qverr::ElaborationWriter w = qvmxl::openTranslatorData(qvmxl::kTranslatorName, s);
        EXPECT_EQ(w.pos, nullptr);
        // A writer without a position ignores further items, so callers can add to it without
        // checking first.
        w.addUsage("k", "v");
        EXPECT_EQ(std::string(s.report), report);
    }
}

TEST(TranslatorSection, ExistingInformationObjectGetsTheHeaderInFront) {
    qverr::Status s;
    s.setReportText(R"({"translator":"mxlator_qvAmpora","translator_info":{"x":1}})");
    qvmxl::openTranslatorData(qvmxl::kTranslatorName, s).addEmpty();
    // The section exists but lacks the header. The header and the list go in at the opening
    // bracket, and the foreign member x is kept behind them.
    EXPECT_EQ(std::string(s.report),
              R"({"translator":"mxlator_qvAmpora","translator_info":)"
              R"({"is_debug":"0","version":1,"ordered_data":[{"type":"empty"}],"x":1}})");

    // Here the translator matches but there is no information object at all, so one is appended
    // after the existing member.
    qverr::Status t;
    t.setReportText(R"({"translator":"mxlator_qvAmpora"})");
    qvmxl::openTranslatorData(qvmxl::kTranslatorName, t).addEmpty();
    EXPECT_EQ(std::string(t.report), R"({"translator":"mxlator_qvAmpora","translator_info":)"
                                     R"({"is_debug":"0","version":1,"ordered_data":[{"type":"empty"}]}})");
}

// A report whose top value is a string has no object to hold members. The writer is null and the
// text stays as it was.
TEST(TranslatorSection, NotAReportGivesANullWriter) {
    qverr::Status s;
    s.setReportText("\"text\"");
    EXPECT_EQ(qvmxl::openTranslatorData(qvmxl::kTranslatorName, s).pos, nullptr);
    EXPECT_EQ(std::string(s.report), "\"text\"");
}

// Each item is at least 75 characters long, so 200 of them exceed 15000 and force the buffer to
// grow while the writer is in use.
TEST(TranslatorSection, ManyItemsGrowTheBuffer) {
    qverr::Status s;
    qverr::ElaborationWriter w = qvmxl::openTranslatorData(qvmxl::kTranslatorName, s);
    for (int i = 0; i < 200; ++i) {
        w.addUsageInt32("kUsageTypeIndex", i);
    }
    ASSERT_NE(w.pos, nullptr);
    // After each item the writer's position is still the closing bracket of the list, even though
    // growth may have moved the whole report.
    EXPECT_EQ(*w.pos, ']');
    EXPECT_GE(s.reportCapacity, 8192u);
    EXPECT_NE(json::parseValue(s.report), nullptr);
    int count = 0;
    // nextArrayElement expects the position just behind an element, which is what parseValue
    // returns. The default of -1 matches no count, so an element without a value fails the
    // comparison.
    for (char* e = json::firstArrayElement(
             json::findMember(json::findMember(s.report, "translator_info"), "ordered_data"));
         e != nullptr; e = json::nextArrayElement(json::parseValue(e))) {
        EXPECT_EQ(json::getInt32(json::findMember(e, "value"), -1), count);
        ++count;
    }
    EXPECT_EQ(count, 200);
}

struct ParseCase {
    const char* text;
    int32_t type;
    // For strings this is the count of characters between the quotes with escapes left as written,
    // for numbers the count of characters read. On an error the same field carries the reason.
    int64_t lengthOrReason;
    // Offset from the beginning of the text to the value, or on an error to the character that
    // caused it. For strings the value begins after the opening quote.
    ptrdiff_t startOrErrorOffset;  // -1: not checked
    ptrdiff_t endOffset;           // -1: null result
};

class ParseValue : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseValue, TypesLengthsAndErrorReasons) {
    const ParseCase c = GetParam();
    json::ValueInfo info{};
    const char* end = json::parseValue(c.text, &info);
    EXPECT_EQ(info.type, c.type);
    if (c.endOffset < 0) {
        EXPECT_EQ(end, nullptr);
    } else {
        EXPECT_EQ(end - c.text, c.endOffset);
    }
    // No length is compared for these three types; the table just has 0 there.
    if (c.type != json::kBoolean && c.type != json::kObject && c.type != json::kArray) {
        EXPECT_EQ(info.length, c.lengthOrReason);
    }
    if (c.startOrErrorOffset >= 0) {
        EXPECT_EQ(info.start - c.text, c.startOrErrorOffset);
    }
}

// In the first case the escaped quote counts as two characters, giving length 5. Numbers are read
// leniently: "-", "1." and "2e+" are taken whole, but "2e" ends after the 2. Error offsets point
// at the offending character: the bracket after a trailing comma, as in "[1,]" at 3, the character
// found in place of a colon or separator, the backslash of a bad escape. Text that ends too soon
// gives the offset of its end.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ParseValue,
    ::testing::Values(ParseCase{R"( "ab\"c" )", json::kString, 5, 2, 8},
                      ParseCase{"-12.5e+3,", json::kNumber, 8, 0, 8}, ParseCase{"-", json::kNumber, 1, 0, 1},
                      ParseCase{"1.", json::kNumber, 2, 0, 2}, ParseCase{"2e+", json::kNumber, 3, 0, 3},
                      ParseCase{"2e", json::kNumber, 1, 0, 1},
                      ParseCase{" {\"a\" : [1, {\"b\":null}] } ", json::kObject, 0, 1, 25},
                      ParseCase{"[]", json::kArray, 0, 0, 2}, ParseCase{"null", json::kNull, 0, 0, 4},
                      ParseCase{"\"a\tb\"", json::kNoValue, json::kErrorString, 2, -1},
                      ParseCase{"\"abc", json::kNoValue, json::kErrorString, 4, -1},
                      ParseCase{"[1,]", json::kNoValue, json::kErrorTrailingComma, 3, -1},
                      ParseCase{"{\"a\":1,}", json::kNoValue, json::kErrorTrailingComma, 7, -1},
                      ParseCase{"{\"a\" 1}", json::kNoValue, json::kErrorMissingColon, 5, -1},
                      ParseCase{"{\"a\":1 \"b\":2}", json::kNoValue, json::kErrorMissingSeparator, 7, -1},
                      ParseCase{"\"\\x\"", json::kNoValue, json::kErrorBadEscape, 1, -1},
                      ParseCase{"\"\\u12g4\"", json::kNoValue, json::kErrorBadEscape, 1, -1},
                      ParseCase{"{\"a\":1", json::kNoValue, json::kErrorObject, 6, -1},
                      ParseCase{"[1", json::kNoValue, json::kErrorArray, 2, -1},
                      ParseCase{"{", json::kNoValue, json::kErrorObject, 1, -1},
                      ParseCase{"nul", json::kNoValue, json::kErrorString, 0, -1},
                      ParseCase{"TRUE", json::kNoValue, json::kErrorString, 0, -1}));

TEST(ParseValue, BooleansCarryTheirValue) {
    json::ValueInfo info{};
    EXPECT_NE(json::parseValue("true", &info), nullptr);
    EXPECT_EQ(info.type, json::kBoolean);
    // For booleans the start field holds the value 1 or 0 itself and is no pointer into the text,
    // so it must not be dereferenced.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.start), 1u);
    EXPECT_NE(json::parseValue("false", &info), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.start), 0u);
    EXPECT_EQ(json::parseValue(nullptr, &info), nullptr);
    EXPECT_EQ(info.length, json::kErrorNoText);
}

TEST(ParseValue, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    // This text would be refused for its missing brackets anyway; what counts is that the call
    // returns. The balanced texts below tie the refusal to depth alone.
    const std::string deep(100000, '[');
    EXPECT_EQ(json::parseValue(deep.c_str()), nullptr);
    std::string ok(200, '[');
    ok += std::string(200, ']');
    EXPECT_NE(json::parseValue(ok.c_str()), nullptr);
    // The limit is exact: 256 levels are read, 257 are refused.
    const std::string deepest = std::string(256, '[') + std::string(256, ']');
    EXPECT_NE(json::parseValue(deepest.c_str()), nullptr);
    const std::string tooDeep = std::string(257, '[') + std::string(257, ']');
    EXPECT_EQ(json::parseValue(tooDeep.c_str()), nullptr);
}

TEST(Reader, FindMemberSeesOnlyTheTopObject) {
    const char* text = R"({"a":{"b":1},"c" : 2})";
    EXPECT_EQ(json::findMember(text, "b"), nullptr);
    EXPECT_EQ(json::getInt32(json::findMember(text, "c"), -1), 2);
    EXPECT_EQ(*json::findMember(text, "a"), '{');
    EXPECT_EQ(json::findMember("[1]", "a"), nullptr);
    EXPECT_EQ(json::findMember(R"({"a":1,"b")", "b"), nullptr);
    EXPECT_EQ(json::findMember(R"({"\u0061":1})", "a") != nullptr, true);
    EXPECT_EQ(json::findMember(R"({"a\u0000b":1})", "a"), nullptr);
}

TEST(Reader, EndOfTopValue) {
    const char* text = R"({"a":[1,2]} tail)";
    // The result is the closing bracket itself, at offset 10, and not the place behind it. That
    // makes it usable as an insertion position.
    EXPECT_EQ(json::endOfTopValue(text) - text, 10);
    EXPECT_EQ(json::endOfTopValue("\"s\""), nullptr);
    EXPECT_EQ(json::endOfTopValue("{\"a\":"), nullptr);
}

TEST(Reader, GetInt32Conversions) {
    struct Case {
        const char* text;
        int32_t value;
        bool converted;
    };
    for (const Case c :
         {Case{"12", 12, true}, Case{"012", 10, true}, Case{"2.9", 2, true}, Case{"-2.9", -2, true},
          Case{"1e2", 100, true}, Case{"\"12\"", -1, false}, Case{"-", -1, false},
          Case{"99999999999", INT32_MAX, true}, Case{"-1e300", INT32_MIN, true}}) {
        char* end = nullptr;
        EXPECT_EQ(json::getInt32(c.text, -1, &end), c.value) << c.text;
        // The end pointer is what separates a converted -1 from the default of -1: it stays null
        // when the default was returned.
        EXPECT_EQ(end != nullptr, c.converted) << c.text;
    }
}

TEST(Reader, GetInt32UnderACommaLocale) {
    // The name is copied before the change, and the check below is an EXPECT, so the old locale is
    // restored even if it fails. On the skip path both setlocale calls have failed and nothing
    // needs restoring.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    EXPECT_EQ(json::getInt32("7.8", -1), 7);
    std::setlocale(LC_NUMERIC, previous.c_str());
}

TEST(Reader, GetStringReturnsEscapedContentOrTheDefault) {
    int64_t length = 0;
    char* end = nullptr;
    const char* text = R"("a\"b",)";
    const char* s = json::getString(text, "dflt", &length, &end);
    // The content comes back still escaped and has no terminator at its end, so it must be used
    // together with the length.
    EXPECT_EQ(std::string(s, static_cast<size_t>(length)), "a\\\"b");
    EXPECT_EQ(*end, ',');
    EXPECT_STREQ(json::getString("12", "dflt", &length, &end), "dflt");
    // For a default the length is that of the default text, and 0 if the default is null. The null
    // end pointer shows that no string was read.
    EXPECT_EQ(length, 4);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(json::getString("12", nullptr, &length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(Reader, ArrayIteration) {
    const char* text = "[ 1 , \"x\" ,[2]]";
    char* e = json::firstArrayElement(text);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(*e, '1');
    e = json::nextArrayElement(json::parseValue(e));
    EXPECT_EQ(*e, '"');
    e = json::nextArrayElement(json::parseValue(e));
    EXPECT_EQ(*e, '[');
    // Null means that the closing bracket was reached. An empty array and a value that is no array
    // give null from the first call on.
    EXPECT_EQ(json::nextArrayElement(json::parseValue(e)), nullptr);
    EXPECT_EQ(json::firstArrayElement("[ ]"), nullptr);
    EXPECT_EQ(json::firstArrayElement("{}"), nullptr);
}

TEST(Unescaping, KeysAndContents) {
    EXPECT_TRUE(json::keyEquals("abc", "a\\u0062c", 8));
    EXPECT_FALSE(json::keyEquals("abc", "abcd", 4));
    EXPECT_FALSE(json::keyEquals("abcd", "abc", 3));
    EXPECT_FALSE(json::keyEquals("a", "\\x", 2));
    // A key that ends early, through a decoded zero byte or a bad escape, is not its prefix.
    EXPECT_FALSE(json::keyEquals("a", "a\\u0000b", 8));
    EXPECT_FALSE(json::keyEquals("a", "a\\u0000", 7));
    EXPECT_FALSE(json::keyEquals("a", "a\\q", 3));

    struct Case {
        const char* escaped;
        const char* decoded;  // null: decoding stops early
    };
    for (const Case c :
         {Case{"a\\n\\t\\/\\\\\\\"", "a\n\t/\\\""}, Case{"\\u00e9", "\xc3\xa9"}, Case{"\\u07ff", "\xdf\xbf"},
          Case{"\\u0800", "\xe0\xa0\x80"}, Case{"\\u20AC", "\xe2\x82\xac"},
          Case{"\\ud83d\\ude00", "\xf0\x9f\x98\x80"}, Case{"\\ud83d", nullptr}, Case{"\\u0000", nullptr},
          Case{"\\q", nullptr}, Case{"\\u12", nullptr}, Case{"\\", nullptr}}) {
        char out[32];
        const char* end = json::unescapeInto(c.escaped, static_cast<int64_t>(std::strlen(c.escaped)), out);
        if (c.decoded == nullptr) {
            EXPECT_EQ(end, nullptr) << c.escaped;
        } else {
            ASSERT_NE(end, nullptr) << c.escaped;
            EXPECT_STREQ(out, c.decoded);
            EXPECT_EQ(*end, '\0');
        }
    }
}

TEST(Unescaping, ReaderNeverReadsPastTheLength) {
    const char text[] = "ab\\u0041";
    json::UnescapingReader reader(text, 2);
    EXPECT_EQ(reader(), 'a');
    EXPECT_EQ(reader(), 'b');
    // A zero is returned both at the end and at a bad escape. finished() tells them apart: true
    // here, false for the cut escape below.
    EXPECT_EQ(reader(), '\0');
    EXPECT_TRUE(reader.finished());
    json::UnescapingReader cut(text + 2, 4);  // "\u00" without its last digits
    EXPECT_EQ(cut(), '\0');
    EXPECT_FALSE(cut.finished());
}

}  // namespace
