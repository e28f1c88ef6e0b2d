// Raise-site helper shared by the channel and name parsers: record a code at this site
// and, when it was taken, open the driver's translator section so that the caller can
// append its explaining items.
#pragma once

#include "support/json_report.h"
#include "support/status.h"

// Evaluates to the writer of the translator section; the writer has no position (and
// ignores items) when the code was not taken.
#define QVSLID_RAISE(status, code)                                                  \
    ([&]() -> ::qverr::ElaborationWriter {                                          \
        ::qverr::ElaborationWriter qvslid_writer_;                                  \
        if (QVERR_SET_CODE(status, code)) {                                         \
            ::qvmxl::openTranslatorData(qvslid_writer_, ::qvmxl::kTranslatorName,   \
                                        status);                                    \
        }                                                                           \
        return qvslid_writer_;                                                      \
    }())
