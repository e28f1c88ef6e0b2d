// The in-house string. Operations that may allocate take a status last, do nothing when
// it already holds an error and record -52000 instead of throwing, so code on the error
// path can keep building texts without exceptions.
#pragma once

#include <cstddef>

#include "support/status.h"

namespace qvhtl {

class BasicString {
  public:
    BasicString() noexcept = default;
    BasicString(const char* text, qverr::Status& status) noexcept { assign(text, status); }
    ~BasicString();
    BasicString(BasicString&& other) noexcept;
    BasicString& operator=(BasicString&& other) noexcept;
    BasicString(const BasicString&) = delete;
    BasicString& operator=(const BasicString&) = delete;

    // Never null: the empty text when nothing was ever stored.
    const char* c_str() const noexcept { return data_ != nullptr ? data_ : ""; }
    size_t length() const noexcept { return length_; }
    size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return length_ == 0; }

    // Replaces the text; a text that does not fit gets a buffer of max(length, 127) + 1.
    void assign(const char* text, qverr::Status& status) noexcept;
    void assign(const char* text, size_t length, qverr::Status& status) noexcept;
    void append(const char* text, qverr::Status& status) noexcept;
    void append(const char* text, size_t length, qverr::Status& status) noexcept;
    void append(char c, qverr::Status& status) noexcept { append(&c, 1, status); }
    // Makes room for `capacity` characters, growing by at least half the old capacity.
    bool reserve(size_t capacity, qverr::Status& status) noexcept;
    void clear() noexcept;
    // Removes up to `count` characters from `position` on; never allocates.
    void erase(size_t position, size_t count) noexcept;

  private:
    bool reallocate(size_t capacity, qverr::Status& status) noexcept;

    char* data_ = nullptr;
    size_t capacity_ = 0;
    size_t length_ = 0;
};

}  // namespace qvhtl
