/*
 * Checks a user-given name rule by rule and records the first broken rule in the status, then
 * returns. Null and empty come first because the later steps read the bytes. Refused characters
 * come before blanks, the leading underscore and the length, so "a b:" is reported for the ":" at
 * position 3 and not for the blank at 1.
 */
#include "qvslid/checkName.h"

#include <cstdint>
#include <cstring>

#include "qvslid/utilities/parserStringUtils.h"
#include "support/json_report.h"
#include "support/qvmxl_errors.h"

namespace qvcheckname {

const char kInvalidNameCharacters[] =
    "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F"
    "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F\x7F"
    "!\"#$%&'()*+,./:;<=>?@[\\]^`{|}~";

// sizeof also counts the closing zero byte, hence the 1 taken off: 31 control characters, 0x7F and
// 30 punctuation characters.
static_assert(sizeof kInvalidNameCharacters - 1 == 62, "the set of refused bytes");

void checkNameWithMaxLength(const char* name, bool leadingTrailingOnly, size_t maxLength,
                            qverr::Status& status) noexcept {
    if (name == nullptr) {
        QVSLID_RECORD(status, qvmxl::kErrorNULLPtr);
        return;
    }
    if (*name == '\0') {
        QVSLID_RECORD(status, qvmxl::kErrorEmptyString);
        return;
    }
    const size_t length = std::strlen(name);
    for (size_t i = 0; i < length; ++i) {
        // strchr would also match the closing zero of the list, but i stays below the length, so
        // name[i] is never zero.
        if (std::strchr(kInvalidNameCharacters, name[i]) != nullptr) {
            QVSLID_RECORD(status, qvmxl::kErrorInvalidCharInString)
                .addUsageUInt64("kUsageTypePositionOfInvalidCharacter", i)
                .addUsage("kUsageTypeInvalidString", name);
            return;
        }
    }
    if (leadingTrailingOnly) {
        if (name[0] == ' ') {
            QVSLID_RECORD(status, qvmxl::kErrorLeadingSpaceInString)
                .addUsage("kUsageTypeInvalidString", name);
            return;
        }
        // The name holds at least one byte here, so length - 1 cannot wrap.
        if (name[length - 1] == ' ') {
            QVSLID_RECORD(status, qvmxl::kErrorTrailingSpaceInString)
                .addUsage("kUsageTypeInvalidString", name);
            return;
        }
    } else if (const char* blank = std::strchr(name, ' ')) {
        QVSLID_RECORD(status, qvmxl::kErrorInvalidCharInString)
            .addUsageUInt64("kUsageTypePositionOfInvalidCharacter", static_cast<uint64_t>(blank - name))
            .addUsage("kUsageTypeInvalidString", name)
            .addComment("whitespace is not allowed.");
        return;
    }
    if (name[0] == '_') {
        QVSLID_RECORD(status, qvmxl::kErrorLeadingUnderscoreInString)
            .addUsage("kUsageTypeInvalidString", name);
        return;
    }
    // Counts bytes, not characters. A name of exactly maxLength bytes passes.
    if (length > maxLength) {
        QVSLID_RECORD(status, qvmxl::kErrorNameTooLong).addUsageUInt64("kUsageTypeMaxLength", maxLength);
    }
}

void checkName(const char* name, bool leadingTrailingOnly, qverr::Status& status) noexcept {
    checkNameWithMaxLength(name, leadingTrailingOnly, kDefaultMaxNameLength, status);
}

}  // namespace qvcheckname
