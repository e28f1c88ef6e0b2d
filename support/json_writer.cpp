/*
 * Edits JSON text in place, with no state but the buffer itself: text, terminator, zero bytes as
 * free room, and a nonzero mark in the last byte. Each insertion measures its escaped key and
 * value, opens a gap at the cursor, fills it and returns the cursor just past the new value. The
 * adding and beginning calls retry this through a callback that supplies more room. A null cursor
 * means failure and passes through later calls, so a chain can be checked once at its end.
 */
#include "support/json_writer.h"

#include <cstdio>
#include <cstring>

namespace qverr {
namespace json {

namespace {

constexpr char kEndMark = 'J';
// Inserts `length` bytes of raw value text (a number or an empty container).
char* insertRaw(char* position, const char* key, const char* value, size_t length) noexcept {
    if (position == nullptr) {
        return nullptr;
    }
    // The 3 extra bytes are the key's two quotes and the colon; a null key takes none.
    const size_t count = (key != nullptr ? escapedLength(key) + 3 : 0) + length;
    char* p = openSpace(position, count);
    if (p == nullptr) {
        return nullptr;
    }
    p = writeKey(p, key);
    std::memcpy(p, value, length);
    return p + length;
}

// A failed insertion leaves the text untouched, so it can simply be repeated after growth. The
// callback must return the matching cursor in the enlarged buffer, or null to give up, since
// nothing else ends the retries.
template <typename Insert>
char* growing(char* position, const Grower& grower, Insert insert) noexcept {
    while (position != nullptr) {
        if (char* result = insert(position)) {
            return result;
        }
        if (grower.grow == nullptr) {
            return nullptr;
        }
        position = grower.grow(position, grower.context);
    }
    return nullptr;
}

}  // namespace

// The text needs room for its terminator and the mark, hence length + 2. With "{}" in 8 bytes,
// bytes 2 to 6 become zero, byte 7 the mark, and the result points at the '}'. Null text keeps the
// buffer's present content, which fails if unterminated.
char* initBuffer(char* buffer, uint32_t size, const char* text) noexcept {
    if (buffer == nullptr || size < 2) {
        return nullptr;
    }
    const size_t length = text != nullptr ? std::strlen(text) : strnlen(buffer, size);
    if (length + 2 > size) {
        return nullptr;
    }
    if (text != nullptr) {
        std::memmove(buffer, text, length + 1);
    }
    std::memset(buffer + length, 0, size - 1 - length);
    buffer[size - 1] = kEndMark;
    return buffer + (length > 0 ? length - 1 : 0);
}

// Must agree byte for byte with writeEscaped, because the gap is sized from this count. Reading
// bytes as unsigned keeps those from 0x80 up from passing for control characters.
size_t escapedLength(const char* text) noexcept {
    size_t length = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        switch (*p) {
            case '\b':
            case '\t':
            case '\n':
            case '\f':
            case '\r':
            case '"':
            case '\\':
                length += 2;
                break;
            default:
                length += (*p < 0x20 || *p == 0x7F) ? 6 : 1;
        }
    }
    return length;
}

char* writeEscaped(char* destination, const char* text) noexcept {
    static const char kHex[] = "0123456789abcdef";
    char* d = destination;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        char shortForm = 0;
        switch (*p) {
            case '\b':
                shortForm = 'b';
                break;
            case '\t':
                shortForm = 't';
                break;
            case '\n':
                shortForm = 'n';
                break;
            case '\f':
                shortForm = 'f';
                break;
            case '\r':
                shortForm = 'r';
                break;
            case '"':
                shortForm = '"';
                break;
            case '\\':
                shortForm = '\\';
                break;
            default:
                break;
        }
        if (shortForm != 0) {
            *d++ = '\\';
            *d++ = shortForm;
        } else if (*p < 0x20 || *p == 0x7F) {
            *d++ = '\\';
            *d++ = 'u';
            *d++ = '0';
            *d++ = '0';
            *d++ = kHex[*p >> 4];
            *d++ = kHex[*p & 0xF];
        } else {
            *d++ = static_cast<char>(*p);
        }
    }
    return d;
}

char* writeKey(char* destination, const char* key) noexcept {
    if (key == nullptr) {
        return destination;
    }
    char* d = destination;
    *d++ = '"';
    d = writeEscaped(d, key);
    *d++ = '"';
    *d++ = ':';
    return d;
}

// Returns where the value starts, or null with nothing changed when room is short. The value goes
// before a closing bracket, after an opening one, otherwise at the cursor. At the '}' of {"a":1},
// the 5 bytes "b":2 take a gap of 6, comma first.
char* openSpace(char* position, size_t byteCount) noexcept {
    if (position == nullptr) {
        return nullptr;
    }
    char* insertion = position;
    bool commaFirst = false;
    bool commaLast = false;
    const char c = *position;
    if (c == '}' || c == ']') {
        const char* before = position - 1;
        // Skipping blanks lets { } count as empty, so no comma is written.
        while (isBlank(*before)) {
            --before;
        }
        commaFirst = *before != matchingOpen(c);
    } else if (c == '{' || c == '[') {
        insertion = position + 1;
        commaLast = *skipBlanks(insertion) != matchingClose(c);
    } else if (c != '\0') {
        // The cursor is just past a value with more behind it, as after inserting at an opening
        // bracket.
        commaFirst = true;
    }
    const size_t count = byteCount + ((commaFirst || commaLast) ? 1 : 0);
    char* terminator = insertion + std::strlen(insertion);
    // The free room must hold the whole count; the scan stops at the end mark.
    for (size_t i = 1; i <= count; ++i) {
        if (terminator[i] != '\0') {
            return nullptr;
        }
    }
    // The + 1 carries the terminator along; the zero bytes beyond it stay valid free room.
    std::memmove(insertion + count, insertion, static_cast<size_t>(terminator - insertion) + 1);
    if (commaFirst) {
        *insertion = ',';
        return insertion + 1;
    }
    if (commaLast) {
        insertion[count - 1] = ',';
    }
    return insertion;
}

// A null value is written as an empty string. Key k with value a"b takes 1 + 3 + 4 + 2 = 10 bytes.
char* insertString(char* position, const char* key, const char* value) noexcept {
    if (position == nullptr) {
        return nullptr;
    }
    if (value == nullptr) {
        value = "";
    }
    const size_t count = (key != nullptr ? escapedLength(key) + 3 : 0) + escapedLength(value) + 2;
    char* p = openSpace(position, count);
    if (p == nullptr) {
        return nullptr;
    }
    p = writeKey(p, key);
    *p++ = '"';
    p = writeEscaped(p, value);
    *p++ = '"';
    return p;
}

char* insertInt32(char* position, const char* key, int32_t value) noexcept {
    char text[64];
    const int length = qvapal::snprintf(text, sizeof text, "%i", value);
    return insertRaw(position, key, text, static_cast<size_t>(length));
}

char* insertUInt32(char* position, const char* key, uint32_t value) noexcept {
    char text[64];
    const int length = qvapal::snprintf(text, sizeof text, "%u", value);
    return insertRaw(position, key, text, static_cast<size_t>(length));
}

char* insertUInt64(char* position, const char* key, uint64_t value) noexcept {
    char text[64];
    const int length = qvapal::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
    return insertRaw(position, key, text, static_cast<size_t>(length));
}

char* insertObject(char* position, const char* key) noexcept {
    return insertRaw(position, key, "{}", 2);
}

char* insertArray(char* position, const char* key) noexcept {
    return insertRaw(position, key, "[]", 2);
}

char* addString(char* position, const char* key, const char* value, const Grower& grower) noexcept {
    return growing(position, grower, [&](char* p) { return insertString(p, key, value); });
}

char* addInt32(char* position, const char* key, int32_t value, const Grower& grower) noexcept {
    return growing(position, grower, [&](char* p) { return insertInt32(p, key, value); });
}

char* addUInt32(char* position, const char* key, uint32_t value, const Grower& grower) noexcept {
    return growing(position, grower, [&](char* p) { return insertUInt32(p, key, value); });
}

char* addUInt16(char* position, const char* key, uint16_t value, const Grower& grower) noexcept {
    return addUInt32(position, key, value, grower);
}

char* addUInt64(char* position, const char* key, uint64_t value, const Grower& grower) noexcept {
    return growing(position, grower, [&](char* p) { return insertUInt64(p, key, value); });
}

// Steps back onto the new closing bracket so that later members land inside. Key a in {} gives
// {"a":{}} with the cursor on the inner bracket, where it stays as members are added.
char* beginObject(char* position, const char* key, const Grower& grower) noexcept {
    char* end = growing(position, grower, [&](char* p) { return insertObject(p, key); });
    return end != nullptr ? end - 1 : nullptr;
}

char* beginArray(char* position, const char* key, const Grower& grower) noexcept {
    char* end = growing(position, grower, [&](char* p) { return insertArray(p, key); });
    return end != nullptr ? end - 1 : nullptr;
}

// The bracket is already written, so this only moves past it and the next value becomes a sibling.
// Pass the cursor from the latest add: earlier ones may point into shifted text or a replaced
// buffer.
char* endObject(char* closingBracket) noexcept {
    return closingBracket != nullptr ? closingBracket + 1 : nullptr;
}

}  // namespace json
}  // namespace qverr
