/*
 * Merges section schemas into one base schema held as a RapidJSON document. The constructor makes
 * sure the root has a "properties" object and a "required" array, which addSchema relies on when
 * it appends to them, and generate writes out the result. The sections come out in the order of
 * the addSchema calls.
 */
#include "impexp/importexport/JSONSchemaGenerator.h"

#include "impexp/importexport/ErrorReport.h"
#include "support/qvmxl_errors.h"

namespace impexp {
namespace {

// The schema texts are the system's own constants; a fault in one is a fault of the
// build, reported rather than half-used.
[[noreturn]] void raiseBrokenSchema(const std::string& name) {
    static const qverr::ErrorSite site =
        IMPEXP_SITE("impexp/importexport/JSONSchemaGenerator", 20, "qvmxl::kErrorSoftwareFault");
    ErrorReport report(qvmxl::kErrorSoftwareFault, site);
    report.items().addComment("Schema text is not valid JSON").addUsage("kUsageTypeParameterName", name.c_str());
    report.raise();
}

void parseInto(rapidjson::Document& target, const std::string& text, const std::string& name) {
    target.Parse(text.c_str(), text.size());
    // Valid JSON that is not an object, such as [], is refused too, because HasMember may only be
    // asked of an object.
    if (target.HasParseError() || !target.IsObject()) {
        raiseBrokenSchema(name);
    }
}

}  // namespace

JSONSchemaGenerator::JSONSchemaGenerator(const std::string& baseSchema)
    : document_(std::make_shared<rapidjson::Document>()) {
    parseInto(*document_, baseSchema, "base");
    auto& allocator = document_->GetAllocator();
    if (!document_->HasMember("properties")) {
        document_->AddMember("properties", rapidjson::Value(rapidjson::kObjectType), allocator);
    }
    if (!document_->HasMember("required")) {
        document_->AddMember("required", rapidjson::Value(rapidjson::kArrayType), allocator);
    }
    // The base text may already hold either key with another type, which AddMember or PushBack
    // could not append to.
    if (!(*document_)["properties"].IsObject() || !(*document_)["required"].IsArray()) {
        raiseBrokenSchema("base");
    }
}

void JSONSchemaGenerator::addSchema(const std::string& name, const std::string& schema, bool required) {
    auto& allocator = document_->GetAllocator();
    rapidjson::Document section(&allocator);
    parseInto(section, schema, name);
    // The value and its name are copied into the root's allocator, so the root does not depend on
    // section or on the caller's strings.
    rapidjson::Value value(section, allocator);
    (*document_)["properties"].AddMember(rapidjson::Value(name, allocator), value, allocator);
    if (required) {
        (*document_)["required"].PushBack(rapidjson::Value(name, allocator), allocator);
    }
}

std::string JSONSchemaGenerator::generate() {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document_->Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace impexp
