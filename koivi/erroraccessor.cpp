#include "koivi/erroraccessor.h"

#include <cstring>
#include <exception>
#include <memory>

#include "abi/text_cut.h"
#include "koivi/boundedtext.h"
#include "koivi/entryguard.h"
#include "koivi/stringutilities.h"
#include "support/exception.h"
#include "support/ivierrors.h"
#include "support/json_report.h"
#include "support/sync/cancellation.h"

namespace koivi {
namespace {

constexpr const char* kSiteFile = "koivigen/includes/koivi/erroraccessor/ErrorAccessor";
constexpr const char* kNullPointerConstant = "(((-2147483647L-1) + 0x3FFA0000L) + 0x58)";
constexpr const char* kSeparator = "\n\n";
constexpr uint32_t kStaticDescription = 1;
constexpr ViAttr kPrimaryErrorAttribute = 1050101;
constexpr ViAttr kSecondaryErrorAttribute = 1050102;
constexpr ViAttr kElaborationAttribute = 1050103;
constexpr ViInt32 kElaborationBufferSize = 1024;
// A size query answers at most this: what a composition buffer of that size would hold.
constexpr size_t kLargestSizeAnswered = 4096;

[[noreturn]] void raiseNullParameter(const qverr::ErrorSite& site) {
    qverr::Status status;
    if (status.setCode(ivierrors::ERR_NULL_POINTER, site)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status).addComment("Null parameter received.");
    }
    qverr::throwStatus(status);
}

// Appends the description of one code; a description the translator cannot give is
// replaced by a fixed text. Never throws.
void appendDescription(MxlWrapperInterface& mxl, BoundedText& text, uint32_t language, ViStatus code,
                       uint32_t flags) noexcept {
    static const qverr::ErrorSite site{kSiteFile, 156, qverr::kComponent, "errorCode"};
    // Translating reads files; a cancellation there could not unwind through this function.
    const qvapal::CancellationDeferred deferred;
    bool described = false;
    try {
        qverr::Status status;
        if (status.setCode(code, site)) {
            qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
        }
        qvhtl::BasicString description;
        qverr::Status result;
        mxl.translate(status, language, flags | kStaticDescription, description, result);
        if (!result.isError()) {
            text.append(description.c_str());
            described = true;
        }
    } catch (...) {
    }
    if (!described) {
        text.append(kNoDescriptionMessage);
    }
}

// Reads the record; a size query leaves it in place for the call that follows.
ViStatus readCodes(IviWrapperInterface& wrapper, bool consume, ViStatus& primary, ViStatus& secondary) {
    if (consume) {
        return wrapper.GetErrorInfo(&primary, &secondary, nullptr, 1);
    }
    ViStatus status = wrapper.GetAttributeViInt32(nullptr, kPrimaryErrorAttribute, 0, &primary, 1);
    if (status < 0) {
        return status;
    }
    return wrapper.GetAttributeViInt32(nullptr, kSecondaryErrorAttribute, 0, &secondary, 1);
}

// A graphical-host session does not show a secondary code that only names the position of
// an invalid parameter.
bool showsSecondary(IviWrapperInterface& wrapper, bool hideParameterPositions, ViStatus secondary) {
    if (secondary == 0) {
        return false;
    }
    if (!hideParameterPositions) {
        return true;
    }
    for (ViInt32 position = 1; position <= 9; ++position) {
        if (wrapper.ParamPositionError(position, 1) == secondary) {
            return false;
        }
    }
    return true;
}

}  // namespace

void ErrorAccessor::errorMessage(uint32_t language, ViStatus code, ViChar* buffer, uint32_t flags) {
    if (buffer == nullptr) {
        static const qverr::ErrorSite site{kSiteFile, 42, qverr::kComponent, kNullPointerConstant};
        raiseNullParameter(site);
    }
    // A code without a description (success) still leaves a terminated text.
    buffer[0] = '\0';
    BoundedText text(buffer, kErrorMessageBufferSize);
    appendDescription(mxl_, text, language, code, flags);
}

ViStatus ErrorAccessor::getError(uint32_t language, IviWrapperInterface& wrapper, bool hideParameterPositions,
                                 ViStatus* primaryCode, ViInt32 bufferSize, ViChar* buffer, uint32_t flags) {
    if (bufferSize < 0) {
        static const qverr::ErrorSite site{kSiteFile, 61, qverr::kComponent, "ivierrors::ERR_INVALID_VALUE"};
        raiseNegativeBufferSize(site);
    }
    if (bufferSize != 0 && (primaryCode == nullptr || buffer == nullptr)) {
        static const qverr::ErrorSite site{kSiteFile, 65, qverr::kComponent, kNullPointerConstant};
        raiseNullParameter(site);
    }

    ViChar elaboration[kElaborationBufferSize] = {};
    ViStatus status = wrapper.GetAttributeViString(nullptr, kElaborationAttribute, 0, kElaborationBufferSize,
                                                   elaboration, 1);
    if (status < 0) {
        return status;
    }
    // The engine cuts a longer elaboration to the buffer by bytes: a character it split is
    // left out, so that the composed text stays valid UTF-8.
    qvtextcut::dropCharacterCutByWriter(elaboration, sizeof elaboration, sizeof elaboration - 1);
    // A record another library made (the engine's own refusal of an option string, which repeats
    // a name or value as long as it was written) may be longer than a description is kept: it is
    // cut as this library's own are, so that its reader sees that something is missing.
    const bool cutByEngine = status > kElaborationBufferSize;
    const size_t length = std::strlen(elaboration);
    const size_t kept = keptBeforeCutMark(elaboration, length, cutByEngine);
    if (cutByEngine || kept < length) {
        std::strcpy(elaboration + kept, kDescriptionCutMark);
    }
    ViStatus primary = 0;
    ViStatus secondary = 0;
    status = readCodes(wrapper, bufferSize != 0, primary, secondary);
    if (status < 0) {
        return status;
    }

    // A size query only measures: the caller's buffer is not touched.
    BoundedText text(bufferSize != 0 ? buffer : nullptr, static_cast<size_t>(bufferSize));
    if (primary != 0) {
        appendDescription(mxl_, text, language, primary, flags);
    }
    if (showsSecondary(wrapper, hideParameterPositions, secondary)) {
        if (text.wholeLength() != 0) {
            text.append(kSeparator);
        }
        appendDescription(mxl_, text, language, secondary, flags);
    }
    if (elaboration[0] != '\0') {
        if (text.wholeLength() != 0) {
            text.append(kSeparator);
        }
        text.append(elaboration);
    }
    if (primaryCode != nullptr) {
        *primaryCode = primary;
    }
    if (bufferSize != 0) {
        // Nothing pending reads as an empty description, as a plug-in's own sessions give it.
        if (text.wholeLength() == 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
    if (primary == 0 && text.wholeLength() == 0) {
        return 0;
    }
    return static_cast<ViStatus>(text.wholeLength() < kLargestSizeAnswered ? text.wholeLength() + 1
                                                                           : kLargestSizeAnswered);
}

void ErrorAccessor::getSessionlessError(uint32_t language, const IviWrapperFactoryInterface& factory,
                                        ViStatus code, ViInt32 bufferSize, ViChar* buffer,
                                        uint32_t flags) noexcept {
    if (code == 0 || bufferSize < 0 || (buffer == nullptr && bufferSize > 0)) {
        return;
    }
    const qvapal::CancellationDeferred deferred;
    try {
        std::unique_ptr<IviWrapperInterface> wrapper(factory.create(0));
        ViStatus primary = 0;
        getError(language, *wrapper, true, &primary, bufferSize, buffer, flags);
        if (primary != code && bufferSize > 0) {
            buffer[0] = '\0';
        }
    } catch (...) {
    }
}

}  // namespace koivi
