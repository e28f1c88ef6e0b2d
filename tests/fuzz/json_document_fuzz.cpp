// Attribute configuration documents come from files and buffers of any origin: parsing
// and validating against the real document schema must refuse bad text with the
// library's own errors and nothing else. Whatever passes must be readable by the
// header's typed reads without tripping the JSON library's checks, and every number it holds is
// a finite double.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "impexp/importexport/DocumentSchema.h"
#include "impexp/parser/JSONStringParser.h"
#include "support/exception.h"

namespace {

// Depth is bounded by the parser's nesting limit.
void checkNumbers(const impexp::JsonDocument& document, const rapidjson::Value& value) {
    if (value.IsNumber()) {
        const double real = document.real(value);
        if (!std::isfinite(real) || (value.IsInt() && real != value.GetInt())) {
            std::abort();
        }
    } else if (value.IsArray()) {
        for (const auto& element : value.GetArray()) {
            checkNumbers(document, element);
        }
    } else if (value.IsObject()) {
        for (const auto& member : value.GetObject()) {
            checkNumbers(document, member.value);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static impexp::JSONStringParser parser(impexp::buildDocumentSchema(true));
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const impexp::JsonDocumentPtr document = parser.parse(text.c_str());
        // The schema guarantees these; reading them must not trip a library check.
        const rapidjson::Document& root = *document;
        (void)root["formatVersion"].GetInt64();
        (void)root["session"]["channels"].GetString();
        for (const auto& device : root["devices"].GetArray()) {
            (void)device["modelNumber"].IsInt();
        }
        (void)root["attributes"].GetArray();
        checkNumbers(*document, root);
    } catch (const qverr::Exception&) {
    }
    return 0;
}
