// The background framework is made once per process: each case runs in a child process
// of its own, so that no earlier search has started the thread already.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/SysAPIFrameworkLoader.h"
#include "tests/support/isolated.h"
#include "tests/unit/devices/sysapi_scenario.h"
#include "tests/unit/qvslid/report_reading.h"

namespace {

using qvtest::item;
using qvtest::SysapiScenario;

constexpr const char* kMgr = "dep_mirror/deps/qvslid/includes/qvslid/SysAPIFrameworkMgr";

int lineOf(const qverr::Status& status) {
    const std::string report = status.report != nullptr ? status.report : "";
    const size_t at = report.find("\"line\":");
    return at == std::string::npos ? -1 : std::stoi(report.substr(at + 7));
}

// Returns 1 when a bag was found and 0 otherwise; these tests need no product number. The bag's
// reference is given back at once.
uint32_t searchByName(const wchar_t* name, qverr::Status& status) {
    qvslid::startFrameworkInitThread(L"qvamporadyr,acquira", status);
    qvsysapi::ImxSysPropertyBag* bag = nullptr;
    qvslid::findPropertyBagByName(name, &bag, status);
    if (bag == nullptr) {
        return 0;
    }
    bag->release();
    return 1;
}

TEST(BackgroundSearch, AStatusHoldingAnErrorSearchesNothing) {
    qvtest::runIsolated([] {
        SysapiScenario scenario(item("Dev1"));
        qverr::Status status;
        const qverr::ErrorSite site{"here", 1, "test", "earlier"};
        status.setCode(-1, site);
        // The start inside the helper gets the failed status too and must do nothing, which the
        // instantiation count of 0 confirms.
        EXPECT_EQ(searchByName(L"Dev1", status), 0u);
        EXPECT_EQ(status.code, -1);
        EXPECT_EQ(qvsysStandin_InstantiationCount(), 0u) << "the thread was not started";
        // A clean status shows that the missing framework is an error of its own: asking for it
        // without a started thread gives null and -52003.
        qverr::Status fresh;
        EXPECT_EQ(qvslid::getBackgroundFramework(fresh), nullptr);
        EXPECT_EQ(fresh.code, -52003);
        EXPECT_EQ(lineOf(fresh), 251);
        EXPECT_EQ(qvtest::errorConstant(fresh), "qvapalerr_softwareFaultAPALInternalUseOnly");
    });
}

// The background thread runs once: its failure reaches every later search.
TEST(BackgroundSearch, AFailedInstantiationReachesEverySearch) {
    // The instantiation result fed in, followed by the code, place and constant expected from a
    // search.
    struct Case {
        const char* what;
        int32_t result;
        int32_t code;
        int line;
        const char* constant;
    };
    // A negative result is passed on unchanged. A result of 0 that brings no framework counts as
    // an error too and becomes -52003, recorded at another place than a failed result.
    const std::vector<Case> cases = {
        {"negative", static_cast<int32_t>(0x80040001u), static_cast<int32_t>(0x80040001u), 144, "error"},
        {"positive", 3, 3, 144, "error"},
        {"zero without framework", 0, -52003, 138, "qvapalerr_softwareFaultAPALInternalUseOnly"},
    };
    for (const Case& c : cases) {
        qvtest::runIsolated([&] {
            SysapiScenario scenario(item("Dev1"));
            // Set before the first search, because that search starts the thread and the outcome
            // then stays for the life of the child process.
            qvsysStandin_FailInstantiation(c.result, 1);
            // The second attempt has a fresh status, so its error can come only from what the
            // thread left behind, not from the first attempt.
            for (int attempt = 0; attempt < 2; ++attempt) {
                qverr::Status status;
                EXPECT_EQ(searchByName(L"Dev1", status), 0u) << c.what;
                // Negative codes are errors and positive ones warnings. With result 3 the search
                // goes on, finds no framework and reports that itself, so code and place differ
                // from those of the thread.
                if (c.code < 0) {
                    EXPECT_EQ(status.code, c.code) << c.what << " attempt " << attempt;
                    EXPECT_EQ(lineOf(status), c.line) << c.what;
                    EXPECT_EQ(qvtest::errorConstant(status), c.constant) << c.what;
                    EXPECT_EQ(qvtest::member(status.report, "file"), kMgr) << c.what;
                } else {
                    // A warning of the thread is not passed on; there is still no framework.
                    EXPECT_EQ(status.code, -52003) << c.what;
                    EXPECT_EQ(lineOf(status), 329) << c.what;
                }
            }
            // Two searches but one instantiation: the second reuses the recorded failure.
            EXPECT_EQ(qvsysStandin_InstantiationCount(), 1u) << c.what << ": never retried";
        });
    }
}

}  // namespace
