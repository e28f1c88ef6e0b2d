#include "qvslid/utilities/textUtilities.h"

#include <cctype>

namespace zel {

namespace {

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

std::string trimmed(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isSpace(text[end - 1])) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> splitCommaSeparatedList(const char* text) {
    std::vector<std::string> items;
    if (text == nullptr) {
        return items;
    }
    const char* start = text;
    for (const char* p = text;; ++p) {
        if (*p == ',' || *p == '\0') {
            items.push_back(trimmed(std::string_view(start, static_cast<size_t>(p - start))));
            if (*p == '\0') {
                break;
            }
            start = p + 1;
        }
    }
    return items;
}

}  // namespace zel
