#include "qvslid/utilities/splitString.h"

#include <boost/tokenizer.hpp>

std::vector<std::string> splitString(const char* text, bool keepEmptyTokens) {
    std::vector<std::string> pieces;
    if (text == nullptr || *text == '\0') {
        return pieces;
    }
    const std::string source(text);
    const boost::char_separator<char> separator(
        ",", "", keepEmptyTokens ? boost::keep_empty_tokens : boost::drop_empty_tokens);
    const boost::tokenizer<boost::char_separator<char>> tokens(source, separator);
    pieces.assign(tokens.begin(), tokens.end());
    return pieces;
}
