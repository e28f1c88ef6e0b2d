// Texts cross the public interfaces in the caller's locale encoding: converting any bytes
// either way must end in a text or an encoding error, and a text that converts both ways
// comes back unchanged. The first byte chooses the locale.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/qvsstutf8/qvsstutf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool utf8 = (data[0] & 1) != 0;
    if (std::setlocale(LC_ALL, utf8 ? "C.UTF-8" : "C") == nullptr) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string inside;
    std::string outside;
    if (qvsstutf8::mbsToUtf8(text.c_str(), inside) == 0 && !inside.empty() &&
        qvsstutf8::utf8ToMbs(inside.c_str(), outside) == 0 && outside != text.c_str()) {
        std::abort();
    }
    std::string back;
    std::string again;
    if (qvsstutf8::utf8ToMbs(text.c_str(), back) == 0 && !back.empty() &&
        qvsstutf8::mbsToUtf8(back.c_str(), again) == 0 && again != text.c_str()) {
        std::abort();
    }
    return 0;
}
