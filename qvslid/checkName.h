// Whether a text may serve as a user-given name, such as a device name in a resource
// name. Names end up inside option strings and reports, so separators and control
// characters are kept out.
#pragma once

#include <cstddef>

#include "support/status.h"

namespace qvcheckname {

// The 62 bytes a name may not hold: control characters and every ASCII punctuation
// character except "-" and "_". Blanks (0x20) follow their own rules.
extern const char kInvalidNameCharacters[];

constexpr size_t kDefaultMaxNameLength = 254;

// Reports the first rule the name breaks into the status. With leadingTrailingOnly
// blanks inside the name are allowed; without it every blank is refused.
void checkNameWithMaxLength(const char* name, bool leadingTrailingOnly, size_t maxLength,
                            qverr::Status& status) noexcept;
void checkName(const char* name, bool leadingTrailingOnly, qverr::Status& status) noexcept;

}  // namespace qvcheckname
