// The in-place JSON writer of status reports: one fixed-size buffer that grows through a
// callback, members inserted into the text where they belong, no document tree.
//
// Buffer layout: the text, its NUL terminator, zero bytes (the free room) and the end
// mark 'J' in the last byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/json_text.h"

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

}  // namespace json

}  // namespace qverr
