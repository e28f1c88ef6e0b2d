// The reader of status reports: picks values and members out of report text without
// building a tree. Reports may come from outside code, so every read is bounded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/json_text.h"

namespace qverr {

namespace json {

enum ValueType : int32_t {
    kNoValue = 0,
    kNull = 1,
    kBoolean = 2,
    kNumber = 3,
    kString = 4,
    kArray = 5,
    kObject = 6,
};

// Why a text did not parse (ValueInfo::length of a kNoValue result).
enum ParseError : int64_t {
    kErrorNoText = 1,
    kErrorString = 2,
    kErrorObject = 3,
    kErrorArray = 4,
    kErrorMissingColon = 5,
    kErrorMissingSeparator = 6,
    kErrorBadEscape = 7,
    kErrorTrailingComma = 8,
};

struct ValueInfo {
    int32_t type;
    // string: first content character; number: first character; container: opening
    // bracket; boolean: the value (1 or 0) in place of a position; error: its position.
    char* start;
    int64_t length;  // string: escaped content length; number: token length; error: reason
    bool fractional;
};

char* parseValue(const char* position, ValueInfo* info = nullptr) noexcept;
char* endOfTopValue(const char* position) noexcept;
char* findMember(const char* object, const char* name) noexcept;
bool keyEquals(const char* name, const char* escapedKey, int64_t length) noexcept;
const char* getString(const char* position, const char* defaultText, int64_t* length,
                      char** end = nullptr) noexcept;
int32_t getInt32(const char* position, int32_t defaultValue, char** end = nullptr) noexcept;
char* firstArrayElement(const char* position) noexcept;
char* nextArrayElement(const char* afterElement) noexcept;
char* unescapeInto(const char* escaped, int64_t length, char* destination) noexcept;

// Decodes escaped string content one byte per call: 0 at the end (finished()) or at an
// error (not finished()).
class UnescapingReader {
  public:
    UnescapingReader(const char* escaped, int64_t length) noexcept : next_(escaped), remaining_(length) {}
    char operator()() noexcept;
    bool finished() const noexcept { return finished_; }

  private:
    // Four hex digits of a \u escape.
    bool readUnit(uint32_t& unit) noexcept;
    // The code point of a \u escape, a surrogate pair read as one.
    bool readCodePoint(uint32_t& codePoint) noexcept;
    // Gives the first UTF-8 byte of the code point and keeps the others pending.
    char firstUtf8Byte(uint32_t codePoint) noexcept;

    const char* next_;
    int64_t remaining_;
    unsigned char pending_[3] = {0, 0, 0};
    int pendingCount_ = 0;
    int pendingIndex_ = 0;
    bool finished_ = false;
};

}  // namespace json

}  // namespace qverr
