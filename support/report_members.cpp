/*
 * Appends small JSON objects to a status report by writing each field at the position the previous
 * write returned, with the status itself growing the buffer. The system error object is built on
 * the same path.
 */
#include "support/report_members.h"

#include <cstring>

#include "support/json_report.h"

namespace qverr {

bool addReportObject(Status& status, const char* key, std::initializer_list<ReportField> fields) noexcept {
    const json::Grower grower{&statusReportGrow, &status};
    char* p = json::beginObject(status.reportCursor(2), key, grower);
    for (const ReportField& field : fields) {
        switch (field.kind) {
            case ReportField::kText:
                p = json::addString(p, field.key, field.text, grower);
                break;
            case ReportField::kInt32:
                // Undoes the widening of ofInt32: -5 is stored as 4294967291 and comes back as -5.
                p = json::addInt32(p, field.key, static_cast<int32_t>(static_cast<uint32_t>(field.number)),
                                   grower);
                break;
            case ReportField::kUInt64:
                p = json::addUInt64(p, field.key, field.number, grower);
                break;
        }
    }
    return json::endObject(p) != nullptr;
}

bool addErrnoReport(Status& status, int error) noexcept {
    char buffer[256];
    // The GNU form returns the text, which may or may not live in the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    // The error number comes as a parameter because errno may have changed by now, so callers save
    // it right after the failing call.
    return addReportObject(status, "internal_error",
                           {ReportField::ofText("api", "errno"), ReportField::ofInt32("code", error),
                            ReportField::ofText("string", text != nullptr ? text : "")});
}

}  // namespace qverr
