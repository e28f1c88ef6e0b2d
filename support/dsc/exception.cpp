/*
 * Supplies the fixed answers behind the exception classes. A macro writes the destructor, what()
 * and code() of those that have a text and code of their own. The rest define just a destructor,
 * so a virtual call on them reaches the nearest base that answers.
 */
#include "support/dsc/exception.h"

namespace qv::dsc::exception {

Exception::~Exception() = default;
const char* Exception::what() const noexcept {
    return "unspecified exception";
}
int32_t Exception::code() const noexcept {
    return -1;
}

#define QV_DSC_EXCEPTION_DEFINE(Name, text, value) \
    Name::~Name() = default;                       \
    const char* Name::what() const noexcept {      \
        return text;                               \
    }                                              \
    int32_t Name::code() const noexcept {          \
        return static_cast<int32_t>(value);        \
    }

// The value has its top bit set, so the cast to int32_t yields a negative code.
QV_DSC_EXCEPTION_DEFINE(OutOfRange, "Out of range", 0x8ABC7007u)
QV_DSC_EXCEPTION_DEFINE(InvalidArgument, "Invalid argument(s)", 0x8ABC700Fu)
QV_DSC_EXCEPTION_DEFINE(DeserializationError, "Failed to deserialize", 0x8ABC7014u)
QV_DSC_EXCEPTION_DEFINE(BufferOverflow, "Buffer overflowed", 0x8ABC7017u)
QV_DSC_EXCEPTION_DEFINE(InvalidSequence, "Invalid UTF8 encoding sequence", 0x8ABC7030u)

#undef QV_DSC_EXCEPTION_DEFINE

BoundExceeded::~BoundExceeded() = default;
BoundExceeded2::~BoundExceeded2() = default;
// Answers "Out of range" and the code of OutOfRange, which it inherits.
OutOfRange2::~OutOfRange2() = default;
InvalidLocale::~InvalidLocale() = default;
InvalidArgument2::~InvalidArgument2() = default;

}  // namespace qv::dsc::exception
