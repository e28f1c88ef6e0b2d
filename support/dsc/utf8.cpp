/*
 * Converts in both directions one character at a time: decodeOne, encodedLength and encodeOne do
 * the bit work, and the public functions loop over them. The length functions count without
 * writing, so a caller can size a buffer first and then convert into it. The converting functions
 * stop at the first fault and leave in the destination what they wrote before it.
 */
#include "support/dsc/utf8.h"

#include "support/dsc/exception.h"

namespace qv::dsc {

namespace {

// Decodes one sequence at `p` (before `end`) into `out`; returns the position after it.
const unsigned char* decodeOne(const unsigned char* p, const unsigned char* end, uint32_t& out) {
    // p must lie before end, as the lead byte is read unchecked. It gives the sequence length, the
    // first value bits and the smallest value that needs this length. E2 82 AC starts with 2, then
    // gives 2 << 6 | 2 = 0x82 and 0x82 << 6 | 0x2C = 0x20AC.
    const unsigned char lead = *p;
    int count = 0;
    uint32_t value = 0;
    uint32_t smallest = 0;
    if (lead < 0x80) {
        out = lead;
        return p + 1;
    } else if (lead < 0xC2) {
        // 0x80 to 0xBF are continuation bytes; 0xC0 and 0xC1 could begin nothing but overlong
        // forms of values below 0x80.
        QV_DSC_THROW(InvalidSequence);
    } else if (lead < 0xE0) {
        count = 2, value = lead & 0x1F, smallest = 0x80;
    } else if (lead < 0xF0) {
        count = 3, value = lead & 0x0F, smallest = 0x800;
    } else if (lead < 0xF8) {
        count = 4, value = lead & 0x07, smallest = 0x10000;
    } else if (lead < 0xFC) {
        count = 5, value = lead & 0x03, smallest = 0x200000;
    } else if (lead < 0xFE) {
        // One bit from the lead and 30 from the followers make at most 0x7FFFFFFF, which a signed
        // 32-bit wchar_t holds.
        count = 6, value = lead & 0x01, smallest = 0x4000000;
    } else {
        QV_DSC_THROW(InvalidSequence);
    }
    // Checked before the followers are read, so a sequence cut off by the end raises instead of
    // being read past it.
    if (end - p < count) {
        QV_DSC_THROW(InvalidSequence);
    }
    for (int i = 1; i < count; ++i) {
        const unsigned char c = p[i];
        if ((c & 0xC0) != 0x80) {
            QV_DSC_THROW(InvalidSequence);
        }
        value = (value << 6) | (c & 0x3F);
    }
    // Refuses overlong forms: E0 80 80 decodes to 0, below the 0x800 that three bytes must reach.
    if (value < smallest) {
        QV_DSC_THROW(InvalidSequence);
    }
    out = value;
    return p + count;
}

// Bytes of one character; 1 for one that cannot be encoded ("?").
int encodedLength(uint32_t c) noexcept {
    return c < 0x80          ? 1
           : c < 0x800       ? 2
           : c < 0x10000     ? 3
           : c < 0x200000    ? 4
           : c < 0x4000000   ? 5
           : c < 0x80000000u ? 6
                             : 1;
}

void encodeOne(uint32_t c, int length, char* out) noexcept {
    // Tested before the length, which is 1 for these values as well as for ASCII.
    if (c >= 0x80000000u) {
        out[0] = '?';
        return;
    }
    if (length == 1) {
        out[0] = static_cast<char>(c);
        return;
    }
    static const unsigned char kLeadMarks[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    // Fills from the last byte back, six low bits at a time. 0x20AC gives AC, then 82, and the
    // remaining 2 joins the mark 0xE0 as E2.
    for (int i = length - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    out[0] = static_cast<char>(kLeadMarks[length] | c);
}

}  // namespace

uint64_t Utf8ToWideLength(const char* begin, const char* end) {
    if (begin == nullptr) {
        return 0;
    }
    auto* p = reinterpret_cast<const unsigned char*>(begin);
    auto* e = reinterpret_cast<const unsigned char*>(end);
    uint64_t count = 0;
    while (p < e) {
        uint32_t ignored = 0;
        p = decodeOne(p, e, ignored);
        ++count;
    }
    return count;
}

uint64_t Utf8ToWide(const char* begin, const char* end, wchar_t* destination, wchar_t* destinationEnd) {
    if (destination == nullptr || destinationEnd < destination) {
        QV_DSC_THROW(InvalidArgument);
    }
    auto* p = reinterpret_cast<const unsigned char*>(begin);
    // A null begin makes an empty range, whatever end is.
    auto* e = begin != nullptr ? reinterpret_cast<const unsigned char*>(end) : p;
    wchar_t* d = destination;
    while (p < e && d < destinationEnd) {
        uint32_t value = 0;
        p = decodeOne(p, e, value);
        *d++ = static_cast<wchar_t>(value);
    }
    // Input is left over when the destination filled up. It was not decoded, so faults in it go
    // unreported.
    if (p < e) {
        QV_DSC_THROW(BufferOverflow);
    }
    return static_cast<uint64_t>(d - destination);
}

uint64_t WideToUtf8Length(const wchar_t* text) {
    uint64_t bytes = 0;
    if (text == nullptr) {
        return 0;
    }
    // Stops at the first zero character, whereas WideToUtf8 runs to its end and writes a zero
    // character as one zero byte.
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        bytes += static_cast<uint64_t>(encodedLength(static_cast<uint32_t>(*p)));
    }
    return bytes;
}

uint64_t WideToUtf8(const wchar_t* begin, const wchar_t* end, char* destination, char* destinationEnd) {
    if (destination == nullptr || destinationEnd < destination) {
        QV_DSC_THROW(InvalidArgument);
    }
    const wchar_t* p = begin;
    const wchar_t* e = begin != nullptr ? end : begin;
    char* d = destination;
    while (p < e) {
        const uint32_t c = static_cast<uint32_t>(*p);
        const int length = encodedLength(c);
        // A character that does not fit whole is not started, so the output ends on a character
        // boundary.
        if (destinationEnd - d < length) {
            break;
        }
        encodeOne(c, length, d);
        d += length;
        ++p;
    }
    if (p < e) {
        QV_DSC_THROW(BufferOverflow);
    }
    return static_cast<uint64_t>(d - destination);
}

}  // namespace qv::dsc
