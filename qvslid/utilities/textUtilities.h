// The comma list of resource names.
#pragma once

#include <string>
#include <vector>

namespace zel {

// Cuts the text at every "," and trims each item of white space. Empty items stay, so n
// commas give n + 1 items; a null text gives none, an empty or blank text one empty item.
std::vector<std::string> splitCommaSeparatedList(const char* text);

// A UTF-8 text in the caller's locale encoding; a failure raises the conversion's status.
std::string toLocale(const std::string& utf8);
// A text of the caller's locale encoding in UTF-8 (null reads as ""); a failure raises the
// conversion's status.
std::string toUtf8(const char* localeText);

}  // namespace zel
