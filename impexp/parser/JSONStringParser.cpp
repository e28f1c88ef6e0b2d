#include "impexp/parser/JSONStringParser.h"

#include <cstring>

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
    // Only brackets and quotes matter: the library's span search skips everything else
    // many bytes at a time, which a byte-by-byte loop over a large document does not.
    size_t depth = 0;
    size_t deepest = 0;
    const char* p = text;
    for (;;) {
        p += std::strcspn(p, "\"{}[]");
        const char c = *p;
        if (c == '\0') {
            return deepest;
        }
        ++p;
        if (c == '"') {
            // To the closing quote; an escaped character never closes the string.
            for (;;) {
                p += std::strcspn(p, "\"\\");
                if (*p == '\0') {
                    return deepest;
                }
                if (*p++ == '"') {
                    break;
                }
                if (*p++ == '\0') {
                    return deepest;
                }
            }
        } else if (c == '{' || c == '[') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit) {
                    return deepest;
                }
            }
        } else if (depth > 0) {
            --depth;
        }
    }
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
