// What the writer, the reader and the report items of a status report share: JSON's
// white space and brackets, and bounded formatted printing.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "support/ascii_text.h"

namespace qvapal {
// Bounded formatted printing with the semantics of vsnprintf, through the process-wide
// format function of the debug output settings.
int snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vsnprintf(char* buffer, size_t size, const char* format, va_list args);
}  // namespace qvapal

namespace qverr::json {

// JSON's white space.
inline bool isBlank(char c) noexcept {
    return qvascii::isIn(c, qvascii::kSpaceTabCrLf);
}

inline const char* skipBlanks(const char* p) noexcept {
    return qvascii::skip(p, qvascii::kSpaceTabCrLf);
}

constexpr char matchingOpen(char close) noexcept {
    return close == '}' ? '{' : '[';
}

constexpr char matchingClose(char open) noexcept {
    return open == '{' ? '}' : ']';
}

}  // namespace qverr::json
