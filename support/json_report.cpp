/*
 * Edits JSON status reports inside a caller's buffer and reads values back out of them. An insert
 * function counts its bytes, has openSpace shift the text and place the comma, then writes; the
 * add and begin functions repeat this through a Grower until it succeeds. They take a position and
 * return the next one, and null passes down a chain, so testing the last result is enough.
 * ElaborationWriter appends one object per call at pos, and openTranslatorData finds or creates
 * the array for it. Parser and UnescapingReader do the reading.
 */
#include "support/json_report.h"

#include "support/ascii_text.h"
#include "support/qvsdbg/debug.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qvapal {

// Formatting goes through the function set in qvsdbg::kSettings. It has to return the length as
// the C function does, because insertInt32 and its siblings use the result as a byte count.
int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return qvsdbg::kSettings.formatFunction(buffer, size, format, args);
}

int snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = qvapal::vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

}  // namespace qvapal

namespace qverr {
namespace json {

namespace {

// Sits in the last byte of a report buffer. Being nonzero, it ends openSpace's check for free
// room, so the buffer size need not be passed along with every position.
constexpr char kEndMark = 'J';

// JSON's white space.
bool isBlank(char c) noexcept {
    return qvascii::isIn(c, qvascii::kSpaceTabCrLf);
}

const char* skipBlanks(const char* p) noexcept {
    return qvascii::skip(p, qvascii::kSpaceTabCrLf);
}

// Any byte other than } is taken for ], so the caller tests for a closing bracket first.
char matchingOpen(char close) noexcept {
    return close == '}' ? '{' : '[';
}
char matchingClose(char open) noexcept {
    return open == '{' ? '}' : ']';
}

// Inserts `length` bytes of raw value text (a number or an empty container).
char* insertRaw(char* position, const char* key, const char* value, size_t length) noexcept {
    if (position == nullptr) {
        return nullptr;
    }
    // The 3 extra bytes are the key's two quotes and its colon: key a with value 5 needs 1 + 3 + 1
    // = 5. The count must equal what is written below, since openSpace opens a gap of just that
    // size.
    const size_t count = (key != nullptr ? escapedLength(key) + 3 : 0) + length;
    char* p = openSpace(position, count);
    if (p == nullptr) {
        return nullptr;
    }
    p = writeKey(p, key);
    std::memcpy(p, value, length);
    return p + length;
}

// Runs insert at position and, while it returns null, asks the grower for a new position and tries
// again there. Repeating is possible because openSpace refuses before it moves a byte. The old
// position must not be used after a grow. Null comes back when there is no grow function or when
// grow itself returns null.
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

// --- reader ---------------------------------------------------------------------

// Nesting deeper than this is refused, so that reports written by outside code cannot
// exhaust the stack.
constexpr int kMaxDepth = 256;

// The scanning methods return the position after what they read, or null. The two fields outlive
// the single attempts, so parseValue can report the failure that matters once all kinds have been
// tried.
struct Parser {
    const char* errorPos = nullptr;
    int64_t errorReason = 0;

    // Only a strictly farther position replaces the stored failure. For an object with a bad
    // escape inside a value, the later complaint that the text is no array lies at the opening
    // brace and is ignored.
    void fail(const char* pos, int64_t reason) noexcept {
        if (errorPos == nullptr || pos > errorPos) {
            errorPos = pos;
            errorReason = reason;
        }
    }

    const char* value(const char* p, ValueInfo& info, int depth) noexcept;
    const char* string(const char* p, ValueInfo& info) noexcept;
    const char* number(const char* p, ValueInfo& info) noexcept;
    const char* container(const char* p, ValueInfo& info, int depth, bool object) noexcept;
};

// Accepts the content but leaves it escaped: start is the character after the quote and length
// counts the raw bytes. The position returned is behind the closing quote.
const char* Parser::string(const char* p, ValueInfo& info) noexcept {
    if (*p != '"') {
        fail(p, kErrorString);
        return nullptr;
    }
    const char* q = p + 1;
    for (;;) {
        const char c = *q;
        if (c == '"') {
            break;
        }
        if (c == '\\') {
            const char e = q[1];
            if (e == '"' || e == '/' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
                e == 't') {
                q += 2;
                continue;
            }
            // isHex stops at the terminator, so this never reads past the text.
            if (e == 'u' && qvascii::isHexDigit(q[2]) && qvascii::isHexDigit(q[3]) &&
                qvascii::isHexDigit(q[4]) && qvascii::isHexDigit(q[5])) {
                q += 6;
                continue;
            }
            fail(q, kErrorBadEscape);
            return nullptr;
        }
        // The cast makes bytes from 0x80 up, as in UTF-8 text, large positive numbers; as a signed
        // char they would be negative and be refused here.
        if (static_cast<unsigned char>(c) < 0x20) {  // the terminator included
            fail(q, kErrorString);
            return nullptr;
        }
        ++q;
    }
    info.type = kString;
    info.start = const_cast<char*>(p + 1);
    info.length = q - (p + 1);
    info.fractional = false;
    return q + 1;
}

// Measures the number without converting it. 12 leaves fractional false, while 12.0 and 1e3 set
// it, so getInt32 reads those two as doubles.
const char* Parser::number(const char* p, ValueInfo& info) noexcept {
    const char* q = p;
    bool fractional = false;
    if (*q == '-') {
        ++q;
    }
    while (qvascii::isDigit(*q)) {
        ++q;
    }
    if (*q == '.') {
        fractional = true;
        ++q;
        while (qvascii::isDigit(*q)) {
            ++q;
        }
    }
    if ((*q == 'e' || *q == 'E') && (q[1] == '+' || q[1] == '-' || qvascii::isDigit(q[1]))) {
        fractional = true;
        q += 2;
        while (qvascii::isDigit(*q)) {
            ++q;
        }
    }
    if (q == p) {
        return nullptr;
    }
    info.type = kNumber;
    info.start = const_cast<char*>(p);
    info.length = q - p;
    info.fractional = fractional;
    return q;
}

// With object set, each item needs a string and a colon before its value; otherwise the two forms
// share the loop. info describes the container by its opening bracket and leaves length 0, so the
// extent is known from the returned position alone.
const char* Parser::container(const char* p, ValueInfo& info, int depth, bool object) noexcept {
    const char open = object ? '{' : '[';
    const char close = matchingClose(open);
    const int64_t openError = object ? kErrorObject : kErrorArray;
    if (*p != open) {
        fail(p, openError);
        return nullptr;
    }
    // The test comes before any recursion, so depth 255 is the last one accepted and stack use
    // stays bounded.
    if (depth >= kMaxDepth) {
        fail(p, openError);
        return nullptr;
    }
    const char* q = skipBlanks(p + 1);
    if (*q != close) {
        for (;;) {
            // The terminator turns up here after an opening bracket or a comma with nothing behind
            // it, and counts as an unclosed container.
            if (*q == '\0') {
                fail(q, openError);
                return nullptr;
            }
            ValueInfo item{};
            if (object) {
                q = string(q, item);
                if (q == nullptr) {
                    return nullptr;
                }
                q = skipBlanks(q);
                if (*q != ':') {
                    fail(q, kErrorMissingColon);
                    return nullptr;
                }
                q = skipBlanks(q + 1);
            }
            q = value(q, item, depth + 1);
            if (q == nullptr) {
                return nullptr;
            }
            q = skipBlanks(q);
            if (*q == ',') {
                q = skipBlanks(q + 1);
                if (*q == close) {
                    fail(q, kErrorTrailingComma);
                    return nullptr;
                }
                continue;
            }
            if (*q == close) {
                break;
            }
            // At the end of the text the container is unclosed; any other character means that a
            // comma is missing.
            fail(q, *q == '\0' ? openError : kErrorMissingSeparator);
            return nullptr;
        }
    }
    info.type = object ? kObject : kArray;
    info.start = const_cast<char*>(p);
    info.length = 0;
    info.fractional = false;
    return q + 1;
}

// The order of the attempts matters for error reports: string() runs first and stores a failure at
// p, so number() and the literals below can fail without recording anything.
const char* Parser::value(const char* p, ValueInfo& info, int depth) noexcept {
    p = skipBlanks(p);
    if (const char* end = string(p, info)) {
        return end;
    }
    if (const char* end = number(p, info)) {
        return end;
    }
    if (const char* end = container(p, info, depth, true)) {
        return end;
    }
    if (const char* end = container(p, info, depth, false)) {
        return end;
    }
    // strncmp stops at a terminator, so a text cut off within the word is not read past its end.
    if (std::strncmp(p, "true", 4) == 0 || std::strncmp(p, "false", 5) == 0) {
        const bool truth = *p == 't';
        info.type = kBoolean;
        // For a boolean the pointer field carries 1 or 0 and no address.
        info.start = reinterpret_cast<char*>(static_cast<uintptr_t>(truth ? 1 : 0));
        info.length = 0;
        info.fractional = false;
        return p + (truth ? 4 : 5);
    }
    if (std::strncmp(p, "null", 4) == 0) {
        info.type = kNull;
        info.start = const_cast<char*>(p);
        info.length = 0;
        info.fractional = false;
        return p + 4;
    }
    return nullptr;
}

}  // namespace

// Prepares the layout openSpace relies on: text, terminator, zero bytes, end mark. With {} in 16
// bytes, offsets 2 to 14 are zero, offset 15 holds the mark, and the result is offset 1, the
// closing brace, where the next insertion can start. For empty text the result is the buffer's
// start.
char* initBuffer(char* buffer, uint32_t size, const char* text) noexcept {
    if (buffer == nullptr || size < 2) {
        return nullptr;
    }
    // Without a text, the buffer's present content is kept and measured, looking no farther than
    // size.
    const size_t length = text != nullptr ? std::strlen(text) : strnlen(buffer, size);
    // The 2 stands for the terminator and the end mark.
    if (length + 2 > size) {
        return nullptr;
    }
    if (text != nullptr) {
        std::memmove(buffer, text, length + 1);
    }
    // Left-over bytes behind the text would look like occupied room to openSpace, so they are
    // cleared up to the mark.
    std::memset(buffer + length, 0, size - 1 - length);
    buffer[size - 1] = kEndMark;
    return buffer + (length > 0 ? length - 1 : 0);
}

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

// Writes no terminator and checks no size; the room comes from openSpace, counted by
// escapedLength. A new short form has to be added in both functions. Returns the position behind
// the last byte written.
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

// A null key writes nothing, which is how array elements and top-level values are made. Otherwise
// it writes three bytes more than escapedLength gives.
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

// Makes a gap of byteCount bytes and returns where the value goes, with the comma already placed.
// Adding one byte at the ] of [1] needs two: the ] and terminator move from offset 2 to 4, the
// comma goes to 2, and offset 3 is returned, so that writing 2 gives [1,2].
char* openSpace(char* position, size_t byteCount) noexcept {
    if (position == nullptr) {
        return nullptr;
    }
    char* insertion = position;
    bool commaFirst = false;
    bool commaLast = false;
    const char c = *position;
    // At a closing bracket the value goes in front of it, as the last item.
    if (c == '}' || c == ']') {
        const char* before = position - 1;
        // The backward scan relies on the bracket having its partner earlier in the text, which
        // stops it at the latest.
        while (isBlank(*before)) {
            --before;
        }
        // A comma is needed unless the container is still empty.
        commaFirst = *before != matchingOpen(c);
    } else if (c == '{' || c == '[') {
        // At an opening bracket the value becomes the first item, so the comma goes behind it, and
        // only if other items follow.
        insertion = position + 1;
        commaLast = *skipBlanks(insertion) != matchingClose(c);
    } else if (c != '\0') {
        // Any other character means the position is behind a value, as the insert functions return
        // it. In [1,2], inserting at the comma puts the new comma and value between 1 and the old
        // comma.
        commaFirst = true;
    }
    const size_t count = byteCount + ((commaFirst || commaLast) ? 1 : 0);
    char* terminator = insertion + std::strlen(insertion);
    // The free room must hold the whole count; the scan stops at the end mark.
    for (size_t i = 1; i <= count; ++i) {
        // This check comes before the first change, so a refused insertion leaves the report as it
        // was. The last byte checked becomes the new terminator.
        if (terminator[i] != '\0') {
            return nullptr;
        }
    }
    // The terminator moves along with the text, hence the + 1; the areas overlap, hence memmove.
    std::memmove(insertion + count, insertion, static_cast<size_t>(terminator - insertion) + 1);
    if (commaFirst) {
        *insertion = ',';
        return insertion + 1;
    }
    if (commaLast) {
        // The last byte of the gap is the comma, leaving exactly byteCount bytes for the value in
        // front of it.
        insertion[count - 1] = ',';
    }
    return insertion;
}

char* insertString(char* position, const char* key, const char* value) noexcept {
    if (position == nullptr) {
        return nullptr;
    }
    if (value == nullptr) {
        value = "";
    }
    // Adds up key, its quotes and colon, value, and the value's two quotes: a with xy needs 1 + 3
    // + 2 + 2 = 8 bytes. A null value is written as an empty string.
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
    // The result is the position behind the digits, where a further member can be inserted
    // directly.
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

// Returns the position behind the closing brace. To fill the object, beginObject steps back onto
// that brace.
char* insertObject(char* position, const char* key) noexcept {
    return insertRaw(position, key, "{}", 2);
}

char* insertArray(char* position, const char* key) noexcept {
    return insertRaw(position, key, "[]", 2);
}

// The lambda takes its position as a parameter, because growing() may call it again with another
// one after a grow.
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

// Returns the closing brace of a new empty object. Members added there go in front of it, and each
// add returns a position that is again that brace, so a chain of adds ends where endObject expects
// it.
char* beginObject(char* position, const char* key, const Grower& grower) noexcept {
    char* end = growing(position, grower, [&](char* p) { return insertObject(p, key); });
    return end != nullptr ? end - 1 : nullptr;
}

char* beginArray(char* position, const char* key, const Grower& grower) noexcept {
    char* end = growing(position, grower, [&](char* p) { return insertArray(p, key); });
    return end != nullptr ? end - 1 : nullptr;
}

// Steps over the bracket. It must be given the bracket itself, such as the result of the last add
// inside the container; null from a failed chain is passed on.
char* endObject(char* closingBracket) noexcept {
    return closingBracket != nullptr ? closingBracket + 1 : nullptr;
}

// On success the result is the first character after the value, and trailing text is the caller's
// concern. On failure start is the farthest position reached and length holds the reason.
char* parseValue(const char* position, ValueInfo* info) noexcept {
    ValueInfo local{};
    ValueInfo& out = info != nullptr ? *info : local;
    out = ValueInfo{};
    if (position == nullptr) {
        out.type = kNoValue;
        out.start = nullptr;
        out.length = kErrorNoText;
        return nullptr;
    }
    Parser parser;
    const char* end = parser.value(position, out, 0);
    if (end == nullptr) {
        out.type = kNoValue;
        out.start = const_cast<char*>(parser.errorPos);
        out.length = parser.errorReason;
        out.fractional = false;
        return nullptr;
    }
    return const_cast<char*>(end);
}

// Gives the bracket on which openSpace appends, so a report or array read back can be extended at
// its end.
char* endOfTopValue(const char* position) noexcept {
    if (position == nullptr || (*position != '{' && *position != '[')) {
        return nullptr;
    }
    char* end = parseValue(position);
    return end != nullptr ? end - 1 : nullptr;
}

// Walks the members in order and returns where the first matching value begins. Null covers both a
// missing name and text that cannot be read up to it, so the two cannot be told apart.
char* findMember(const char* object, const char* name) noexcept {
    if (object == nullptr || name == nullptr) {
        return nullptr;
    }
    const char* p = skipBlanks(object);
    if (*p != '{') {
        return nullptr;
    }
    p = skipBlanks(p + 1);
    if (*p == '}') {
        return nullptr;
    }
    Parser parser;
    for (;;) {
        ValueInfo key{};
        p = parser.string(p, key);
        if (p == nullptr) {
            return nullptr;
        }
        p = skipBlanks(p);
        if (*p != ':') {
            return nullptr;
        }
        p = skipBlanks(p + 1);
        if (keyEquals(name, key.start, key.length)) {
            return const_cast<char*>(p);
        }
        // Skipping needs a complete value: a damaged one before the wanted member ends the search.
        p = parseValue(p);
        if (p == nullptr) {
            return nullptr;
        }
        p = skipBlanks(p);
        if (*p != ',') {
            return nullptr;
        }
        p = skipBlanks(p + 1);
    }
}

// Decodes the key while comparing, so no buffer is needed. A key shorter than name fails in the
// loop, as the reader gives 0 there; a longer one fails at the last call.
bool keyEquals(const char* name, const char* escapedKey, int64_t length) noexcept {
    if (name == nullptr || escapedKey == nullptr) {
        return false;
    }
    UnescapingReader reader(escapedKey, length);
    for (const char* n = name; *n != '\0'; ++n) {
        if (reader() != *n) {
            return false;
        }
    }
    return reader() == '\0' && reader.finished();
}

// Succeeds for strings only: a number or null at position gives the default, just like unreadable
// text. The returned report text runs on past the string, so length marks its end.
const char* getString(const char* position, const char* defaultText, int64_t* length, char** end) noexcept {
    ValueInfo info{};
    char* after = parseValue(position, &info);
    if (after != nullptr && info.type == kString) {
        if (length != nullptr) {
            *length = info.length;
        }
        if (end != nullptr) {
            *end = after;
        }
        return info.start;
    }
    if (length != nullptr) {
        *length = defaultText != nullptr ? static_cast<int64_t>(std::strlen(defaultText)) : 0;
    }
    if (end != nullptr) {
        *end = nullptr;
    }
    return defaultText;
}

// Numbers only: a quoted "5" gives the default. end stays null unless a number was converted,
// which tells a stored value from an equal default.
int32_t getInt32(const char* position, int32_t defaultValue, char** end) noexcept {
    if (end != nullptr) {
        *end = nullptr;
    }
    ValueInfo info{};
    char* after = parseValue(position, &info);
    if (after == nullptr || info.type != kNumber) {
        return defaultValue;
    }
    char token[64];
    // One byte of the array is kept for the terminator, and the copy can be altered without
    // touching the report.
    const size_t length = info.length < 63 ? static_cast<size_t>(info.length) : 63;
    std::memcpy(token, info.start, length);
    token[length] = '\0';
    int32_t result = 0;
    if (!info.fractional) {
        // "%i" semantics: a leading 0 means octal, 0x hexadecimal. Values beyond the
        // int32 range saturate.
        char* stop = nullptr;
        errno = 0;
        // With base 0, 010 reads as 8. Numbers beyond long long come back as its limits and are
        // then clamped to the int32 limits.
        const long long value = std::strtoll(token, &stop, 0);
        if (stop == token) {
            return defaultValue;
        }
        result = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
    } else {
        char probe[8];
        // sscanf expects the C library's current separator, so a probe shows whether the token's
        // point has to become a comma first.
        qvapal::snprintf(probe, sizeof probe, "%.1f", 1.5);
        if (probe[1] == ',') {
            for (char* c = token; *c != '\0' && *c != ','; ++c) {
                if (*c == '.') {
                    *c = ',';
                    break;
                }
            }
        }
        double value = 0;
        if (std::sscanf(token, "%lg", &value) != 1 || std::isnan(value)) {
            return defaultValue;
        }
        // Dropping the fraction first turns 7.9 into 7 and -7.9 into -7. The limits are checked
        // before the cast, since casting a double out of range is undefined.
        value = std::trunc(value);
        result = value >= 2147483647.0    ? INT32_MAX
                 : value <= -2147483648.0 ? INT32_MIN
                                          : static_cast<int32_t>(value);
    }
    if (end != nullptr) {
        *end = after;
    }
    return result;
}

// Null means that there is no first element, for an empty array as well as for something that is
// no array. A loop reads the element, then passes the position behind it to nextArrayElement.
char* firstArrayElement(const char* position) noexcept {
    if (position == nullptr) {
        return nullptr;
    }
    const char* p = skipBlanks(position);
    if (*p != '[') {
        return nullptr;
    }
    p = skipBlanks(p + 1);
    if (*p == ']' || *p == '\0') {
        return nullptr;
    }
    return const_cast<char*>(p);
}

char* nextArrayElement(const char* afterElement) noexcept {
    if (afterElement == nullptr) {
        return nullptr;
    }
    const char* p = skipBlanks(afterElement);
    if (*p != ',') {
        return nullptr;
    }
    p = skipBlanks(p + 1);
    return *p == '\0' || *p == ']' ? nullptr : const_cast<char*>(p);
}

char* unescapeInto(const char* escaped, int64_t length, char* destination) noexcept {
    UnescapingReader reader(escaped, length);
    char* d = destination;
    for (;;) {
        const char c = reader();
        if (c == '\0') {
            *d = '\0';
            return reader.finished() ? d : nullptr;
        }
        *d++ = c;
    }
}

// Returns one decoded byte and keeps the rest of a multi-byte character for the next calls. A
// returned 0 is ambiguous, so callers ask finished() to tell the end from an error.
char UnescapingReader::operator()() noexcept {
    // This has to precede the end test, since the input may be used up while bytes of its last
    // character still wait.
    if (pendingIndex_ < pendingCount_) {
        return static_cast<char>(pending_[pendingIndex_++]);
    }
    if (finished_ || remaining_ <= 0) {
        finished_ = true;
        return '\0';
    }
    const char c = *next_++;
    --remaining_;
    if (c != '\\') {
        return c;
    }
    if (remaining_ < 1) {
        return '\0';
    }
    const char e = *next_++;
    --remaining_;
    switch (e) {
        case '"':
        case '/':
        case '\\':
            return e;
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'u':
            break;
        default:
            return '\0';
    }
    // Reads four hex digits and moves on only if all are there, staying within remaining_.
    auto readUnit = [this](uint32_t& unit) {
        if (remaining_ < 4) {
            return false;
        }
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = next_[i];
            if (!qvascii::isHexDigit(h)) {
                return false;
            }
            unit = unit * 16 + static_cast<uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        next_ += 4;
        remaining_ -= 4;
        return true;
    };
    uint32_t codePoint = 0;
    if (!readUnit(codePoint)) {
        return '\0';
    }
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
        uint32_t second = 0;
        if (remaining_ < 2 || next_[0] != '\\' || next_[1] != 'u') {
            return '\0';
        }
        next_ += 2;
        remaining_ -= 2;
        if (!readUnit(second)) {
            return '\0';
        }
        codePoint = 0x10000 + ((codePoint - 0xD800) & 0xFFFF) * 0x400 + ((second - 0xDC00) & 0xFFFF);
        if (codePoint > 0x1FFFFF) {
            finished_ = true;
            return '\0';
        }
    }
    if (codePoint < 0x80) {
        return static_cast<char>(codePoint);
    }
    unsigned char bytes[4];
    int count = 0;
    // The size decides the number of bytes, and the lead byte carries the top bits: U+00E9 becomes
    // C3 A9, with C3 made from 0xC0 | 3.
    if (codePoint < 0x800) {
        bytes[0] = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
        count = 2;
    } else if (codePoint < 0x10000) {
        bytes[0] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
        count = 3;
    } else {
        bytes[0] = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
        count = 4;
    }
    for (int i = 1; i < count; ++i) {
        // Each following byte takes 6 bits, highest first. For three bytes the shifts are 6 and
        // then 0.
        bytes[i] = static_cast<unsigned char>(0x80 | ((codePoint >> (6 * (count - 1 - i))) & 0x3F));
    }
    pendingCount_ = count - 1;
    pendingIndex_ = 0;
    std::memcpy(pending_, bytes + 1, static_cast<size_t>(count - 1));
    return static_cast<char>(bytes[0]);
}

}  // namespace json

// Scales the value by thousands so that the exponent is a multiple of 3: with precision 6, 2500
// becomes 2.500000e3. A mantissa that is a whole number gets one decimal, so 2000 becomes 2.0e3.
// The value must be finite.
int formatEngineering(char* buffer, size_t size, int precision, double value) noexcept {
    double mantissa = std::fabs(value);
    int exponent = 0;
    // Zero is kept out of the scaling, as multiplying it would never lift it above 1.
    if (value != 0) {
        // A mantissa of exactly 1 is scaled up too and brought back by the next loop, so 1 ends
        // with exponent 0 and prints as 1.0.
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
    const int digits = mantissa == std::floor(mantissa) ? 1 : precision;
    if (exponent != 0) {
        return qvapal::snprintf(buffer, size, "%s%.*fe%d", sign, digits, mantissa, exponent);
    }
    return qvapal::snprintf(buffer, size, "%s%.*f", sign, digits, mantissa);
}

ElaborationWriter& ElaborationWriter::addUsageText(const char* usageKey, const char* value,
                                                   const char* valueType) noexcept {
    // The null key makes the object an array element. If one step fails, the null runs through the
    // rest into pos, and later calls on this writer then do nothing.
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

ElaborationWriter& ElaborationWriter::addUsageInt32(const char* usageKey, int32_t value) noexcept {
    // Here the value is a bare JSON number, which getInt32 can read back; addUsageText would quote
    // it.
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

ElaborationWriter& ElaborationWriter::addUsageUInt16(const char* usageKey, uint16_t value) noexcept {
    // The entry is labelled uint32_t, so the narrower type does not show in the report.
    return addUsageUInt32(usageKey, value);
}

ElaborationWriter& ElaborationWriter::addUsageInt64(const char* usageKey, int64_t value) noexcept {
    char text[100];
    qvapal::snprintf(text, sizeof text, "%li", static_cast<long>(value));
    // 64-bit values go out as quoted text with their type beside them, so a reader has to fetch
    // them with getString.
    return addUsageText(usageKey, text, "int64_t");
}

ElaborationWriter& ElaborationWriter::addUsageUInt64(const char* usageKey, uint64_t value) noexcept {
    char text[100];
    qvapal::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
    return addUsageText(usageKey, text, "uint64_t");
}

ElaborationWriter& ElaborationWriter::addUsageDouble(const char* usageKey, double value) noexcept {
    char text[100];
    // JSON has no numbers for these values, so they are written as words. Infinity must also not
    // reach formatEngineering, where dividing by 1000 would never bring it below 1000.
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
    // Takes a place in the array with an object that holds nothing but its type.
    char* p = json::beginObject(pos, nullptr, grower);
    p = json::addString(p, "type", "empty", grower);
    pos = json::endObject(p);
    return *this;
}

ElaborationWriter& ElaborationWriter::addElaboration(const char* text) noexcept {
    char* p = json::beginObject(pos, nullptr, grower);
    p = json::addString(p, "type", "elaboration", grower);
    // The text is stored under the name usage, as in the usage entries, while addComment uses a
    // name of its own.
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
    // The position must be the opening brace itself, because the header members below are inserted
    // directly behind it.
    if (infoObject == nullptr || *infoObject != '{') {
        return nullptr;
    }
    if (char* items = qverr::json::findMember(infoObject, "ordered_data")) {
        // An existing array is continued at its closing bracket, so entries from an earlier writer
        // stay in front. A member of that name that is no array is left alone.
        return *items == '[' ? qverr::json::endOfTopValue(items) : nullptr;
    }
    // Inserted behind the opening brace, these members come before any that the object already
    // has. is_debug is written as text, version as a number.
    char* p = qverr::json::addString(infoObject, "is_debug", "0", grower);
    p = qverr::json::addInt32(p, "version", 1, grower);
    return qverr::json::beginArray(p, "ordered_data", grower);
}

}  // namespace

void openTranslatorData(qverr::ElaborationWriter& out, const char* translatorName,
                        qverr::Status& status) noexcept {
    // Cleared first, so each early return below leaves a writer whose add calls have no effect.
    // The grower keeps a pointer to status, which therefore has to outlive the writer.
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
        // The stored name has no terminator, so lengths are compared before the bytes. A report
        // that names another translator is not touched.
        if (stored == nullptr || static_cast<size_t>(length) != std::strlen(translatorName) ||
            std::memcmp(stored, translatorName, static_cast<size_t>(length)) != 0) {
            return;
        }
        info = qverr::json::findMember(status.report, "translator_info");
        if (info == nullptr) {
            char* closing = qverr::json::beginObject(top, "translator_info", out.grower);
            // A new object is just {}, so its opening brace, which openOrderedData needs, is one
            // byte before the closing one.
            info = closing != nullptr ? closing - 1 : nullptr;
        }
    } else {
        // The name is written before the object, and the object is inserted at the position
        // returned, because a grow may have made top out of date.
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
