/*
 * Checks how an error status becomes raw text: static text, dynamic items, debug items and nested
 * errors. Each fixture test first sets what the in-process "fmt" translator will answer through
 * localxlator::config(), then translates a status in the fixture's session, mostly through
 * describe(), and compares both the text and the error left in result. Tables of cases cover
 * layouts and malformed input. Two further tests leave the raw layout aside: one runs the generic
 * formatter with bracket texts that show where every piece lands, the other trims line ends
 * without any session.
 */
#include "koivi/json1.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "local_translators.h"
#include "support/qvapal_codes.h"
#include "tests/support/report_text.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// At namespace scope, so that "fmt" is registered before the tests of this file run; a report
// selects it by its "translator" member.
qvxlator::LocalXlatorRegistration gRegistration("fmt", "{}", &localxlator::create);

using qvtest::reportOf;

// Holds one session and one result per test. The result is passed to session creation and to every
// translation, so an error from one call is still there at the next unless the test clears it.
class RawText : public ::testing::Test {
  protected:
    void SetUp() override {
        // The configuration is shared by the whole program; without the reset, texts, failures and
        // counters of an earlier test would carry over.
        localxlator::reset();
        session = qvxlator::createSession(result);
        // A fatal failure in SetUp keeps the test body from running, so no test body works with a
        // null session.
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override { qvxlator::destroySession(session); }

    // Translates a status made of the given code and report, with language word 0, into a fresh
    // text. Failures are not returned; they land in the fixture's result.
    std::string describe(int32_t code, const char* report, uint32_t flags) {
        qverr::Status status;
        status.code = code;
        // A null report leaves the status without any report text, which is a different case from
        // a report that names no translator.
        if (report != nullptr) {
            status.setReportText(report);
        }
        qvhtl::BasicString text;
        qvxlator::json1::translateErrStatusToRawText(session, status, 0, flags, &text, result);
        return text.c_str();
    }

    // Takes a complete JSON array, brackets included, and makes it the "dynamic" member of the
    // translator's answer.
    void dynamicItems(const std::string& items) {
        localxlator::config().dynamicText = "{\"dynamic\":" + items + "}";
    }

    qverr::Status result;
    qvxlator::Session* session = nullptr;
};

// The smallest report that leads to the "fmt" translator.
constexpr const char* kNamed = "{\"translator\":\"fmt\"}";

// One layout: dynamicText is the translator's answer, not the report. The flag bits add up: 1 asks
// for static text, 2 for dynamic items, 4 for debug items and 8 for nested errors, so 5 means
// static and debug without dynamic.
struct LayoutCase {
    const char* label;
    const char* dynamicText;
    uint32_t flags;
    const char* expected;
};

// GoogleTest finds this overload by argument lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.label;
}

class RawLayout : public RawText, public ::testing::WithParamInterface<LayoutCase> {};

// The static text is always the single letter S, so everything else in the expected string comes
// from the items and the breaks between them.
TEST_P(RawLayout, PutsStaticTextItemsAndDebugItemsTogether) {
    const LayoutCase& c = GetParam();
    localxlator::config().staticTexts[-5] = "S";
    localxlator::config().dynamicText = c.dynamicText;
    EXPECT_EQ(describe(-5, kNamed, c.flags), c.expected);
    EXPECT_EQ(result.code, 0) << reportOf(result);
}

// A usage item follows a blank line and joins key and value with ": ", whereas an elaboration
// follows one line feed and puts the key directly before the value: "S\n" + "ignored" + "V".
// Breaks at the start of the text are trimmed, so flags 2 give "K: V" and not "\n\nK: V". An item
// with an empty key or no key, and no value, leaves nothing behind, not even its line feeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawLayout,
    ::testing::Values(
        LayoutCase{"StaticAlone", "{}", 1, "S"},
        LayoutCase{"StaticAndUsage", "{\"dynamic\":[{\"type\":\"usage\",\"key\":\"K\",\"value\":\"V\"}]}", 3,
                   "S\n\nK: V"},
        LayoutCase{"ElaborationHasNoLineFeedBefore",
                   "{\"dynamic\":[{\"type\":\"elaboration\",\"key\":\"ignored\",\"value\":\"V\"}]}", 3,
                   "S\nignoredV"},
        LayoutCase{"ElaborationWithoutKey", "{\"dynamic\":[{\"type\":\"elaboration\",\"value\":\"V\"}]}", 3,
                   "S\nV"},
        LayoutCase{"ArrayValueJoined",
                   "{\"dynamic\":[{\"type\":\"usage\",\"key\":\"K\",\"value\":[\"A\",\"B\",\"C\"]}]}", 3,
                   "S\n\nK: A, B, C"},
        LayoutCase{"EmptyKeyAndMissingValue",
                   "{\"dynamic\":[{\"type\":\"usage\",\"key\":\"\"},{\"type\":\"x\"}]}", 3, "S"},
        LayoutCase{"EscapesAreDecoded",
                   "{\"dynamic\":[{\"type\":\"usage\",\"key\":\"K\\\"1\",\"value\":\"a\\u00e9\\tb\"}]}", 3,
                   "S\n\nK\"1: a\xc3\xa9\tb"},
        LayoutCase{"DynamicOnly", "{\"dynamic\":[{\"type\":\"usage\",\"key\":\"K\",\"value\":\"V\"}]}", 2,
                   "K: V"},
        LayoutCase{"DebugOnlyWithFlagFour",
                   "{\"dynamic\":[{\"type\":\"usage\",\"key\":\"K\",\"value\":\"V\"}],"
                   "\"debug\":[{\"type\":\"comment\",\"key\":\"D\",\"value\":\"W\"}]}",
                   5, "S\n\nD: W"},
        LayoutCase{"AllThree",
                   "{\"dynamic\":[{\"type\":\"usage\",\"key\":\"K\",\"value\":\"V\"}],"
                   "\"debug\":[{\"type\":\"comment\",\"key\":\"D\",\"value\":\"W\"}]}",
                   7, "S\n\nK: V\n\nD: W"},
        LayoutCase{"NoDynamicMember", "{\"debug\":[]}", 3, "S"}, LayoutCase{"NoFlagsNoText", "{}", 0, ""}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.label; });

TEST_F(RawText, ReportWithoutTranslatorGetsNoDynamicDescription) {
    dynamicItems("[{\"type\":\"usage\",\"key\":\"K\",\"value\":\"V\"}]");
    // Flags 6 ask for dynamic and debug items but no static text, so nothing remains once no
    // translator is named. A missing name, a missing report and an empty name count the same and
    // are not errors.
    EXPECT_EQ(describe(-5, "{\"code\":1}", 6), "");
    EXPECT_EQ(describe(-5, nullptr, 6), "");
    EXPECT_EQ(describe(-5, "{\"translator\":\"\"}", 6), "");
    EXPECT_EQ(result.code, 0);
    // Still zero: the registered translator is not even created for these reports.
    EXPECT_EQ(localxlator::config().creates, 0);
}

TEST_F(RawText, NestedErrorsAreIndentedOneLevelDeeperEach) {
    localxlator::config().staticTexts[-1] = "Parent";
    // Mixed line ends on purpose: the inner "\r\n" must survive with the next line indented, while
    // the final "\n" must be trimmed before the grandchild's blank line is added.
    localxlator::config().staticTexts[-2] = "Child line 1\r\nChild line 2\n";
    localxlator::config().staticTexts[-3] = "Grandchild";
    const char* report =
        "{\"translator\":\"fmt\",\"nested_error\":{\"code\":-2,\"translator\":\"fmt\","
        "\"nested_error\":{\"code\":-3,\"translator\":\"fmt\"}}}";
    // Flags 9 are static (1) plus nested (8). Each level adds three spaces to every line of its
    // text, so the child has three and the grandchild six.
    EXPECT_EQ(describe(-1, report, 9), "Parent\n\n   Child line 1\r\n   Child line 2\n\n      Grandchild");
    EXPECT_EQ(result.code, 0);
    // Without the nested flag the nested errors are left out.
    EXPECT_EQ(describe(-1, report, 1), "Parent");
}

TEST_F(RawText, NestedArraysDescribeEveryElementInOrder) {
    localxlator::config().staticTexts[-2] = "A";
    localxlator::config().staticTexts[-3] = "B";
    // Code -1 has no entry in staticTexts, so the translator answers "Static -1". Both array
    // elements are on the same level and get the same indent of three spaces.
    EXPECT_EQ(describe(-1,
                       "{\"translator\":\"fmt\",\"nested_error\":[{\"code\":-2,\"translator\":\"fmt\"},"
                       "{\"code\":-3,\"translator\":\"fmt\"}]}",
                       9),
              "Static -1\n\n   A\n\n   B");
}

TEST_F(RawText, NestedErrorsGetStaticAndDynamicTextAndDebugOnlyWhenAskedFor) {
    dynamicItems("[{\"type\":\"usage\",\"key\":\"K\",\"value\":\"V\"}]");
    localxlator::config().dynamicText =
        "{\"dynamic\":[{\"type\":\"usage\",\"key\":\"K\",\"value\":\"V\"}],\"debug\":[{\"type\":\"c\","
        "\"value\":\"D\"}]}";
    const char* report = "{\"translator\":\"fmt\",\"nested_error\":{\"code\":-2,\"translator\":\"fmt\"}}";
    // The parent asks for no static text, the nested error gets it (flags 11).
    EXPECT_EQ(describe(-1, report, 8 | 2), "K: V\n\n   Static -2\n   \n   K: V");
    // Flags 13 leave out the dynamic items of the parent, yet the nested error shows "K: V"
    // because static and dynamic are added for nested levels. Debug is passed down only when asked
    // for: D appears here and not in the call above, whose flags were 10. The blank lines inside
    // the nested block carry the indent too, hence "\n   \n".
    EXPECT_EQ(describe(-1, report, 8 | 4 | 1), "Static -1\n\nD\n\n   Static -2\n   \n   K: V\n   \n   D");
}

TEST_F(RawText, NestedErrorWithoutCodeOrTranslatorGoesToTheDefaultTranslator) {
    // The nested level asks the default translator about code 0; what it answers depends
    // on this machine's explanation files, but the nested error itself is well formed.
    const std::string text = describe(-1, "{\"translator\":\"fmt\",\"nested_error\":{}}", 9);
    // rfind with position 0 can match only at the start, so this tests a prefix and ignores
    // whatever the default translator adds after it.
    EXPECT_EQ(text.rfind("Static -1", 0), 0u) << text;
    // Only the parent reached "fmt"; a second call would mean that the nested error had inherited
    // its parent's translator.
    EXPECT_EQ(localxlator::config().staticCalls, 1);
    EXPECT_THAT(reportOf(result), Not(HasSubstr("nested_error contains")));
}

// One malformed input. line is the number expected in the "line" member of the error report,
// expectedReport a part of that report, and expectedText what is left in the output after the
// failure.
struct FailureCase {
    const char* label;
    const char* report;
    const char* dynamicText;
    uint32_t flags;
    int32_t line;
    const char* expectedReport;
    const char* expectedText;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

class RawFailures : public RawText, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RawFailures, SetInvalidParameterWithTheirReason) {
    const FailureCase& c = GetParam();
    // Needed by the array case, whose first element has code -2; the parent's -1 falls back to
    // "Static -1".
    localxlator::config().staticTexts[-2] = "A";
    localxlator::config().dynamicText = c.dynamicText;
    EXPECT_EQ(describe(-1, c.report, c.flags), c.expectedText);
    EXPECT_EQ(result.code, qvapalerr_invalidParameter);
    EXPECT_THAT(reportOf(result),
                HasSubstr("\"error_constant\":\"qvapalerr_invalidParameter\",\"file\":\"qvxlatorlua/includes/"
                          "qvxlator/json1\",\"line\":" +
                          std::to_string(c.line)));
    EXPECT_THAT(reportOf(result), HasSubstr(c.expectedReport));
}

// What survives depends on where the failure occurs. A bad nested_error keeps the text already
// written: with [{...},7] the first element still yields "A" before the 7 fails. A bad item loses
// the whole text of its level, including the static part and any good item before it, so the
// expected text is empty. The type numbers follow the JSON value found: 1 for null, 3 for a
// number, 4 for a string.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawFailures,
    ::testing::Values(
        FailureCase{
            "NestedNumber", "{\"translator\":\"fmt\",\"nested_error\":5}", "{}", 9, 292,
            "\"qvxlator_debug\":{\"translateErrStatusToFormattedText\":\"nested_error contains invalid json "
            "type\",\"json\":\"{\\\"translator\\\":\\\"fmt\\\",\\\"nested_error\\\":5}\",\"jsonz_type\":3}",
            "Static -1"},
        FailureCase{
            "NestedArrayWithANumber",
            "{\"translator\":\"fmt\",\"nested_error\":[{\"code\":-2,\"translator\":\"fmt\"},7]}", "{}", 9,
            279,
            "\"translateErrStatusToFormattedText\":\"nested_error contains invalid json type on one of the "
            "element\",\"json\":",
            "Static -1\n\n   A"},
        FailureCase{"NestedString", "{\"translator\":\"fmt\",\"nested_error\":\"x\"}", "{}", 9, 292,
                    "\"jsonz_type\":4", "Static -1"},
        FailureCase{
            "ValueIsANumber", "{\"translator\":\"fmt\"}",
            "{\"dynamic\":[{\"type\":\"usage\",\"key\":\"K\",\"value\":\"V\"},{\"type\":\"usage\",\"value\":"
            "3}]}",
            3, 30,
            "\"qvxlator_debug\":{\"formatDynamicReportItems\":\"json1 dynamic object invalid. value can only "
            "be string\",\"value type\":3}",
            ""},
        FailureCase{"ElementIsNotAString", "{\"translator\":\"fmt\"}",
                    "{\"dynamic\":[{\"type\":\"usage\",\"value\":[\"a\",null]}]}", 3, 30, "\"value type\":1",
                    ""},
        FailureCase{"ItemIsNotAnObject", "{\"translator\":\"fmt\"}", "{\"dynamic\":[\"x\"]}", 3, 67,
                    "\"formatDynamicReportItems\":\"json1 dynamic object invalid. each array item must be an "
                    "object\",\"json1DynamicObjectBegin\":\"[\\\"x\\\"]}\"",
                    ""},
        FailureCase{
            "ValueCannotBeRead", "{\"translator\":\"fmt\"}",
            "{\"dynamic\":[{\"type\":\"usage\",\"value\":[\"a\",}]}", 3, 102,
            "\"formatDynamicReportItems\":\"json1 dynamic object invalid. something's wrong with value "
            "item\",\"json1DynamicObjectBegin\":",
            ""}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

TEST_F(RawText, TranslatorFailuresLeaveNoTextOfTheirLevel) {
    // Any nonzero value makes the fake translator fail with that code; it must come through to the
    // result unchanged.
    localxlator::config().staticFailure = -9;
    EXPECT_EQ(describe(-1, kNamed, 3), "");
    EXPECT_EQ(result.code, -9);

    localxlator::reset();
    qverr::Status fresh;
    // The result still holds -9, and a translation that starts with a failed result does nothing,
    // so it has to be cleared before the second half can show anything.
    result.copyFrom(fresh);
    localxlator::config().dynamicFailure = -8;
    EXPECT_EQ(describe(-1, kNamed, 3), "");
    EXPECT_EQ(result.code, -8);
}

TEST_F(RawText, SuccessAndAnEarlierFailureDoNothing) {
    qvhtl::BasicString text("kept", result);
    qverr::Status ok;
    // A status with code 0 has nothing to describe: the text keeps its content and no translator
    // is created, even with all four flags set.
    qvxlator::json1::translateErrStatusToRawText(session, ok, 0, 15, &text, result);
    EXPECT_STREQ(text.c_str(), "kept");
    EXPECT_EQ(localxlator::config().creates, 0);

    qverr::Status failing;
    failing.code = -1;
    result.setCode(-4, qverr::ErrorSite{"t.cpp", 1, "test", "x"});
    // Now the status is a real failure, but the result already holds -4; the call must neither
    // touch the text nor replace that first error.
    qvxlator::json1::translateErrStatusToRawText(session, failing, 0, 15, &text, result);
    EXPECT_STREQ(text.c_str(), "kept");
    EXPECT_EQ(result.code, -4);
}

TEST_F(RawText, TheLanguageWordReachesTheTranslator) {
    qverr::Status status;
    status.code = -1;
    status.setReportText(kNamed);
    qvhtl::BasicString text;
    // Flag 2 matters here: only the dynamic description is given a format name, so without it
    // lastFormat would stay empty.
    qvxlator::json1::translateErrStatusToRawText(session, status, 0x0203, 3, &text, result);
    EXPECT_EQ(localxlator::config().lastLanguageWord, 0x0203u);
    EXPECT_EQ(localxlator::config().lastFormat, "json1");
}

// The generic formatter: every table text lands in its place.
class Bracketing : public qvxlator::json1::NestedFormatter {
  public:
    // Replaces the finished text of one level with "<depth:text>". The outermost level has depth 0
    // and the numbers rise inwards.
    void format(int32_t depth, qvhtl::BasicString& text, qverr::Status& status) noexcept override {
        qvhtl::BasicString out;
        out.append(("<" + std::to_string(depth) + ":").c_str(), status);
        out.append(text.c_str(), status);
        out.append(">", status);
        text = std::move(out);
    }
};

TEST_F(RawText, GenericFormatterPlacesEveryTableText) {
    // Three pairs of opening and closing texts, for the static, dynamic and debug sections in that
    // order.
    const qvxlator::json1::SectionTexts sections{"[s", "s]", "[d", "d]", "[g", "g]"};
    // Pairs around the item, its key, its value and each element of the value, then the separator
    // between elements.
    const qvxlator::json1::ItemFormat plain{"(", ")", "k<", ">k", "v<", ">v", "e<", ">e", "|"};
    // Null texts add nothing, so the item with key Q and value Z comes out as {QZ}.
    const qvxlator::json1::ItemFormat special{"{",     "}",     nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr};
    // The entry with a null type takes every item that matches no other entry. The type "specia"
    // must end up there, which shows that a mere prefix of "special" does not match.
    const qvxlator::json1::ItemFormatEntry items[] = {{"special", &special}, {nullptr, &plain}};
    localxlator::config().staticTexts[-1] = "S";
    localxlator::config().dynamicText =
        "{\"dynamic\":[{\"type\":\"u\",\"key\":\"K\",\"value\":[\"A\",\"B\"]},{\"type\":\"special\",\"key\":"
        "\"Q\","
        "\"value\":\"Z\"},{\"type\":\"specia\",\"value\":\"Y\"}],\"debug\":[{\"value\":\"D\"}]}";
    qverr::Status status;
    status.code = -1;
    status.setReportText("{\"translator\":\"fmt\",\"nested_error\":{\"code\":-1,\"translator\":\"fmt\"}}");
    qvhtl::BasicString text;
    Bracketing formatter;
    qvxlator::json1::translateErrStatusToFormattedText(session, sections, items, formatter, status, 0, 15,
                                                       &text, result);
    // One level in full. The array value gives two elements with the separator between them, an
    // item without a key leaves out the k< >k pair as well, and a single string is still wrapped
    // as one element. The debug item has no type and takes the null entry.
    const std::string level = "[sSs][d(k<K>kv<e<A>e|e<B>e>v){QZ}(v<e<Y>e>v)d][g(v<e<D>e>v)g]";
    // The nested error has the same code and translator, so its level is identical except for the
    // depth, and it follows the first without any separator.
    EXPECT_EQ(std::string(text.c_str()), "<0:" + level + "><1:" + level + ">");
    EXPECT_EQ(result.code, 0) << reportOf(result);
}

struct TrimCase {
    const char* in;
    const char* out;
};

// Spaces and tabs are not trimmed and also stop the trimming: " \nx\n " stays whole because its
// outermost characters are spaces.
TEST(TrimLineEnds, RemovesCarriageReturnsAndLineFeedsAtBothEndsOnly) {
    for (const TrimCase& c :
         {TrimCase{"", ""}, TrimCase{"\n\r\n", ""}, TrimCase{"abc", "abc"},
          TrimCase{"\r\n a\nb \t\n\r", " a\nb \t"}, TrimCase{"\n\nx", "x"}, TrimCase{" \nx\n ", " \nx\n "}}) {
        qverr::Status status;
        qvhtl::BasicString text(c.in, status);
        qvxlator::trimLineEnds(text);
        EXPECT_STREQ(text.c_str(), c.out) << "input: " << c.in;
        // The length is compared separately, since a string comparison ends at the first null
        // character and would miss a stale length.
        EXPECT_EQ(text.length(), std::strlen(c.out));
    }
}

}  // namespace
