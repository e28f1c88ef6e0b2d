// Writers that copy a text that already is JSON into a status report unchanged, so that one
// report can carry another one (the loader's report inside a plug-in load failure).
#pragma once

#include "support/json_report.h"

namespace qverr::json {

// One attempt without growing: "key":value (key may be null) at `cursor`, the value copied
// without quotes or escaping. Returns the position after the value, or null when the report
// has no room for it.
char* writeRawKeyValue(char* cursor, const char* key, const char* value) noexcept;
// Repeats writeRawKeyValue, letting `grower` enlarge the report while it does not fit;
// null when there is no grower or the report cannot grow. `value` must be valid JSON.
char* addRawValue(char* cursor, const char* key, const char* value, const Grower& grower) noexcept;

}  // namespace qverr::json
