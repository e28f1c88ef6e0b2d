// Plain ASCII text: the white space, letters, digits and letter case of names, keys,
// markers and separators that the product defines itself. Nothing here asks the C
// library's locale: under another locale isspace may take a byte of a UTF-8 sequence
// for white space, and under a Turkish one toupper does not pair "I" with "i". Bytes of
// 0x80 and above are never white space, letters or digits, and keep their case.
//
// Every parser trims, splits and classifies through this unit; what differs between
// them is only the named set of white space they trim.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qvascii {

// Named sets of white space.
// Space, tab, line feed, vertical tab, form feed and carriage return: what isspace holds
// for under the "C" locale.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
// Space, tab, carriage return and line feed: the white space of JSON, and what option
// strings and DriverSetup values are trimmed of.
inline constexpr std::string_view kSpaceTabCrLf = " \t\r\n";
// White space that can stand inside one line: space, tab, vertical tab and form feed.
inline constexpr std::string_view kInlineSpace = " \t\v\f";
// Carriage return and line feed.
inline constexpr std::string_view kLineEnd = "\r\n";

constexpr bool isIn(char c, std::string_view set) noexcept {
    return c != '\0' && set.find(c) != std::string_view::npos;
}

constexpr bool isSpace(char c) noexcept {
    return isIn(c, kWhiteSpace);
}

constexpr bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

constexpr bool isUpper(char c) noexcept {
    return c >= 'A' && c <= 'Z';
}

constexpr bool isLower(char c) noexcept {
    return c >= 'a' && c <= 'z';
}

constexpr bool isAlpha(char c) noexcept {
    return isUpper(c) || isLower(c);
}

constexpr bool isAlnum(char c) noexcept {
    return isAlpha(c) || isDigit(c);
}

constexpr bool isHexDigit(char c) noexcept {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr char toLower(char c) noexcept {
    return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char toUpper(char c) noexcept {
    return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text without the characters of `set` at either end.
constexpr std::string_view trim(std::string_view text, std::string_view set) noexcept {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isIn(text[begin], set)) {
        ++begin;
    }
    while (end > begin && isIn(text[end - 1], set)) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// The first position at or after `p` whose character is not in `set` (the terminator
// at the latest); null for a null position.
inline const char* skip(const char* p, std::string_view set) noexcept {
    if (p == nullptr) {
        return nullptr;
    }
    while (isIn(*p, set)) {
        ++p;
    }
    return p;
}

// The pieces between the separators (any character of `separators`), untrimmed and in
// order: n separators give n + 1 pieces, empty ones included, so an empty text gives one
// empty piece. The cutting is Boost's character separator tokenizer with empty tokens kept.
std::vector<std::string> split(std::string_view text, std::string_view separators);
// The same pieces as views into `text`, for callers that only look at them.
std::vector<std::string_view> splitViews(std::string_view text, std::string_view separators);

// -1, 0 or 1 by the lowered bytes taken as unsigned; a shorter text with an equal common
// part orders first.
inline int compareNoCase(std::string_view a, std::string_view b) noexcept {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        const unsigned char ca = static_cast<unsigned char>(toLower(a[i]));
        const unsigned char cb = static_cast<unsigned char>(toLower(b[i]));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

inline bool equalNoCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && compareNoCase(a, b) == 0;
}

}  // namespace qvascii
