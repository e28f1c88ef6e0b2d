/*
 * Turns values of a parsed document into C++ types and raises an error report when a value does
 * not fit. Each typed read tests the kind first and calls a refusal that does not return, so the
 * lines after the test run only for a fitting value. Lookups of absent members give null or a
 * fallback instead, which lets callers tell a missing member from a wrong one. No state is kept
 * between calls.
 */
#include "impexp/parser/JsonValues.h"

#include <limits>

#include "impexp/importexport/ErrorReport.h"
#include "impexp/importexport/errors.h"
#include "support/ivierrors.h"

namespace impexp::jsonvalue {

const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
    // The library's lookup requires an object, so this test lets callers chain lookups through
    // values of unknown kind.
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto found = object.FindMember(name);
    // The pointer leads into the document itself and holds only as long as the document lives
    // unchanged.
    return found == object.MemberEnd() ? nullptr : &found->value;
}

void refuse(const char* what, const char* comment) {
    static const qverr::ErrorSite site =
        IMPEXP_SITE("impexp/parser/JsonValues", 22, "ivierrors::ERR_INVALID_VALUE");
    ErrorReport report(ivierrors::ERR_INVALID_VALUE, site);
    report.items().addComment(comment).addUsage(kUsageParameterName, what);
    report.raise();
}

std::string text(const rapidjson::Value& value, const char* what) {
    if (!value.IsString()) {
        refuse(what, "Value must be a string");
    }
    // The explicit length keeps a U+0000 inside the text; built from the pointer alone, the string
    // would end there and refuseNul could not find it.
    return std::string(value.GetString(), value.GetStringLength());
}

std::string textOr(const rapidjson::Value& object, const char* name, const std::string& fallback) {
    const rapidjson::Value* found = member(object, name);
    return found == nullptr ? fallback : text(*found, name);
}

int32_t int32(const rapidjson::Value& value, const char* what) {
    if (!value.IsInt()) {
        refuse(what, "Value must be an integer from -2147483648 to 2147483647");
    }
    return value.GetInt();
}

uint32_t bits32(const rapidjson::Value& value, const char* what) {
    // Negative values keep their bit pattern: -1 becomes 4294967295. Values from 2147483648 up
    // fail this test and are taken by the unsigned one below.
    if (value.IsInt()) {
        return static_cast<uint32_t>(value.GetInt());
    }
    if (value.IsUint()) {
        return value.GetUint();
    }
    refuse(what, "Value must be an integer from -2147483648 to 4294967295");
}

int64_t int64(const rapidjson::Value& value, const char* what) {
    if (value.IsInt64()) {
        return value.GetInt64();
    }
    if (value.IsUint64()) {
        // Only values above 9223372036854775807 get here; 18446744073709551615 becomes -1.
        return static_cast<int64_t>(value.GetUint64());
    }
    refuse(what, "Value must be an integer");
}

double number(const JsonDocument& document, const rapidjson::Value& value, const char* what) {
    if (!value.IsNumber()) {
        refuse(what, "Value must be a number");
    }
    // The document knows a minus zero by the address of its value, so pass the document's own
    // value: a copy of it would read as 0.0.
    return document.real(value);
}

bool holdsNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

void refuseNul(const char* what, const std::string& text) {
    if (!holdsNul(text)) {
        return;
    }
    static const qverr::ErrorSite site =
        IMPEXP_SITE("impexp/parser/JsonValues", 31, "ivierrors::ERR_INVALID_VALUE");
    ErrorReport report(ivierrors::ERR_INVALID_VALUE, site);
    report.items()
        .addComment(kNulInTextComment)
        .addUsage(kUsageParameterName, what)
        .addUsage(kUsageValue, asWritten(text).c_str());
    report.raise();
}

std::string asWritten(const std::string& text) {
    std::string written;
    // This is enough for a text without U+0000; each one adds five characters more, and the string
    // grows.
    written.reserve(text.size());
    for (const char c : text) {
        if (c == '\0') {
            written += "\\u0000";
        } else {
            written += c;
        }
    }
    return written;
}

uint32_t attributeIdOr0(const rapidjson::Value* id, const std::string& channel) {
    if (id == nullptr) {
        return 0;
    }
    if (id->IsUint()) {
        return id->GetUint();
    }
    // A string or a double such as 1.5 ends here as 0, the same as a missing id.
    if (!id->IsInt64() && !id->IsUint64()) {
        return 0;
    }
    // What is left is negative or above 4294967295. The unsigned read comes first because a value
    // above 2^63-1 does not fit the signed one.
    refuseIdOutsideTheRange(id->IsUint64() ? std::to_string(id->GetUint64()) : std::to_string(id->GetInt64()),
                            channel);
}

void refuseIdOutsideTheRange(const std::string& written, const std::string& channel) {
    const std::string text =
        "The item's \"id\" " + written +
        " is no attribute id: an id is an integer from 0 to 4294967295. Nothing was changed.";
    static const qverr::ErrorSite site =
        IMPEXP_SITE("impexp/parser/JsonValues", 44, kInvalidAttributeConstant);
    ErrorReport report(ivierrors::ERR_INVALID_ATTRIBUTE, site);
    report.items()
        .addElaboration(text.c_str())
        .addUsage(kUsageInvalidValue, written.c_str())
        .addUsage(kUsageChannelName, asWritten(channel).c_str());
    report.raise();
}

std::string channelList(const rapidjson::Value& root) {
    const rapidjson::Value* session = member(root, "session");
    const rapidjson::Value* channels = session != nullptr ? member(*session, "channels") : nullptr;
    // Unlike textOr, a channel list of the wrong kind is not refused here but reads as empty.
    return channels != nullptr && channels->IsString()
               ? std::string(channels->GetString(), channels->GetStringLength())
               : std::string();
}

}  // namespace impexp::jsonvalue
