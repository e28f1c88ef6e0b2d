#include "support/ascii_text.h"

#include <algorithm>
#include <boost/tokenizer.hpp>
#include <cstring>
#include <string>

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

// The traits of the separator set the tokenizer holds: it asks the set about every character
// of the text, and the set is one or two characters long, so it is searched in place rather
// than through a library call per character.
struct SeparatorSetTraits : std::char_traits<char> {
    static const char* find(const char* set, std::size_t length, const char& c) noexcept {
        for (std::size_t i = 0; i < length; ++i) {
            if (set[i] == c) {
                return set + i;
            }
        }
        return nullptr;
    }
};

// How many separators the text holds. The tokenizer takes the set as a C string, so the set
// ends at its first NUL here too. Separators are few and far between: memchr leaps from one
// to the next instead of looking at every character.
size_t separatorCount(std::string_view text, std::string_view separators) noexcept {
    size_t count = 0;
    const char* const end = text.data() + text.size();
    for (const char c : separators) {
        if (c == '\0') {
            break;
        }
        const char* at = text.data();
        while (at != end && (at = static_cast<const char*>(
                                 std::memchr(at, c, static_cast<size_t>(end - at)))) != nullptr) {
            ++count;
            ++at;
        }
    }
    return count;
}

// Walks the tokenizer once; `add` takes each piece as a view into `text`. A text without
// any separator is its own one piece and needs no tokenizer.
template <typename Add>
void forEachPiece(std::string_view text, std::string_view separators, size_t found, Add&& add) {
    if (found == 0) {
        add(text);
        return;
    }
    using Separator = boost::char_separator<char, SeparatorSetTraits>;
    const std::string delimiters(separators);
    const Separator cut(delimiters.c_str(), "", boost::keep_empty_tokens);
    const boost::tokenizer<Separator, std::string_view::const_iterator, Piece> tokens(text, cut);
    const auto end = tokens.end();
    for (auto it = tokens.begin(); it != end; ++it) {
        add(text.substr(static_cast<size_t>(it->first - text.begin()),
                        static_cast<size_t>(it->last - it->first)));
    }
}

}  // namespace

std::vector<std::string> split(std::string_view text, std::string_view separators) {
    if (text.empty()) {
        return {std::string()};
    }
    const size_t count = separatorCount(text, separators);
    std::vector<std::string> pieces;
    pieces.reserve(count + 1);
    forEachPiece(text, separators, count, [&](std::string_view piece) { pieces.emplace_back(piece); });
    return pieces;
}

std::vector<std::string_view> splitViews(std::string_view text, std::string_view separators) {
    if (text.empty()) {
        return {std::string_view()};
    }
    const size_t count = separatorCount(text, separators);
    std::vector<std::string_view> pieces;
    pieces.reserve(count + 1);
    forEachPiece(text, separators, count, [&](std::string_view piece) { pieces.push_back(piece); });
    return pieces;
}

}  // namespace qvascii
