#include "koivi/entryguard.h"

#include <exception>

#include "abi/text_cut.h"
#include "koivi/translateexception.h"
#include "support/exception.h"

namespace koivi {
namespace {

constexpr uint32_t kDynamicDescription = 2;
constexpr uint32_t kNestedErrors = 8;
// What marks a description cut at the limit, and the most of the text kept before it.
constexpr const char* kCutMark = "...";
constexpr size_t kMarkedPrefixLimit = kLongestPlainDescription - 2;

// The guard of the innermost call of this thread that took a session's lock.
thread_local SessionLock* innermostCall = nullptr;

}  // namespace

SessionLock::SessionLock(IviWrapperInterface& wrapper) : wrapper_(wrapper), outer_(innermostCall) {
    wrapper_.LockSession(callerHasLock_, 0);
    held_ = true;
    innermostCall = this;
}

SessionLock::~SessionLock() {
    innermostCall = outer_;
    if (!held_) {
        return;
    }
    try {
        wrapper_.UnlockSession(callerHasLock_, 0);
    } catch (const qverr::ExceptionBase&) {
    } catch (const std::exception&) {
    }
}

SessionLock* SessionLock::ofCallOn(ViSession session) noexcept {
    SessionLock* call = innermostCall;
    return call != nullptr && call->wrapper_.getSession() == session ? call : nullptr;
}

bool SessionLock::giveBack() noexcept {
    if (!held_) {
        return false;
    }
    // Fails only for a level the thread does not hold: it then holds none either way.
    (void)wrapper_.UnlockSession(callerHasLock_, 1);
    held_ = false;
    return true;
}

void setIviErrorInfo(qverr::Status& status, IviWrapperInterface& wrapper, MxlWrapperInterface& mxl,
                     uint32_t language, uint32_t flags) {
    opor::translateException(status);
    mxl.normaliseCode(status);

    qvhtl::BasicString text;
    qverr::Status result;
    mxl.translate(status, language, flags | kDynamicDescription | kNestedErrors, text, result);

    if (!result.isError() && text.length() > kLongestPlainDescription) {
        // Cut before the character that the dots would split, so that the text stays valid
        // UTF-8 for every reader; nothing follows the dots, whatever buffer reads it. The
        // text only shrinks, so its buffer takes the dots without allocating.
        const size_t kept = qvtextcut::wholeCharacterPrefix(text.c_str(), text.length(), kMarkedPrefixLimit);
        text.erase(kept, text.length() - kept);
        qverr::Status unused;
        text.append(kCutMark, unused);
    }
    const char* description = result.isError() ? kNoDescriptionText : text.c_str();
    (void)wrapper.SetErrorInfo(VI_FALSE, status.code, 0, description, 1);
}

}  // namespace koivi
