/*
 * Writes the explanatory items of an error report as JSON, directly into the report of a status.
 * openTranslatorData finds or creates the translator's section with its "ordered_data" array and
 * leaves the writer at the array's closing bracket. Each add method writes one object there and
 * stores the position after it, so chained calls appear in call order. The writer's grower points
 * at the status it was opened on, which must therefore outlive the writer. If the section cannot
 * be used, the position stays null.
 */
#include "support/report_items.h"

#include <locale.h>

#include <cmath>
#include <cstring>

#include "support/json_reader.h"

namespace qverr {
namespace {

// Formats in the C locale on the calling thread for its lifetime, whatever the program chose
// with setlocale or the thread with uselocale, and then gives the thread its own back.
class CNumericFormatting {
  public:
    CNumericFormatting() noexcept {
        // "C" is built into the C library: making it allocates nothing, and it is never freed.
        static const locale_t plain = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        // If the locale cannot be made, previous_ stays null, the thread keeps its own locale and
        // the destructor restores nothing.
        if (plain != static_cast<locale_t>(nullptr)) {
            // uselocale switches only the calling thread and returns what it used before, so other
            // threads keep their formatting.
            previous_ = uselocale(plain);
        }
    }
    ~CNumericFormatting() {
        if (previous_ != static_cast<locale_t>(nullptr)) {
            uselocale(previous_);
        }
    }
    // A copy would restore the thread's locale a second time, possibly over a later choice.
    CNumericFormatting(const CNumericFormatting&) = delete;
    CNumericFormatting& operator=(const CNumericFormatting&) = delete;

  private:
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

}  // namespace

// The value must be finite: infinity divided by 1000 stays infinite, so the second loop would not
// end. addUsageDouble filters such values out first. The result is that of snprintf.
int formatEngineering(char* buffer, size_t size, int precision, double value) noexcept {
    // A report's reals take the C decimal point like every other number the driver writes: under
    // a German locale "1.250000", not "1,250000".
    const CNumericFormatting plain;
    double mantissa = std::fabs(value);
    int exponent = 0;
    if (value != 0) {
        // 0.5 becomes 500 with exponent -3 and prints as "500.0e-3". A value of exactly 1 also
        // enters, becomes 1000 with exponent -3, and the next loop takes it back to 1 with
        // exponent 0, giving "1.0". Zero has to skip both loops because multiplying never lifts it
        // above 1.
        while (mantissa <= 1) {
            mantissa *= 1000;
            exponent -= 3;
        }
        while (mantissa >= 1000) {
            mantissa /= 1000;
            exponent += 3;
        }
    }
    const char* sign = value < 0 ? "-" : "";
    // A whole mantissa gets one decimal and others get the requested precision: with 6, 1000000
    // gives "1.0e6" and 2500 gives "2.500000e3".
    const int digits = mantissa == std::floor(mantissa) ? 1 : precision;
    if (exponent != 0) {
        return qvapal::snprintf(buffer, size, "%s%.*fe%d", sign, digits, mantissa, exponent);
    }
    return qvapal::snprintf(buffer, size, "%s%.*f", sign, digits, mantissa);
}

ElaborationWriter& ElaborationWriter::addUsageText(const char* usageKey, const char* value,
                                                   const char* valueType) noexcept {
    // The key is null because array elements have none. Each call takes the position the previous
    // one returned, so the order here is the order of the members.
    char* p = json::beginObject(pos, nullptr, grower);
    p = json::addString(p, "type", "usage", grower);
    p = json::addString(p, "usage", usageKey, grower);
    p = json::addString(p, "value", value, grower);
    p = json::addString(p, "value_type", valueType, grower);
    pos = json::endObject(p);
    return *this;
}

ElaborationWriter& ElaborationWriter::addUsage(const char* usageKey, const char* value) noexcept {
    return addUsageText(usageKey, value, "string");
}

// The value is written as a JSON number here, while the 64-bit and real variants write it as text
// and rely on "value_type" to tell the reader what it is.
ElaborationWriter& ElaborationWriter::addUsageInt32(const char* usageKey, int32_t value) noexcept {
    char* p = json::beginObject(pos, nullptr, grower);
    p = json::addString(p, "type", "usage", grower);
    p = json::addString(p, "usage", usageKey, grower);
    p = json::addInt32(p, "value", value, grower);
    p = json::addString(p, "value_type", "int32_t", grower);
    pos = json::endObject(p);
    return *this;
}

ElaborationWriter& ElaborationWriter::addUsageUInt32(const char* usageKey, uint32_t value) noexcept {
    char* p = json::beginObject(pos, nullptr, grower);
    p = json::addString(p, "type", "usage", grower);
    p = json::addString(p, "usage", usageKey, grower);
    p = json::addUInt32(p, "value", value, grower);
    p = json::addString(p, "value_type", "uint32_t", grower);
    pos = json::endObject(p);
    return *this;
}

// The value is widened, so the item's "value_type" reads uint32_t.
ElaborationWriter& ElaborationWriter::addUsageUInt16(const char* usageKey, uint16_t value) noexcept {
    return addUsageUInt32(usageKey, value);
}

// As text, all digits survive a JSON reader that keeps numbers as doubles, which are exact only up
// to 2^53. The longest value, with its sign, takes 20 characters.
ElaborationWriter& ElaborationWriter::addUsageInt64(const char* usageKey, int64_t value) noexcept {
    char text[100];
    qvapal::snprintf(text, sizeof text, "%li", static_cast<long>(value));
    return addUsageText(usageKey, text, "int64_t");
}

ElaborationWriter& ElaborationWriter::addUsageUInt64(const char* usageKey, uint64_t value) noexcept {
    char text[100];
    qvapal::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
    return addUsageText(usageKey, text, "uint64_t");
}

ElaborationWriter& ElaborationWriter::addUsageDouble(const char* usageKey, double value) noexcept {
    char text[100];
    // JSON has no number for these values, and formatEngineering could not scale an infinity.
    if (std::isnan(value)) {
        std::strcpy(text, "NaN");
    } else if (std::isinf(value)) {
        std::strcpy(text, value < 0 ? "-Infinity" : "Infinity");
    } else {
        formatEngineering(text, sizeof text, 6, value);
    }
    return addUsageText(usageKey, text, "float");
}

ElaborationWriter& ElaborationWriter::addEmpty() noexcept {
    char* p = json::beginObject(pos, nullptr, grower);
    p = json::addString(p, "type", "empty", grower);
    pos = json::endObject(p);
    return *this;
}

ElaborationWriter& ElaborationWriter::addElaboration(const char* text) noexcept {
    char* p = json::beginObject(pos, nullptr, grower);
    p = json::addString(p, "type", "elaboration", grower);
    // The text goes under the key "usage"; only the "type" member sets this item apart from a
    // usage item.
    p = json::addString(p, "usage", text, grower);
    pos = json::endObject(p);
    return *this;
}

ElaborationWriter& ElaborationWriter::addComment(const char* text) noexcept {
    char* p = json::beginObject(pos, nullptr, grower);
    p = json::addString(p, "type", "comment", grower);
    p = json::addString(p, "comment", text, grower);
    pos = json::endObject(p);
    return *this;
}

}  // namespace qverr

namespace qvmxl {

namespace {

// Writes the header and the items array at the start of a translator information
// object; returns the array's closing bracket.
char* openOrderedData(char* infoObject, const qverr::json::Grower& grower) noexcept {
    // Accepts only a position at an opening brace, so a missing section or a member of another
    // type gives no writer.
    if (infoObject == nullptr || *infoObject != '{') {
        return nullptr;
    }
    // An array from an earlier call is continued at its end, which keeps its items and does not
    // write the header twice.
    if (char* items = qverr::json::findMember(infoObject, "ordered_data")) {
        return *items == '[' ? qverr::json::endOfTopValue(items) : nullptr;
    }
    char* p = qverr::json::addString(infoObject, "is_debug", "0", grower);
    p = qverr::json::addInt32(p, "version", 1, grower);
    return qverr::json::beginArray(p, "ordered_data", grower);
}

}  // namespace

void openTranslatorData(qverr::ElaborationWriter& out, const char* translatorName,
                        qverr::Status& status) noexcept {
    // Cleared first, so each early return below leaves a writer that ignores its items.
    out.pos = nullptr;
    out.grower = qverr::json::Grower{&qverr::statusReportGrow, &status};
    char* top = status.reportCursor(2);
    if (top == nullptr || translatorName == nullptr) {
        return;
    }
    char* info = nullptr;
    if (char* translator = qverr::json::findMember(status.report, "translator")) {
        int64_t length = 0;
        const char* stored = qverr::json::getString(translator, nullptr, &length);
        // Lengths are compared before bytes, so a name that is only a prefix of the other does not
        // match. On a mismatch the other translator's section stays untouched.
        if (stored == nullptr || static_cast<size_t>(length) != std::strlen(translatorName) ||
            std::memcmp(stored, translatorName, static_cast<size_t>(length)) != 0) {
            return;
        }
        info = qverr::json::findMember(status.report, "translator_info");
        if (info == nullptr) {
            char* closing = qverr::json::beginObject(top, "translator_info", out.grower);
            // beginObject returns the position of the closing brace. The object is still empty, so
            // the byte before it is the opening brace that openOrderedData expects.
            info = closing != nullptr ? closing - 1 : nullptr;
        }
    } else {
        char* p = qverr::json::addString(top, "translator", translatorName, out.grower);
        char* closing = qverr::json::beginObject(p, "translator_info", out.grower);
        info = closing != nullptr ? closing - 1 : nullptr;
    }
    // A translator_info that is not an object belongs to no writer of ours: leave it.
    out.pos = openOrderedData(info, out.grower);
}

qverr::ElaborationWriter openTranslatorData(const char* translatorName, qverr::Status& status) noexcept {
    qverr::ElaborationWriter writer;
    openTranslatorData(writer, translatorName, status);
    return writer;
}

}  // namespace qvmxl
