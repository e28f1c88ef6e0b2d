/*
 * Tests searches by name through the process-wide background framework, the device information
 * read from the bag such a search finds, and the wide text type used for converted names. Table
 * rows describe an inventory as text, a SysapiScenario puts it in place, and the code under test
 * answers through a qverr::Status whose code and recorded error site are compared. The framework
 * outlives the single case while the inventory changes, so tests that take a ReferenceBalance
 * bring the framework up first. Otherwise its own objects would be counted against the case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/DeviceLookup.h"
#include "devices/SysAPIFrameworkLoader.h"
#include "devices/com/CQVComObject.h"
#include "tests/support/report_text.h"
#include "tests/unit/devices/sysapi_scenario.h"
#include "tests/unit/qvslid/report_reading.h"

namespace {

using qvtest::item;
using qvtest::ReferenceBalance;
using qvtest::SysapiScenario;

constexpr const char* kMgr = "dep_mirror/deps/qvslid/includes/qvslid/SysAPIFrameworkMgr";
constexpr int32_t kNotFound = static_cast<int32_t>(0xBFFA0060u);

// Gives the number after the first "line" member of the report, or -1 without a report or member.
// The searched text is seven characters long, hence at + 7, and std::stoi stops at the first
// non-digit: a report containing "line":439, yields 439.
int lineOf(const qverr::Status& status) {
    const std::string report = status.report != nullptr ? status.report : "";
    const size_t at = report.find("\"line\":");
    return at == std::string::npos ? -1 : std::stoi(report.substr(at + 7));
}

// The product number of the bag a name search hands out; 0 when none.
uint32_t searchByName(const wchar_t* name, qverr::Status& status) {
    // Every search asks for the start first, so a test may call this helper without preparing
    // anything; the framework itself is still made once per process.
    qvslid::startFrameworkInitThread(L"qvamporadyr,acquira", status);
    qvsysapi::ImxSysPropertyBag* bag = nullptr;
    qvslid::findPropertyBagByName(name, &bag, status);
    if (bag == nullptr) {
        return 0;
    }
    uint32_t product = 0;
    bag->getUInt32(qvsysapi::tag::kProductId, &product);
    // The caller owns the reference that comes with the bag. It is given back only after the
    // product has been copied out.
    bag->release();
    // 0 already stands for no bag, so a bag whose product is 0 or can't be read comes back as
    // 0xFFFFFFFF and can't pass for an empty search.
    return product == 0 ? 0xFFFFFFFFu : product;
}

// Makes the process's background framework before a test counts the service's objects.
void startBackground() {
    qverr::Status started;
    qvslid::startFrameworkInitThread(L"qvamporadyr,acquira", started);
    // A fatal assertion leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_NE(qvslid::getBackgroundFramework(started), nullptr);
}

// Two or three candidates under one name: the preference flag 0x12000000 decides.
TEST(BackgroundSearch, DuplicateNamesFollowEligibilityAndPreference) {
    // A null eligible still writes a line, with the word absent, while a null preference leaves
    // its line out altogether. Every device made here is called Dev1, so the candidates differ
    // only in product and flags.
    auto device = [](int product, const char* eligible, const char* preference) {
        std::string lines = "product = " + std::to_string(product) + "\n";
        lines += std::string("eligible = ") + (eligible != nullptr ? eligible : "absent") + "\n";
        if (preference != nullptr) {
            lines += std::string("bool 0x12000000 = ") + preference + "\n";
        }
        return item("Dev1", lines);
    };
    struct Case {
        const char* what;
        std::string inventory;
        uint32_t found;  // product handed out; 0 none
        bool ambiguous;
    };
    // A candidate counts only when its eligibility is exactly 1. Of two candidates the one with
    // flag 0 wins, whichever comes first: flags 0 and 1 give product 1, flags 1 and 0 give product
    // 2. Equal flags are ambiguous, and a missing flag equals 0. Three candidates are ambiguous
    // even when just one of them has flag 0.
    const std::vector<Case> cases = {
        {"0 and 0", device(1, "1", "0") + device(2, "1", "0"), 0, true},
        {"0 and 1", device(1, "1", "0") + device(2, "1", "1"), 1, false},
        {"1 and 0", device(1, "1", "1") + device(2, "1", "0"), 2, false},
        {"1 and 1", device(1, "1", "1") + device(2, "1", "1"), 0, true},
        {"no flags read as 0", device(1, "1", nullptr) + device(2, "1", nullptr), 0, true},
        {"three candidates", device(1, "1", "1") + device(2, "1", "0") + device(3, "1", "1"), 0, true},
        {"ineligible first", device(1, nullptr, nullptr) + device(2, "1", nullptr), 2, false},
        {"ineligible after the match", device(1, "1", nullptr) + device(2, nullptr, nullptr), 1, false},
        {"eligibility other than 1", device(1, "2", nullptr) + device(2, "1", "1"), 2, false},
        {"no such name", item("Dev2", "product = 1\n"), 0, false},
    };
    startBackground();
    for (const Case& c : cases) {
        SysapiScenario scenario(c.inventory);
        const ReferenceBalance balance;
        // A new status for each row, because an error left by an ambiguous row would keep the next
        // search from running.
        qverr::Status status;
        EXPECT_EQ(searchByName(L"Dev1", status), c.found) << c.what;
        if (c.ambiguous) {
            EXPECT_EQ(status.code, qvsysapi::kAmbiguousName) << c.what;
            EXPECT_EQ(qvtest::member(status.report, "file"), kMgr) << c.what;
            EXPECT_EQ(lineOf(status), 439) << c.what;
            EXPECT_EQ(qvtest::errorConstant(status), "error") << c.what;
            EXPECT_TRUE(qvtest::hasTranslatorSection(status)) << c.what;
        } else {
            // Finding nothing is no error: the row without a matching name expects product 0 and
            // code 0.
            EXPECT_EQ(status.code, 0) << c.what << " " << qvtest::reportOf(status);
        }
        balance.check(c.what);
    }
}

TEST(BackgroundSearch, AFailingSearchIsRecordedAtItsSite) {
    SysapiScenario scenario(item("Dev1"));
    qverr::Status status;
    qvslid::startFrameworkInitThread(L"x", status);
    // The framework is fetched before the balance is taken and before the failure is set up, so
    // that the failure meets the search and not the start.
    qvslid::getBackgroundFramework(status);
    const ReferenceBalance balance;
    qvsysStandin_FailOperation(4, qvsysapi::kFail, nullptr, 0, 1);
    EXPECT_EQ(searchByName(L"Dev1", status), 0u);
    EXPECT_EQ(status.code, qvsysapi::kFail);
    // The same place is reported as for an ambiguous name; only the code tells the two apart.
    EXPECT_EQ(lineOf(status), 439);
    balance.check("after the failed search");
}

TEST(DeviceInformation, ReadsIdentityProductAndFlags) {
    struct Case {
        const char* what;
        std::string lines;
        qvsysapi::Guid identity;
        uint32_t product;
        bool simulated;
        int32_t hex;
        int32_t code;  // status afterwards
        // Where the error was recorded: 0 for success, -1 for an error whose place is not
        // compared. Only positive values are checked.
        int line;
    };
    const qvsysapi::Guid given{0x01234567, 0x89AB, 0xCDEF, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
    // The identity put together from the three parts below. 0xAABBCCDD is taken whole, 0x11112222
    // gives its low half 0x2222 first and then 0x1111, and 0x11223344 fills the third to sixth of
    // the last eight bytes, lowest byte first: 44 33 22 11. The other four bytes stay 0.
    const qvsysapi::Guid composed{0xAABBCCDD, 0x2222, 0x1111, {0, 0, 0x44, 0x33, 0x22, 0x11, 0, 0}};
    const std::string parts =
        "uint32 0x1018000 = 0xAABBCCDD\nuint32 0x1019000 = 0x11112222\n"
        "uint32 0x101A000 = 0x11223344\n";
    const std::string rest = "product = 7\nsimulated = 0\nstring 0x1007000 = 0\n";
    // The values are read in the order identity, product, simulated flag, hex text, and the first
    // failure ends the reading. What was read before it is kept: a flag of the wrong type still
    // leaves identity and product 7, and a missing identifier leaves simulated false although the
    // inventory says 1. An absent or all-zero GUID leads to composition, which needs 0x1002000 to
    // be 1 here (2 is refused) and all three parts. Tag 0x103E000 beats product when both are
    // present, so 9 is expected and not 7.
    const std::vector<Case> cases = {
        {"given identity",
         "guid 0x1022000 = 01234567-89AB-CDEF-0011-223344556677\nproduct = 7\nsimulated = 1\n"
         "string 0x1007000 = 1A2B\n",
         given, 7, true, 0x1A2B, 0, 0},
        {"composed identity",
         "guid 0x1022000 = 00000000-0000-0000-0000-000000000000\nuint32 0x1002000 = 1\n" + parts + rest,
         composed, 7, false, 0, 0, 0},
        {"composed without GUID", "uint32 0x1002000 = 1\n" + parts + rest, composed, 7, false, 0, 0, 0},
        {"composition refused", "uint32 0x1002000 = 2\n" + parts + rest, {}, 0, false, 0, -52003, 273},
        {"composition part missing",
         "uint32 0x1002000 = 1\nuint32 0x1018000 = 1\n" + rest,
         {},
         0,
         false,
         0,
         qvsysapi::kTagAbsent,
         245},
        {"identifier only in the newer tag",
         "guid 0x1022000 = 01234567-89AB-CDEF-0011-223344556677\nuint32 0x103E000 = 9\nproduct = 7\n"
         "simulated = 1\nstring 0x1007000 = 10\n",
         given, 9, true, 0x10, 0, 0},
        {"identifier missing", "guid 0x1022000 = 01234567-89AB-CDEF-0011-223344556677\nsimulated = 1\n",
         given, 0, false, 0, qvsysapi::kTagAbsent, 154},
        {"flag of another type",
         "guid 0x1022000 = 01234567-89AB-CDEF-0011-223344556677\nproduct = 7\n"
         "int32 0x1009000 = 1\n",
         given, 7, false, 0, qvsysapi::kTypeMismatch, 174},
        {"hex text without a number",
         "guid 0x1022000 = 01234567-89AB-CDEF-0011-223344556677\nproduct = 7\n"
         "simulated = 1\nstring 0x1007000 = zz\n",
         given, 7, true, 0, -52003, -1},
    };
    startBackground();
    for (const Case& c : cases) {
        SysapiScenario scenario(item("Dev1", c.lines));
        const ReferenceBalance balance;
        // The second argument is the code the retriever reports when the name leads to no single
        // device. These rows have exactly one Dev1, so it must not turn up here.
        qvslid::SystemAPIDeviceInformationRetriever retriever(kosysapiaccessor::kExpertList, kNotFound);
        qverr::Status status;
        const qvslid::DeviceInformation info = retriever.getDeviceInformation("Dev1", status);
        EXPECT_EQ(status.code, c.code) << c.what << " " << qvtest::reportOf(status);
        if (c.line > 0) {
            EXPECT_EQ(lineOf(status), c.line) << c.what;
            EXPECT_EQ(qvtest::member(status.report, "file"), "SystemAPIDeviceInformationRetriever") << c.what;
        }
        EXPECT_TRUE(qvsysapi::sameGuid(info.identity, c.identity)) << c.what;
        EXPECT_EQ(info.productId, c.product) << c.what;
        EXPECT_EQ(info.isSimulated, c.simulated) << c.what;
        EXPECT_EQ(info.hexPropertyValue, c.hex) << c.what;
        balance.check(c.what);
    }
}

TEST(DeviceInformation, NamesNotFoundOrSharedGiveTheRetrieverCode) {
    struct Case {
        const char* what;
        std::string inventory;
        const char* comment;
    };
    // Both rows end in the same caller-chosen code, and only the comment keeps the cause. An
    // unmatched name is a successful search, hence 0; the shared name shows the search's own
    // error, 0x80040375 written as a signed decimal.
    const std::vector<Case> cases = {
        {"not found", item("Other"), "Original error: 0"},
        {"shared", item("Dev1", "eligible = 1\n") + item("Dev1", "eligible = 1\n"),
         "Original error: -2147220619"},
    };
    startBackground();
    for (const Case& c : cases) {
        SysapiScenario scenario(c.inventory);
        const ReferenceBalance balance;
        qvslid::SystemAPIDeviceInformationRetriever retriever(kosysapiaccessor::kExpertList, kNotFound);
        qverr::Status status;
        const qvslid::DeviceInformation info = retriever.getDeviceInformation("Dev1", status);
        EXPECT_EQ(status.code, kNotFound) << c.what;
        EXPECT_EQ(lineOf(status), 92) << c.what;
        EXPECT_EQ(qvtest::errorConstant(status), "errorCodeIfAliasNotFound") << c.what;
        const auto items = qvtest::usageItems(status);
        // Fatal, since items[0] is read next and an empty list would be out of range.
        ASSERT_EQ(items.size(), 1u) << c.what << " " << qvtest::reportOf(status);
        EXPECT_EQ(items[0].first, "comment");
        EXPECT_EQ(items[0].second, c.comment);
        EXPECT_EQ(info.productId, 0u);
        balance.check(c.what);
    }
}

TEST(DeviceInformation, ANameAboveTheBasicPlaneReachesTheFilterAsASurrogatePair) {
    SysapiScenario scenario(item("x"));
    qvslid::SystemAPIDeviceInformationRetriever retriever(kosysapiaccessor::kExpertList, kNotFound);
    qverr::Status status;
    // The bytes F0 9F 98 80 are U+1F600. Less 0x10000 that leaves 0xF600, whose upper ten bits
    // 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00. With the A before them the filter
    // holds three units, even where wchar_t could hold the character in one.
    retriever.getDeviceInformation("A\xF0\x9F\x98\x80", status);
    wchar_t filter[8] = {};
    ASSERT_EQ(qvsysStandin_LastFilterString(qvsysapi::tag::kUserAlias, filter, 8), 3);
    EXPECT_EQ(filter[0], L'A');
    EXPECT_EQ(static_cast<uint32_t>(filter[1]), 0xD83Du);
    EXPECT_EQ(static_cast<uint32_t>(filter[2]), 0xDE00u);
    ASSERT_EQ(qvsysStandin_LastFilterString(qvsysapi::tag::kAliasFilter, filter, 8), 3);
}

TEST(DeviceInformation, ASequenceCutByTheTerminatorStopsThere) {
    qvslid::WideText wide;
    qverr::Status status;
    // F0 announces four bytes but the string ends after two. The cut sequence yields one unit,
    // making the length 3, and reading must not go past the terminator.
    qvslid::toSurrogateWide("ab\xF0\x9F", wide, status);
    EXPECT_EQ(status.code, 0);
    ASSERT_EQ(wide.length(), 3u);
    EXPECT_EQ(wide.c_str()[0], L'a');
    EXPECT_EQ(wide.c_str()[3], L'\0');
}

TEST(DeviceInformation, AStatusHoldingAnErrorSearchesNothing) {
    SysapiScenario scenario(item("Dev1", "product = 7\n"));
    startBackground();
    qvslid::SystemAPIDeviceInformationRetriever retriever(kosysapiaccessor::kExpertList, kNotFound);
    qverr::Status status;
    const qverr::ErrorSite site{"here", 1, "test", "earlier"};
    status.setCode(-5, site);
    // Counted after the framework is up, so any increase could come only from the retriever.
    const uint32_t searches = qvsysStandin_OperationCount(4);
    const qvslid::DeviceInformation info = retriever.getDeviceInformation("Dev1", status);
    EXPECT_EQ(status.code, -5);
    EXPECT_EQ(qvtest::errorConstant(status), "earlier");
    EXPECT_EQ(info.productId, 0u);
    EXPECT_EQ(qvsysStandin_OperationCount(4), searches);
}

// The growth rule of the wide text and an append of a part of itself.
TEST(WideText, GrowsAndAppendsFromItself) {
    qverr::Status status;
    qvslid::WideText text;
    text.assign(L"abc", status);
    // The source lies inside the array being extended, so the append must neither overwrite it
    // while copying nor lose it when the array is replaced.
    text.append(text.c_str() + 1, status);  // "bc" of its own array
    EXPECT_EQ(std::wstring(text.c_str()), L"abcbc");
    std::wstring longer(300, L'x');
    text.append(longer.c_str(), status);  // beyond the first capacity of 127
    EXPECT_EQ(text.length(), 305u);
    text.append(text.c_str(), status);  // the whole of itself while the array moves
    EXPECT_EQ(text.length(), 610u);
    // The second copy starts at index 305; finding abcbc there shows that the old contents were
    // still readable during the move.
    EXPECT_EQ(std::wstring(text.c_str()).substr(305, 5), L"abcbc");
    EXPECT_EQ(status.code, 0);
    // With a four-byte wchar_t this asks for 2^64 bytes, which wraps to 0 in 64-bit arithmetic, so
    // the size has to be refused before it is multiplied.
    text.reserve(uint64_t{1} << 62, status);  // more than can be held
    EXPECT_EQ(status.code, -52000);
    EXPECT_EQ(qvtest::errorConstant(status), "qvapalerr_memoryFull");
    EXPECT_EQ(text.length(), 610u) << "the text stays as it was";
    text.append(L"more", status);
    EXPECT_EQ(text.length(), 610u) << "nothing is done once the status holds an error";
}

}  // namespace
