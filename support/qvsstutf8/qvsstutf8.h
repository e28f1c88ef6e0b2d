// Text encoding: callers hand texts over in their locale's encoding, the driver holds
// them as UTF-8. Conversions between the two, decoding of single UTF-8 sequences and
// the case-blind comparison used for every name the driver matches.
//
// The locale is the one the application set (LC_CTYPE of the C library); nothing here
// changes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvsstutf8 {

// Results of validateUtf8Char.
enum Utf8Check : int32_t {
    kUtf8Valid = 0,
    kUtf8Truncated = 1,  // the sequence runs into the end of the text
    kUtf8BadLead = 2,
    kUtf8BadContinuation = 3,
    kUtf8Overlong = 4,
    kUtf8OutOfRange = 5,  // surrogate or above U+10FFFF
};

// The code point of the sequence at `cursor`, which moves past it. Nothing is checked:
// a byte that cannot lead a sequence is one code point of its own value, and following
// bytes are taken as they are.
uint32_t decodeUtf8(const char*& cursor) noexcept;

// Checks the sequence at `cursor` (text ends at `end`). On kUtf8Valid the code point is
// stored and the cursor moves past the sequence; otherwise the cursor stays.
int32_t validateUtf8Char(const char*& cursor, const char* end, uint32_t& codePoint) noexcept;

// Both return 0, qvapalerr_invalidEncoding or qvapalerr_memoryFull. `out` is replaced
// only by a complete conversion; a null or empty text leaves it as it was.
int32_t utf8ToMbs(const char* text, std::string& out);
int32_t mbsToUtf8(const char* text, std::string& out);

// Throws qverr::Exception for a negative result.
std::string mbsToUtf8OrThrow(const char* text);
// The conversion of caller texts in the engine binding and the front end, whose reports
// name the converter by its header unit ("qvsstutf8/includes/qvsstutf8/mbsToUtf8", line
// 77): `out` is cleared first; a negative result is thrown as qverr::Exception.
void mbsToUtf8OrThrowAtHeader(const char* text, std::string& out);

// Keeps the locale form of a UTF-8 text alive for as long as a caller needs its pointer.
struct TextHolder {
    const char* source = nullptr;  // not owned
    std::string converted;
};

// Converts the holder's source and returns the converted characters, valid until the
// holder is converted again or destroyed. Throws qverr::Exception for a negative result
// and then leaves the holder as it was.
const char* utf8ToMbsOrThrow(TextHolder& holder);

// -1, 0 or 1: the two UTF-8 texts compared after full case folding of the Latin ranges.
int compareNoCase(const char* aBegin, const char* aEnd, const char* bBegin, const char* bEnd) noexcept;
int compareNoCase(const std::string& a, const std::string& b) noexcept;
int compareNoCase(const char* a, const char* b) noexcept;
inline bool equalNoCase(const std::string& a, const std::string& b) noexcept {
    return compareNoCase(a, b) == 0;
}

// The folded code points of a UTF-8 text, read as compareNoCase reads it: two texts
// have equal keys exactly when compareNoCase finds them equal, so the key can index names
// that are matched that way. Throws std::bad_alloc.
std::u32string foldKey(const char* begin, const char* end);
inline std::u32string foldKey(const std::string& text) {
    return foldKey(text.data(), text.data() + text.size());
}

// The order of compareNoCase, for sorted indexes of names matched that way: equal names
// are equivalent keys, and a text is looked up as a view without being copied.
struct LessNoCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return compareNoCase(a.data(), a.data() + a.size(), b.data(), b.data() + b.size()) < 0;
    }
};

// Writes the folding of `codePoint` (1 to 3 code points) and returns their count.
int foldCase(uint32_t codePoint, uint32_t out[3]) noexcept;

}  // namespace qvsstutf8
