// The texts an error report of the configuration import gives its values.
#include "impexp/importexport/ErrorReport.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <clocale>
#include <thread>

namespace {

// A refused real reads as the document writes it, in the C form, whatever locale the program
// chose for itself or for the reporting thread.
TEST(ErrorReportValueText, RealsReadInTheCFormUnderAnyLocale) {
    const locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
    if (german == static_cast<locale_t>(nullptr)) {
        GTEST_SKIP() << "the machine has no de_DE.UTF-8 locale";
    }
    const struct {
        double value;
        const char* text;
    } values[] = {{100.5, "100.5"}, {-0.001, "-0.001"}, {0.1, "0.10000000000000001"}, {1e21, "1e+21"}};
    const auto expectCForm = [&](const char* how) {
        for (const auto& v : values) {
            EXPECT_EQ(impexp::valueText(v.value), v.text) << how;
        }
    };
    expectCForm("under the C locale");
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    expectCForm("under the program's de_DE locale");
    std::setlocale(LC_ALL, previous.c_str());
    std::thread([&] {
        const locale_t before = uselocale(german);
        expectCForm("under the thread's de_DE locale");
        uselocale(before);
    }).join();
    freelocale(german);
}

}  // namespace
