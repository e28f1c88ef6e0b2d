// Conversion between UTF-8 and wide (32-bit) text. Sequences of up to six bytes are
// read and written; surrogates and values above 0x10FFFF pass unchanged.
#pragma once

#include <cstdint>
#include <cwchar>

namespace qv::dsc {

// Number of characters the range decodes to; 0 for a null begin.
// exception::InvalidSequence for faulty UTF-8.
uint64_t Utf8ToWideLength(const char* begin, const char* end);
// Characters written, without a terminator. InvalidArgument for a missing or reversed
// destination, InvalidSequence for faulty UTF-8, BufferOverflow when the destination is
// too small (it then holds what was written).
uint64_t Utf8ToWide(const char* begin, const char* end, wchar_t* destination, wchar_t* destinationEnd);

// UTF-8 bytes of a zero-terminated wide text, without a terminator.
uint64_t WideToUtf8Length(const wchar_t* text);
// Bytes written, without a terminator; a character of 0x80000000 or above becomes "?".
uint64_t WideToUtf8(const wchar_t* begin, const wchar_t* end, char* destination, char* destinationEnd);

}  // namespace qv::dsc
