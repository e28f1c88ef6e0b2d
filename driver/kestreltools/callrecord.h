// One traced call as the call logger sees it: the parameter records made before the work,
// the return records and the result made after it. The conventions every traced function
// of the public library follows live here, so that no function can break them:
// - API type 22, the function's trace number and its name with the public prefix;
// - recording never changes the driver's state: no error information and no
//   interchange-check string is consumed (a record whose only source would consume it is
//   written empty at its index);
// - caller memory is read only within a bound (the caller's size, or 256 bytes);
// - secrets are recorded as a fixed mask, never in clear;
// - a cookie, once obtained, is always ended and freed, also when logging was switched
//   off during the call.
#pragma once

#include <cstdint>

#include "ivi/iviengine.h"

namespace kestreltools {

constexpr int32_t kPublicApiType = 22;
constexpr int32_t kErrorTextSize = 1024;
constexpr int32_t kSessionNameSize = 256;
// Bound for a caller's text output whose size the call does not take.
constexpr int64_t kDefaultTextBound = 256;
constexpr const char* kSecretMask = "****";

enum TypeCode : int32_t {
    kTypeUInt32 = 1,
    kTypeInt32 = 3,
    kTypeInt16 = 7,
    kTypeByteArray = 12,
    kTypePointer = 14,
    kTypeByteArrayInput = 15,
    kTypeReal64 = 19,
    kTypeReal64Array = 20,
    kTypeBoolean = 21,
    kTypeBooleanArray = 22,
    kTypeStatus = 23,
    kTypeStatusPointer = 24,
    kTypeAttribute = 29,
    kTypeSession = 35,
    kTypeSessionPointer = 36,
    kTypeText = 45,
    kTypeInt64 = 97,
};

class CallRecord {
  public:
    // Asks the logging switch and, when logging is on, the logger's cookie for the call.
    CallRecord(int32_t functionNumber, const char* traceName) noexcept;
    // Ends and frees a cookie that finish() did not.
    ~CallRecord();
    CallRecord(const CallRecord&) = delete;
    CallRecord& operator=(const CallRecord&) = delete;

    // True while records are being made for this call.
    bool recording() const noexcept { return cookie_ != nullptr; }

    // Parameter records, in call order; each takes the next index.
    // "dummyerror": the still empty error-text buffer, as an 8-byte placeholder.
    void paramErrorPlaceholder() noexcept;
    // "dummysessn" of a function that has no session yet: its empty name buffer.
    void paramNamePlaceholder() noexcept;
    // "dummysessn" of a call on `vi`: the session's resource name cut to 255 bytes at a whole character,
    // empty for handle 0 or a handle that is not registered.
    void paramSessionName(ViSession vi) noexcept;
    // "dummyintch": the placeholder of the interchange-check text.
    void paramInterchangePlaceholder() noexcept;
    void paramSession(const char* label, ViSession value) noexcept;
    void paramInt32(const char* label, ViInt32 value) noexcept;
    void paramStatus(const char* label, ViStatus value) noexcept;
    // A pointer argument recorded as its value, never what it points to.
    void paramPointer(const char* label, const void* value, int32_t typeCode) noexcept;
    // A text argument: its characters, or the null pointer.
    void paramText(const char* label, const char* text) noexcept;
    // A secret argument: the mask in place of its characters, or the null pointer.
    void paramSecret(const char* label, const char* text) noexcept;
    void endParams() noexcept;

    // Starts the return records of a call that returned `result`: asks the switch again;
    // when logging is still on, records "dummyerror" (for an error, the description of
    // `result` itself in the thread's default language; no stored error information is
    // read) and answers true.
    // When logging went off, the cookie is ended and freed without records.
    bool beginReturns(ViStatus result) noexcept;
    // "dummyintch" after the call: always empty, since reading the strings would take
    // them from the session.
    void returnInterchangeText() noexcept;
    // A text output in the caller's buffer, read up to its terminator but never beyond
    // `bound` bytes; nothing is read for a bound of 0 or less.
    void returnText(const char* label, const char* text, int64_t bound) noexcept;
    // The resource name the caller passed to an opening, cut to 255 bytes at a whole character.
    void returnOpenedName(const char* resourceName) noexcept;
    void returnSession(const char* label, const ViSession* value) noexcept;
    void returnInt32(const char* label, const ViInt32* value) noexcept;
    // The result record, then the end of the returns and the release of the cookie.
    void finish(ViStatus result) noexcept;

    // A parameter or return record of any form, at the next index: `byteCount` bytes at
    // `data`, which the caller has already bounded.
    void param(const char* label, const void* data, int32_t elementSize, int64_t byteCount,
               int32_t typeCode) noexcept;
    void ret(const char* label, const void* data, int32_t elementSize, int64_t byteCount,
             int32_t typeCode) noexcept;

  private:
    void release(int32_t returnCount) noexcept;

    void* cookie_ = nullptr;
    int32_t nextIndex_ = 0;
    const char* const nullText_ = nullptr;
    // Cleared only when the call is being recorded: with logging off a call must not pay
    // for filling more than a kilobyte it never reads.
    char errorText_[kErrorTextSize];
    char sessionName_[kSessionNameSize];
};

// Length of `text` without reading past `bound` bytes (0 for a null text or bound <= 0).
int64_t boundedLength(const char* text, int64_t bound) noexcept;

}  // namespace kestreltools
