// The items with which raise sites explain an error: the translator section of a report
// and its "ordered_data" array of usage, empty, elaboration and comment items.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/json_writer.h"
#include "support/status.h"

namespace qverr {

// Text of a real-valued report item: mantissa above 1 and below 1000 with an exponent
// that is a multiple of three, with the C decimal point whatever locale the program or the
// calling thread chose.
int formatEngineering(char* buffer, size_t size, int precision, double value) noexcept;

// Appends report items to the "ordered_data" array of a report's translator section.
// Every operation returns the writer so that calls chain; a writer without a position
// ignores every item.
struct ElaborationWriter {
    char* pos = nullptr;
    json::Grower grower = json::kNoGrower;

    ElaborationWriter& addUsage(const char* usageKey, const char* value) noexcept;
    ElaborationWriter& addUsageInt32(const char* usageKey, int32_t value) noexcept;
    ElaborationWriter& addUsageUInt32(const char* usageKey, uint32_t value) noexcept;
    ElaborationWriter& addUsageUInt16(const char* usageKey, uint16_t value) noexcept;
    ElaborationWriter& addUsageInt64(const char* usageKey, int64_t value) noexcept;
    ElaborationWriter& addUsageUInt64(const char* usageKey, uint64_t value) noexcept;
    ElaborationWriter& addUsageDouble(const char* usageKey, double value) noexcept;
    ElaborationWriter& addEmpty() noexcept;
    ElaborationWriter& addElaboration(const char* text) noexcept;
    ElaborationWriter& addComment(const char* text) noexcept;

  private:
    ElaborationWriter& addUsageText(const char* usageKey, const char* value, const char* valueType) noexcept;
};

}  // namespace qverr

namespace qvmxl {

// The translator every raise site of this driver names.
constexpr const char* kTranslatorName = "mxlator_qvAmpora";

// Positions `out` at the end of the "ordered_data" array of `translatorName`'s section
// of the report, creating the section when the report has none. A report that belongs
// to another translator gives a writer without a position.
void openTranslatorData(qverr::ElaborationWriter& out, const char* translatorName,
                        qverr::Status& status) noexcept;
qverr::ElaborationWriter openTranslatorData(const char* translatorName, qverr::Status& status) noexcept;

}  // namespace qvmxl
