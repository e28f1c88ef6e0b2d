/*
 * Converts text between the C library's current locale encoding and UTF-8, passing through an
 * array of wchar_t with one code point per element. Pure ASCII skips that route and is copied as
 * it is. The converters report failure as a code and hand over their result as the last step; the
 * throwing forms wrap them and turn a negative code into an exception that carries a fixed raise
 * site. The single-sequence functions serve the UTF-8 side, where validation has to come before
 * the unchecked decoding.
 */
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <cstring>
#include <memory>
#include <new>

#include "abi/text_cut.h"
#include "support/exception.h"
#include "support/qvapal_codes.h"
#include "support/qvsstutf8/qvsstutf8.h"
#include "support/status.h"

namespace qvsstutf8 {

namespace {

// Reads the bytes as unsigned because plain char may be signed, and then no byte would ever
// compare as 0x80 or more.
bool isAscii(const char* text) noexcept {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p >= 0x80) {
            return false;
        }
    }
    return true;
}

// Strips the marker bits and joins the payload bits without checking them: C3 A9 gives (0x03 << 6)
// | 0x29 = 0xE9.
uint32_t assemble(const unsigned char* p, int length) noexcept {
    switch (length) {
        case 2:
            return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        case 3:
            return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        case 4:
            return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        default:
            return p[0];
    }
}

// The raise sites of the throwing forms, as reports have always named them.
const qverr::ErrorSite kMbsToUtf8Site{"qvsstutf8/mbsToUtf8", 77, qverr::kComponent, "err"};
const qverr::ErrorSite kMbsToUtf8HeaderSite{"qvsstutf8/includes/qvsstutf8/mbsToUtf8", 77, qverr::kComponent,
                                            "err"};
const qverr::ErrorSite kUtf8ToMbsSite{"qvsstutf8/mbsToUtf8", 99, qverr::kComponent, "err"};

[[noreturn]] void raise(int32_t code, const qverr::ErrorSite& site) {
    qverr::Status status;
    status.setCode(code, site);
    qverr::throwStatus(status);
}

}  // namespace

// The whole sequence must be readable, since its length comes from the first byte alone; utf8ToMbs
// therefore validates the text first. A length of 0 is raised to 1 so that the cursor moves on
// every call and loops over a text end.
uint32_t decodeUtf8(const char*& cursor) noexcept {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(cursor);
    int length = static_cast<int>(qvtextcut::sequenceLength(p[0]));
    if (length == 0) {
        length = 1;
    }
    const uint32_t codePoint = assemble(p, length);
    cursor += length;
    return codePoint;
}

// The cursor and codePoint are written only after the last check, so a caller can still find the
// offending sequence at the cursor.
int32_t validateUtf8Char(const char*& cursor, const char* end, uint32_t& codePoint) noexcept {
    if (cursor >= end) {
        return kUtf8Truncated;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(cursor);
    const int length = static_cast<int>(qvtextcut::sequenceLength(p[0]));
    if (length == 0) {
        return kUtf8BadLead;
    }
    for (int i = 1; i < length; ++i) {
        // The end is tested before each byte is read, so a sequence cut off by the end is reported
        // as truncated without reading past it.
        if (cursor + i >= end) {
            return kUtf8Truncated;
        }
        if ((p[i] & 0xC0) != 0x80) {
            return kUtf8BadContinuation;
        }
    }
    const uint32_t value = assemble(p, length);
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return kUtf8OutOfRange;
    }
    // Each code point is accepted in its shortest form only: E0 80 AF assembles to 0x2F, which
    // needs one byte and not three, and is refused.
    const int shortest = value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
    if (shortest != length) {
        return kUtf8Overlong;
    }
    codePoint = value;
    cursor += length;
    return kUtf8Valid;
}

// Works in passes: validate and count, decode to wide characters, try each character alone,
// measure, convert. `out` is assigned after the last of them has succeeded.
int32_t utf8ToMbs(const char* text, std::string& out) {
    if (text == nullptr || *text == 0) {
        return 0;
    }
    if (isAscii(text)) {
        out = text;
        return 0;
    }
    const char* const end = text + std::strlen(text);
    size_t count = 0;
    for (const char* p = text; p < end; ++count) {
        uint32_t codePoint = 0;
        if (validateUtf8Char(p, end, codePoint) != kUtf8Valid) {
            return qvapalerr_invalidEncoding;
        }
    }
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[count + 1]);
    if (!wide) {
        return qvapalerr_memoryFull;
    }
    size_t i = 0;
    for (const char* p = text; p < end; ++i) {
        // The unchecked decoder can be used here because the loop above has validated every
        // sequence; both loops take the same steps, so i stays below count.
        wide[i] = static_cast<wchar_t>(decodeUtf8(p));
    }
    wide[count] = 0;
    // glibc's converters drop some characters without a word (the tag characters U+E0000 to
    // U+E007F, outside a UTF-8 locale): a text that lost one is another text, so a character
    // that writes no byte is refused like one the locale cannot hold.
    for (size_t k = 0; k < count; ++k) {
        char one[MB_LEN_MAX];
        // A fresh state for each character makes its result independent of the ones before it.
        std::mbstate_t state{};
        const size_t written = std::wcrtomb(one, wide[k], &state);
        if (written == 0 || written == static_cast<size_t>(-1)) {
            return qvapalerr_invalidEncoding;
        }
    }
    // With a null destination the call only measures, and the length leaves out the NUL; hence the
    // extra byte in the buffer and in the second call's limit.
    const size_t length = std::wcstombs(nullptr, wide.get(), 0);
    if (length == static_cast<size_t>(-1)) {
        return qvapalerr_invalidEncoding;
    }
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[length + 1]);
    if (!bytes) {
        return qvapalerr_memoryFull;
    }
    if (std::wcstombs(bytes.get(), wide.get(), length + 1) != length) {
        return qvapalerr_invalidEncoding;
    }
    out.assign(bytes.get(), length);
    return 0;
}

// Measures and converts with mbstowcs, then encodes the wide characters by hand, so the result is
// UTF-8 whatever the locale's own encoding is.
int32_t mbsToUtf8(const char* text, std::string& out) {
    if (text == nullptr || *text == 0) {
        return 0;
    }
    if (isAscii(text)) {
        out = text;
        return 0;
    }
    const size_t count = std::mbstowcs(nullptr, text, 0);
    if (count == static_cast<size_t>(-1)) {
        return qvapalerr_invalidEncoding;
    }
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[count + 1]);
    if (!wide) {
        return qvapalerr_memoryFull;
    }
    if (std::mbstowcs(wide.get(), text, count + 1) != count) {
        return qvapalerr_invalidEncoding;
    }
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t c = static_cast<uint32_t>(wide[i]);
        // The C library takes some byte sequences (the old five- and six-byte forms) to
        // values UTF-8 cannot hold; written in four bytes they would become another
        // character, so they are refused like any invalid sequence.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return qvapalerr_invalidEncoding;
        }
        // These size classes must match the branches of the writing loop below, which stores
        // through a bare pointer into a string of exactly this length. U+00E9 followed by U+20AC
        // counts 2 + 3 = 5.
        length += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    std::string result(length, '\0');
    char* p = &result[0];
    for (size_t i = 0; i < count; ++i) {
        const uint32_t c = static_cast<uint32_t>(wide[i]);
        // The lead byte carries the top bits and each following byte six more: U+20AC is written
        // as E2 82 AC.
        if (c < 0x80) {
            *p++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *p++ = static_cast<char>(0xE0 | (c >> 12));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *p++ = static_cast<char>(0xF0 | (c >> 18));
            *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.swap(result);
    return 0;
}

std::string mbsToUtf8OrThrow(const char* text) {
    std::string result;
    const int32_t code = mbsToUtf8(text, result);
    if (code < 0) {
        raise(code, kMbsToUtf8Site);
    }
    return result;
}

// Clearing first matters for a null or empty text, which mbsToUtf8 answers with success without
// touching `out`; the old content would otherwise pass for the result. For the same reason `text`
// must not point into `out`.
void mbsToUtf8OrThrowAtHeader(const char* text, std::string& out) {
    out.clear();
    const int32_t code = mbsToUtf8(text, out);
    if (code < 0) {
        raise(code, kMbsToUtf8HeaderSite);
    }
}

// Converts into a local string, so a failure throws before the holder changes. A null or empty
// source swaps in an empty string, replacing any earlier conversion.
const char* utf8ToMbsOrThrow(TextHolder& holder) {
    std::string result;
    const int32_t code = utf8ToMbs(holder.source, result);
    if (code < 0) {
        raise(code, kUtf8ToMbsSite);
    }
    holder.converted.swap(result);
    return holder.converted.c_str();
}

}  // namespace qvsstutf8
