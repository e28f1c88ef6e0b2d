// The dynamic loader behind a status: open a library, look up a symbol, close it. A
// failure is recorded in the status with a report naming the library or symbol and the
// loader's own message.
#pragma once

#include <cstdint>

#include "support/status.h"

namespace qvdynlib {

// Opens `path` with the loader flags (RTLD_*). Null, with -52005 in the status, when the
// library cannot be opened; null without a change when the status already held an error.
void* load(const char* path, int32_t flags, qverr::Status& status) noexcept;

// The address of `name` in `handle`; a symbol whose address is null counts as missing.
void* getSymbol(void* handle, const char* name, qverr::Status& status) noexcept;

// Closes a library opened by load; the loader's result (0 on success).
int unload(void* handle) noexcept;

}  // namespace qvdynlib
