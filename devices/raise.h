// Raising a status from the device discovery code: one code at one named site, with the
// translator section that explains it.
#pragma once

#include <cstdint>
#include <string>

#include "support/status.h"

namespace qvamporasharedsource {

// Raises `code` at `site` as qverr::Exception. The report names the translator and,
// when `usageKey` is given, carries one usage item with `value`.
[[noreturn]] void raiseAt(int32_t code, const qverr::ErrorSite& site, const char* usageKey = nullptr,
                          const std::string& value = std::string());

}  // namespace qvamporasharedsource
