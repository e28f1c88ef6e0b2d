// Where a text may be cut to fit a caller's buffer. Every library that hands a text over
// through the C interface (descriptions, elaborations, names, attribute texts) cuts it at
// the last whole character that fits, never inside a UTF-8 sequence, so that a fixed buffer
// and every language binding that decodes it still get valid text. The product and the
// stand-ins share this rule; the size a caller is told to pass stays the full length + 1.
//
// Only a UTF-8 sequence that the text really continues is kept whole: bytes of a
// single-byte encoding that merely look like the start of a sequence are cut as bytes.
#pragma once

#include <cstddef>
#include <cstring>

namespace qvtextcut {

// Bytes of the UTF-8 sequence a lead byte announces; 0 for a byte that cannot lead one.
constexpr size_t sequenceLength(unsigned char lead) noexcept {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    return (lead & 0xF8) == 0xF0 ? 4 : 0;
}

constexpr bool isContinuation(unsigned char c) noexcept {
    return (c & 0xC0) == 0x80;
}

namespace detail {

// Where the multi-byte sequence begins that starts before `end` but needs bytes from `end`
// on (its lead byte lies at most three bytes back); `end` when the bytes before `end` finish
// a character or are no UTF-8.
inline size_t unfinishedSequenceStart(const unsigned char* bytes, size_t end) noexcept {
    size_t lead = end;
    while (lead > 0 && end - lead < 3 && isContinuation(bytes[lead - 1])) {
        --lead;
    }
    if (lead == 0) {
        return end;
    }
    --lead;
    const size_t sequence = sequenceLength(bytes[lead]);
    return sequence >= 2 && lead + sequence > end ? lead : end;
}

}  // namespace detail

// Length of the longest prefix of `text` (`length` bytes) of at most `limit` bytes that does
// not end inside a UTF-8 character: `length` when the whole text fits.
inline size_t wholeCharacterPrefix(const char* text, size_t length, size_t limit) noexcept {
    if (length <= limit) {
        return length;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t lead = detail::unfinishedSequenceStart(bytes, limit);
    if (lead == limit) {
        return limit;
    }
    // Only a sequence that the text continues is a character the cut would split; one that
    // the text ends inside is no whole character either.
    for (size_t i = limit; i < lead + sequenceLength(bytes[lead]) && i < length; ++i) {
        if (!isContinuation(bytes[i])) {
            return limit;
        }
    }
    return lead;
}

// Length of `text` without an unfinished UTF-8 sequence at its end: for a text that another
// library already cut to its buffer, whose rest is not known.
inline size_t withoutCutCharacter(const char* text, size_t length) noexcept {
    return detail::unfinishedSequenceStart(reinterpret_cast<const unsigned char*>(text), length);
}

// For a text that another library wrote into a buffer of `bufferSize` bytes after cutting
// it by bytes to its own size: terminates it at the end of the buffer and, when it is long
// enough to have been cut (`cutLength` bytes or more), leaves out a character split at its
// end. A shorter text is left as it is.
inline void dropCharacterCutByWriter(char* text, size_t bufferSize, size_t cutLength) noexcept {
    text[bufferSize - 1] = '\0';
    const size_t length = std::strlen(text);
    if (length >= cutLength) {
        text[withoutCutCharacter(text, length)] = '\0';
    }
}

// Copies the longest whole-character prefix of `text` that fits a buffer of `size` bytes
// (at least 1) and terminates it; returns the bytes copied.
inline size_t copyWholeCharacters(char* buffer, size_t size, const char* text, size_t length) noexcept {
    const size_t copied = wholeCharacterPrefix(text, length, size - 1);
    std::memcpy(buffer, text, copied);
    buffer[copied] = '\0';
    return copied;
}

inline size_t copyWholeCharacters(char* buffer, size_t size, const char* text) noexcept {
    return copyWholeCharacters(buffer, size, text, std::strlen(text));
}

}  // namespace qvtextcut
