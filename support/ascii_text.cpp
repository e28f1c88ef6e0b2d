#include "support/ascii_text.h"

#include <boost/tokenizer.hpp>

namespace qvascii {
namespace {

// A piece as the tokenizer finds it: where it lies in the text, nothing copied.
struct Piece {
    std::string_view::const_iterator first{};
    std::string_view::const_iterator last{};
    void assign(std::string_view::const_iterator from, std::string_view::const_iterator to) noexcept {
        first = from;
        last = to;
    }
};

bool holdsAnyOf(std::string_view text, std::string_view separators) noexcept {
    for (const char c : separators) {
        if (c != '\0' && text.find(c) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// Walks the tokenizer once; `add` takes each piece as a view into `text`. A text without
// any separator is its own one piece: the tokenizer, which looks at the text one character
// at a time, is not run for it (DriverSetup values are cut at "&" but seldom hold one).
template <typename Add>
void forEachPiece(std::string_view text, std::string_view separators, Add&& add) {
    if (!holdsAnyOf(text, separators)) {
        add(text);
        return;
    }
    const std::string delimiters(separators);
    const boost::char_separator<char> cut(delimiters.c_str(), "", boost::keep_empty_tokens);
    const boost::tokenizer<boost::char_separator<char>, std::string_view::const_iterator, Piece> tokens(text,
                                                                                                        cut);
    const auto end = tokens.end();
    for (auto it = tokens.begin(); it != end; ++it) {
        add(text.substr(static_cast<size_t>(it->first - text.begin()),
                        static_cast<size_t>(it->last - it->first)));
    }
}

size_t pieceCount(std::string_view text, std::string_view separators) noexcept {
    size_t count = 1;
    for (const char c : text) {
        count += separators.find(c) != std::string_view::npos ? 1 : 0;
    }
    return count;
}

}  // namespace

std::vector<std::string> split(std::string_view text, std::string_view separators) {
    if (text.empty()) {
        return {std::string()};
    }
    std::vector<std::string> pieces;
    pieces.reserve(pieceCount(text, separators));
    forEachPiece(text, separators, [&](std::string_view piece) { pieces.emplace_back(piece); });
    return pieces;
}

std::vector<std::string_view> splitViews(std::string_view text, std::string_view separators) {
    if (text.empty()) {
        return {std::string_view()};
    }
    std::vector<std::string_view> pieces;
    pieces.reserve(pieceCount(text, separators));
    forEachPiece(text, separators, [&](std::string_view piece) { pieces.push_back(piece); });
    return pieces;
}

}  // namespace qvascii
