// Owner of one length-prefixed wide string as the system configuration service hands
// text properties out: a 32-bit length word, the wide characters and a wide NUL, passed
// around as a pointer to the first character and freed as a whole.
#pragma once

#include <cstdint>
#include <cwchar>

#include "support/status.h"

namespace qvslid {

class COMString {
  public:
    COMString() noexcept = default;
    ~COMString() { clear(); }
    COMString(const COMString&) = delete;
    COMString& operator=(const COMString&) = delete;

    // Frees the held block; harmless when nothing is held.
    void clear() noexcept;

    // Out argument of a service call that stores a new block there. Use it on an empty
    // object: a block held before would not be freed.
    wchar_t** operator&() noexcept { return &text_; }

    // The block's length word; 0 when nothing is held.
    uint32_t length() const noexcept;

    const wchar_t* get() const noexcept { return text_; }

    // Reads a hexadecimal number from the start of the text (blanks and "0x" allowed).
    void toInteger(uint32_t* value, qverr::Status& status) const noexcept;

  private:
    void toMultibyte(char*& out, qverr::Status& status) const noexcept;

    wchar_t* text_ = nullptr;
};

}  // namespace qvslid
