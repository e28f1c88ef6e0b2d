// The copy of the framework handle inside libqvampora names its own component.
#include <gtest/gtest.h>

#include <string>

#include "devices/sysapicpp/FrameworkHandle.h"
#include "tests/unit/devices/sysapi_scenario.h"
#include "tests/unit/qvslid/report_reading.h"

namespace {

TEST(FrameworkHandleInThePublicLibrary, AFailingSearchReportsTheComponentQvampora) {
    qvtest::SysapiScenario scenario(qvtest::item("Dev1"));
    qvsysapi::ImxSysFramework* framework = nullptr;
    ASSERT_EQ(qvsysInstantiateFramework3(1, 0, 2, L"experts", &framework), 0);
    sysapicpp::FrameworkHandle handle(framework);
    auto filter = handle.createPropertyBag();
    qvsysStandin_FailOperation(4, qvsysapi::kFail, nullptr, 0, 1);
    try {
        handle.findPropertyBags("//localhost/x", 2, filter);
        FAIL() << "no exception";
    } catch (const sysapicpp::HResultException& e) {
        const std::string report = e.getStatusReport();
        // The whole report is compared, line number 247 included, so an edit that moves the
        // reported line in the handle's source needs this number changed too.
        EXPECT_EQ(report, std::string("{\"file\":\"") + sysapicpp::kFrameworkHandleSource +
                              "\",\"line\":247,\"component\":\"qvampora\"}");
        EXPECT_STREQ(e.what(), "");
    }
}

}  // namespace
