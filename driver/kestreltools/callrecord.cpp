/*
 * Carries one call through the logger: the constructor obtains a cookie while tracing is on, the
 * methods add records under it, and finish or the destructor gives it up. While the cookie is
 * null, no record reaches the logger. The order is parameters, endParams, the work, beginReturns,
 * return records, finish, because one index counter serves both lists and beginReturns sets it
 * back to zero. Error texts and session names are built in two buffers inside the object.
 */
#include "driver/kestreltools/callrecord.h"

#include <cstring>
#include <exception>

#include "abi/text_cut.h"
#include "driver/dvl/session.h"
#include "driver/kestreltools/kestrellinker.h"
#include "koivi/entryguard.h"
#include "koivi/erroraccessor.h"
#include "support/sync/cancellation.h"

namespace kestreltools {
namespace {

// requires: cancellation held off (the first question asks the host program for its language).
int32_t processDefaultLanguage() noexcept {
    try {
        // Handle 0 belongs to no session, so the answer is the default language and not that of an
        // open session.
        const koivi::IviWrapper none(0);
        return dvl::LanguageAccessor::instance().getLanguage(none);
    } catch (...) {
        // The caller is noexcept and still wants a description, so a failed question yields 0 and
        // goes no further.
        return 0;
    }
}

}  // namespace

// The text need not end within the bound: "abc" gives 3 for a bound of 256, but 2 for a bound of
// 2, where memchr finds no terminator.
int64_t boundedLength(const char* text, int64_t bound) noexcept {
    if (text == nullptr || bound <= 0) {
        return 0;
    }
    const void* end = std::memchr(text, '\0', static_cast<size_t>(bound));
    return end != nullptr ? static_cast<const char*>(end) - text : bound;
}

CallRecord::CallRecord(int32_t functionNumber, const char* traceName) noexcept {
    if (processKestrelLinker().isTracing()) {
        cookie_ = callscopeGetCookie(kPublicApiType, functionNumber, 1, traceName);
    }
    // Tests the cookie and not the switch, since the logger may give none even while tracing.
    if (cookie_ != nullptr) {
        std::memset(errorText_, 0, sizeof errorText_);
        std::memset(sessionName_, 0, sizeof sessionName_);
    }
}

// Does nothing after finish, which leaves the cookie null; on an earlier exit it ends the call
// with no return records.
CallRecord::~CallRecord() {
    release(0);
}

// The index moves only when a record is made, so it is also the number of records so far.
void CallRecord::param(const char* label, const void* data, int32_t elementSize, int64_t byteCount,
                       int32_t typeCode) noexcept {
    if (cookie_ != nullptr) {
        callscopeSetParamElementSize(cookie_, nextIndex_++, data, elementSize, byteCount, label, typeCode);
    }
}

void CallRecord::ret(const char* label, const void* data, int32_t elementSize, int64_t byteCount,
                     int32_t typeCode) noexcept {
    if (cookie_ != nullptr) {
        callscopeSetReturnElementSize(cookie_, nextIndex_++, data, elementSize, byteCount, label, typeCode);
    }
}

// Relies on the constructor's clearing: the first eight bytes of the buffer are logged as a
// pointer, and they are zero until beginReturns writes a text there.
void CallRecord::paramErrorPlaceholder() noexcept {
    param("dummyerror", errorText_, 8, 8, kTypePointer);
}

void CallRecord::paramNamePlaceholder() noexcept {
    param("dummysessn", sessionName_, 8, 8, kTypePointer);
}

void CallRecord::paramSessionName(ViSession vi) noexcept {
    if (cookie_ == nullptr) {
        return;
    }
    sessionName_[0] = '\0';
    if (vi != 0) {
        try {
            // Looking the session up passes no cancellation point.
            const dvl::SessionPtr session = dvl::SessionRegistry::instance().get(vi);
            if (session) {
                qvtextcut::copyWholeCharacters(sessionName_, kSessionNameSize, session->getResourceName());
            }
        } catch (...) {
            // A failed lookup leaves the name empty, but the record is still made, so later
            // parameters keep their indexes.
            sessionName_[0] = '\0';
        }
    }
    param("dummysessn", sessionName_, 1, static_cast<int64_t>(std::strlen(sessionName_)), kTypeText);
}

void CallRecord::paramInterchangePlaceholder() noexcept {
    param("dummyintch", &nullText_, 8, 8, kTypePointer);
}

// Hands over the address of its own parameter, which is gone on return; the logger has to take the
// bytes during the call.
void CallRecord::paramSession(const char* label, ViSession value) noexcept {
    param(label, &value, 4, 4, kTypeSession);
}

void CallRecord::paramInt32(const char* label, ViInt32 value) noexcept {
    param(label, &value, 4, 4, kTypeInt32);
}

void CallRecord::paramStatus(const char* label, ViStatus value) noexcept {
    param(label, &value, 4, 4, kTypeStatus);
}

void CallRecord::paramPointer(const char* label, const void* value, int32_t typeCode) noexcept {
    param(label, &value, 8, 8, typeCode);
}

// The text must be terminated even with logging off, as strlen runs before param looks at the
// cookie.
void CallRecord::paramText(const char* label, const char* text) noexcept {
    if (text == nullptr) {
        paramPointer(label, text, kTypePointer);
        return;
    }
    param(label, text, 1, static_cast<int64_t>(std::strlen(text)), kTypeText);
}

// The mask has a fixed length, so not even the secret's length is logged; a null pointer still
// shows as null.
void CallRecord::paramSecret(const char* label, const char* text) noexcept {
    paramText(label, text != nullptr ? kSecretMask : nullptr);
}

void CallRecord::endParams() noexcept {
    if (cookie_ != nullptr) {
        callscopeEndParams(cookie_, nextIndex_);
    }
}

bool CallRecord::beginReturns(ViStatus result) noexcept {
    if (cookie_ == nullptr) {
        return false;
    }
    // Return records are numbered from 0 again, with "dummyerror" as the first.
    nextIndex_ = 0;
    if (!processKestrelLinker().isTracing()) {
        release(0);
        return false;
    }
    errorText_[0] = '\0';
    // Only negative results are described; zero and positive ones log an empty text.
    if (result < 0) {
        // The call's own status, described from its code alone: the engine's stored error
        // information may belong to an older call (handle 0 keeps every session-less error
        // until it is read), and reading it could take it from the caller.
        static_assert(kErrorTextSize >= static_cast<int32_t>(koivi::kErrorMessageBufferSize),
                      "the description fits the error text");
        // Describing reads files; its unwinding could not leave this function.
        const qvapal::CancellationDeferred deferred;
        try {
            koivi::processErrorAccessor().errorMessage(static_cast<uint32_t>(processDefaultLanguage()),
                                                       result, errorText_, koivi::kEntryTranslationFlags);
        } catch (...) {
            errorText_[0] = '\0';
        }
        // Keeps the strlen below inside the buffer whatever the description wrote.
        errorText_[kErrorTextSize - 1] = '\0';
    }
    ret("dummyerror", errorText_, 1, static_cast<int64_t>(std::strlen(errorText_)), kTypeText);
    return true;
}

void CallRecord::returnInterchangeText() noexcept {
    static const char kEmpty[] = "";
    ret("dummyintch", kEmpty, 1, 0, kTypeText);
}

void CallRecord::returnText(const char* label, const char* text, int64_t bound) noexcept {
    ret(label, text, 1, boundedLength(text, bound), kTypeText);
}

// Reuses the session-name buffer, so the length logged comes from the cut copy and not from the
// caller's string.
void CallRecord::returnOpenedName(const char* resourceName) noexcept {
    sessionName_[0] = '\0';
    if (resourceName != nullptr) {
        qvtextcut::copyWholeCharacters(sessionName_, kSessionNameSize, resourceName);
    }
    ret("dummysessn", sessionName_, 1, static_cast<int64_t>(std::strlen(sessionName_)), kTypeText);
}

void CallRecord::returnSession(const char* label, const ViSession* value) noexcept {
    ret(label, value, 4, 4, kTypeSession);
}

void CallRecord::returnInt32(const char* label, const ViInt32* value) noexcept {
    ret(label, value, 4, 4, kTypeInt32);
}

// The result takes the index after the last return record. For an opening with a handle, the error
// text, name and session are 0, 1 and 2, the result is 3, and release is told 4.
void CallRecord::finish(ViStatus result) noexcept {
    if (cookie_ == nullptr) {
        return;
    }
    // A positive status counts as success in the last argument, as zero does.
    callscopeSetFuncReturnElementSize(cookie_, nextIndex_, &result, 4, 4, nullptr, kTypeStatus,
                                      result >= 0 ? 1 : 0);
    release(nextIndex_ + 1);
}

void CallRecord::release(int32_t returnCount) noexcept {
    if (cookie_ == nullptr) {
        return;
    }
    callscopeEndReturns(&cookie_, returnCount);
    // Ending the returns gets the cookie's address and may clear it; only a cookie still set is
    // freed.
    if (cookie_ != nullptr) {
        callscopeFreeCookie(cookie_);
    }
    cookie_ = nullptr;
}

}  // namespace kestreltools
