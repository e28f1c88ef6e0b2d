// Helpers shared by the translator session and the report formatting.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "support/json_report.h"
#include "support/qvapal_codes.h"
#include "support/status.h"

namespace qvxlator {
namespace detail {

// A zero-filled copy of escaped string content, decoded; null (with -52000 in the
// status) when there is no memory. Free it with std::free.
inline char* unescapedCopy(const char* escaped, int64_t length, qverr::Status& status) noexcept {
    if (status.isError()) {
        return nullptr;
    }
    char* copy = length >= 0 ? static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1)) : nullptr;
    if (copy == nullptr) {
        QVERR_SET_CODE(status, qvapalerr_memoryFull);
        return nullptr;
    }
    // An undecodable escape leaves what was decoded before it.
    qverr::json::unescapeInto(escaped, length, copy);
    return copy;
}

}  // namespace detail
}  // namespace qvxlator
