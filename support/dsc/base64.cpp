/*
 * Turns bytes into Base64 text and back, three bytes to four characters at a time. Encoding sizes
 * the whole output first and writes over it; decoding checks each group of four before appending
 * its bytes, so a fault in a later group discards what was already decoded.
 */
#include "support/dsc/base64.h"

#include "support/dsc/exception.h"
#include "support/dsc/memory.h"

namespace qv::dsc {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies just past the digit values 0 to 63, so padding cannot be confused with a digit.
constexpr int kPad = 64;
constexpr int kRefused = -1;

int valueOf(unsigned char c) noexcept {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return c == '=' ? kPad : kRefused;
}

}  // namespace

String Base64Encode(const void* bytes, uint32_t length) {
    const auto* in = static_cast<const unsigned char*>(bytes);
    // Rounds up without adding to length first, which could wrap near the top of the 32-bit range.
    const uint32_t groups = length / 3 + (length % 3 != 0 ? 1 : 0);
    String out;
    if (groups == 0) {
        return out;
    }
    // Filling with '=' up front means a short last group needs no padding step: positions left
    // unwritten already hold it.
    out.appendFill(checkedMultiply(groups, 4), '=');
    char* o = out.begin();
    uint32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    const uint32_t rest = length - i;
    if (rest != 0) {
        // Missing bytes count as zero. The single byte 0x4D gives the values 19 and 16, hence
        // "TQ==".
        const uint32_t v = (uint32_t{in[i]} << 16) | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0u);
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        if (rest == 2) {
            *o++ = kAlphabet[(v >> 6) & 63];
        }
    }
    return out;
}

String Base64Decode(const String& text) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.begin());
    const uint32_t length = text.size();
    if (length % 4 != 0) {
        QV_DSC_THROW(DeserializationError);
    }
    String out;
    for (uint32_t g = 0; g < length; g += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = valueOf(in[g + k]);
            if (v[k] == kRefused) {
                QV_DSC_THROW(DeserializationError);
            }
        }
        // Padding may take the last place or the last two, nothing else. Past this check v[0] and
        // v[1] are real digits.
        if (v[0] == kPad || v[1] == kPad || (v[2] == kPad && v[3] != kPad)) {
            QV_DSC_THROW(DeserializationError);
        }
        const bool padded = v[3] == kPad;
        // A padded group must end the text, so "TQ==TQ==" is refused.
        if (padded && g + 4 != length) {
            QV_DSC_THROW(DeserializationError);
        }
        const uint32_t bits = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) |
                              (v[2] == kPad ? 0u : uint32_t(v[2]) << 6) | (padded ? 0u : uint32_t(v[3]));
        const char bytes[3] = {static_cast<char>(bits >> 16), static_cast<char>(bits >> 8),
                               static_cast<char>(bits)};
        // Two pads leave one byte, one pad leaves two, none leaves three.
        out.append(bytes, v[2] == kPad ? 1u : padded ? 2u : 3u);
    }
    return out;
}

}  // namespace qv::dsc
