#include "koivi/entryguard.h"

#include <exception>

#include "koivi/translateexception.h"
#include "support/exception.h"

namespace koivi {
namespace {

constexpr uint32_t kDynamicDescription = 2;
constexpr uint32_t kNestedErrors = 8;

}  // namespace

SessionLock::SessionLock(IviWrapperInterface& wrapper) : wrapper_(wrapper) {
    wrapper_.LockSession(callerHasLock_, 0);
}

SessionLock::~SessionLock() {
    try {
        wrapper_.UnlockSession(callerHasLock_, 0);
    } catch (const qverr::ExceptionBase&) {
    } catch (const std::exception&) {
    }
}

void setIviErrorInfo(qverr::Status& status, IviWrapperInterface& wrapper, MxlWrapperInterface& mxl,
                     uint32_t language, uint32_t flags) {
    opor::translateException(status);
    mxl.normaliseCode(status);

    qvhtl::BasicString text;
    qverr::Status result;
    mxl.translate(status, language, flags | kDynamicDescription | kNestedErrors, text, result);

    const char* description = text.c_str();
    if (result.isError()) {
        description = kNoDescriptionText;
    } else if (text.length() > kLongestPlainDescription) {
        // Marked in place, not shortened: the full text stays readable with a larger buffer.
        char* marked = const_cast<char*>(text.c_str());
        marked[kLongestPlainDescription - 2] = '.';
        marked[kLongestPlainDescription - 1] = '.';
        marked[kLongestPlainDescription] = '.';
    }
    (void)wrapper.SetErrorInfo(VI_FALSE, status.code, 0, description, 1);
}

}  // namespace koivi
