/*
 * Works on caller-owned char buffers without allocating: one function appends bounded text, the
 * other writes a number and relies on the caller for enough room.
 */
#include "support/qvapal/text.h"

#include <cstring>

#include "abi/text_cut.h"

namespace QV_LIBRARY_NAMESPACE::nQVAPAL000 {

void appendString(char* buffer, const char* text, size_t size, tStatus&) noexcept {
    if (buffer == nullptr || text == nullptr) {
        return;
    }
    auto* terminator = static_cast<char*>(std::memchr(buffer, '\0', size));
    if (terminator == nullptr) {
        return;
    }
    const size_t used = static_cast<size_t>(terminator - buffer);
    // With size 8 and "abc" in the buffer, used is 3 and room is 4, which leaves the fifth free
    // byte for the NUL.
    const size_t room = size - 1 - used;
    // A character the cut would split is recognised within the three bytes after it.
    qvtextcut::copyWholeCharacters(terminator, room + 1, text, strnlen(text, room + 3));
}

char* unsignedToText(char* out, uint64_t value, uint32_t base) noexcept {
    if (base < 2 || base > 36) {
        // Without a usable base there are no digits to write.
        *out = '\0';
        return out;
    }
    char* p = out;
    if (base == 16) {
        *p++ = '0';
        *p++ = 'x';
    } else if (base != 10) {
        // The recursion stops after one level, since base 10 writes no prefix: 5 in base 2 becomes
        // 2#101.
        p = unsignedToText(p, base, 10);
        *p++ = '#';
    }
    char digits[64];
    int count = 0;
    // Digits come out lowest first, hence the reversal below. The loop runs once even for 0, and
    // base 2 needs at most all 64 places.
    do {
        const uint32_t digit = static_cast<uint32_t>(value % base);
        digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
        value /= base;
    } while (value != 0);
    while (count > 0) {
        *p++ = digits[--count];
    }
    *p = '\0';
    return p;
}

}  // namespace QV_LIBRARY_NAMESPACE::nQVAPAL000
