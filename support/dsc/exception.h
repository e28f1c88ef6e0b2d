// The exceptions of the qv::dsc support library. Each remembers where it was raised and
// answers a fixed text and a fixed code.
#pragma once

#include <cstdint>
#include <exception>

namespace qv::dsc::exception {

class Exception : public std::exception {
  public:
    Exception(const char* file, int32_t line) noexcept : line(line), file(file) {}
    ~Exception() override;
    const char* what() const noexcept override;
    virtual int32_t code() const noexcept;

    int32_t line;
    const char* file;
};

// Declares one class of the family with its fixed text and code.
#define QV_DSC_EXCEPTION_CLASS(Name, Base)                                  \
    class Name : public Base {                                              \
      public:                                                               \
        Name(const char* file, int32_t line) noexcept : Base(file, line) {} \
        ~Name() override;                                                   \
        const char* what() const noexcept override;                         \
        int32_t code() const noexcept override;                             \
    }

QV_DSC_EXCEPTION_CLASS(OutOfRange, Exception);
QV_DSC_EXCEPTION_CLASS(InvalidArgument, Exception);
QV_DSC_EXCEPTION_CLASS(DeserializationError, Exception);
QV_DSC_EXCEPTION_CLASS(BufferOverflow, Exception);
QV_DSC_EXCEPTION_CLASS(InvalidSequence, Exception);

#undef QV_DSC_EXCEPTION_CLASS

// Members of the family that nothing here raises; callers may still catch them.
#define QV_DSC_EXCEPTION_KIND(Name, Base)                                   \
    class Name : public Base {                                              \
      public:                                                               \
        Name(const char* file, int32_t line) noexcept : Base(file, line) {} \
        ~Name() override;                                                   \
    }

QV_DSC_EXCEPTION_KIND(BoundExceeded, Exception);
QV_DSC_EXCEPTION_KIND(BoundExceeded2, BoundExceeded);
QV_DSC_EXCEPTION_KIND(OutOfRange2, OutOfRange);
QV_DSC_EXCEPTION_KIND(InvalidLocale, Exception);
QV_DSC_EXCEPTION_KIND(InvalidArgument2, InvalidArgument);

#undef QV_DSC_EXCEPTION_KIND

}  // namespace qv::dsc::exception

// Raises a qv::dsc exception at this place.
#define QV_DSC_THROW(Type) throw ::qv::dsc::exception::Type(__FILE__, __LINE__)
