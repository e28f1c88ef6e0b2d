#include "koivi/exportguard.h"

namespace koivi {
namespace detail {

void recordCaughtIn(qverr::Status& status, ViSession vi, MxlWrapperInterface& mxl, int32_t language) {
    IviWrapper target(vi);
    setIviErrorInfo(status, target, mxl, static_cast<uint32_t>(language), kEntryTranslationFlags);
}

ViStatus recordUndescribed(qverr::Status& status) noexcept {
    opor::translateException(status);
    const ViStatus code = status.isError() ? status.code : ivierrors::ERR_GENERAL;
    IviWrapper zero(0);
    (void)zero.SetErrorInfo(VI_FALSE, code, 0, kNoDescriptionText, 1);
    return code;
}

}  // namespace detail
}  // namespace koivi
