// Length-prefixed wide strings of the COM-style interfaces: a uint32 length in
// characters, the characters and a zero character. The handle is the address of the
// first character; the block starts four bytes before it.
#pragma once

#include <cstdint>
#include <cwchar>

// A new block holding a copy of `text`; null for a null text or when the block cannot
// be made. qv::dsc::exception::OutOfRange when the text is longer than 32 bits count.
wchar_t* allocBStr(const wchar_t* text);
// Null does nothing.
void freeBStr(wchar_t* handle) noexcept;
// The stored length; 0 for null.
uint32_t bstrLength(const wchar_t* handle) noexcept;
