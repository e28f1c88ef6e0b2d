#include "impexp/parser/JSONStringParser.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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

// Hands every parse event to the document and converts each number from its text, exactly:
// the JSON library's own conversion may be off by one unit in the last place, and its
// precise one reads past its tables on some very small numbers. Integers become the same
// kinds of value the library makes of them, anything else the double nearest to the text.
class ExactNumbers {
  public:
    explicit ExactNumbers(rapidjson::Document& document) : document_(document) {}

    bool Null() { return document_.Null(); }
    bool Bool(bool b) { return document_.Bool(b); }
    bool Int(int i) { return document_.Int(i); }
    bool Uint(unsigned u) { return document_.Uint(u); }
    bool Int64(int64_t i) { return document_.Int64(i); }
    bool Uint64(uint64_t u) { return document_.Uint64(u); }
    bool Double(double d) { return document_.Double(d); }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        return document_.String(text, length, copy);
    }
    bool StartObject() { return document_.StartObject(); }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) {
        return document_.Key(text, length, copy);
    }
    bool EndObject(rapidjson::SizeType members) { return document_.EndObject(members); }
    bool StartArray() { return document_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) { return document_.EndArray(elements); }

    // `text` is a number of JSON's grammar, terminated by a NUL.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        if (std::strpbrk(text, ".eE") == nullptr && length <= 20) {
            const bool minus = text[0] == '-';
            uint64_t magnitude = 0;
            bool fits = true;
            for (const char* p = text + (minus ? 1 : 0); *p != '\0'; ++p) {
                const auto digit = static_cast<uint64_t>(*p - '0');
                if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
                    fits = false;
                    break;
                }
                magnitude = magnitude * 10 + digit;
            }
            if (fits && !minus) {
                return magnitude <= std::numeric_limits<uint32_t>::max()
                           ? document_.Uint(static_cast<uint32_t>(magnitude))
                           : document_.Uint64(magnitude);
            }
            if (fits && magnitude <= uint64_t{1} << 31) {
                return document_.Int(static_cast<int32_t>(-static_cast<int64_t>(magnitude)));
            }
            if (fits && magnitude <= uint64_t{1} << 63) {
                return document_.Int64(static_cast<int64_t>(0 - magnitude));
            }
        }
        // Correctly rounded, whatever the process's locale; a text beyond the largest
        // double is no number the document can hold.
        static const locale_t plain = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        const double value =
            plain != static_cast<locale_t>(nullptr) ? strtod_l(text, nullptr, plain) : strtod(text, nullptr);
        return std::isfinite(value) && document_.Double(value);
    }

  private:
    rapidjson::Document& document_;
};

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
    bool parsed = false;
    auto read = [&](rapidjson::Document& handler) {
        rapidjson::StringStream stream(text);
        rapidjson::Reader reader;
        ExactNumbers numbers(handler);
        parsed = !reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, numbers).IsError();
        return parsed;
    };
    document->Populate(read);
    if (!parsed) {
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
