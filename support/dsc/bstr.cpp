/*
 * Allocates, frees and measures wide strings whose character count sits in the four bytes before
 * the first character. The handle points past that prefix, so it must go back through freeBStr,
 * not free.
 */
#include "support/dsc/bstr.h"

#include <cstdlib>
#include <cstring>

#include "support/dsc/exception.h"
#include "support/dsc/memory.h"

namespace {
constexpr size_t kPrefixBytes = sizeof(uint32_t);
static_assert(sizeof(wchar_t) == 4, "wide characters are 32 bits");
}  // namespace

wchar_t* allocBStr(const wchar_t* text) {
    if (text == nullptr) {
        return nullptr;
    }
    const uint64_t measured = std::wcslen(text);
    if (measured > UINT32_MAX) {
        QV_DSC_THROW(OutOfRange);
    }
    const uint32_t length = static_cast<uint32_t>(measured);
    // Four bytes of prefix, four per character and four for the terminator: three characters take
    // 20 bytes.
    uint64_t bytes = 4 * static_cast<uint64_t>(length) + 8;
    if (length == UINT32_MAX || bytes > UINT32_MAX) {
        // Too large a block gives null, as a failed malloc does; only a length beyond 32 bits
        // raises OutOfRange.
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(bytes));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &length, kPrefixBytes);
    auto* characters = reinterpret_cast<wchar_t*>(block + kPrefixBytes);
    std::memcpy(characters, text, static_cast<size_t>(length) * sizeof(wchar_t));
    characters[length] = L'\0';
    return characters;
}

void freeBStr(wchar_t* handle) noexcept {
    if (handle != nullptr) {
        std::free(reinterpret_cast<unsigned char*>(handle) - kPrefixBytes);
    }
}

uint32_t bstrLength(const wchar_t* handle) noexcept {
    if (handle == nullptr) {
        return 0;
    }
    uint32_t length = 0;
    std::memcpy(&length, reinterpret_cast<const unsigned char*>(handle) - kPrefixBytes, kPrefixBytes);
    return length;
}
