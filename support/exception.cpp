/*
 * Moves a status into an exception, so that its report has one holder at a time on the way to the
 * catch site. throwStatus and ThrowingStatus both build a local Exception and throw it.
 */
#include "support/exception.h"

namespace qverr {

ExceptionBase::ExceptionBase(Status& status) noexcept {
    carried_.mergeMove(status);
}

ExceptionBase::ExceptionBase(const ExceptionBase& other) noexcept {
    carried_.mergeMove(other.carried_);
}

ExceptionBase::~ExceptionBase() = default;

const char* ExceptionBase::what() const noexcept {
    return carried_.report != nullptr ? carried_.report : "";
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept {
    return ExceptionBase::what();
}

void throwStatus(Status& status) {
    Exception local(status);
    throw local;
}

ThrowingStatus::~ThrowingStatus() noexcept(false) {
    // A throw that leaves a destructor during unwinding ends in std::terminate, so the error stays
    // unraised then.
    if (code < 0 && std::uncaught_exceptions() == 0) {
        Exception local(*this);
        // The base destructor releases whatever report is left, also on this path.
        throw local;
    }
}

}  // namespace qverr
