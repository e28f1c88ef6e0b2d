/*
 * Cuts a C string at its commas in one pass and trims whitespace around each item.
 */
#include "zel/textUtilities.h"

#include <cctype>

namespace zel {

namespace {

bool isSpace(char c) {
    // Without the cast, a negative char would be undefined behaviour in std::isspace.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string trimmed(const char* begin, const char* end) {
    while (begin < end && isSpace(*begin)) {
        ++begin;
    }
    while (end > begin && isSpace(end[-1])) {
        --end;
    }
    return std::string(begin, end);
}

}  // namespace

std::vector<std::string> splitCommaSeparatedList(const char* text) {
    std::vector<std::string> items;
    if (text == nullptr) {
        return items;
    }
    const char* start = text;
    for (const char* p = text;; ++p) {
        if (*p == ',' || *p == '\0') {
            // Empty items are kept, so "a, ,b" gives three items, the middle one empty; only null
            // gives none.
            items.push_back(trimmed(start, p));
            if (*p == '\0') {
                break;
            }
            start = p + 1;
        }
    }
    return items;
}

}  // namespace zel
