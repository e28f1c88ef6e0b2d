// Text properties of the system configuration service arrive as length-prefixed wide
// strings whose content the driver does not control: reading a number from any of them
// must end in a value or an error, also for characters the locale cannot write.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "qvslid/COMString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::setlocale(LC_ALL, size > 0 && (data[0] & 1) != 0 ? "C.UTF-8" : "C");
    const size_t count = size / sizeof(wchar_t);
    // The block as the service allocates it: length word, characters, wide NUL.
    auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + (count + 1) * sizeof(wchar_t)));
    if (block == nullptr) {
        return 0;
    }
    block[0] = static_cast<uint32_t>(count);
    auto* characters = reinterpret_cast<wchar_t*>(block + 1);
    std::memcpy(characters, data, count * sizeof(wchar_t));
    characters[count] = L'\0';

    qvslid::COMString text;
    *(&text) = characters;
    if (text.length() != count) {
        std::abort();
    }
    uint32_t value = 0x5A5A5A5A;
    qverr::Status status;
    text.toInteger(&value, status);
    if (status.isError() && value != 0x5A5A5A5A) {
        std::abort();
    }
    qverr::Status withoutValue;
    text.toInteger(nullptr, withoutValue);
    if (withoutValue.code != status.code) {
        std::abort();
    }
    return 0;
}
