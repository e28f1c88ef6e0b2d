#include "koivi/boundedtext.h"

#include <cstring>

namespace koivi {

bool BoundedText::append(const char* text) noexcept {
    if (text == nullptr || *text == '\0') {
        return true;
    }
    if (buffer_ == nullptr || capacity_ == 0) {
        return false;
    }
    if (length_ + 1 >= capacity_) {
        // Nothing fits, but a one-byte buffer that held the caller's bytes must still end
        // as a terminated text.
        buffer_[length_] = '\0';
        return false;
    }
    const size_t room = capacity_ - length_ - 1;
    const size_t length = std::strlen(text);
    const size_t copied = length < room ? length : room;
    std::memcpy(buffer_ + length_, text, copied);
    length_ += copied;
    buffer_[length_] = '\0';
    return copied == length;
}

}  // namespace koivi
