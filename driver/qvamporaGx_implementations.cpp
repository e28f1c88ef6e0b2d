// The graphical host's opening and closing twins and its gRPC sessions. When the front end's own status is
// the result, the caller's buffer receives the description of that status from the session-less error
// information; otherwise the plug-in's graphical-host function wrote it.

#include "abi/text_cut.h"
#include "driver/dvl/closing.h"
#include "driver/dvl/errorfunctions.h"
#include "driver/dvl/export.h"
#include "driver/dvl/frontend.h"
#include "driver/dvl/grpcsessions.h"
#include "driver/dvl/openingframe.h"
#include "driver/kestreltools/callrecord.h"
#include "koivi/entryguard.h"
#include "koivi/languageaccessor.h"
#include "qvAmpora.h"
#include "support/messageLanguage.h"

namespace {

// The caller's buffer is filled from the session-less error information, so that record
// must describe the status returned. A failure on a registered session was recorded on the
// session: it is copied over (read through the attributes, which leave the session's record
// in place); a record of another code is replaced by the bare code.
bool peekError(ViSession vi, ViStatus& primary, ViStatus& secondary, ViChar (&elaboration)[1024]) noexcept {
    // With vi 0 this reads the session-less record, otherwise the record of that session.
    koivi::IviWrapper wrapper(vi);
    try {
        // Stops at the first negative status, so after a false return the three outputs may be
        // partly filled; callers use them only after true. The array is taken by reference, which
        // keeps sizeof at 1024 here instead of the size of a pointer.
        if (wrapper.GetAttributeViInt32(nullptr, 1050101, 0, &primary, 1) < 0 ||
            wrapper.GetAttributeViInt32(nullptr, 1050102, 0, &secondary, 1) < 0 ||
            wrapper.GetAttributeViString(nullptr, 1050103, 0, sizeof elaboration, elaboration, 1) < 0) {
            return false;
        }
        // Copied over as read: a character the engine's cut split must not travel with it.
        qvtextcut::dropCharacterCutByWriter(elaboration, sizeof elaboration, sizeof elaboration - 1);
        return true;
    } catch (...) {
        // An exception counts as a record that cannot be read, and the caller falls back to the
        // next source.
        return false;
    }
}

// Makes the session-less record match `result`, then has the caller's buffer filled from it.
// Example: result is -50 and the session-less record holds -7. If the record of vi holds -50, its
// codes and text are copied over; otherwise the session-less record becomes -50 with secondary 0
// and no text.
void describeFrontEndFailure(ViSession vi, ViStatus result, ViInt32 errorBufferSize,
                             ViChar* errorMessage) noexcept {
    // Shared by both reads: the second overwrites what the first left, and the values are written
    // back only when the second read succeeded with a matching code.
    ViStatus primary = 0;
    ViStatus secondary = 0;
    ViChar elaboration[1024] = {};
    // A session-less record that already carries this code is left untouched, which keeps its
    // elaboration.
    if (!peekError(0, primary, secondary, elaboration) || primary != result) {
        try {
            // Bound to session 0, so the writes below go to the session-less record while
            // peekError reads vi through a wrapper of its own.
            koivi::IviWrapper none(0);
            // With vi 0 a second read would only repeat the one that has just failed to match. A
            // session record of another code is not used either, as its text would describe a
            // different failure.
            if (vi != 0 && peekError(vi, primary, secondary, elaboration) && primary == result) {
                none.SetErrorInfo(VI_TRUE, primary, secondary, elaboration, 1);
            } else {
                // The bare code still lets the description name the right status, though without
                // details.
                none.SetErrorInfo(VI_TRUE, result, 0, "", 1);
            }
        } catch (...) {
        }
    }
    (void)dvl::getSessionlessErrorDescription(errorMessage, errorBufferSize);
}

// The first parameter records of a close (and of a detach, logged as the close it is).
void recordClosingParams(kestreltools::CallRecord& record, ViSession vi) noexcept {
    // Leaves the parameter list open: each caller ends it with endParams, and
    // Gx_qvAmpora_CloseExtCal adds its action first. It has to run before the close itself, while
    // the session can still be asked for its name.
    record.paramErrorPlaceholder();
    record.paramSessionName(vi);
    record.paramSession("vi", vi);
}

// Runs a closing implementation on `vi`; a failure of the front end is described in the
// caller's buffer. One without a session speaks the host's language, as the host names it now.
template <typename Impl>
ViStatus runGxClose(kestreltools::CallRecord& record, ViSession vi, ViInt32 errorBufferSize,
                    ViChar* errorMessage, Impl&& impl) noexcept {
    // Lives until the function returns, so it covers the closing implementation as well as the
    // description written after it.
    const koivi::ThreadDefaultLanguage language(qvmxl::detectHostLanguage());
    // Separates a failure of the front end from a status the plug-in returned. In the second case
    // the buffer already holds the plug-in's text, which describeFrontEndFailure would overwrite.
    bool frontEndFailed = false;
    const ViStatus result = dvl::runFrontEnd(
        vi,
        [&] {
            // Built inside the callable, so whatever its construction raises happens under
            // runFrontEnd and not directly in this noexcept function. It is gone again before the
            // failure is described.
            koivi::IviWrapper wrapper(vi);
            return impl(wrapper);
        },
        &frontEndFailed);
    if (frontEndFailed) {
        describeFrontEndFailure(vi, result, errorBufferSize, errorMessage);
    }
    // finish is called only when beginReturns agrees; the status goes back to the caller either
    // way.
    if (record.beginReturns(result)) {
        record.finish(result);
    }
    return result;
}

using Row = qvcatalogue::FunctionDescriptor;
// The rows are bound as constant expressions, so the lookup by name happens at build time and an
// opening does not search the catalogue.
constexpr const Row& kInit = dvl::catalogueEntry("Gx_qvAmpora_init");
constexpr const Row& kInitWithOptions = dvl::catalogueEntry("Gx_qvAmpora_InitWithOptions");
constexpr const Row& kInitExtCal = dvl::catalogueEntry("Gx_qvAmpora_InitExtCal");
constexpr const Row& kInitializeWithChannels = dvl::catalogueEntry("Gx_qvAmpora_InitializeWithChannels");
constexpr const Row& kInitializeWithIndependentChannels =
    dvl::catalogueEntry("Gx_qvAmpora_InitializeWithIndependentChannels");
constexpr const Row& kAttachGrpcSession = dvl::catalogueEntry("Gx_qvAmpora_AttachGrpcSession");
constexpr const Row& kInitializeForGrpcSession =
    dvl::catalogueEntry("Gx_qvAmpora_InitializeWithIndependentChannelsForGrpcSession");

}  // namespace

// The openings are logged under the name and number of their ordinary twins.
QVAMPORA_EXPORT ViStatus Gx_qvAmpora_init(ViConstString resourceName, ViBoolean idQuery,
                                          ViBoolean resetDevice, ViSession* newVi, ViInt32 errorBufferSize,
                                          ViChar errorMessage[]) {
    // Holds the addresses of the parameters themselves, in signature order, to go with the row
    // kInit. The entry for newVi therefore points to the caller's pointer, not to the session.
    const void* const args[] = {&resourceName, &idQuery,         &resetDevice,
                                &newVi,        &errorBufferSize, &errorMessage};
    // The argument after args is the name that the returns record as the opened one, here the
    // resource.
    return dvl::runGxOpening(kInit, args, resourceName, newVi, errorBufferSize, errorMessage,
                             [&](auto& factory, auto& parser, auto& resolver, int32_t& language) {
                                 // The language travels by reference, so what the implementation
                                 // stores there reaches runGxOpening even when the opening fails.
                                 return dvl::gxInitImpl(resourceName, idQuery, resetDevice, newVi,
                                                        errorBufferSize, errorMessage, factory, parser,
                                                        resolver, language);
                             });
}

QVAMPORA_EXPORT ViStatus Gx_qvAmpora_InitWithOptions(ViConstString resourceName, ViBoolean idQuery,
                                                     ViBoolean resetDevice, ViConstString optionString,
                                                     ViSession* newVi, ViInt32 errorBufferSize,
                                                     ViChar errorMessage[]) {
    // A parameter added to the signature needs its address here at the same position; optionString
    // is fourth in both.
    const void* const args[] = {&resourceName, &idQuery,         &resetDevice, &optionString,
                                &newVi,        &errorBufferSize, &errorMessage};
    return dvl::runGxOpening(kInitWithOptions, args, resourceName, newVi, errorBufferSize, errorMessage,
                             [&](auto& factory, auto& parser, auto& resolver, int32_t& language) {
                                 // The buffer and its size are handed over twice: to runGxOpening
                                 // for a failure of the front end, and here for the text that the
                                 // plug-in's own function writes.
                                 return dvl::gxInitWithOptionsImpl(
                                     resourceName, idQuery, resetDevice, optionString, newVi, errorBufferSize,
                                     errorMessage, factory, parser, resolver, language);
                             });
}

QVAMPORA_EXPORT ViStatus Gx_qvAmpora_InitExtCal(ViConstString resourceName, ViConstString password,
                                                ViSession* newVi, ViInt32 errorBufferSize,
                                                ViChar errorMessage[]) {
    // The password is a secret of the catalogue row: a fixed mask in the log.
    const void* const args[] = {&resourceName, &password, &newVi, &errorBufferSize, &errorMessage};
    // Row and args belong together: the mask for the password comes from kInitExtCal, so another
    // row here could let it into the log.
    return dvl::runGxOpening(kInitExtCal, args, resourceName, newVi, errorBufferSize, errorMessage,
                             [&](auto& factory, auto& parser, auto& resolver, int32_t& language) {
                                 // The implementation gets the password as the caller gave it; the
                                 // mask concerns the log alone.
                                 return dvl::gxInitExtCalImpl(resourceName, password, newVi, errorBufferSize,
                                                              errorMessage, factory, parser, resolver,
                                                              language);
                             });
}

QVAMPORA_EXPORT ViStatus Gx_qvAmpora_InitializeWithChannels(ViConstString resourceName,
                                                            ViConstString channels, ViBoolean reset,
                                                            ViConstString optionString, ViSession* newVi,
                                                            ViInt32 errorBufferSize, ViChar errorMessage[]) {
    // This signature has no idQuery: channels comes second and reset third, and the array follows
    // that order.
    const void* const args[] = {&resourceName, &channels,        &reset,       &optionString,
                                &newVi,        &errorBufferSize, &errorMessage};
    return dvl::runGxOpening(kInitializeWithChannels, args, resourceName, newVi, errorBufferSize,
                             errorMessage,
                             [&](auto& factory, auto& parser, auto& resolver, int32_t& language) {
                                 return dvl::gxInitializeWithChannelsImpl(
                                     resourceName, channels, reset, optionString, newVi, errorBufferSize,
                                     errorMessage, factory, parser, resolver, language);
                             });
}

QVAMPORA_EXPORT ViStatus Gx_qvAmpora_InitializeWithIndependentChannels(
    ViConstString resourceName, ViBoolean reset, ViConstString optionString, ViSession* newVi,
    ViInt32 errorBufferSize, ViChar errorMessage[]) {
    // No channel list is among the parameters here, so the array has six entries against the seven
    // of Gx_qvAmpora_InitializeWithChannels.
    const void* const args[] = {&resourceName, &reset,           &optionString,
                                &newVi,        &errorBufferSize, &errorMessage};
    return dvl::runGxOpening(kInitializeWithIndependentChannels, args, resourceName, newVi, errorBufferSize,
                             errorMessage,
                             [&](auto& factory, auto& parser, auto& resolver, int32_t& language) {
                                 return dvl::gxInitializeWithIndependentChannelsImpl(
                                     resourceName, reset, optionString, newVi, errorBufferSize, errorMessage,
                                     factory, parser, resolver, language);
                             });
}

QVAMPORA_EXPORT ViStatus Gx_qvAmpora_close(ViSession vi, ViInt32 errorBufferSize, ViChar errorMessage[]) {
    // The record takes the number and name of the ordinary twin, without the Gx_ prefix.
    kestreltools::CallRecord record(96, "qvAmpora_close");
    recordClosingParams(record, vi);
    record.endParams();
    // The session reaches the implementation only through the wrapper that runGxClose builds; the
    // lambda adds just the buffer and its size.
    return runGxClose(record, vi, errorBufferSize, errorMessage, [&](koivi::IviWrapper& wrapper) {
        return dvl::gxCloseImpl(errorBufferSize, errorMessage, wrapper);
    });
}

QVAMPORA_EXPORT ViStatus Gx_qvAmpora_CloseExtCal(ViSession vi, ViInt32 action, ViInt32 errorBufferSize,
                                                 ViChar errorMessage[]) {
    kestreltools::CallRecord record(173, "qvAmpora_CloseExtCal");
    recordClosingParams(record, vi);
    // Has to stand between recordClosingParams and endParams, which closes the parameter list.
    record.paramInt32("action", action);
    record.endParams();
    // The action is passed on unchecked; a value that is refused comes back as the status of the
    // close.
    return runGxClose(record, vi, errorBufferSize, errorMessage, [&](koivi::IviWrapper& wrapper) {
        return dvl::gxCloseExtCalImpl(action, errorBufferSize, errorMessage, wrapper);
    });
}

// Sessions of a gRPC server. The returns record the server's session name as the opened name.
QVAMPORA_EXPORT ViStatus Gx_qvAmpora_AttachGrpcSession(ViConstString serverSessionName,
                                                       ViConstString serverAddress, ViInt32 serverPort,
                                                       ViSession* newViPtr, ViInt32 errorBufferSize,
                                                       ViChar errorMessage[]) {
    const void* const args[] = {&serverSessionName, &serverAddress,   &serverPort,
                                &newViPtr,          &errorBufferSize, &errorMessage};
    // The parser goes unnamed because an attach has no option string to read.
    return dvl::runGxOpening(kAttachGrpcSession, args, serverSessionName, newViPtr, errorBufferSize,
                             errorMessage, [&](auto& factory, auto&, auto& resolver, int32_t& language) {
                                 // Its failure speaks the host's language, as the session it opens.
                                 language = qvmxl::detectHostLanguage();
                                 // This implementation takes no language argument, which is why
                                 // the lambda sets it. The assignment comes first because an
                                 // exception from the call would skip anything after it.
                                 return dvl::attachGrpcSessionImpl(serverSessionName, serverAddress,
                                                                   serverPort, newViPtr, errorBufferSize,
                                                                   errorMessage, factory, resolver);
                             });
}

QVAMPORA_EXPORT ViStatus Gx_qvAmpora_InitializeWithIndependentChannelsForGrpcSession(
    ViConstString resourceName, ViBoolean reset, ViConstString optionsString, ViConstString serverSessionName,
    ViConstString serverAddress, ViInt32 serverPort, ViSession* newViPtr, ViInt32 errorBufferSize,
    ViChar errorMessage[]) {
    // Nine entries in signature order, with the three server parameters between the options and
    // newViPtr.
    const void* const args[] = {&resourceName,      &reset,           &optionsString,
                                &serverSessionName, &serverAddress,   &serverPort,
                                &newViPtr,          &errorBufferSize, &errorMessage};
    // The server's session name, not resourceName, is passed as the opened name, as in
    // Gx_qvAmpora_AttachGrpcSession.
    return dvl::runGxOpening(
        kInitializeForGrpcSession, args, serverSessionName, newViPtr, errorBufferSize, errorMessage,
        [&](auto& factory, auto& parser, auto& resolver, int32_t& language) {
            // Unlike the attach, this opening has an option string, so it takes the parser, and it
            // leaves the language to the implementation.
            return dvl::initializeForGrpcSessionImpl(resourceName, reset, optionsString, serverSessionName,
                                                     serverAddress, serverPort, newViPtr, errorBufferSize,
                                                     errorMessage, factory, parser, resolver, language);
        });
}

// Logged as the close it is.
QVAMPORA_EXPORT ViStatus Gx_qvAmpora_DetachGrpcSession(ViSession vi, ViInt32 errorBufferSize,
                                                       ViChar errorMessage[]) {
    kestreltools::CallRecord record(96, "qvAmpora_close");
    recordClosingParams(record, vi);
    record.endParams();
    // Differs from Gx_qvAmpora_close only in the implementation called; host language, failure
    // description and logged returns follow the same path.
    return runGxClose(record, vi, errorBufferSize, errorMessage, [&](koivi::IviWrapper& wrapper) {
        return dvl::detachGrpcSessionImpl(errorBufferSize, errorMessage, wrapper);
    });
}
