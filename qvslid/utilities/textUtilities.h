// The comma list of resource names.
#pragma once

#include <string>
#include <vector>

namespace zel {

// Cuts the text at every "," and trims each item of white space. Empty items stay, so n
// commas give n + 1 items; a null text gives none, an empty or blank text one empty item.
std::vector<std::string> splitCommaSeparatedList(const char* text);

}  // namespace zel
