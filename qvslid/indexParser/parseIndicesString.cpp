/*
 * Expands a text of positions and ranges into a flat list of 32-bit values. One cursor passes
 * through the helpers: the outer loop deals with blanks and commas, the item parser reads a
 * number, and a range separator right after it hands over to the range parser. Errors travel in
 * the shared status, which is tested after each item, so values appended before a failure stay in
 * the result.
 */
#include "qvslid/indexParser/parseIndicesString.h"

#include "qvslid/ChannelParser.h"
#include "qvslid/utilities/parserStringUtils.h"
#include "support/ivierrors.h"
#include "support/json_report.h"
#include "support/qvhtl/basic_string.h"

namespace qvslid {

namespace {

// The code of a list without any item; it has no constant of its own.
constexpr int32_t kEmptyIndexList = static_cast<int32_t>(0xBFFA003Du);

// False for the terminating zero, which is what stops the digit scans at the end of the text.
bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

void badIndex(qverr::Status& status) noexcept {
    QVSLID_RECORD(status, ivierrors::ERR_BAD_CHANNEL_NAME);
}

// Copies the run of digits at the cursor, advances past it and gives its value. False
// with the status set when the copy fails or the value does not fit 32 bits.
bool readDigits(const char*& cursor, uint32_t& value, qverr::Status& status) noexcept {
    // Callers have already seen a digit at the cursor, so the run holds at least one.
    const char* start = cursor;
    while (isDigit(*cursor)) {
        ++cursor;
    }
    qvhtl::BasicString digits;
    digits.assign(start, static_cast<size_t>(cursor - start), status);
    if (status.isError()) {
        replaceMemoryFull(status);
        return false;
    }
    uint64_t v = 0;
    for (const char* d = digits.c_str(); *d != '\0'; ++d) {
        // Testing after each digit keeps v within 32 bits before the next multiplication, so the
        // 64-bit sum cannot wrap: "4294967296" is refused at its last digit.
        v = v * 10 + static_cast<uint64_t>(*d - '0');
        if (v > 0xFFFFFFFFu) {
            badIndex(status);
            return false;
        }
    }
    value = static_cast<uint32_t>(v);
    return true;
}

// The subtraction cannot go below zero, because each append is preceded by this check and the list
// never grows past the limit.
bool roomFor(const qvhtl::Vector<uint32_t>& result, uint64_t count, qverr::Status& status) noexcept {
    if (count > kMaxIndexListValues - result.size()) {
        badIndex(status);
        return false;
    }
    return true;
}

void parseIndexRange(const char*& cursor, uint32_t first, qvhtl::Vector<uint32_t>& result,
                     qverr::Status& status) noexcept {
    // Steps over the one-character separator and the blanks after it.
    cursor = skipWhitespace(cursor + 1);
    if (!isDigit(*cursor)) {
        badIndex(status);
        return;
    }
    uint32_t last = 0;
    if (!readDigits(cursor, last, status)) {
        return;
    }
    // Ranges may run downwards: "5-3" has count 3 and gives 5, 4, 3, and "4-4" gives one value.
    // The count is 64 bits wide because "0-4294967295" has 4294967296 values.
    const uint64_t count = (first <= last ? uint64_t{last} - first : uint64_t{first} - last) + 1;
    // Checked for the whole range beforehand, so a range that is too long adds none of its values.
    if (!roomFor(result, count, status)) {
        return;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t value =
            first <= last ? static_cast<uint32_t>(first + i) : static_cast<uint32_t>(first - i);
        if (!result.pushBack(value, status)) {
            return;
        }
    }
}

void parseIndexItem(const char*& cursor, qvhtl::Vector<uint32_t>& result, qverr::Status& status) noexcept {
    // Refuses an empty item too: in "1,,2" the second item starts at a comma.
    if (!isDigit(*cursor)) {
        badIndex(status);
        return;
    }
    uint32_t first = 0;
    if (!readDigits(cursor, first, status)) {
        return;
    }
    if (isRangeSeparator(*cursor)) {
        parseIndexRange(cursor, first, result, status);
    } else if (roomFor(result, 1, status)) {
        result.pushBack(first, status);
    }
}

}  // namespace

void parseIndicesString(const char* text, qvhtl::Vector<uint32_t>& result, qverr::Status& status) noexcept {
    if (status.isError()) {
        return;
    }
    result.clear();
    if (text != nullptr && *text != '\0') {
        const char* p = skipWhitespace(text);
        while (*p != '\0') {
            parseIndexItem(p, result, status);
            if (status.isError()) {
                return;
            }
            p = skipWhitespace(p);
            if (isComma(*p)) {
                ++p;
            } else if (*p != '\0') {
                badIndex(status);
                return;
            }
            p = skipWhitespace(p);
        }
        // Each item read without error has added at least one value, so an empty list here means
        // the text was blank.
        if (!result.empty()) {
            return;
        }
    }
    status.updateCode(kEmptyIndexList);
}

}  // namespace qvslid
