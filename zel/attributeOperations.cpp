/*
 * Raises the error of a read whose channel text selected no child, with that text attached and the
 * raise site of the read routine that asked.
 */
#include "zel/attributeOperations.h"

#include "support/exception.h"
#include "support/json_report.h"
#include "zel/errors.h"

namespace zel {
namespace detail {

void raiseNoTarget(int line, const std::string& channelText) {
    static constexpr const char* kFile = "zel/attribute/attributeOperations";
    static constexpr const char* kConstant = "zel::errors::kErrorGetAttributeNoPinsMappedOnEnabledSite";
    static const qverr::ErrorSite typed{kFile, kNoTargetTypedRead, qverr::kComponent, kConstant};
    static const qverr::ErrorSite text{kFile, kNoTargetStringRead, qverr::kComponent, kConstant};
    static const qverr::ErrorSite typedWithOptions{kFile, kNoTargetTypedReadWithOptions, qverr::kComponent,
                                                   kConstant};
    static const qverr::ErrorSite textWithOptions{kFile, kNoTargetStringReadWithOptions, qverr::kComponent,
                                                  kConstant};
    // The line constant picks the site: 146 gives the string read, 333 the string read with
    // options, and any value not tested here falls back to the typed read. A new read routine
    // therefore needs its own constant and branch.
    const qverr::ErrorSite& site = line == kNoTargetStringRead              ? text
                                   : line == kNoTargetTypedReadWithOptions  ? typedWithOptions
                                   : line == kNoTargetStringReadWithOptions ? textWithOptions
                                                                            : typed;
    qverr::Status status;
    // The channel text is added only when setCode returns true, but the throw below runs either
    // way, because the function is declared [[noreturn]].
    if (status.setCode(zel::errors::kErrorGetAttributeNoPinsMappedOnEnabledSite, site)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
            .addUsage("kUsageTypeChannelNames", channelText.c_str());
    }
    qverr::throwStatus(status);
}

}  // namespace detail
}  // namespace zel
