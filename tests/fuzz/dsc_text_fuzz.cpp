// Base64 documents and UTF-8 names come from outside: the decoders must survive any
// bytes, refuse faulty ones with their own exception, never read past the input, and
// give back what the encoders wrote. The input is copied into an exactly sized buffer so
// that AddressSanitizer sees any overread.
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/dsc/base64.h"
#include "support/dsc/exception.h"
#include "support/dsc/utf8.h"

namespace {

void base64(const char* data, uint32_t size) {
    qv::dsc::String text;
    text.append(data, size);
    try {
        const qv::dsc::String bytes = qv::dsc::Base64Decode(text);
        // Decoding ignores unused low bits, so compare the bytes after a second trip.
        const qv::dsc::String again =
            qv::dsc::Base64Decode(qv::dsc::Base64Encode(bytes.begin(), bytes.size()));
        if (again.size() != bytes.size() || std::memcmp(again.begin(), bytes.begin(), bytes.size()) != 0) {
            __builtin_trap();
        }
    } catch (const qv::dsc::exception::DeserializationError&) {
    }
    const qv::dsc::String encoded = qv::dsc::Base64Encode(data, size);
    const qv::dsc::String decoded = qv::dsc::Base64Decode(encoded);
    if (decoded.size() != size || (size != 0 && std::memcmp(decoded.begin(), data, size) != 0)) {
        __builtin_trap();
    }
}

void utf8(const char* data, size_t size) {
    try {
        const uint64_t count = qv::dsc::Utf8ToWideLength(data, data + size);
        std::vector<wchar_t> wide(count + 1);
        if (qv::dsc::Utf8ToWide(data, data + size, wide.data(), wide.data() + count) != count) {
            __builtin_trap();
        }
        wide[count] = L'\0';
        // Text without zero characters encodes back to the same bytes.
        if (size != 0 && std::memchr(data, 0, size) == nullptr) {
            const uint64_t bytes = qv::dsc::WideToUtf8Length(wide.data());
            std::vector<char> out(bytes);
            if (qv::dsc::WideToUtf8(wide.data(), wide.data() + count, out.data(), out.data() + bytes) !=
                    size ||
                std::memcmp(out.data(), data, size) != 0) {
                __builtin_trap();
            }
        }
    } catch (const qv::dsc::exception::InvalidSequence&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> exact(data, data + size);
    base64(exact.data(), static_cast<uint32_t>(size));
    utf8(exact.data(), size);
    return 0;
}
