// The exception that carries a status, report included, from a layer that stops at an
// error to the next catch site, and the scope that raises a status when it ends.
#pragma once

#include <exception>

#include "support/status.h"

namespace qverr {

class ExceptionBase {
  public:
    // Takes the status over: the code is copied, the report buffer moves.
    explicit ExceptionBase(Status& status) noexcept;
    // Copying moves the report as well: the source keeps its code, loses its report.
    ExceptionBase(const ExceptionBase& other) noexcept;
    ExceptionBase& operator=(const ExceptionBase&) = delete;
    virtual ~ExceptionBase();

    virtual const char* what() const noexcept;

    // The carried status; a catch site takes it back with Status::mergeMove.
    Status& status() const noexcept { return carried_; }

  protected:
    ExceptionBase() noexcept = default;

  private:
    mutable Status carried_;
};

class Exception : public virtual ExceptionBase, public virtual std::exception {
  public:
    explicit Exception(Status& status) noexcept : ExceptionBase(status) {}
    Exception(const Exception& other) noexcept : ExceptionBase(other), std::exception(other) {}
    ~Exception() override;

    const char* what() const noexcept override;
};

// Raises `status` as an Exception; the report moves into the exception.
[[noreturn]] void throwStatus(Status& status);

// A status that raises itself at the end of its scope when it holds an error, unless
// the thread is already unwinding another exception.
class ThrowingStatus : public Status {
  public:
    ThrowingStatus() noexcept = default;
    ~ThrowingStatus() noexcept(false);
};

}  // namespace qverr
