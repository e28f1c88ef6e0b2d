// The services of the "qvxlatorluautils" module as plain functions.
#pragma once

#include "support/qvhtl/basic_string.h"
#include "support/status.h"

namespace qvxlatorlua {

// Writes the value of a path variable; a name that is not in the table gives the empty
// text. Does nothing when the status already holds an error.
void lookupVariable(const char* variable, qvhtl::BasicString& value, qverr::Status& status) noexcept;

// Replaces every "$name" that is followed by "/" with the variable's value, left to right.
// A "$" without a later "/" records -52005 after the whole text has been processed.
void expandPath(const char* path, qvhtl::BasicString& out, qverr::Status& status) noexcept;

}  // namespace qvxlatorlua
