/*
 * Splices ready-made JSON into a report: one function makes a single attempt, the other repeats it
 * with a larger report until it fits or growing fails.
 */
#include "driver/plugins/rawjson.h"

#include <cstring>

namespace qverr::json {

char* writeRawKeyValue(char* cursor, const char* key, const char* value) noexcept {
    if (cursor == nullptr || value == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(value);
    // The 3 covers the key's two quotes and the colon: key ab with value {} needs 2 + 3 + 2 = 7.
    const size_t room = length + (key != nullptr ? escapedLength(key) + 3 : 0);
    char* p = openSpace(cursor, room);
    if (p == nullptr) {
        return nullptr;
    }
    if (key != nullptr) {
        p = writeKey(p, key);
    }
    std::memcpy(p, value, length);
    return p + length;
}

char* addRawValue(char* cursor, const char* key, const char* value, const Grower& grower) noexcept {
    while (cursor != nullptr) {
        if (char* written = writeRawKeyValue(cursor, key, value)) {
            return written;
        }
        if (grower.grow == nullptr) {
            return nullptr;
        }
        // The retry goes on from the position the grower returns, never the old one; null ends the
        // loop.
        cursor = grower.grow(cursor, grower.context);
    }
    return nullptr;
}

}  // namespace qverr::json
