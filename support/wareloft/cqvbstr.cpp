/*
 * Keeps one owned string per object: copying allocates a fresh string, attaching and detaching
 * move ownership without a copy, and the destructor frees whatever is still held.
 */
#include "support/wareloft/cqvbstr.h"

#include "support/dsc/bstr.h"
#include "support/dsc/string.h"

namespace {

wchar_t* copyOf(const wchar_t* text) {
    // Measured to the first zero character, whatever length the block claims.
    return text != nullptr ? allocBStr(text) : nullptr;
}

}  // namespace

CqvBStr::CqvBStr(const CqvBStr& other) : text_(copyOf(other.text_)) {}

CqvBStr::CqvBStr(wchar_t* text, bool attach) : text_(attach ? text : copyOf(text)) {}

CqvBStr::~CqvBStr() {
    freeBStr(text_);
}

CqvBStr& CqvBStr::operator=(const CqvBStr& other) {
    // The class's own operator& is not const, so on this const reference & still yields the
    // object's address, not that of text_.
    if (this != &other) {
        wchar_t* copy = copyOf(other.text_);
        freeBStr(text_);
        text_ = copy;
    }
    return *this;
}

void CqvBStr::clear() noexcept {
    freeBStr(text_);
    text_ = nullptr;
}

wchar_t* CqvBStr::detach() noexcept {
    wchar_t* text = text_;
    text_ = nullptr;
    return text;
}

uint32_t CqvBStr::length() const noexcept {
    return bstrLength(text_);
}

namespace qv::dsc {

WString::StringBase(const CqvBStr& text) : StringBase() {
    if (text.get() != nullptr) {
        assign(text.get());
    }
}

}  // namespace qv::dsc
