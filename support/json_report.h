// The text of a status report: an in-place JSON writer over one fixed-size buffer that
// grows through a callback, the report items raise sites explain errors with, and a
// reader that picks members out of reports without building a tree.
//
// Buffer layout: the text, its NUL terminator, zero bytes (the free room) and the end
// mark 'J' in the last byte.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "support/status.h"

namespace qvapal {
// Bounded formatted printing with the semantics of vsnprintf, through the process-wide
// format function of the debug output settings.
int snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vsnprintf(char* buffer, size_t size, const char* format, va_list args);
}  // namespace qvapal

namespace qverr {

namespace json {

// Makes a buffer larger and returns the same position in the grown buffer, or null.
struct Grower {
    char* (*grow)(char* position, void* context);
    void* context;
};

constexpr Grower kNoGrower{nullptr, nullptr};

char* initBuffer(char* buffer, uint32_t size, const char* text) noexcept;
size_t escapedLength(const char* text) noexcept;
char* writeEscaped(char* destination, const char* text) noexcept;
char* writeKey(char* destination, const char* key) noexcept;
char* openSpace(char* position, size_t byteCount) noexcept;

// One attempt without growing; key null means an array element. Each returns the
// position right after the inserted value, or null when it does not fit.
char* insertString(char* position, const char* key, const char* value) noexcept;
char* insertInt32(char* position, const char* key, int32_t value) noexcept;
char* insertUInt32(char* position, const char* key, uint32_t value) noexcept;
char* insertUInt64(char* position, const char* key, uint64_t value) noexcept;
char* insertObject(char* position, const char* key) noexcept;
char* insertArray(char* position, const char* key) noexcept;

// Insertions that grow the buffer through the grower until the value fits.
char* addString(char* position, const char* key, const char* value, const Grower& grower) noexcept;
char* addInt32(char* position, const char* key, int32_t value, const Grower& grower) noexcept;
char* addUInt32(char* position, const char* key, uint32_t value, const Grower& grower) noexcept;
char* addUInt16(char* position, const char* key, uint16_t value, const Grower& grower) noexcept;
char* addUInt64(char* position, const char* key, uint64_t value, const Grower& grower) noexcept;
// Both return the new container's closing bracket, where its members go.
char* beginObject(char* position, const char* key, const Grower& grower) noexcept;
char* beginArray(char* position, const char* key, const Grower& grower) noexcept;
char* endObject(char* closingBracket) noexcept;

// Reader.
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
    const char* next_;
    int64_t remaining_;
    unsigned char pending_[3] = {0, 0, 0};
    int pendingCount_ = 0;
    int pendingIndex_ = 0;
    bool finished_ = false;
};

}  // namespace json

// Text of a real-valued report item: mantissa above 1 and below 1000 with an exponent
// that is a multiple of three.
int formatEngineering(char* buffer, size_t size, int precision, double value) noexcept;

// Appends report items to the "ordered_data" array of a report's translator section.
// Every operation returns the writer so that calls chain; a writer without a position
// ignores every item.
struct ElaborationWriter {
    char* pos = nullptr;
    json::Grower grower = json::kNoGrower;

    ElaborationWriter& addUsage(const char* usageKey, const char* value) noexcept;
    ElaborationWriter& addUsageInt32(const char* usageKey, int32_t value) noexcept;
    ElaborationWriter& addUsageUInt32(const char* usageKey, uint32_t value) noexcept;
    ElaborationWriter& addUsageUInt16(const char* usageKey, uint16_t value) noexcept;
    ElaborationWriter& addUsageInt64(const char* usageKey, int64_t value) noexcept;
    ElaborationWriter& addUsageUInt64(const char* usageKey, uint64_t value) noexcept;
    ElaborationWriter& addUsageDouble(const char* usageKey, double value) noexcept;
    ElaborationWriter& addEmpty() noexcept;
    ElaborationWriter& addElaboration(const char* text) noexcept;
    ElaborationWriter& addComment(const char* text) noexcept;

  private:
    ElaborationWriter& addUsageText(const char* usageKey, const char* value, const char* valueType) noexcept;
};

}  // namespace qverr

namespace qvmxl {

// The translator every raise site of this driver names.
constexpr const char* kTranslatorName = "mxlator_qvAmpora";

// Positions `out` at the end of the "ordered_data" array of `translatorName`'s section
// of the report, creating the section when the report has none. A report that belongs
// to another translator gives a writer without a position.
void openTranslatorData(qverr::ElaborationWriter& out, const char* translatorName,
                        qverr::Status& status) noexcept;
qverr::ElaborationWriter openTranslatorData(const char* translatorName, qverr::Status& status) noexcept;

}  // namespace qvmxl
