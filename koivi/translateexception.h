// Turns the exception being handled into a status: the common catch path of every
// exported function.
#pragma once

#include "support/status.h"

namespace opor {

// Must run inside a catch handler. Rethrows the current exception and records it in
// `status`:
// - qverr::ExceptionBase: its carried status (code and report) moves into `status`;
// - std::bad_alloc: 0xBFFA0056, with "std_exception_what";
// - any other std::exception: 0xBFFA0000, with "std_exception_what";
// - anything else: 0xBFFA0000. Nothing may cross an exported function, and such an
//   exception still has to end as a recorded error.
// The first error already in `status` stays (severity rule). Never throws.
void translateException(qverr::Status& status) noexcept;

}  // namespace opor
