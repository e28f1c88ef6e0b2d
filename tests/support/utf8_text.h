// What tests expect of a text cut to a buffer: valid UTF-8, and the longest prefix of whole
// characters that fits. Decoded from the start of the text, independently of how the product
// finds the cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qvtest {

// Byte offsets at which a character of a valid UTF-8 text starts, and the text's end; empty
// for a text that is not valid UTF-8 (overlong forms, surrogates and values above U+10FFFF
// included).
inline std::vector<size_t> characterBoundaries(std::string_view text) {
    std::vector<size_t> boundaries{0};
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        unsigned long value = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07u;
        } else {
            return {};
        }
        if (i + length > text.size()) {
            return {};
        }
        for (size_t k = 1; k < length; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                return {};
            }
            value = (value << 6) | (c & 0x3Fu);
        }
        const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
        if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return {};
        }
        i += length;
        boundaries.push_back(i);
    }
    return boundaries;
}

inline bool isValidUtf8(std::string_view text) {
    return !characterBoundaries(text).empty();
}

// The longest prefix of whole characters of a valid UTF-8 text within `limit` bytes.
inline std::string longestWholeCharacterPrefix(std::string_view text, size_t limit) {
    size_t best = 0;
    for (const size_t boundary : characterBoundaries(text)) {
        if (boundary <= limit) {
            best = boundary;
        }
    }
    return std::string(text.substr(0, best));
}

}  // namespace qvtest
