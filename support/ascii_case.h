// Letter case of plain ASCII text: names, keys and markers the product defines itself.
// The application's locale must not decide whether these match: under a Turkish locale
// the C library does not pair "I" with "i". Bytes outside A-Z and a-z stay as they are.
#pragma once

#include <cstddef>
#include <string_view>

namespace qvascii {

constexpr char toLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char toUpper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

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
