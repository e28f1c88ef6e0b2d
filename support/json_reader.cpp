/*
 * Parses JSON in place by recursive descent and hands back pointers into the text, which is
 * neither copied as a whole nor changed. parseValue runs a Parser over one value and returns the
 * position just after it, or null with reason and place in ValueInfo. findMember and the array
 * steppers move a position through the text; getString and getInt32 read what stands there. String
 * content stays escaped until an UnescapingReader decodes it byte by byte, as keyEquals and
 * unescapeInto do. Text must end with a zero byte, the only limit the scans know.
 */
#include "support/json_reader.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qverr {
namespace json {

namespace {

// Nesting deeper than this is refused, so that reports written by outside code cannot
// exhaust the stack.
constexpr int kMaxDepth = 256;

struct Parser {
    const char* errorPos = nullptr;
    int64_t errorReason = 0;

    // Keeps the failure farthest into the text, and the first one reported on a tie. Kinds that do
    // not fit fail at the value's first character, so in [1 2] the missing separator at offset 3
    // replaces the complaints made before it.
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
    const char* element(const char* q, int depth, bool object) noexcept;
};

// Checks and measures a string without decoding it: the content a\"b has length 4, its backslash
// counted. info is written only on success.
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
            // An escape is stepped over whole, so an escaped quote does not end the string.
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

// Records no failure of its own: value() has already had string() record one at this position.
// fractional later selects the conversion in getInt32.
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
    // The e joins the number only with a sign or digit behind it; both characters are taken here,
    // further digits in the loop.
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

// One member of an object (its name, a colon and its value) or one element of an array.
const char* Parser::element(const char* q, int depth, bool object) noexcept {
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
    return value(q, item, depth + 1);
}

// Reads through to the closing bracket, recursing by way of element() and value(). The top value
// has depth 0, so 256 containers may nest; the next one is refused before its content is looked
// at.
const char* Parser::container(const char* p, ValueInfo& info, int depth, bool object) noexcept {
    const char open = object ? '{' : '[';
    const char close = matchingClose(open);
    const int64_t openError = object ? kErrorObject : kErrorArray;
    if (*p != open) {
        fail(p, openError);
        return nullptr;
    }
    if (depth >= kMaxDepth) {
        fail(p, openError);
        return nullptr;
    }
    const char* q = skipBlanks(p + 1);
    if (*q != close) {
        for (;;) {
            if (*q == '\0') {
                fail(q, openError);
                return nullptr;
            }
            q = element(q, depth, object);
            if (q == nullptr) {
                return nullptr;
            }
            q = skipBlanks(q);
            if (*q == ',') {
                q = skipBlanks(q + 1);
                // Without this test the bracket would go to element() and come out as kErrorString
                // instead of a trailing comma.
                if (*q == close) {
                    fail(q, kErrorTrailingComma);
                    return nullptr;
                }
                continue;
            }
            if (*q == close) {
                break;
            }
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

// Tries the kinds in turn. string() comes first and records a failure here when the value is
// something else, so errorPos is set whenever this returns null.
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
    if (std::strncmp(p, "true", 4) == 0 || std::strncmp(p, "false", 5) == 0) {
        const bool truth = *p == 't';
        info.type = kBoolean;
        // start holds the truth value itself, so it must not be followed as a pointer for a
        // boolean.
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

// "%i" semantics: a leading 0 means octal, 0x hexadecimal. Values beyond the int32 range
// saturate.
bool readWholeInt32(const char* token, int32_t& result) noexcept {
    char* stop = nullptr;
    errno = 0;
    // Base 0 reads the token 010 as 8. strtoll stops at the long long limits, so the clamp below
    // still ends on the right side for longer numbers.
    const long long value = std::strtoll(token, &stop, 0);
    if (stop == token) {
        return false;
    }
    result = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
    return true;
}

// A number with a fraction or an exponent, read as a double in the C library's current
// decimal separator and truncated towards zero; beyond the int32 range it saturates.
bool readFractionalInt32(char* token, int32_t& result) noexcept {
    char probe[8];
    // Printing 1.5 shows which separator is in force. Where it is a comma, the token's point is
    // changed too, or sscanf would stop there and lose the fraction and exponent.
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
        return false;
    }
    value = std::trunc(value);
    // The range is tested before the cast, which is undefined for a double that int32 cannot hold:
    // 1e10 gives INT32_MAX, -2.9 gives -2.
    result = value >= 2147483647.0    ? INT32_MAX
             : value <= -2147483648.0 ? INT32_MIN
                                      : static_cast<int32_t>(value);
    return true;
}

// The byte a one-letter escape stands for; 0 for a letter that is no escape.
char simpleEscape(char e) noexcept {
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
        default:
            return '\0';
    }
}

}  // namespace

// Skips leading blanks, reads one value and does not look at what follows it. A caller that passes
// no info gets just the end position.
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

// Expects the bracket at position itself, with no blanks before it, and returns the matching
// closing bracket rather than the position after it.
char* endOfTopValue(const char* position) noexcept {
    if (position == nullptr || (*position != '{' && *position != '[')) {
        return nullptr;
    }
    char* end = parseValue(position);
    return end != nullptr ? end - 1 : nullptr;
}

// Returns the first character of the value, which is not yet checked. Of repeated names the first
// wins, and the object behind the match is not read.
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
        // The whole value is skipped, so members of nested objects are not mistaken for members of
        // this one.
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

// The text returned from a report is still escaped and has no terminator of its own, so length is
// needed to use it. A null end tells the caller that the default was given.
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
    // A copy is made because the conversions need a terminator and may rewrite the decimal point.
    // At most 63 characters of the number are used.
    const size_t length = info.length < 63 ? static_cast<size_t>(info.length) : 63;
    std::memcpy(token, info.start, length);
    token[length] = '\0';
    int32_t result = 0;
    const bool read = info.fractional ? readFractionalInt32(token, result) : readWholeInt32(token, result);
    if (!read) {
        return defaultValue;
    }
    if (end != nullptr) {
        *end = after;
    }
    return result;
}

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

// Takes the position behind an element, as parseValue returns it. The end of the array and a
// missing comma both give null.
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

// A destination of length + 1 bytes is enough, as no escape decodes to more bytes than it takes
// up. Returns the terminator's position, or null if the reader gave 0 without being finished.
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

char UnescapingReader::operator()() noexcept {
    if (pendingIndex_ < pendingCount_) {
        return static_cast<char>(pending_[pendingIndex_++]);
    }
    // finished_ is set by the call after the last byte, so callers make that extra call before
    // they ask.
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
    if (e != 'u') {
        return simpleEscape(e);
    }
    uint32_t codePoint = 0;
    if (!readCodePoint(codePoint)) {
        return '\0';
    }
    return firstUtf8Byte(codePoint);
}

// The position moves only after all four digits have been accepted.
bool UnescapingReader::readUnit(uint32_t& unit) noexcept {
    if (remaining_ < 4) {
        return false;
    }
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        const char h = next_[i];
        if (!qvascii::isHexDigit(h)) {
            return false;
        }
        // Setting bit 0x20 folds A-F onto a-f, so both cases give 10 to 15.
        unit = unit * 16 + static_cast<uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    next_ += 4;
    remaining_ -= 4;
    return true;
}

bool UnescapingReader::readCodePoint(uint32_t& codePoint) noexcept {
    if (!readUnit(codePoint)) {
        return false;
    }
    if (codePoint < 0xD800 || codePoint > 0xDFFF) {
        return true;
    }
    // A surrogate: its pair must follow as a second escape.
    uint32_t second = 0;
    if (remaining_ < 2 || next_[0] != '\\' || next_[1] != 'u') {
        return false;
    }
    next_ += 2;
    remaining_ -= 2;
    if (!readUnit(second)) {
        return false;
    }
    codePoint = 0x10000 + ((codePoint - 0xD800) & 0xFFFF) * 0x400 + ((second - 0xDC00) & 0xFFFF);
    if (codePoint > 0x1FFFFF) {
        finished_ = true;
        return false;
    }
    return true;
}

// U+20AC becomes E2 82 AC: E2 is returned, the other two wait in pending_. Overwriting pending_
// loses nothing, because operator() empties it before it decodes another escape.
char UnescapingReader::firstUtf8Byte(uint32_t codePoint) noexcept {
    if (codePoint < 0x80) {
        return static_cast<char>(codePoint);
    }
    unsigned char bytes[4];
    int count = 0;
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
        bytes[i] = static_cast<unsigned char>(0x80 | ((codePoint >> (6 * (count - 1 - i))) & 0x3F));
    }
    pendingCount_ = count - 1;
    pendingIndex_ = 0;
    std::memcpy(pending_, bytes + 1, static_cast<size_t>(count - 1));
    return static_cast<char>(bytes[0]);
}

}  // namespace json
}  // namespace qverr
