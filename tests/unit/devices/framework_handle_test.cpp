#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "devices/sysapicpp/FrameworkHandle.h"
#include "support/dsc/exception.h"
#include "tests/support/isolated.h"
#include "tests/unit/devices/sysapi_scenario.h"
#include "tests/unit/qvslid/report_reading.h"

namespace {

using qvtest::item;
using qvtest::ReferenceBalance;
using qvtest::SysapiScenario;
using sysapicpp::FrameworkHandle;
using sysapicpp::HResultException;

// The top bit is set, so the value is negative once held in the signed code of a status; it is
// written unsigned and cast to keep that bit pattern.
constexpr qvsysapi::HResult kServiceFailure = static_cast<qvsysapi::HResult>(0x80041234u);

// Called after the scenario is declared, so the handle is destroyed before the scenario is. EXPECT
// is used because ASSERT returns without a value and cannot stand in a function that returns one.
std::unique_ptr<FrameworkHandle> newHandle() {
    qvsysapi::ImxSysFramework* framework = nullptr;
    EXPECT_EQ(qvsysInstantiateFramework3(1, 0, 2, L"experts", &framework), 0);
    return std::make_unique<FrameworkHandle>(framework);
}

// The exception an operation raises, with its report read back.
struct Caught {
    // Kept apart from the code, so that a call that returned normally is told by this flag and not
    // by a code of zero.
    bool raised = false;
    int32_t code = 0;
    std::string what;
    std::string report;
};

// Turns a raise into data. Another kind of exception is not caught here: it leaves the helper and
// fails the test that called it.
template <typename F>
Caught capture(F&& operation) {
    Caught c;
    try {
        operation();
    } catch (const HResultException& e) {
        c.raised = true;
        c.code = e.status().code;
        // The texts are copied into strings here because the exception ends with this handler.
        c.what = e.what();
        c.report = e.getStatusReport();
    }
    return c;
}

// Checks that a failure names the expected source and place. The ASSERT ends this helper alone
// when nothing was raised; the calling test goes on, which lets the table test below report its
// remaining cases.
void expectReport(const Caught& c, const char* file, int line, const std::string& where) {
    ASSERT_TRUE(c.raised) << where;
    EXPECT_EQ(qvtest::member(c.report.c_str(), "file"), file) << where;
    EXPECT_NE(c.report.find("\"line\":" + std::to_string(line)), std::string::npos)
        << where << " " << c.report;
    EXPECT_EQ(qvtest::member(c.report.c_str(), "component"), "qvamporazel") << where;
    // Nothing but the location: no error constant, no translator section.
    EXPECT_EQ(c.report.find("error_constant"), std::string::npos) << where;
    EXPECT_EQ(c.report.find("translator"), std::string::npos) << where;
}

std::string aliasOf(const sysapicpp::PropertyBagAccessor& accessor) {
    return accessor.getString(qvsysapi::tag::kUserAlias);
}

TEST(FrameworkHandle, FindSkipsItemsThatRefuseTheBagQueryAndKeepsTheServiceOrder) {
    // Three items match the alias when case is ignored, and the second of them refuses the bag
    // query. The values 1 and 3 mark the other two, so the checks below tell both that the
    // refusing item was left out and that the order held.
    SysapiScenario scenario(item("Dev1", "int32 0x1024000 = 1\n") + item("Dev1", "refuse-bag-query = 1\n") +
                            item("dev1", "int32 0x1024000 = 3\n") + item("Other"));
    auto handle = newHandle();
    // Taken after the handle exists, so the handle's own references belong to the starting state.
    // The inner block then drops the filter and the found bags before the check; a bag still alive
    // there would count as a difference.
    const ReferenceBalance balance;
    {
        auto filter = handle->createPropertyBag();
        filter.setString(qvsysapi::tag::kUserAlias, "Dev1");
        const auto found = handle->findPropertyBags("//localhost/x", 2, filter);
        // An ASSERT, since the next lines index both elements.
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].getInt32(qvsysapi::tag::kEligible), 1);
        EXPECT_EQ(found[1].getInt32(qvsysapi::tag::kEligible), 3);
        // The found item keeps its own spelling, not that of the filter.
        EXPECT_EQ(aliasOf(found[1]), "dev1");
    }
    balance.check("after the search");
}

TEST(FrameworkHandle, NothingFoundIsAnEmptyListWithoutException) {
    SysapiScenario scenario(item("Dev1"));
    auto handle = newHandle();
    const ReferenceBalance balance;
    {
        auto filter = handle->createPropertyBag();
        // A valid filter that matches no item, so the empty list comes from the search itself and
        // not from a refused call.
        filter.setString(qvsysapi::tag::kUserAlias, "Nobody");
        EXPECT_TRUE(handle->findPropertyBags("//localhost/x", 2, filter).empty());
    }
    balance.check("after the search");
}

TEST(FrameworkHandle, NullBagWithASuccessfulResultIsUnexpected) {
    SysapiScenario scenario;
    auto handle = newHandle();
    const ReferenceBalance balance;
    // Operation 10 is the creation of a bag. The armed result is 0, a success, so the exception
    // expected below can only come from the check of the bag that was handed back.
    qvsysStandin_FailOperation(10, 0, nullptr, 1, 1);
    const Caught c = capture([&] { handle->createPropertyBag(); });
    EXPECT_EQ(c.code, qvsysapi::kUnexpected);
    // The report names the property bag's source, not the framework handle's as in the table of
    // failing results below: the two refusals of the same call are raised in different places.
    expectReport(c, sysapicpp::kPropertyBagHandleSource, 39, "createPropertyBag");
    balance.check("after the refusal");
}

// Every operation: a failing result raises at its own line; the explanation operations
// write their string first and carry it as the message, the others carry no message.
TEST(FrameworkHandle, EachOperationRaisesAtItsLine) {
    // The item has to exist for the first pass, in which the lookups of Dev1 must succeed.
    SysapiScenario scenario(item("Dev1"));
    auto handle = newHandle();
    auto bag = handle->createPropertyBag();
    const sysapicpp::AccessorList one{bag};
    std::string out1 = "unchanged";
    std::string out2;
    bool flag = false;
    struct Case {
        const char* name;
        uint32_t position;
        // The place in the framework handle's source that the report must name when this operation
        // fails. Moving code in that source means updating these values.
        int line;
        bool explains;  // the out string holds the explanation and what() returns it
        std::function<void()> call;
    };
    // The calls capture the locals by reference and run twice each, once to succeed and once to
    // fail, so they share the bag, the flag and both out strings. Some cases with an out string
    // still do not explain: describeText, for one, must leave it alone when it fails.
    const std::vector<Case> cases = {
        {"createPropertyBag", 10, 215, false, [&] { handle->createPropertyBag(); }},
        {"findPropertyBagsByText", 3, 230, false, [&] { handle->findPropertyBagsByText("Dev1"); }},
        {"findPropertyBags", 4, 247, false, [&] { handle->findPropertyBags("s", 2, bag); }},
        {"listNames", 5, 261, false, [&] { handle->listNames("x"); }},
        {"getPropertyBagByText", 6, 287, false, [&] { handle->getPropertyBagByText("Dev1"); }},
        {"listItems", 7, 302, false, [&] { handle->listItems("x"); }},
        {"subscribe", 8, 329, false, [&] { handle->subscribe("n", nullptr); }},
        {"submitTags", 9, 354, false,
         [&] {
             // At least one tag is needed to get as far as the service; an empty list is refused
             // earlier, as the next test shows.
             handle->submitTags(bag, {1, 2}, true);
         }},
        {"submitTextNumber", 11, 362, false, [&] { handle->submitTextNumber("t", 1); }},
        {"forwardArguments", 12, 368, false, [&] { handle->forwardArguments("t", 1); }},
        {"checkTextPair", 13, 384, false, [&] { handle->checkTextPair("a", "b", 1, out1, out2); }},
        {"checkPropertyBag", 14, 403, true, [&] { handle->checkPropertyBag(bag, true, out1); }},
        {"submitThreeTexts", 15, 418, false, [&] { handle->submitThreeTexts("a", "b", "c"); }},
        {"describePropertyBag", 16, 426, false, [&] { handle->describePropertyBag(bag, 1, out1); }},
        {"submitTextFlag", 17, 441, false, [&] { handle->submitTextFlag("t", true); }},
        {"describeText", 22, 454, false, [&] { handle->describeText("t", true, 1, out1); }},
        {"submitTextsFlagBag", 23, 470, false, [&] { handle->submitTextsFlagBag("a", "b", true, "c", bag); }},
        {"submitTextsFlag", 24, 487, false, [&] { handle->submitTextsFlag("a", "b", true, "c"); }},
        {"submitTextPair", 25, 499, false, [&] { handle->submitTextPair("a", "b"); }},
        {"queryTextNumber", 26, 515, true, [&] { handle->queryTextNumber("t", 1, out1); }},
        {"forwardFlag", 27, 523, false, [&] { handle->forwardFlag(true, "t"); }},
        {"checkPropertyBagFlags", 28, 539, true,
         [&] { handle->checkPropertyBagFlags(bag, true, false, out1); }},
        {"openPropertyBag", 33, 556, true, [&] { handle->openPropertyBag("n", bag, false, out1); }},
        {"checkTextNumber", 34, 585, true, [&] { handle->checkTextNumber("t", 1, out1); }},
        {"findPropertyBagsByTextNewer", 35, 596, false, [&] { handle->findPropertyBagsByTextNewer("Dev1"); }},
        {"importItems", 36, 666, false, [&] { handle->importItems("n", one, nullptr, 0, one, true, flag); }},
        {"describeTextPair", 37, 688, false,
         [&] { handle->describeTextPair("a", true, 1, "b", 2, bag, out1, out2); }},
        {"describeTexts", 38, 711, true, [&] { handle->describeTexts("a", 1, "b", out1); }},
        {"describeTextNumber", 39, 727, true, [&] { handle->describeTextNumber("t", 1, out1); }},
        {"describeTextNumberCompanion", 104, 742, true,
         [&] { handle->describeTextNumberCompanion("t", 1, out1); }},
    };
    for (const Case& c : cases) {
        // Success first: nothing raised, the call reached its position once.
        const uint32_t before = qvsysStandin_OperationCount(c.position);
        {
            // A balance for each pass keeps a leftover reference from being blamed on a later
            // case.
            const ReferenceBalance balance;
            EXPECT_FALSE(capture(c.call).raised) << c.name;
            balance.check(std::string(c.name) + " succeeding");
        }
        EXPECT_EQ(qvsysStandin_OperationCount(c.position), before + 1) << c.name;

        // The successful pass may have written to the string, so it is set back; otherwise
        // "unchanged" would prove nothing after the failure.
        out1 = "unchanged";
        // Armed after the successful pass, which must not meet it. The explanation holds a
        // character outside ASCII: the wide U+00E9 has to come back as the two UTF-8 bytes C3 A9,
        // which shows that the text was converted.
        qvsysStandin_FailOperation(c.position, kServiceFailure, L"why \u00e9", 0, 1);
        const ReferenceBalance balance;
        const Caught caught = capture(c.call);
        // Checked once the exception is gone, so what it may have held does not count.
        balance.check(std::string(c.name) + " failing");
        EXPECT_EQ(caught.code, kServiceFailure) << c.name;
        expectReport(caught, sysapicpp::kFrameworkHandleSource, c.line, c.name);
        if (c.explains) {
            EXPECT_EQ(caught.what, "why \xc3\xa9") << c.name;
            EXPECT_EQ(out1, "why \xc3\xa9") << c.name;
        } else {
            EXPECT_EQ(caught.what, "") << c.name;
            EXPECT_EQ(out1, "unchanged") << c.name;
        }
    }
}

// The refusal has its own exception type, and the handler takes just that one: a different
// exception would escape and fail the test.
TEST(FrameworkHandle, SubmitTagsWithoutTagsNeverCallsTheFramework) {
    SysapiScenario scenario;
    auto handle = newHandle();
    auto bag = handle->createPropertyBag();
    try {
        handle->submitTags(bag, {}, false);
        // Reached when the call returns normally, which would otherwise let the test pass without
        // checking anything.
        FAIL() << "no exception";
    } catch (const sysapicpp::InvalidArgException& e) {
        EXPECT_EQ(e.status().code, qvsysapi::kInvalidArgument);
        EXPECT_NE(std::string(e.getStatusReport()).find("\"line\":349"), std::string::npos);
    }
    // Position 9 is the submission of tags. A count of zero shows that the refusal came before the
    // service was asked, not from its answer.
    EXPECT_EQ(qvsysStandin_OperationCount(9), 0u);
}

TEST(FrameworkHandle, UnsubscribeIgnoresTheAnswer) {
    SysapiScenario scenario;
    auto handle = newHandle();
    // Unsubscribing uses the same position as subscribing, number 8. The count of one below shows
    // that the call did reach the armed failure and that the failing result was dropped.
    qvsysStandin_FailOperation(8, kServiceFailure, nullptr, 0, 1);
    EXPECT_NO_THROW(handle->unsubscribe("never subscribed"));
    EXPECT_EQ(qvsysStandin_OperationCount(8), 1u);
}

// Adds each value but replaces the names, so the number of values tells how many notifications
// arrived while the names are those of the last one.
class Recorder : public sysapicpp::NotificationHandler {
  public:
    void notify(int32_t value, const std::vector<std::string>& names) override {
        values.push_back(value);
        // The parameter hides the member of the same name, hence the explicit this.
        this->names = names;
    }
    std::vector<int32_t> values;
    std::vector<std::string> names;
};

TEST(FrameworkHandle, TwoSubscriptionsShareOneHandlerThatDeliversTheNames) {
    SysapiScenario scenario;
    auto handle = newHandle();
    Recorder recorder;
    // Counted before either subscription, so an object made by the service for one of them would
    // show in the comparison below.
    const uint32_t objects = qvsysStandin_LiveObjects();
    handle->subscribe("changes", &recorder);
    handle->subscribe("changes", &recorder);
    EXPECT_EQ(qvsysStandin_LiveObjects(), objects) << "the handler is the driver's object, not the service's";
    const wchar_t* names[] = {L"Dev1", L"\u00c9tage"};
    // Two subscriptions under one name, yet the service reports a single delivery; the single 7
    // recorded below confirms it from the receiving side.
    EXPECT_EQ(qvsysStandin_Notify(L"changes", 7, names, 2), 1u);
    EXPECT_EQ(recorder.values, std::vector<int32_t>{7});
    EXPECT_EQ(recorder.names, (std::vector<std::string>{"Dev1", "\xc3\x89tage"}));
    // One call ends both subscriptions: the next notification under that name reaches nobody.
    handle->unsubscribe("changes");
    EXPECT_EQ(qvsysStandin_Notify(L"changes", 8, names, 2), 0u);
}

TEST(FrameworkHandle, FailedImportCarriesTheResultItems) {
    SysapiScenario scenario;
    auto handle = newHandle();
    auto bag = handle->createPropertyBag();
    bag.setString(qvsysapi::tag::kUserAlias, "x");
    // The same bag twice. The import still answers with two items, so equal entries are not
    // merged.
    const sysapicpp::AccessorList list{bag, bag};
    bool flag = false;
    const auto items = handle->importItems("n", list, &list, 1, list, false, flag);
    EXPECT_EQ(items.size(), 2u);
    EXPECT_TRUE(flag);

    // Armed after the successful import above. The import must then raise its own exception type,
    // which carries items beside the status; with an empty last list there are none.
    qvsysStandin_FailOperation(36, kServiceFailure, nullptr, 1, 1);
    const ReferenceBalance balance;
    try {
        handle->importItems("n", list, nullptr, 1, {}, false, flag);
        FAIL() << "no exception";
    } catch (const sysapicpp::ImportException& e) {
        EXPECT_EQ(e.status().code, kServiceFailure);
        EXPECT_TRUE(e.items().empty());
    }
    // The exception is destroyed at the end of its handler, so references held by its items are
    // already given back here.
    balance.check("after the failed import");
}

TEST(FrameworkHandle, OpenPropertyBagWithTheFlagHandsOutAFreshBag) {
    SysapiScenario scenario;
    auto handle = newHandle();
    auto bag = handle->createPropertyBag();
    bag.setString(qvsysapi::tag::kUserAlias, "kept");
    std::string explanation;
    const ReferenceBalance balance;
    {
        // The same source bag is opened twice and differs only in the flag: without it the alias
        // "kept" comes along, with it the new bag has no alias at all.
        auto copy = handle->openPropertyBag("n", bag, false, explanation);
        EXPECT_EQ(aliasOf(copy), "kept");
        auto fresh = handle->openPropertyBag("n", bag, true, explanation);
        EXPECT_FALSE(fresh.hasTag(qvsysapi::tag::kUserAlias));
    }
    balance.check("after both openings");
}

TEST(FrameworkHandle, InvalidUtf8NeverReachesTheFramework) {
    SysapiScenario scenario;
    auto handle = newHandle();
    // Neither FF nor FE can occur in UTF-8. The conversion raises the general exception, not the
    // one for service results, and the zero count for position 3 shows that it happens before the
    // call.
    EXPECT_THROW(handle->findPropertyBagsByText("\xff\xfe"), qv::dsc::exception::Exception);
    EXPECT_EQ(qvsysStandin_OperationCount(3), 0u);
}

// The service reads the inventory file beside its own library file at first use: a copy of the
// library in a folder with such a file (loaded in a child, beside the test's own copy) finds the
// devices the file names and no other, the first of a file longer than one read of it too.
TEST(SysapiStandinInventory, ReadsTheInventoryFileBesideItsLibrary) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&qvsysStandin_Reset), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    std::string between;
    // Adds filler items until they exceed 3 * 4096 = 12288 bytes, which puts Dev2 past that offset
    // in the long file while Dev1 stays at its start.
    for (int i = 0; between.size() <= 3 * 4096; ++i) {
        between += item("Filler" + std::to_string(i));
    }
    const struct {
        const char* what;
        std::string inventory;
    } files[] = {
        {"a short file", item("Dev1") + item("Dev2", "product = K401\n")},
        {"a file over 12 KiB", item("Dev1") + between + item("Dev2", "product = K401\n")},
    };
    for (const auto& f : files) {
        // mkdtemp writes the final name over the X characters, so this must be a writable array,
        // made anew for each file.
        char pattern[] = "/tmp/qvsysapi_beside_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::string folder = pattern;
        const std::string library = folder + "/libqvsysapi.so";
        ASSERT_EQ(std::system(("cp '" + std::string(info.dli_fname) + "' '" + library + "'").c_str()), 0);
        // The stream is a temporary and closes at the end of this statement, so the whole
        // inventory is written before the child starts.
        std::ofstream(folder + "/qvsysapi-inventory.txt") << f.inventory;

        qvtest::runIsolated([&] {
            // RTLD_LOCAL keeps the copy's symbols from serving other libraries, so the copy is
            // reached through this handle. An ASSERT in here leaves the lambda, not the test.
            void* copy = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(copy, nullptr) << dlerror();
            using Instantiate =
                qvsysapi::HResult (*)(int32_t, int32_t, int32_t, const wchar_t*, qvsysapi::ImxSysFramework**);
            const auto instantiate = reinterpret_cast<Instantiate>(dlsym(copy, "qvsysInstantiateFramework3"));
            ASSERT_NE(instantiate, nullptr);
            ASSERT_NE(reinterpret_cast<void*>(instantiate),
                      reinterpret_cast<void*>(&qvsysInstantiateFramework3))
                << "the test's own service was found in place of the copy";
            qvsysapi::ImxSysFramework* framework = nullptr;
            ASSERT_EQ(instantiate(1, 0, 2, L"experts", &framework), qvsysapi::kOk);
            ASSERT_NE(framework, nullptr);
            // Dev2 is asked for as dev2, so finding it needs both the end of the file and a lookup
            // that ignores case.
            const struct {
                const char* what;
                const wchar_t* name;
                bool named;
            } devices[] = {{"the first device", L"Dev1", true},
                           {"the last device, in other case", L"dev2", true},
                           {"a device the file does not name", L"Dev3", false}};
            for (const auto& d : devices) {
                qvsysapi::ImxSysPropertyBag* bag = nullptr;
                const qvsysapi::HResult got = framework->getByText(d.name, &bag);
                // Success needs a good result and a bag together; for Dev3 at least one of them
                // must be absent.
                EXPECT_EQ(got == qvsysapi::kOk && bag != nullptr, d.named) << f.what << ", " << d.what;
                if (bag != nullptr) {
                    bag->release();
                }
            }
            // The raw interface is used here without the wrapper, so each reference is released by
            // hand, the bags first and the framework last.
            framework->release();
        });
        std::system(("rm -rf '" + folder + "'").c_str());
    }
}

}  // namespace
