// The LCR compensation section of attribute configuration documents, through the public
// functions of an independent-channels session on a simulated LCR meter: a section of the wrong
// shape is refused by the document's rules before any section is read, on every import.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/support/translator_provider.h"

namespace {

using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

constexpr ViStatus kRefusedByTheDocumentsRules = static_cast<ViStatus>(0xBFFA87B7u);

// The session's last error, described through the translator manager, which finds the public
// library as the describer with the build's explanation files.
std::string errorOf(ViSession vi) {
    ViStatus code = 0;
    const ViStatus needed = qvAmpora_GetError(vi, &code, 0, nullptr);
    if (needed <= 1) {
        return "(no description)";
    }
    std::string text(static_cast<size_t>(needed), '\0');
    qvAmpora_GetError(vi, &code, needed, text.data());
    text.resize(text.size() - 1);
    return text;
}

std::string exportBuffer(ViSession vi) {
    const ViInt32 needed = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    EXPECT_GT(needed, 1) << errorOf(vi);
    std::vector<ViInt8> buffer(static_cast<size_t>(std::max<ViInt32>(needed, 1)), 'x');
    EXPECT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(vi, needed, buffer.data()), 0);
    return std::string(reinterpret_cast<const char*>(buffer.data()));
}

ViStatus importBuffer(ViSession vi, const std::string& document) {
    return qvAmpora_ImportAttributeConfigurationBuffer(vi, static_cast<ViInt32>(document.size()),
                                                       reinterpret_cast<const ViInt8*>(document.data()));
}

// The document with `value` for its LCR compensation section, in place of the one it carries or
// added where it carries none.
std::string withLcrSection(std::string document, const std::string& value) {
    const size_t key = document.find("\"lcrCompensationData\"");
    if (key == std::string::npos) {
        return document.insert(document.rfind('}'), ",\n   \"lcrCompensationData\": " + value + "\n");
    }
    const size_t open = document.find('[', key);
    const size_t close = document.find(']', open);
    return document.replace(open, close + 1 - open, value);
}

// A number or an object where the section's array belongs, or an item whose data is no text,
// breaks the section's rule: the refusal names the rule, its keyword and the place, at the first
// import of the session and again at a later one, after a good document went in.
TEST(LcrCompensationDocuments, ASectionOfTheWrongShapeIsRefusedByItsRuleAtEveryImport) {
    runIsolated([] {
        qvtest::registerQvAmporaTranslator();
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("SimL/0", VI_FALSE,
                                                             "Simulate=1,DriverSetup=Model:K501", &vi),
                  0);
        const std::string good = exportBuffer(vi);
        const auto refusal = [](const std::string& rule, const std::string& path) {
            return "Schema Rule Violation: " + rule +
                   "\nSchema Violation Type: type\nSchema Error Path: " + path;
        };
        const struct {
            const char* what;
            std::string document;
            std::string refusal;  // the rule, its keyword and the place it was broken
        } cases[] = {
            {"a number for the section", withLcrSection(good, "5"),
             refusal("#/properties/lcrCompensationData", "#/lcrCompensationData")},
            {"an object for the section", withLcrSection(good, R"({"channel": "SimL/0"})"),
             refusal("#/properties/lcrCompensationData", "#/lcrCompensationData")},
            {"an item whose data is a number", withLcrSection(good, R"([{"channel": "SimL/0", "data": 7}])"),
             refusal("#/properties/lcrCompensationData/items/properties/data",
                     "#/lcrCompensationData/0/data")},
        };
        for (const bool later : {false, true}) {
            for (const auto& c : cases) {
                const std::string how =
                    std::string(c.what) + (later ? ", a later import" : ", the first import");
                EXPECT_EQ(importBuffer(vi, c.document), kRefusedByTheDocumentsRules)
                    << how << ": " << errorOf(vi);
                const std::string text = errorOf(vi);
                EXPECT_NE(text.find(c.refusal), std::string::npos) << how << ":\n" << text;
            }
            ASSERT_EQ(importBuffer(vi, good), 0) << errorOf(vi);
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
        qvxlatorstandin_reset();
    });
}

}  // namespace
