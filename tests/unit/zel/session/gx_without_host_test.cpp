// A program without the graphical host's memory functions (this test program defines none):
// the library's references to them stay empty, and the host's measurements refuse before any
// child is called or any handle is touched.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/exception.h"
#include "tests/unit/zel/session/session_fixture.h"
#include "zel/session/gxArrays.h"

namespace {

uint32_t codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const qverr::Exception& e) {
        return static_cast<uint32_t>(e.status().code);
    }
    return 0;
}

TEST(WithoutTheGraphicalHost, HostMeasurementsAreNotSupportedAndTouchNothing) {
    EXPECT_FALSE(qvamporazel::hostMemoryAvailable());
    sessiontest::SessionUnderTest t(std::vector<std::pair<std::string, std::string>>{{"A", "0,1"}});
    void* block = nullptr;
    QVGxArrayHandle existing = &block;
    QVGxArrayHandle none = nullptr;
    EXPECT_EQ(codeOf([&] { t.session->Gx_MeasureMultiple("", &existing, &none); }), 0xBFFA0011u);
    EXPECT_EQ(codeOf([&] { t.session->Gx_MeasureMultipleWithCompliance("", &none, &none, &none, VI_FALSE); }),
              0xBFFA0011u);
    EXPECT_EQ(
        codeOf([&] { t.session->Gx_MeasureMultipleLCR("", reinterpret_cast<QVGxArrayHandle*>(existing)); }),
        0xBFFA0011u);
    EXPECT_EQ(existing, &block);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(t.children.calls().empty());
    // The plain arrays still work.
    ViReal64 voltages[2] = {};
    t.session->MeasureMultiple("", voltages, nullptr);
    EXPECT_EQ(t.children.calls().size(), 2u);
}

}  // namespace
