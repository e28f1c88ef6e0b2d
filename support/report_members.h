// Top-level members that raise sites of the platform layer add to a status report after
// they took a code: small objects of texts and numbers, such as the system's own error.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "support/status.h"

namespace qverr {

struct ReportField {
    enum Kind { kText, kInt32, kUInt64 };
    const char* key;
    Kind kind;
    const char* text;
    uint64_t number;

    static ReportField ofText(const char* key, const char* value) noexcept { return {key, kText, value, 0}; }
    static ReportField ofInt32(const char* key, int32_t value) noexcept {
        return {key, kInt32, nullptr, static_cast<uint64_t>(static_cast<uint32_t>(value))};
    }
    static ReportField ofUInt64(const char* key, uint64_t value) noexcept {
        return {key, kUInt64, nullptr, value};
    }
};

// Appends "key": {fields...} at the end of the report's top object; false when the
// report could not take it (the report then stays valid JSON up to what fitted).
bool addReportObject(Status& status, const char* key, std::initializer_list<ReportField> fields) noexcept;

// "internal_error": {"api": "errno", "code": error, "string": the system's text}.
bool addErrnoReport(Status& status, int error) noexcept;

}  // namespace qverr
