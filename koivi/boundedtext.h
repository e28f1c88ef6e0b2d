// A caller's fixed-size text buffer that texts are appended to, cut at its capacity and
// always terminated. Error texts are composed into it piece by piece without allocating.
#pragma once

#include <cstddef>

namespace koivi {

class BoundedText {
  public:
    // `capacity` counts the terminator. The buffer's current content is not looked at:
    // the first append writes from its start.
    BoundedText(char* buffer, size_t capacity) noexcept : buffer_(buffer), capacity_(capacity) {}

    // Appends as much of `text` as fits; true when all of it did. An empty text changes
    // nothing (so a buffer never appended to keeps its former content).
    bool append(const char* text) noexcept;
    size_t length() const noexcept { return length_; }

  private:
    char* buffer_;
    size_t capacity_;
    size_t length_ = 0;
};

}  // namespace koivi
