/*
 * Cuts option texts into tags and values and converts the values to numbers and booleans. The
 * readers advance a position the caller keeps, so repeated calls walk through the text. The
 * integer conversions are layered: the unsigned 64-bit one holds the digit loop, and the signed
 * and 32-bit ones check the range of its result. Failures are recorded in the status, and since
 * the value returned with them is also a valid one, callers must look at the status.
 */
#include "qvslid/utilities/parserStringUtils.h"

#include <limits>

#include "support/ascii_text.h"
#include "support/ivierrors.h"
#include "support/json_report.h"
#include "support/qvapal_codes.h"

namespace qvslid {

namespace {

// Borrows the string's buffer, so the view must not be used after the string changes.
std::string_view view(const qvhtl::BasicString& s) noexcept {
    return {s.c_str(), s.length()};
}

}  // namespace

void replaceMemoryFull(qverr::Status& status) noexcept {
    // Code and text of the container's error are cleared before recording, so that the status can
    // take the new code.
    if (status.code == qvapalerr_memoryFull) {
        status.code = 0;
        if (status.report != nullptr) {
            status.setReportText(nullptr);
        }
        QVSLID_RECORD(status, ivierrors::ERR_OUT_OF_MEMORY);
    }
}

void trim(qvhtl::BasicString& text) noexcept {
    const std::string_view t = trimmed(view(text));
    if (t.size() == text.length()) {
        return;
    }
    // Shrinking moves within the buffer and never allocates.
    qverr::Status local;
    text.assign(t.data(), t.size(), local);
}

size_t findNoCase(std::string_view text, std::string_view needle, size_t from) noexcept {
    if (needle.size() > text.size()) {
        return std::string_view::npos;
    }
    // The last start tried leaves exactly the needle's length: 3 for a needle of 2 in a text of 5.
    // An empty needle matches at `from` if that is within the text.
    for (size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (qvascii::equalNoCase(text.substr(i, needle.size()), needle)) {
            return i;
        }
    }
    return std::string_view::npos;
}

bool readToken(const char* text, size_t& position, size_t end, char delimiter, qvhtl::BasicString& token,
               qverr::Status& status) noexcept {
    // Emptied before any test, so a false return never leaves the previous token behind.
    token.clear();
    if (position >= end) {
        return false;
    }
    const std::string_view rest(text + position, end - position);
    // With "A: 1 ;B" and end 7, reading to ":" gives "A" and position 2; reading on to ";" gives
    // "1" and position 6.
    const size_t at = rest.find(delimiter);
    const std::string_view raw = at == std::string_view::npos ? rest : rest.substr(0, at);
    const std::string_view t = trimmed(raw);
    if (t.empty()) {
        QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE);
        return false;
    }
    token.assign(t.data(), t.size(), status);
    if (status.isError()) {
        return false;
    }
    // Moved after the copy has succeeded, so a failed call leaves the position where it was.
    position = at == std::string_view::npos ? end : position + at + 1;
    return true;
}

bool readTagAndValue(const char* text, size_t& position, size_t end, qvhtl::BasicString& tag,
                     qvhtl::BasicString& value, qverr::Status& status) noexcept {
    if (status.isError() || position >= end) {
        return false;
    }
    // The tag runs to the first ":" and the value to the next ";", so a value may itself contain
    // ":".
    const bool tagRead = readToken(text, position, end, ':', tag, status);
    if (!tagRead || tag.empty()) {
        QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE);
        return false;
    }
    const bool valueRead = readToken(text, position, end, ';', value, status);
    // For an item without ":" the tag has taken the rest of the text, and the value read returns
    // false at the end without recording anything; the error is recorded here.
    if (!valueRead || value.empty()) {
        QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE);
        return false;
    }
    return true;
}

uint64_t toUInt64(const qvhtl::BasicString& text, qverr::Status& status) noexcept {
    if (status.isError()) {
        return 0;
    }
    const std::string_view t = view(text);
    if (t.empty() || t[0] == '-') {
        QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE);
        return 0;
    }
    uint64_t value = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (const char c : t) {
        if (c < '0' || c > '9') {
            QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE);
            return 0;
        }
        // The limit is worked out by division because the product itself could wrap. After
        // 1844674407370955161 a digit 5 still fits, giving 18446744073709551615, while a digit 6
        // is refused.
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // A value that does not fit would wrap around to a different, valid-looking number.
        if (value > (kMax - digit) / 10) {
            QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE);
            return 0;
        }
        value = value * 10 + digit;
    }
    return value;
}

int64_t toInt64(const qvhtl::BasicString& text, qverr::Status& status) noexcept {
    if (status.isError()) {
        return 0;
    }
    const std::string_view t = view(text);
    if (t.empty() || t == "-") {
        QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE);
        return 0;
    }
    const bool negative = t[0] == '-';
    uint64_t magnitude = 0;
    if (negative) {
        // The digits after the sign go through the unsigned conversion, which refuses a second "-"
        // as in "--5". If this copy fails, that conversion sees the error and gives 0.
        qvhtl::BasicString rest(t.data() + 1, status);
        magnitude = toUInt64(rest, status);
    } else {
        magnitude = toUInt64(text, status);
    }
    if (status.isError()) {
        return 0;
    }
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE);
        return 0;
    }
    const int64_t value = static_cast<int64_t>(magnitude);
    return negative ? -value : value;
}

uint32_t toUInt32(const qvhtl::BasicString& text, qverr::Status& status) noexcept {
    const uint64_t value = toUInt64(text, status);
    if (status.isError()) {
        return 0;
    }
    // Refused rather than cut off: 4294967296 would otherwise turn into 0.
    if (value > std::numeric_limits<uint32_t>::max()) {
        QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE);
        return 0;
    }
    return static_cast<uint32_t>(value);
}

int32_t toInt32(const qvhtl::BasicString& text, qverr::Status& status) noexcept {
    const int64_t value = toInt64(text, status);
    if (status.isError()) {
        return 0;
    }
    // Both limits are accepted, so -2147483648 and 2147483647 convert.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
        QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE);
        return 0;
    }
    return static_cast<int32_t>(value);
}

bool toBoolean(const qvhtl::BasicString& text, qverr::Status& status) noexcept {
    if (status.isError()) {
        return false;
    }
    const std::string_view t = view(text);
    // The whole text must match a word, so "01" or "yes" is an error. The false returned then
    // differs from a real "false" by the status alone.
    for (const char* word : {"1", "VI_TRUE", "true"}) {
        if (qvascii::equalNoCase(t, word)) {
            return true;
        }
    }
    for (const char* word : {"0", "VI_FALSE", "false"}) {
        if (qvascii::equalNoCase(t, word)) {
            return false;
        }
    }
    QVSLID_RECORD(status, ivierrors::ERR_BAD_OPTION_VALUE);
    return false;
}

}  // namespace qvslid
