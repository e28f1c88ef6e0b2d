#include "koivi/boundedtext.h"

#include <cstring>

#include "abi/text_cut.h"

namespace koivi {

bool BoundedText::append(const char* text) noexcept {
    if (text == nullptr || *text == '\0') {
        return true;
    }
    const size_t length = std::strlen(text);
    wholeLength_ += length;
    if (buffer_ == nullptr || capacity_ == 0) {
        cut_ = true;
        return false;
    }
    if (cut_ || length_ + 1 >= capacity_) {
        // Nothing fits, but a one-byte buffer that held the caller's bytes must still end
        // as a terminated text.
        buffer_[length_] = '\0';
        cut_ = true;
        return false;
    }
    const size_t copied =
        qvtextcut::copyWholeCharacters(buffer_ + length_, capacity_ - length_, text, length);
    length_ += copied;
    cut_ = copied != length;
    return !cut_;
}

}  // namespace koivi
