/*
 * Cuts comma lists into trimmed items and converts texts between UTF-8 and the locale encoding,
 * raising when a conversion fails.
 */
#include "qvslid/utilities/textUtilities.h"

#include "support/ascii_text.h"

#include "support/qvsstutf8/qvsstutf8.h"

namespace zel {

std::vector<std::string> splitCommaSeparatedList(const char* text) {
    if (text == nullptr) {
        return {};
    }
    std::vector<std::string> items = qvascii::split(text, ",");
    for (std::string& item : items) {
        // The trimmed view points into the item itself, so a separate string is made before the
        // item is overwritten.
        item = std::string(qvascii::trim(item, qvascii::kWhiteSpace));
    }
    return items;
}

std::string toLocale(const std::string& utf8) {
    qvsstutf8::TextHolder holder{utf8.c_str(), {}};
    qvsstutf8::utf8ToMbsOrThrow(holder);
    return utf8.empty() ? std::string() : std::move(holder.converted);
}

std::string toUtf8(const char* localeText) {
    return qvsstutf8::mbsToUtf8OrThrow(localeText != nullptr ? localeText : "");
}

}  // namespace zel
