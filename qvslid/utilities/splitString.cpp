/*
 * Cuts a text at its commas and can drop the empty pieces, so "a,,b" gives three pieces or two; a
 * blank piece is not empty.
 */
#include "qvslid/utilities/splitString.h"

#include <algorithm>

#include "support/ascii_text.h"

std::vector<std::string> splitString(const char* text, bool keepEmptyTokens) {
    if (text == nullptr || *text == '\0') {
        return {};
    }
    std::vector<std::string> pieces = qvascii::split(text, ",");
    if (!keepEmptyTokens) {
        pieces.erase(
            std::remove_if(pieces.begin(), pieces.end(), [](const std::string& p) { return p.empty(); }),
            pieces.end());
    }
    return pieces;
}
