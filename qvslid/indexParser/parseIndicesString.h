// Index lists such as "0-3, 5": decimal positions and ranges, without names.
#pragma once

#include <cstdint>

#include "support/qvhtl/vector.h"
#include "support/status.h"

namespace qvslid {

// The most values one list may expand to. Lists select among the channels of a session,
// so a longer expansion can only be a mistake, and refusing it before expanding keeps a
// short text from claiming gigabytes.
constexpr uint32_t kMaxIndexListValues = 1048576u;

// Replaces `result` by the values of the list in input order, ranges expanded, repeats
// kept. An empty list (null, empty or blanks only) is an error, 0xBFFA003D. Numbers above
// 4294967295 and lists of more than kMaxIndexListValues values are refused with
// 0xBFFA0054.
void parseIndicesString(const char* text, qvhtl::Vector<uint32_t>& result, qverr::Status& status) noexcept;

}  // namespace qvslid
