/*
 * Copies a C string into a caller's buffer or answers how large that buffer must be, with the size
 * query answered before either argument check can raise.
 */
#include "koivi/stringutilities.h"

#include <cstring>

#include "abi/text_cut.h"
#include "support/exception.h"
#include "support/ivierrors.h"
#include "support/json_report.h"

namespace koivi {
namespace {

constexpr const char* kSiteFile = "koivigen/includes/koivi/utility/stringUtilities";
constexpr int32_t kErrorNullPointer = static_cast<int32_t>(0xBFFA9053u);

}  // namespace

void raiseNegativeBufferSize(const qverr::ErrorSite& site) {
    qverr::Status status;
    if (status.setCode(ivierrors::ERR_INVALID_VALUE, site)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
            .addUsage("kUsageTypeParameterName", "bufferSize");
    }
    qverr::throwStatus(status);
}

ViInt32 copyStringToBuffer(const char* text, int64_t bufferSize, char* buffer) {
    // Null text counts as empty, so a size query for it answers 1.
    if (text == nullptr) {
        text = "";
    }
    // Counts the terminator: "abc" needs 4, so a size of 4 returns 0, while a size of 3 cuts the
    // text and returns 4.
    const size_t needed = std::strlen(text) + 1;
    if (bufferSize == 0) {
        return static_cast<ViInt32>(needed);
    }
    // Must come before the unsigned conversion below, which would turn -1 into the largest 64-bit
    // size.
    if (bufferSize < 0) {
        static const qverr::ErrorSite site{kSiteFile, 16, qverr::kComponent, "ivierrors::ERR_INVALID_VALUE"};
        raiseNegativeBufferSize(site);
    }
    if (buffer == nullptr) {
        static const qverr::ErrorSite site{kSiteFile, 20, qverr::kComponent, "qvmxl::kErrorNULLPtr"};
        qverr::Status status;
        if (status.setCode(kErrorNullPointer, site)) {
            qvmxl::openTranslatorData(qvmxl::kTranslatorName, status).addComment("Buffer is null");
        }
        qverr::throwStatus(status);
    }
    const size_t size = static_cast<uint64_t>(bufferSize);
    qvtextcut::copyWholeCharacters(buffer, size, text, needed - 1);
    return needed > size ? static_cast<ViInt32>(needed) : 0;
}

}  // namespace koivi
