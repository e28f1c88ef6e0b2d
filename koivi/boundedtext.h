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

    // Appends as much of `text` as fits, never part of a UTF-8 character; true when all of
    // it did. Once a text was cut nothing more is appended, so the buffer always holds a
    // prefix of the whole composition. An empty text changes nothing (so a buffer never
    // appended to keeps its former content).
    bool append(const char* text) noexcept;
    size_t length() const noexcept { return length_; }
    // Length of everything appended, also what did not fit: the text a large enough buffer
    // would hold.
    size_t wholeLength() const noexcept { return wholeLength_; }

  private:
    char* buffer_;
    size_t capacity_;
    size_t length_ = 0;
    size_t wholeLength_ = 0;
    bool cut_ = false;
};

}  // namespace koivi
