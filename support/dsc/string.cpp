/*
 * Manages the heap blocks of the byte string and the wide string through three pointers: start,
 * end of content and end of capacity, where the capacity leaves out the terminator's unit.
 * Constructors allocate just what the text needs, append and appendFill get room from grow, which
 * doubles, and both assign paths share assignUnits, which can also shrink the block. Pointers into
 * a string are therefore stale after a call that reallocates. A moved-from String has three null
 * pointers until an append or assign gives it a block again.
 */
#include "support/dsc/string.h"

#include <cstring>
#include <functional>
#include <utility>

#include "support/dsc/exception.h"
#include "support/dsc/memory.h"

namespace qv::dsc {

namespace {

template <typename Unit>
bool liesIn(const Unit* p, const Unit* begin, const Unit* end) noexcept {
    // std::less orders unrelated pointers too, which the built-in < does not promise. The end is
    // excluded, so a string without a block contains nothing.
    return std::less_equal<const Unit*>()(begin, p) && std::less<const Unit*>()(p, end);
}

// Replacement of the content of a string of `Unit`s: shared by both string kinds.
template <typename Unit>
void assignUnits(Unit*& begin, Unit*& end, Unit*& capacityEnd, const Unit* source, uint32_t count) {
    if (source == begin && begin != nullptr) {
        return;
    }
    if (source == nullptr && count != 0) {
        QV_DSC_THROW(InvalidArgument);
    }
    const uint32_t capacity = static_cast<uint32_t>(capacityEnd - begin);
    // Decided before the resize, while source can still be compared with the old block.
    const bool inside = source != nullptr && liesIn(source, begin, end);
    if (inside) {
        // A part of the string itself: move it down before the block may shrink.
        std::memmove(begin, source, static_cast<size_t>(count) * sizeof(Unit));
        begin[count] = Unit{};
        end = begin + count;
    }
    // Reallocates to the exact size when there is no block, too little room, or more than twice
    // the room needed. With capacity 100, a count of 40 shrinks the block to 41 units (100 > 80),
    // while a count of 50 keeps it. The product is 64 bits wide so that a large count cannot wrap.
    if (begin == nullptr || capacity < count || capacity > 2u * static_cast<uint64_t>(count)) {
        const uint32_t units = checkedAdd(count, 1);
        const uint32_t bytes = checkedMultiply(units, static_cast<uint32_t>(sizeof(Unit)));
        Unit* block = static_cast<Unit*>(reallocOrThrow(begin, bytes));
        // Set after the resize has succeeded, so on a throw the string still owns its old block.
        begin = block;
        capacityEnd = block + count;
        // The resize kept the text moved down earlier; source may now point into a released block,
        // so nothing is copied from it.
        if (inside) {
            end = begin + count;
            return;
        }
    }
    if (!inside) {
        // memcpy from a null source is undefined even for zero bytes.
        if (count != 0) {
            std::memcpy(begin, source, static_cast<size_t>(count) * sizeof(Unit));
        }
        begin[count] = Unit{};
        end = begin + count;
    }
}

}  // namespace

char* String::empty() noexcept {
    // One byte shared by the strings that hold no block; it must stay zero, as they all show it as
    // their content.
    static char nothing = '\0';
    return &nothing;
}

String::String() {
    begin_ = static_cast<char*>(mallocOrThrow(1));
    begin_[0] = '\0';
    end_ = begin_;
    capacityEnd_ = begin_;
}

String::String(const char* text) {
    const uint32_t length = text != nullptr ? checkedNarrow(std::strlen(text)) : 0;
    begin_ = static_cast<char*>(mallocOrThrow(checkedAdd(length, 1)));
    if (length != 0) {
        std::memcpy(begin_, text, length);
    }
    begin_[length] = '\0';
    end_ = begin_ + length;
    capacityEnd_ = end_;
}

String::String(const String& other) {
    const uint32_t length = other.size();
    begin_ = static_cast<char*>(mallocOrThrow(static_cast<size_t>(length) + 1));
    if (length != 0) {
        std::memcpy(begin_, other.begin_, length);
    }
    begin_[length] = '\0';
    end_ = begin_ + length;
    capacityEnd_ = end_;
}

String::String(String&& other) noexcept
    : begin_(std::exchange(other.begin_, nullptr)),
      end_(std::exchange(other.end_, nullptr)),
      capacityEnd_(std::exchange(other.capacityEnd_, nullptr)) {}

String& String::operator=(const String& other) {
    if (this != &other) {
        assign(other.begin(), other.size());
    }
    return *this;
}

String& String::operator=(String&& other) noexcept {
    // Without this test a self-move would free the block and then keep its address.
    if (this != &other) {
        freeBlock(begin_);
        begin_ = std::exchange(other.begin_, nullptr);
        end_ = std::exchange(other.end_, nullptr);
        capacityEnd_ = std::exchange(other.capacityEnd_, nullptr);
    }
    return *this;
}

String::~String() {
    freeBlock(begin_);
}

const char* String::grow(uint32_t count, const char* source) {
    const uint32_t size = checkedNarrow(static_cast<uint64_t>(end_ - begin_));
    const uint32_t needed = checkedAdd(size, count);
    // Compared before the resize, while the old address still means something.
    const bool fromStart = source != nullptr && source == begin_;
    char* block = nullptr;
    uint32_t capacity = 0;
    // Below 0x80000000 twice the need still fits 32 bits. Size 3 plus 5 more bytes gives needed 8,
    // a block of 17 bytes and capacity 16.
    if (needed < 0x80000000u) {
        block = static_cast<char*>(tryRealloc(begin_, 2 * static_cast<size_t>(needed) + 1));
        capacity = 2 * needed;
    }
    // Doubling did not fit or its memory was refused. The old block is intact, so the exact size
    // is tried before giving up.
    if (block == nullptr) {
        const uint32_t bytes = checkedAdd(needed, 1);
        block = static_cast<char*>(reallocOrThrow(begin_, bytes));
        capacity = needed;
    }
    begin_ = block;
    end_ = block + size;
    capacityEnd_ = block + capacity;
    return fromStart ? begin_ : source;
}

void String::append(const char* source, uint32_t count) {
    if (source == nullptr) {
        return;
    }
    // The null test matters for count 0: a moved-from string would pass the room test, and the
    // terminator would be written through null.
    if (begin_ == nullptr || static_cast<uint64_t>(capacityEnd_ - end_) < count) {
        source = grow(count, source);
    }
    if (count != 0) {
        std::memmove(end_, source, count);
    }
    end_ += count;
    *end_ = '\0';
}

void String::appendFill(uint32_t count, char byte) {
    if (begin_ == nullptr || static_cast<uint64_t>(capacityEnd_ - end_) < count) {
        grow(count, nullptr);
    }
    std::memset(end_, byte, count);
    end_ += count;
    *end_ = '\0';
}

void String::assign(const char* source, uint32_t count) {
    assignUnits(begin_, end_, capacityEnd_, source, count);
}

WString::StringBase() {
    begin_ = static_cast<wchar_t*>(mallocOrThrow(sizeof(wchar_t)));
    begin_[0] = L'\0';
    end_ = begin_;
    capacityEnd_ = begin_;
}

// Delegating first completes the object, so if assign throws, the destructor runs and frees the
// block.
WString::StringBase(const StringBase& other) : StringBase() {
    assign(other.begin_, other.length());
}

WString& WString::operator=(const StringBase& other) {
    if (this != &other) {
        assign(other.begin_, other.length());
    }
    return *this;
}

WString::~StringBase() {
    freeBlock(begin_);
}

void WString::assign(const wchar_t* text) {
    if (text == nullptr) {
        assign(L"", 0);
        return;
    }
    assign(text, checkedNarrow(std::wcslen(text)));
}

void WString::assign(const wchar_t* source, uint32_t count) {
    assignUnits(begin_, end_, capacityEnd_, source, count);
}

}  // namespace qv::dsc
