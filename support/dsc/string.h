// The byte string and the wide string of the qv::dsc library. Both always keep a zero
// unit after their content, grow through the guarded allocation helpers and throw on
// failure (OutOfRange for counts beyond 32 bits, std::bad_alloc for memory).
#pragma once

#include <cstdint>
#include <cwchar>

class CqvBStr;

namespace qv::dsc {

// A byte string whose content may hold zero bytes. The block holds capacityEnd - begin
// + 1 bytes; a moved-from string is empty and holds no block.
class String {
  public:
    String();
    // Null means the empty text.
    explicit String(const char* text);
    String(const String& other);
    String(String&& other) noexcept;
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    ~String();

    char* begin() noexcept { return begin_ != nullptr ? begin_ : empty(); }
    const char* begin() const noexcept { return begin_ != nullptr ? begin_ : empty(); }
    char* data() noexcept { return begin(); }
    const char* data() const noexcept { return begin(); }
    const char* end() const noexcept { return begin_ != nullptr ? end_ : empty(); }
    uint32_t size() const noexcept { return static_cast<uint32_t>(end_ - begin_); }
    uint32_t length() const noexcept { return size(); }
    uint32_t capacity() const noexcept { return static_cast<uint32_t>(capacityEnd_ - begin_); }

    // A null pointer appends nothing. The source must not lie inside the string, except
    // at its start.
    void append(const char* source, uint32_t count);
    void appendFill(uint32_t count, char byte);
    // The string's own start as the source changes nothing; a null source with count 0
    // empties the string, with any other count raises InvalidArgument.
    void assign(const char* source, uint32_t count);

  private:
    static char* empty() noexcept;
    // Makes room for `count` more bytes; returns the new address of `source` when it
    // was the old start.
    const char* grow(uint32_t count, const char* source);

    char* begin_ = nullptr;
    char* end_ = nullptr;
    char* capacityEnd_ = nullptr;
};

template <typename Char, typename Narrow, typename Wide>
class StringBase;

// The wide string: the same three fields over 32-bit characters.
template <>
class StringBase<wchar_t, char, wchar_t> {
  public:
    StringBase();
    // Empty for a null string, else its characters up to the first zero character.
    explicit StringBase(const CqvBStr& text);
    StringBase(const StringBase& other);
    StringBase& operator=(const StringBase& other);
    ~StringBase();

    const wchar_t* c_str() const noexcept { return begin_; }
    uint32_t length() const noexcept { return static_cast<uint32_t>(end_ - begin_); }
    uint32_t capacity() const noexcept { return static_cast<uint32_t>(capacityEnd_ - begin_); }

    // Null means the empty text.
    void assign(const wchar_t* text);
    // Same rules as String::assign.
    void assign(const wchar_t* source, uint32_t count);

  private:
    wchar_t* begin_ = nullptr;
    wchar_t* end_ = nullptr;
    wchar_t* capacityEnd_ = nullptr;
};

using WString = StringBase<wchar_t, char, wchar_t>;

}  // namespace qv::dsc
