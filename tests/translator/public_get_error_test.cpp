// Whole requests through the public C functions: a failed call of the driver leaves a
// description that the Lua translator built in the language the option string chose.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/isolated.h"

namespace {

using qvtest::runIsolated;

constexpr ViStatus kBadOptionValue = static_cast<ViStatus>(0xBFFA004Cu);

std::string sessionlessText(ViStatus* code) {
    const ViStatus needed = qvAmpora_GetError(0, code, 0, nullptr);
    if (needed <= 0) {
        return std::string();
    }
    std::vector<char> text(static_cast<size_t>(needed), '\0');
    EXPECT_EQ(qvAmpora_GetError(0, code, needed, text.data()), 0);
    return text.data();
}

struct LanguageCase {
    const char* tag;
    const char* label;
};

TEST(PublicGetError, DescriptionOfAFailedOpeningInTheChosenLanguage) {
    const LanguageCase cases[] = {
        {"", "Possible Values"},
        {";Language:De", "Mögliche Werte"},
        {";Language:Fr", "Valeurs possibles"},
        {";Language:jp", "可能な値"},
    };
    for (const LanguageCase& c : cases) {
        SCOPED_TRACE(c.tag);
        runIsolated([&] {
            ViSession vi = 0;
            const std::string options = std::string("Simulate=1,DriverSetup=Model:K999") + c.tag;
            ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, options.c_str(), &vi),
                      kBadOptionValue);
            ViStatus code = 0;
            const std::string text = sessionlessText(&code);
            EXPECT_EQ(code, kBadOptionValue);
            EXPECT_NE(text.find(c.label), std::string::npos) << text;
        });
    }
}

// An option string the engine refuses: the description names the option, and the value
// when the value is wrong (never the value of an option that does not exist).
TEST(PublicGetError, AnOptionStringRefusalNamesTheOption) {
    struct Case {
        const char* options;
        ViStatus code;
        std::vector<std::string> named;
        const char* absent;
    };
    const Case cases[] = {
        {"Simulate=1,Simulat=1", static_cast<ViStatus>(0xBFFA004Bu), {"\"Simulat\""}, nullptr},
        {"Simulate=1,Token=s3cr3t", static_cast<ViStatus>(0xBFFA004Bu), {"\"Token\""}, "s3cr3t"},
        {"Simulate=yes", kBadOptionValue, {"\"Simulate\"", "\"yes\""}, nullptr},
        {"Simulate=1,Cache", static_cast<ViStatus>(0xBFFA004Au), {"\"Cache\""}, nullptr},
        {"Simulate=1,=1", static_cast<ViStatus>(0xBFFA0049u), {"\"1\""}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        runIsolated([&c] {
            ViSession vi = 0;
            ASSERT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_TRUE, c.options, &vi), c.code);
            EXPECT_EQ(vi, 0u);
            ViStatus code = 0;
            const std::string text = sessionlessText(&code);
            EXPECT_EQ(code, c.code);
            for (const std::string& part : c.named) {
                EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
            }
            if (c.absent != nullptr) {
                EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
            }
        });
    }
}

}  // namespace
