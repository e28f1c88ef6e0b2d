// Raise sites of the option-string editing functions.
#pragma once

#include "support/exception.h"
#include "support/json_report.h"
#include "support/status.h"

// Records `code` at this raise site into a fresh `status` and gives the writer for the
// items that explain it; the caller adds them and throws.
#define HEDRON_RECORD(status, code) \
    (QVERR_SET_CODE(status, code), ::qvmxl::openTranslatorData(::qvmxl::kTranslatorName, status))
