// Text helpers of the multi-session dispatch framework.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zel {

// The text without the white space at either end.
std::string trimmed(std::string_view text);

// Cuts the text at every "," and trims each item of white space. Empty items stay, so n
// commas give n + 1 items; a null text gives none, an empty or blank text one empty item.
std::vector<std::string> splitCommaSeparatedList(const char* text);

}  // namespace zel
