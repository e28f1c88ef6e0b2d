/*
 * Checks the texts that the table creators hand to the IVI wrapper, the route by which a name is
 * coerced back to an index, and the mapping from a channel string to channel numbers. The creators
 * run against a recording wrapper, so a test can read the strings passed down and choose the
 * coercion that comes back. Refusals arrive as exceptions, which raised turns into a code and a
 * report text that is searched for its source and line. The parser test takes its objects from the
 * ObjectFactory instance and needs no wrapper.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "devices/ChannelTables.h"
#include "devices/ObjectFactory.h"
#include "support/exception.h"
#include "tests/unit/qvslid/report_reading.h"

namespace {

// Records the tables the creators build and answers coercions from a fixed spelling.
class RecordingWrapper : public koivi::IviWrapper {
  public:
    RecordingWrapper() : koivi::IviWrapper(1) {}
    ViStatus BuildChannelTable(ViConstString list, ViBoolean allowUnknown, ViString reserved,
                               ViInt32) override {
        channelTables.push_back(list);
        lastAllowUnknown = allowUnknown;
        lastReserved = reserved;
        return 0;
    }
    ViStatus BuildRepCapTable(ViConstString name, ViConstString list, ViInt32) override {
        repCapTables.emplace_back(name, list);
        return 0;
    }
    ViStatus CoerceChannelName(ViConstString name, ViConstString* coerced, ViInt32) override {
        // The prefix records which of the two coercion routes was taken: "channel:two" comes from
        // here, "Trigger:two" from CoerceRepCapName.
        calls.push_back(std::string("channel:") + name);
        *coerced = coercion;
        return 0;
    }
    ViStatus CoerceRepCapName(ViConstString repCap, ViConstString name, ViConstString* coerced,
                              ViInt32) override {
        calls.push_back(std::string(repCap) + ":" + name);
        *coerced = coercion;
        return 0;
    }
    std::vector<std::string> channelTables;
    std::vector<std::pair<std::string, std::string>> repCapTables;
    std::vector<std::string> calls;
    // Handed out as a raw pointer, so the text must outlive the call that asked for it; the tests
    // use string literals.
    const char* coercion = "1";
    // Starts at a value that is neither VI_FALSE nor VI_TRUE, so a later match with VI_FALSE
    // proves that BuildChannelTable wrote it.
    ViBoolean lastAllowUnknown = 7;
    // Starts non-null for the same reason: a null found later must have been passed in.
    ViString lastReserved = reinterpret_cast<ViString>(1);
};

struct Raised {
    int32_t code = 0;
    std::string report;
};

// Copies the report into a string because the status belongs to the exception, which is gone after
// the catch block. A null report becomes an empty string, and code 0 means that nothing was
// raised. Exceptions of other types pass through to the test framework.
template <typename F>
Raised raised(F&& operation) {
    Raised r;
    try {
        operation();
    } catch (const qverr::Exception& e) {
        r.code = e.status().code;
        r.report = e.status().report != nullptr ? e.status().report : "";
    }
    return r;
}

TEST(ChannelTableCreator, JoinsNonDecreasingNumbers) {
    struct Case {
        std::vector<uint8_t> numbers;
        const char* text;  // null: refused, nothing built
    };
    // Equal neighbours are allowed and an empty list gives an empty text, but one step down, such
    // as 3 to 2, refuses the whole list. The 255 case is the top of uint8_t and must be spelled as
    // a number, not written as a character.
    const std::vector<Case> cases = {
        {{0, 2, 2, 3}, "0,2,2,3"}, {{}, ""}, {{255}, "255"}, {{1, 0}, nullptr}, {{0, 3, 2}, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh wrapper for each case, so the table counts below cover this case alone.
        RecordingWrapper wrapper;
        qvamporasharedsource::ChannelTableCreator creator(wrapper);
        const Raised r = raised([&] { creator.create(c.numbers); });
        if (c.text == nullptr) {
            EXPECT_EQ(r.code, static_cast<int32_t>(0xBFFA4087u));
            EXPECT_EQ(qvtest::member(r.report.c_str(), "file"), "ChannelTableCreator");
            EXPECT_NE(r.report.find("\"line\":40"), std::string::npos) << r.report;
            EXPECT_TRUE(wrapper.channelTables.empty());
        } else {
            EXPECT_EQ(r.code, 0) << r.report;
            ASSERT_EQ(wrapper.channelTables.size(), 1u);
            EXPECT_EQ(wrapper.channelTables[0], c.text);
            EXPECT_EQ(wrapper.lastAllowUnknown, VI_FALSE);
            EXPECT_EQ(wrapper.lastReserved, nullptr);
        }
    }
}

TEST(RepeatedCapabilityTableCreator, NamesAreDecimalIndicesInPlainDigits) {
    // A grouping locale must not reach the names: 1000 stays "1000".
    const std::locale previous = std::locale();
    try {
        // Constructing a named locale throws std::runtime_error where the system does not have it,
        // hence the catch.
        std::locale::global(std::locale("en_US.UTF-8"));
    } catch (const std::runtime_error&) {
        // Without that locale the plain case is still checked.
    }
    struct Case {
        uint32_t count;
        std::string expected;
    };
    std::string thousand;
    // Runs to 1000 inclusive, the first name with four digits. Grouped as "1,000" it would also
    // add a comma that reads as a list separator.
    for (uint32_t i = 0; i < 1001; ++i) {
        thousand += (i > 0 ? "," : "") + std::to_string(i);
    }
    for (const Case& c : std::vector<Case>{{3, "0,1,2"}, {0, ""}, {1001, thousand}}) {
        RecordingWrapper wrapper;
        qvamporasharedsource::RepeatedCapabilityTableCreator creator(wrapper);
        // The creator returns a raw pointer that the caller owns.
        std::unique_ptr<qvamporasharedsource::CoercedRepCapInfo> info(creator.create("Trigger", c.count));
        ASSERT_EQ(wrapper.repCapTables.size(), 1u);
        EXPECT_EQ(wrapper.repCapTables[0].first, "Trigger");
        EXPECT_EQ(wrapper.repCapTables[0].second, c.expected);
        EXPECT_EQ(info->getCount(), c.count);
    }
    // The global locale is shared by the whole process, so it is put back for the tests that
    // follow.
    std::locale::global(previous);
}

TEST(CoercedRepCapInfo, TheChannelCapabilityCoercesAsChannelNames) {
    struct Case {
        const char* capability;
        const char* coercion;
        int32_t index;
        const char* call;
    };
    // The capability name is matched without regard to case, so "CHANNEL" also takes the channel
    // route. The table holds the names 0, 1 and 2: a coercion to "2" gives index 2, while "9" is
    // not among them and gives -1 instead of an exception.
    const std::vector<Case> cases = {
        {"Channel", "2", 2, "channel:two"},
        {"CHANNEL", "0", 0, "channel:two"},
        {"Trigger", "1", 1, "Trigger:two"},
        {"Trigger", "9", -1, "Trigger:two"},
    };
    for (const Case& c : cases) {
        RecordingWrapper wrapper;
        wrapper.coercion = c.coercion;
        qvamporasharedsource::RepeatedCapabilityTableCreator creator(wrapper);
        std::unique_ptr<qvamporasharedsource::CoercedRepCapInfo> info(creator.create(c.capability, 3));
        EXPECT_EQ(info->getIndex("two"), c.index) << c.capability;
        ASSERT_EQ(wrapper.calls.size(), 1u);
        EXPECT_EQ(wrapper.calls[0], c.call);
    }
}

TEST(ChannelParser, SingleAndListAnswersOverTheNumberTable) {
    qverr::Status status;
    const qvslid::ChanCapInfo four(4, status);
    const qvslid::ChanCapInfo one(1, status);
    ASSERT_EQ(status.code, 0);
    const auto& factory = qvamporasharedsource::ObjectFactory::instance();
    // The string names a position and the answer is the number stored there: with 10 to 13, "2"
    // gives 12 and "3,0" gives 13 then 10, in the order asked for.
    std::unique_ptr<hedron::ChannelParserInterface<hedron::ChannelNumber>> parser(
        factory.createChannelParser({10, 11, 12, 13}, four));
    std::unique_ptr<hedron::ChannelParserInterface<hedron::ChannelNumber>> single(
        factory.createChannelParser({7}, one));

    // An empty string is enough when there is only one channel; with four it is refused, as the
    // first failure case shows.
    EXPECT_EQ(single->parseSingle(""), 7);
    EXPECT_EQ(parser->parseSingle("2"), 12);
    // The flag decides what an empty list means: the full number table when true, no channels when
    // false.
    EXPECT_EQ(parser->parseList("", true), (std::vector<uint8_t>{10, 11, 12, 13}));
    EXPECT_TRUE(parser->parseList("", false).empty());
    EXPECT_EQ(parser->parseList("3,0", false), (std::vector<uint8_t>{13, 10}));

    struct Failure {
        const char* what;
        std::function<void()> call;
        int32_t code;
        int line;
        const char* token;  // null: no usage item
    };
    const std::vector<Failure> failures = {
        {"none of four", [&] { parser->parseSingle(""); }, static_cast<int32_t>(0xBFFA0044u), 93, nullptr},
        {"a range of two", [&] { parser->parseSingle("0-1"); }, static_cast<int32_t>(0xBFFA4086u), 98,
         nullptr},
        {"unknown channel", [&] { parser->parseList("5", false); }, static_cast<int32_t>(0xBFFA0020u), 147,
         "5"},
    };
    for (const Failure& f : failures) {
        const Raised r = raised(f.call);
        EXPECT_EQ(r.code, f.code) << f.what << " " << r.report;
        EXPECT_EQ(qvtest::member(r.report.c_str(), "file"), "ChannelParser") << f.what;
        EXPECT_NE(r.report.find("\"line\":" + std::to_string(f.line)), std::string::npos) << f.what;
        EXPECT_EQ(qvtest::member(r.report.c_str(), "translator"), "mxlator_qvAmpora") << f.what;
        qverr::Status copy;
        // usageItems reads a Status, so the report text is loaded into one first.
        copy.setReportText(r.report.c_str());
        const auto items = qvtest::usageItems(copy);
        if (f.token != nullptr) {
            ASSERT_EQ(items.size(), 1u) << f.what << " " << r.report;
            EXPECT_EQ(items[0].first, "kUsageTypeChannelName");
            EXPECT_EQ(items[0].second, f.token);
        } else {
            EXPECT_TRUE(items.empty()) << f.what << " " << r.report;
        }
    }
}

}  // namespace
