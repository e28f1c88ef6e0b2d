// Reading texts back out of a status report in tests. Absent members read as "<absent>" so
// that a test can tell a missing member from an empty one.
#pragma once

#include <cstdint>
#include <string>

#include "support/json_report.h"

namespace qvtest {

// The whole report of a status, empty when it has none.
inline std::string reportOf(const qverr::Status& status) {
    return status.report != nullptr ? status.report : "";
}

// The raw text of a JSON string value, "<absent>" for no value, "<not a string>" for another type.
inline std::string reportText(const char* value) {
    if (value == nullptr) {
        return "<absent>";
    }
    int64_t length = 0;
    const char* text = qverr::json::getString(value, nullptr, &length);
    return text != nullptr ? std::string(text, static_cast<size_t>(length)) : "<not a string>";
}

// The text of `name` in the report's top level.
inline std::string reportMember(const char* report, const char* name) {
    return reportText(report != nullptr ? qverr::json::findMember(report, name) : nullptr);
}

// The text of `name` inside the report's object `object`.
inline std::string reportMember(const char* report, const char* object, const char* name) {
    const char* holder = report != nullptr ? qverr::json::findMember(report, object) : nullptr;
    return reportText(holder != nullptr ? qverr::json::findMember(holder, name) : nullptr);
}

}  // namespace qvtest
