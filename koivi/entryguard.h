// The pieces every exported function is built from: the session lock held for the whole
// call, the translation of whatever was thrown into a status, and the recording of that
// status with its description as the IVI error information the caller reads back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "koivi/iviwrapper.h"
#include "koivi/mxlwrapper.h"
#include "support/status.h"

namespace koivi {

// Flags every exported function's error path asks the translator with.
constexpr uint32_t kEntryTranslationFlags = 0x40000000u;
// What is recorded when the translator cannot describe an error.
constexpr const char* kNoDescriptionText = "Could not retrieve error description.";
// Longest description recorded as it is. A longer one is cut at the last whole character
// within its first 1020 bytes and ends in "...", so that a reader of the elaboration with
// the IVI 1024-byte buffer sees all of it.
constexpr size_t kLongestPlainDescription = 1022;
// What follows a description's cut.
constexpr const char* kDescriptionCutMark = "...";
// The length of what is kept of a description of `length` bytes before kDescriptionCutMark: its
// whole characters within the first kLongestPlainDescription - 2 bytes when it is longer than
// kLongestPlainDescription bytes or was cut already (`cut`: shortened by a writer that cut by
// bytes and marked nothing), else `length`, for a description kept as it is.
size_t keptBeforeCutMark(const char* text, size_t length, bool cut = false) noexcept;

// Holds the engine lock of a session for the guard's scope. Locking failures are raised
// (a warning is recorded on the session); unlocking failures are never reported.
//
// A call that waits (for an event, for measurements) gives its level back once its wait begins,
// as a wait on a session of an instrument's own does, so that another thread's call (an abort, a
// reset, the close) is not held up by it. It does not take the level again: what is left of it
// needs nothing the lock guards, and a wait for the lock after the wait would answer later than
// the wait's timeout while another thread holds the session, or never, when that thread waits
// for this one. The guard's end then gives back nothing.
class SessionLock {
  public:
    explicit SessionLock(IviWrapperInterface& wrapper);
    ~SessionLock();
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

    // The guard of the innermost call of the calling thread when it is one on `session`, else
    // null.
    static SessionLock* ofCallOn(ViSession session) noexcept;

    // Gives the call's level back for the rest of the call (levels the thread took with
    // LockSession stay held); false when the call held none.
    bool giveBack() noexcept;
    bool held() const noexcept { return held_; }
    // The session was closed while the call did not hold its level: the call records its
    // failure as a call on no session does.
    void noteSessionClosed() noexcept { sessionClosed_ = true; }
    bool sessionClosed() const noexcept { return sessionClosed_; }

  private:
    IviWrapperInterface& wrapper_;
    ViBoolean* const callerHasLock_ = nullptr;
    bool held_ = false;
    bool sessionClosed_ = false;
    // The guard of the call around this one on the same thread (a child's call that reaches
    // back), null for the outermost.
    SessionLock* const outer_;
};

// Must run inside a catch handler. Turns the exception in flight into `status` (its
// first error stays), lets the translator normalise the code, describes it in `language`
// with `flags` plus the dynamic and nested parts, and records code and description
// under `wrapper`'s handle (an error recorded there earlier stays). `status.code` is then
// what the export returns. The translator may throw (memory); nothing else does.
// The language this library described the calling thread's session-less error information
// (handle 0) in, as far as it knows: the record itself keeps only codes and the elaboration, and
// the code's own sentence, made when the record is read, must speak the elaboration's language,
// never the default that a later opening on the thread set. -1 when this library made
// no such record on this thread.
int32_t sessionlessRecordLanguage() noexcept;
// Notes `language` as the one the thread's session-less record now speaks, where `wasError`
// (the record's primary code before it was written was an error) did not keep the earlier one.
void noteSessionlessRecordLanguage(bool wasError, int32_t language) noexcept;
// Whether the error information of `wrapper`'s handle holds an error, which a later record
// without overwrite does not replace.
bool recordHoldsError(IviWrapperInterface& wrapper) noexcept;

void setIviErrorInfo(qverr::Status& status, IviWrapperInterface& wrapper, MxlWrapperInterface& mxl,
                     uint32_t language, uint32_t flags);

}  // namespace koivi
