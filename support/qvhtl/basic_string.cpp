/*
 * Holds a growable, zero-terminated text in one malloc block and keeps its length beside it. Every
 * enlargement goes through one allocation step that fills a new buffer before the old one is
 * freed, so a call that runs out of memory leaves the text as it was. The recorded capacity leaves
 * out the terminator, and capacity and length both stay 0 until a first buffer exists.
 */
#include "support/qvhtl/basic_string.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "support/qvapal_codes.h"
#include "support/qvhtl/allocation_site.h"

namespace qvhtl {

namespace {
constexpr size_t kSmallestCapacity = 127;
}

BasicString::~BasicString() {
    std::free(data_);
}

BasicString::BasicString(BasicString&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      length_(std::exchange(other.length_, 0)) {}

BasicString& BasicString::operator=(BasicString&& other) noexcept {
    // Without this test a self-move would free the buffer and then keep the dangling pointer.
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

bool BasicString::reallocate(size_t capacity, qverr::Status& status) noexcept {
    // The extra byte holds the terminator; the largest size_t is refused because adding 1 would
    // wrap to 0. The capacity must be at least length_, or the copy below overruns the new buffer.
    char* buffer = capacity < std::numeric_limits<size_t>::max()
                       ? static_cast<char*>(std::malloc(capacity + 1))
                       : nullptr;
    if (buffer == nullptr) {
        status.setCode(qvapalerr_memoryFull, detail::kAllocationFailureSite);
        return false;
    }
    if (data_ != nullptr) {
        std::memcpy(buffer, data_, length_ + 1);
    } else {
        buffer[0] = '\0';
    }
    std::free(data_);
    data_ = buffer;
    capacity_ = capacity;
    return true;
}

bool BasicString::reserve(size_t capacity, qverr::Status& status) noexcept {
    if (status.isError()) {
        return false;
    }
    if (capacity <= capacity_ && data_ != nullptr) {
        return true;
    }
    // Growing by half saves a copy on each small append: at capacity 127 a request for 130 gives
    // 127 + 63 = 190, while a request for 500 gives exactly 500.
    size_t grown = capacity_ + capacity_ / 2;
    if (grown < kSmallestCapacity) {
        grown = kSmallestCapacity;
    }
    return reallocate(capacity > grown ? capacity : grown, status);
}

void BasicString::assign(const char* text, qverr::Status& status) noexcept {
    assign(text, text != nullptr ? std::strlen(text) : 0, status);
}

void BasicString::assign(const char* text, size_t length, qverr::Status& status) noexcept {
    if (status.isError()) {
        return;
    }
    // The buffer is kept for reuse, and a null text with length 0 ends here before any copy.
    if (length == 0) {
        clear();
        return;
    }
    if (data_ == nullptr || length > capacity_) {
        // The source may live inside this string's own buffer: copy before freeing.
        BasicString fresh;
        if (!fresh.reallocate(length > kSmallestCapacity ? length : kSmallestCapacity, status)) {
            return;
        }
        std::memcpy(fresh.data_, text, length);
        fresh.data_[length] = '\0';
        fresh.length_ = length;
        *this = std::move(fresh);
        return;
    }
    std::memmove(data_, text, length);
    data_[length] = '\0';
    length_ = length;
}

void BasicString::append(const char* text, qverr::Status& status) noexcept {
    append(text, text != nullptr ? std::strlen(text) : 0, status);
}

void BasicString::append(const char* text, size_t length, qverr::Status& status) noexcept {
    if (status.isError() || length == 0) {
        return;
    }
    // Keeps length_ + length + 1 from wrapping round to a small size.
    if (length > std::numeric_limits<size_t>::max() - 1 - length_) {
        status.setCode(qvapalerr_memoryFull, detail::kAllocationFailureSite);
        return;
    }
    const size_t needed = length_ + length;
    if (data_ == nullptr || needed > capacity_) {
        // Appending a piece of this string to itself: remember where it was.
        const bool inside = data_ != nullptr && text >= data_ && text < data_ + length_;
        const size_t offset = inside ? static_cast<size_t>(text - data_) : 0;
        if (!reserve(needed, status)) {
            return;
        }
        // The old text was copied to the same offsets, so the piece is found there again.
        if (inside) {
            text = data_ + offset;
        }
    }
    std::memmove(data_ + length_, text, length);
    length_ = needed;
    data_[length_] = '\0';
}

void BasicString::clear() noexcept {
    length_ = 0;
    if (data_ != nullptr) {
        data_[0] = '\0';
    }
}

void BasicString::erase(size_t position, size_t count) noexcept {
    if (position >= length_ || count == 0) {
        return;
    }
    if (count > length_ - position) {
        count = length_ - position;
    }
    // The extra 1 moves the terminator too: erasing 2 characters at position 1 of "abcdef" moves
    // the 4 bytes of "def" and its terminator, giving "adef".
    std::memmove(data_ + position, data_ + position + count, length_ - position - count + 1);
    length_ -= count;
}

}  // namespace qvhtl
