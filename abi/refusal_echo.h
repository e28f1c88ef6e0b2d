// How much of what a caller wrote a refusal repeats (an option string, a DriverSetup value or
// one of their items): the product and the simulated instrument keep one rule, so that every
// opening's refusal of one text reads alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "abi/text_cut.h"

namespace qvtextcut {

// Longest text a refusal repeats of what the caller wrote, "..." included: a description is kept
// to about a kilobyte, and an echo no longer than this leaves the sentence or position that says
// what is wrong whole beside two echoes, in every language.
constexpr size_t kLongestEcho = 400;

// `text` as a refusal repeats it: whole up to kLongestEcho bytes, else its beginning, cut before
// a whole character and followed by "...".
inline std::string echoed(std::string_view text) {
    constexpr std::string_view kCutMark = "...";
    if (text.size() <= kLongestEcho) {
        return std::string(text);
    }
    std::string kept(text.substr(0, wholeCharacterPrefix(text.data(), text.size(), kLongestEcho - kCutMark.size())));
    kept += kCutMark;
    return kept;
}

}  // namespace qvtextcut
