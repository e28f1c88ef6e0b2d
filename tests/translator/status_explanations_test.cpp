// Every status that the driver, the IVI engine stand-in and the simulated instrument define
// has an explanation: the translator describes it, in English at least, from the installed
// explanation files. The codes are read from where each library defines them, so that a code
// added there without an explanation fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "ivi/ivitypes.h"
#include "koivi/mxlate.h"
#include "qvAmpora.h"
#include "standins/simplugin/include/simplugin/simplugin_control.h"
#include "support/qvapal_codes.h"
#include "tests/translator/xlator_fixture.h"

namespace {

constexpr const char* kNotFound = "Error description not found";

std::string readSource(const std::string& relativePath) {
    std::ifstream in(std::string(QV_SOURCE_ROOT) + "/" + relativePath);
    EXPECT_TRUE(in.good()) << relativePath;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using Codes = std::map<std::string, int32_t>;  // name -> code

// Every match of `pattern` in the file, its group `nameGroup` naming the code and its group
// `numberGroup` giving the number, which counts from `base`.
Codes definedIn(const std::string& relativePath, const std::string& pattern, int nameGroup, int numberGroup,
                int64_t base = 0) {
    const std::string text = readSource(relativePath);
    Codes codes;
    const std::regex expression(pattern);
    for (std::sregex_iterator it(text.begin(), text.end(), expression), end; it != end; ++it) {
        const int64_t value = base + std::stoll((*it)[numberGroup].str(), nullptr, 0);
        codes[(*it)[nameGroup].str()] = static_cast<int32_t>(static_cast<uint32_t>(value));
    }
    return codes;
}

// What each library defines, with a check that the reading found what the code itself says.
Codes driverCodes() {
    Codes codes = definedIn("tools/catalogue/status_codes.txt", R"((?:^|\n)(0x[0-9A-Fa-f]+) +(\w+))", 2, 1);
    EXPECT_EQ(codes.at("QVAMPORA_ERROR_GET_ATTRIBUTE_FAILED_DUE_TO_DIFFERENT_VALUES"),
              QVAMPORA_ERROR_GET_ATTRIBUTE_FAILED_DUE_TO_DIFFERENT_VALUES);
    const Codes platform =
        definedIn("support/qvapal_codes.h", R"(constexpr int32_t (qvapalerr_\w+) = (-\d+);)", 1, 2);
    EXPECT_EQ(platform.at("qvapalerr_invalidEncoding"), qvapalerr_invalidEncoding);
    for (const auto& [name, code] : platform) {
        codes[name] = code;
        // The library returns a platform code folded into its own range.
        int32_t folded = code;
        qvmxl::normaliseCode(folded);
        codes[name + " as returned"] = folded;
    }
    return codes;
}

Codes engineCodes() {
    Codes codes =
        definedIn("standins/ivi/include/ivi/ivitypes.h",
                  R"(#define (IVI_ERROR_\w+) IVI_STATUS_CODE_\((0x[0-9A-Fa-f]+)\))", 1, 2, 0xBFFA0000);
    EXPECT_EQ(codes.at("IVI_ERROR_BAD_OPTION_NAME"), IVI_ERROR_BAD_OPTION_NAME);
    EXPECT_EQ(codes.at("IVI_ERROR_NOT_SUPPORTED_BY_ENGINE"), IVI_ERROR_NOT_SUPPORTED_BY_ENGINE);
    // Ivi_ParamPositionError's codes, which a session's record may carry as its secondary code.
    for (int position = 1; position <= 9; ++position) {
        codes["IVI_ERROR_PARAMETER(" + std::to_string(position) + ")"] = IVI_ERROR_PARAMETER(position);
    }
    return codes;
}

Codes simulatedInstrumentCodes() {
    Codes codes = definedIn("standins/simplugin/include/simplugin/simplugin_control.h",
                            R"(#define (SIMPLUGIN_ERROR_\w+) \(\(ViStatus\)(0x[0-9A-Fa-f]+)\))", 1, 2);
    EXPECT_EQ(codes.at("SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED"), SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED);
    return codes;
}

TEST(StatusExplanations, EveryCodeTheLibrariesDefineIsDescribed) {
    const struct {
        const char* library;
        Codes codes;
        size_t atLeast;  // what the files held when this test was written
    } libraries[] = {
        {"driver", driverCodes(), 60 + 2 * 8},
        {"IVI engine", engineCodes(), 24 + 9},
        {"simulated instrument", simulatedInstrumentCodes(), 1},
    };
    xlatortest::Translator translator;
    ASSERT_NE(translator.get(), nullptr) << translator.creation().report;
    for (const auto& library : libraries) {
        EXPECT_GE(library.codes.size(), library.atLeast)
            << library.library << ": the definitions were not read";
        for (const auto& [name, code] : library.codes) {
            const xlatortest::Outcome outcome = translator.staticDesc(code, 0);
            EXPECT_EQ(outcome.code, 0) << library.library << " " << name << outcome.report;
            EXPECT_TRUE(outcome.hasText && !outcome.text.empty() && outcome.text != kNotFound)
                << library.library << " " << name << " (0x" << std::hex << static_cast<uint32_t>(code)
                << ") has no explanation";
        }
    }
}

}  // namespace
