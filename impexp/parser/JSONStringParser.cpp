#include "impexp/parser/JSONStringParser.h"

#include "impexp/importexport/ErrorReport.h"
#include "impexp/importexport/errors.h"
#include "support/qvmxl_errors.h"

namespace impexp {
namespace {

constexpr const char* kSiteFile = "impexp/parser/JSONStringParser";
constexpr const char* kInvalidJson = "Invalid JSON File!!!";

[[noreturn]] void raiseCorrupted() {
    static const qverr::ErrorSite site = IMPEXP_SITE(kSiteFile, 78, "errors::corruptedFormat");
    ErrorReport report(errors::corruptedFormat, site);
    report.items().addComment(kInvalidJson);
    report.raise();
}

std::string uriFragment(const rapidjson::Pointer& pointer) {
    rapidjson::StringBuffer buffer;
    pointer.StringifyUriFragment(buffer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

size_t jsonNestingDepth(const char* text, size_t limit) noexcept {
    size_t depth = 0;
    size_t deepest = 0;
    bool inString = false;
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\') {
                if (p[1] == '\0') {
                    break;
                }
                ++p;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit) {
                    break;
                }
            }
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

JSONStringParser::JSONStringParser(std::string schema) : schema_(std::move(schema)) {}

JsonDocumentPtr JSONStringParser::parse(const char* text) {
    if (text == nullptr) {
        static const qverr::ErrorSite site = IMPEXP_SITE(kSiteFile, 54, "qvmxl::kErrorNULLPtr");
        ErrorReport report(qvmxl::kErrorNULLPtr, site);
        report.items().addComment(kInvalidJson);
        report.raise();
    }

    rapidjson::Document schemaText;
    schemaText.Parse(schema_.c_str(), schema_.size());
    const rapidjson::SchemaDocument schema(schemaText);

    // The parser and the validator recurse once per level: bound the depth before either
    // sees the text.
    if (jsonNestingDepth(text, kMaxJsonNesting) > kMaxJsonNesting) {
        raiseCorrupted();
    }
    auto document = std::make_shared<rapidjson::Document>();
    document->Parse(text);
    if (document->HasParseError()) {
        raiseCorrupted();
    }

    rapidjson::SchemaValidator validator(schema, nullptr, 1024, 256);
    if (!document->Accept(validator)) {
        const std::string rule = uriFragment(validator.GetInvalidSchemaPointer());
        const std::string keyword = validator.GetInvalidSchemaKeyword();
        const std::string path = uriFragment(validator.GetInvalidDocumentPointer());
        static const qverr::ErrorSite site = IMPEXP_SITE(kSiteFile, 104, "errors::invalidSchema");
        ErrorReport report(errors::invalidSchema, site);
        report.items()
            .addUsage(kUsageSchemaRuleViolation, rule.c_str())
            .addUsage(kUsageSchemaViolationType, keyword.c_str())
            .addUsage(kUsageSchemaErrorPath, path.c_str());
        report.raise();
    }
    return document;
}

}  // namespace impexp
