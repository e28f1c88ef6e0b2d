#include "koivi/entryguard.h"

#include <pthread.h>

#include <cstdint>
#include <exception>

#include "abi/text_cut.h"
#include "koivi/languageaccessor.h"
#include "koivi/translateexception.h"
#include "support/exception.h"

namespace koivi {
namespace {

constexpr uint32_t kDynamicDescription = 2;
constexpr uint32_t kNestedErrors = 8;
// The most of a cut description kept before the mark.
constexpr size_t kMarkedPrefixLimit = kLongestPlainDescription - 2;

// The guard of the innermost call of this thread that took a session's lock, under a thread key:
// a thread-local variable of a library loaded at run time lives in memory the leak checker's
// tracer cannot walk at the end of the process, and the thread sanitizer does not follow it.
struct InnermostKey {
    pthread_key_t key{};
    bool made = pthread_key_create(&key, nullptr) == 0;
};

const InnermostKey& innermostKey() noexcept {
    static const InnermostKey made;
    return made;
}

SessionLock* innermostCall() noexcept {
    const InnermostKey& k = innermostKey();
    return k.made ? static_cast<SessionLock*>(pthread_getspecific(k.key)) : nullptr;
}

// A store that fails for want of memory leaves no call found: a wait then keeps the lock, as
// before a call gave it back.
void setInnermostCall(SessionLock* call) noexcept {
    const InnermostKey& k = innermostKey();
    if (k.made) {
        (void)pthread_setspecific(k.key, call);
    }
}

}  // namespace

SessionLock::SessionLock(IviWrapperInterface& wrapper) : wrapper_(wrapper), outer_(innermostCall()) {
    wrapper_.LockSession(callerHasLock_, 0);
    held_ = true;
    setInnermostCall(this);
}

SessionLock::~SessionLock() {
    setInnermostCall(outer_);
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
    SessionLock* call = innermostCall();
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
        const size_t kept = keptBeforeCutMark(text.c_str(), text.length());
        text.erase(kept, text.length() - kept);
        qverr::Status unused;
        text.append(kDescriptionCutMark, unused);
    }
    const char* description = result.isError() ? kNoDescriptionText : text.c_str();
    const bool sessionless = wrapper.getSession() == 0;
    const bool wasError = sessionless && recordHoldsError(wrapper);
    (void)wrapper.SetErrorInfo(VI_FALSE, status.code, 0, description, 1);
    if (sessionless) {
        noteSessionlessRecordLanguage(wasError, static_cast<int32_t>(language));
    }
}

namespace {

constexpr ViAttr kPrimaryErrorAttribute = 1050101;

// Per thread, as the engine keeps the session-less record per thread; under a thread key for
// the reason innermostKey gives. The value is the language plus one, so that none reads as
// "not known".
const InnermostKey& languageKey() noexcept {
    static const InnermostKey made;
    return made;
}

// The thread's default language (koivi/languageaccessor.h), stored as languageKey's value is.
const InnermostKey& defaultLanguageKey() noexcept {
    static const InnermostKey made;
    return made;
}

int32_t languageOf(const InnermostKey& k) noexcept {
    return k.made ? static_cast<int32_t>(reinterpret_cast<intptr_t>(pthread_getspecific(k.key))) - 1 : -1;
}

// A store that fails for want of memory keeps what the thread had.
void setLanguageOf(const InnermostKey& k, int32_t language) noexcept {
    if (k.made) {
        (void)pthread_setspecific(
            k.key, reinterpret_cast<void*>(static_cast<intptr_t>(language < 0 ? -1 : language) + 1));
    }
}

}  // namespace

int32_t threadDefaultLanguage() noexcept {
    return languageOf(defaultLanguageKey());
}

void setThreadDefaultLanguage(int32_t language) noexcept {
    setLanguageOf(defaultLanguageKey(), language);
}

size_t keptBeforeCutMark(const char* text, size_t length, bool cut) noexcept {
    if (!cut && length <= kLongestPlainDescription) {
        return length;
    }
    return qvtextcut::wholeCharacterPrefix(text, length, kMarkedPrefixLimit);
}

int32_t sessionlessRecordLanguage() noexcept {
    return languageOf(languageKey());
}

void noteSessionlessRecordLanguage(bool wasError, int32_t language) noexcept {
    if (!wasError && language >= 0) {
        setLanguageOf(languageKey(), language);
    }
}

bool recordHoldsError(IviWrapperInterface& wrapper) noexcept {
    try {
        ViStatus primary = 0;
        return wrapper.GetAttributeViInt32(nullptr, kPrimaryErrorAttribute, 0, &primary, 1) >= 0 &&
               primary < 0;
    } catch (...) {
        return false;
    }
}

}  // namespace koivi
