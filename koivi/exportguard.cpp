/*
 * Locks a session for a call and records the call's failure. A refused lock leaves as an
 * exception, which the frame's handlers pass to recordCaughtIn. If describing it throws too,
 * recordUndescribed keeps the bare code.
 */
#include "koivi/exportguard.h"

#include "support/exception.h"
#include "support/json_report.h"

namespace koivi {
namespace detail {

void recordCaughtIn(qverr::Status& status, ViSession vi, MxlWrapperInterface& mxl, int32_t language) {
    IviWrapper target(vi);
    setIviErrorInfo(status, target, mxl, static_cast<uint32_t>(language), kEntryTranslationFlags);
}

void takeLock(std::optional<SessionLock>& lock, IviWrapper& wrapper, bool openAtStart) {
    try {
        lock.emplace(wrapper);
    } catch (const qverr::Exception& refused) {
        // A handle not open at the start keeps its plain refusal.
        if (!openAtStart || refused.status().code != ivierrors::ERR_INVALID_SESSION_HANDLE) {
            throw;
        }
        qverr::Status status;
        status.copyFrom(refused.status());
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
            .addElaboration("The session was closed while the call waited for its lock.");
        qverr::throwStatus(status);
    }
}

ViStatus recordUndescribed(qverr::Status& status) noexcept {
    // The exception in flight may now come from the failed describing; an error already in
    // `status` stays.
    opor::translateException(status);
    // Without this fallback a failed call could return a non-error code.
    const ViStatus code = status.isError() ? status.code : ivierrors::ERR_GENERAL;
    IviWrapper zero(0);
    (void)zero.SetErrorInfo(VI_FALSE, code, 0, kNoDescriptionText, 1);
    return code;
}

}  // namespace detail
}  // namespace koivi
