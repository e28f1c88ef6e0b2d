// Comma lists as the configuration import cuts them.
#pragma once

#include <string>
#include <vector>

// The pieces of the text between commas, in order and untrimmed. Without
// keepEmptyTokens only the non-empty pieces are kept; with it every field counts, so n
// commas give n + 1 pieces. A null or empty text gives no piece.
std::vector<std::string> splitString(const char* text, bool keepEmptyTokens);
