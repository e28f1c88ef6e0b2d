#include <cstddef>
#include <cstring>

#include "support/qvsstutf8/casefold_tables.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace qvsstutf8 {

namespace {

// decodeUtf8 that never reads past `end`: a sequence cut off by the end counts as its
// lead byte alone, like any byte that cannot lead a sequence.
uint32_t decodeWithin(const char*& cursor, const char* end) noexcept {
    const unsigned char lead = static_cast<unsigned char>(*cursor);
    const std::ptrdiff_t length = lead < 0x80             ? 1
                                  : (lead & 0xE0) == 0xC0 ? 2
                                  : (lead & 0xF0) == 0xE0 ? 3
                                  : (lead & 0xF8) == 0xF0 ? 4
                                                          : 1;
    if (length > end - cursor) {
        ++cursor;
        return lead;
    }
    return decodeUtf8(cursor);
}

// The folded code points of one text, one at a time.
class FoldedStream {
  public:
    FoldedStream(const char* begin, const char* end) noexcept : next_(begin), end_(end) {}

    // False when the text has ended.
    bool get(uint32_t& codePoint) noexcept {
        if (index_ == count_) {
            if (next_ >= end_) {
                return false;
            }
            count_ = foldCase(decodeWithin(next_, end_), pending_);
            index_ = 0;
        }
        codePoint = pending_[index_++];
        return true;
    }

  private:
    const char* next_;
    const char* end_;
    uint32_t pending_[3] = {0, 0, 0};
    int count_ = 0;
    int index_ = 0;
};

}  // namespace

int foldCase(uint32_t codePoint, uint32_t out[3]) noexcept {
    for (const casefold::Range& range : casefold::kRanges) {
        if (codePoint < range.first || codePoint > range.last) {
            continue;
        }
        const uint32_t* entry = range.table + (codePoint - range.first) * range.width;
        int count = 0;
        while (count < static_cast<int>(range.width) && (count == 0 || entry[count] != 0)) {
            out[count] = entry[count];
            ++count;
        }
        return count;
    }
    out[0] = codePoint;
    return 1;
}

int compareNoCase(const char* aBegin, const char* aEnd, const char* bBegin, const char* bEnd) noexcept {
    // While both texts are plain ASCII, each byte is one code point and folds to its
    // lower case: compared directly, without the tables. The first byte outside ASCII
    // begins a code point on both sides, where the folded streams take over.
    while (aBegin < aEnd && bBegin < bEnd) {
        const auto ca = static_cast<unsigned char>(*aBegin);
        const auto cb = static_cast<unsigned char>(*bBegin);
        if ((ca | cb) >= 0x80) {
            break;
        }
        const unsigned char fa = ca >= 'A' && ca <= 'Z' ? static_cast<unsigned char>(ca + ('a' - 'A')) : ca;
        const unsigned char fb = cb >= 'A' && cb <= 'Z' ? static_cast<unsigned char>(cb + ('a' - 'A')) : cb;
        if (fa != fb) {
            return fa < fb ? -1 : 1;
        }
        ++aBegin;
        ++bBegin;
    }
    // An empty text may come without storage (a null pointer), which memcmp must never see.
    if (aEnd - aBegin == bEnd - bBegin &&
        (aBegin == aEnd || std::memcmp(aBegin, bBegin, static_cast<size_t>(aEnd - aBegin)) == 0)) {
        return 0;
    }
    FoldedStream a(aBegin, aEnd);
    FoldedStream b(bBegin, bEnd);
    for (;;) {
        uint32_t ca = 0;
        uint32_t cb = 0;
        const bool moreA = a.get(ca);
        const bool moreB = b.get(cb);
        if (!moreA) {
            return moreB ? -1 : 0;
        }
        if (!moreB) {
            return 1;
        }
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
}

std::u32string foldKey(const char* begin, const char* end) {
    std::u32string key;
    key.reserve(static_cast<size_t>(end - begin));
    FoldedStream folded(begin, end);
    uint32_t codePoint = 0;
    while (folded.get(codePoint)) {
        key.push_back(static_cast<char32_t>(codePoint));
    }
    return key;
}

int compareNoCase(const std::string& a, const std::string& b) noexcept {
    return compareNoCase(a.data(), a.data() + a.size(), b.data(), b.data() + b.size());
}

int compareNoCase(const char* a, const char* b) noexcept {
    a = a != nullptr ? a : "";
    b = b != nullptr ? b : "";
    return compareNoCase(a, a + std::strlen(a), b, b + std::strlen(b));
}

}  // namespace qvsstutf8
