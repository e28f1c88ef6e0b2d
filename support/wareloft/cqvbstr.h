// The owning value of a length-prefixed wide string of the COM-style interfaces.
#pragma once

#include <cstdint>
#include <cwchar>

class CqvBStr {
  public:
    CqvBStr() noexcept = default;
    // A copy of the other's text up to its first zero character; null when there is no
    // memory for it.
    CqvBStr(const CqvBStr& other);
    // attach: takes the string itself over; otherwise holds a copy.
    CqvBStr(wchar_t* text, bool attach);
    ~CqvBStr();
    CqvBStr& operator=(const CqvBStr& other);

    void clear() noexcept;
    // The caller owns the returned string.
    wchar_t* detach() noexcept;
    wchar_t* get() const noexcept { return text_; }
    // For out arguments that store a new string; the value must be empty before.
    wchar_t** operator&() noexcept { return &text_; }
    uint32_t length() const noexcept;

  private:
    wchar_t* text_ = nullptr;
};
