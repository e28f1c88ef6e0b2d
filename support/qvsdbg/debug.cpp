/*
 * Builds debug output in a fixed stack buffer and hands the finished text to standard error.
 * Formatting, output and the prefix columns are all reached through the function pointers in
 * kSettings. For a prefixed line, a cursor passes from one column writer to the next, then to the
 * message and last to the suffix, with the remaining room recomputed at each step. The two bounded
 * copy helpers leave a NUL at the cursor they return, so the next writer continues exactly there.
 */
#include "support/qvsdbg/debug.h"

#include <cstdio>
#include <cstring>

#include "support/status.h"

namespace qvsdbg {

namespace {

int formatWithArguments(char* buffer, size_t size, const char* format, va_list args) {
    return std::vsnprintf(buffer, size, format, args);
}

void writeToStandardError(const char* text) {
    std::fputs(text, stderr);
}

// Returns so that the caller can go on with a safe result.
void ignoreAssertion(const qvsdbg_VarLine&, const char*) {}

char* openBracket(char* cursor, size_t room, const qvsdbg_VarLine&) {
    return copyBounded(cursor, "[", room);
}
char* separator(char* cursor, size_t room, const qvsdbg_VarLine&) {
    return copyBounded(cursor, "|", room);
}
char* closeBracket(char* cursor, size_t room, const qvsdbg_VarLine&) {
    return copyBounded(cursor, "] ", room);
}
char* componentColumn(char* cursor, size_t room, const qvsdbg_VarLine&) {
    return writePadded(cursor, room, qverr::kComponent, kSettings.componentWidth, ' ');
}
char* textColumn(char* cursor, size_t room, const qvsdbg_VarLine& line) {
    return writePadded(cursor, room, line.text != nullptr ? line.text : "", kSettings.textWidth, ' ');
}
// Digits are produced from the right: 77 becomes "77" and is shown as "0077", while 12345 keeps
// its last four digits, "2345". The unsigned cast limits the number to ten digits, which fit the
// array.
char* numberColumn(char* cursor, size_t room, const qvsdbg_VarLine& line) {
    // Decimal digits of the number; 0 gives none and shows as padding only.
    char digits[16];
    char* p = digits + sizeof digits;
    *--p = '\0';
    for (uint32_t n = static_cast<uint32_t>(line.number); n != 0; n /= 10) {
        *--p = static_cast<char>('0' + n % 10);
    }
    return writePadded(cursor, room, p, kSettings.numberWidth, '0');
}

}  // namespace

// The prefix takes 1 + 10 + 1 + 32 + 1 + 4 + 2 = 51 characters, leaving 461 of the 512 bytes for
// message, suffix and NUL. Column order is the order of this list.
const Settings kSettings{
    &formatWithArguments,
    &writeToStandardError,
    &ignoreAssertion,
    {&openBracket, &componentColumn, &separator, &textColumn, &separator, &numberColumn, &closeBracket},
    10,
    32,
    4,
};

char* copyBounded(char* cursor, const char* text, size_t room) noexcept {
    for (size_t i = 0;; ++i) {
        // The last byte of the room is reserved for the NUL: "abcdef" with room 4 gives "abc" and
        // returns cursor + 3.
        if (text[i] == '\0' || i + 1 == room) {
            cursor[i] = '\0';
            return cursor + i;
        }
        cursor[i] = text[i];
    }
}

char* writePadded(char* cursor, size_t room, const char* text, uint32_t width, char pad) noexcept {
    const size_t length = std::strlen(text);
    if (width == 0) {
        return copyBounded(cursor, text, room);
    }
    if (length >= width) {
        // Drops the front, so a long source path still shows its file name: 40 characters in 32
        // columns skip the first 8.
        return copyBounded(cursor, text + (length - width), room);
    }
    const size_t pads = width - length;
    // Padding alone would fill the room, so the text is left out and the NUL replaces the last
    // pad. Past this branch room - pads is at least 1, as copyBounded requires.
    if (pads >= room) {
        std::memset(cursor, pad, room);
        cursor[room - 1] = '\0';
        return cursor + room - 1;
    }
    std::memset(cursor, pad, pads);
    return copyBounded(cursor + pads, text, room - pads);
}

}  // namespace qvsdbg

void qvsdbg_printf(const char* format, ...) {
    char buffer[qvsdbg::kLineBufferSize];
    va_list args;
    va_start(args, format);
    qvsdbg::kSettings.formatFunction(buffer, sizeof buffer, format, args);
    va_end(args);
    buffer[sizeof buffer - 1] = '\0';
    qvsdbg::kSettings.outputFunction(buffer);
}

void qvsdbg_VarLine::printf(const char* format, ...) const {
    char buffer[qvsdbg::kLineBufferSize];
    char* cursor = buffer;
    for (qvsdbg::ColumnWriter writer : qvsdbg::kSettings.prefixColumns) {
        cursor = writer(cursor, sizeof buffer - static_cast<size_t>(cursor - buffer), *this);
    }
    va_list args;
    va_start(args, format);
    qvsdbg::kSettings.formatFunction(cursor, sizeof buffer - static_cast<size_t>(cursor - buffer), format,
                                     args);
    va_end(args);
    const char* tail = suffix != nullptr ? suffix : "";
    const size_t tailLength = std::strlen(tail);
    // Keep room for the suffix, so that a line feed always ends the line.
    if (tailLength < sizeof buffer - 1) {
        // With a one-character suffix the NUL goes to index 510: the message ends there at the
        // latest, the suffix takes 510 and the final NUL 511. A shorter message is unaffected,
        // since its own NUL comes first.
        buffer[sizeof buffer - 1 - tailLength] = '\0';
    }
    buffer[sizeof buffer - 1] = '\0';
    char* end = buffer + std::strlen(buffer);
    qvsdbg::copyBounded(end, tail, sizeof buffer - static_cast<size_t>(end - buffer));
    qvsdbg::kSettings.outputFunction(buffer);
}
