#include "support/ascii_text.h"

#include <boost/tokenizer.hpp>

namespace qvascii {

std::vector<std::string> split(std::string_view text, std::string_view separators) {
    if (text.empty()) {
        return {std::string()};
    }
    const std::string delimiters(separators);
    const boost::char_separator<char> cut(delimiters.c_str(), "", boost::keep_empty_tokens);
    const boost::tokenizer<boost::char_separator<char>, std::string_view::const_iterator> tokens(text, cut);
    return std::vector<std::string>(tokens.begin(), tokens.end());
}

}  // namespace qvascii
