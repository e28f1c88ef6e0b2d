// The hand-written entry points of the public family: the openings on channels and on
// independent channels, the external-calibration pair, closing, the error functions and the
// real-time index hook of the graphical host, and the fork work of the libraries loaded later.
#include <cxxabi.h>

#include "abi/fork_host.h"
#include "driver/dvl/closing.h"
#include "driver/dvl/errorfunctions.h"
#include "driver/dvl/export.h"
#include "driver/dvl/openingframe.h"
#include "driver/plugins/pluginfactory.h"
#include "qvAmpora.h"
#include "support/sync/cancellation.h"
#include "support/sync/fork_handled.h"

namespace {

// Every plug-in receives this library's qvAmpora_close as its close hook.
const bool gCloseHookRegistered = (qvampora::setCloseHook(&qvAmpora_close), true);

constexpr const qvcatalogue::FunctionDescriptor& kInitializeWithChannels =
    dvl::catalogueEntry("qvAmpora_InitializeWithChannels");
constexpr const qvcatalogue::FunctionDescriptor& kInitializeWithIndependentChannels =
    dvl::catalogueEntry("qvAmpora_InitializeWithIndependentChannels");
constexpr const qvcatalogue::FunctionDescriptor& kInitExtCal = dvl::catalogueEntry("qvAmpora_InitExtCal");

// Parameter records of a call on an open session that stays open.
void recordSessionParams(kestreltools::CallRecord& record, ViSession vi) noexcept {
    record.paramErrorPlaceholder();
    record.paramSessionName(vi);
    if (vi != 0) {
        record.paramInterchangePlaceholder();
    }
    record.paramSession("vi", vi);
}

// Parameter records of a call that closes the session.
void recordClosingParams(kestreltools::CallRecord& record, ViSession vi) noexcept {
    record.paramErrorPlaceholder();
    record.paramSessionName(vi);
    record.paramSession("vi", vi);
}

// Return records of a call that leaves the session open, up to its outputs.
bool beginSessionReturns(kestreltools::CallRecord& record, ViSession vi, ViStatus result) noexcept {
    if (!record.beginReturns(result)) {
        return false;
    }
    if (vi != 0) {
        record.returnInterchangeText();
    }
    return true;
}

}  // namespace

QVAMPORA_EXPORT ViStatus qvAmpora_InitializeWithChannels(ViConstString resourceName, ViConstString channels,
                                                         ViBoolean reset, ViConstString optionString,
                                                         ViSession* newVi) {
    const void* const args[] = {&resourceName, &channels, &reset, &optionString, &newVi};
    return dvl::runOpening(kInitializeWithChannels, args, resourceName, newVi,
                           [&](auto& factory, auto& parser, auto& resolver, int32_t& language) {
                               return dvl::initializeWithChannelsImpl(resourceName, channels, reset,
                                                                      optionString, newVi, factory, parser,
                                                                      resolver, language);
                           });
}

QVAMPORA_EXPORT ViStatus qvAmpora_InitializeWithIndependentChannels(ViConstString resourceName,
                                                                    ViBoolean reset,
                                                                    ViConstString optionString,
                                                                    ViSession* newVi) {
    const void* const args[] = {&resourceName, &reset, &optionString, &newVi};
    return dvl::runOpening(kInitializeWithIndependentChannels, args, resourceName, newVi,
                           [&](auto& factory, auto& parser, auto& resolver, int32_t& language) {
                               return dvl::initializeWithIndependentChannelsImpl(resourceName, reset,
                                                                                 optionString, newVi, factory,
                                                                                 parser, resolver, language);
                           });
}

QVAMPORA_EXPORT ViStatus qvAmpora_InitExtCal(ViConstString resourceName, ViConstString password,
                                             ViSession* newVi) {
    // The password is a secret of the catalogue row: a fixed mask in the log.
    const void* const args[] = {&resourceName, &password, &newVi};
    return dvl::runOpening(kInitExtCal, args, resourceName, newVi,
                           [&](auto& factory, auto& parser, auto& resolver, int32_t& language) {
                               return dvl::initExtCalImpl(resourceName, password, newVi, factory, parser,
                                                          resolver, language);
                           });
}

QVAMPORA_EXPORT ViStatus qvAmpora_close(ViSession vi) {
    kestreltools::CallRecord record(96, "qvAmpora_close");
    recordClosingParams(record, vi);
    record.endParams();
    const ViStatus result = dvl::runFrontEnd(vi, [&] {
        koivi::IviWrapper wrapper(vi);
        return dvl::closeImpl(wrapper);
    });
    if (record.beginReturns(result)) {
        record.finish(result);
    }
    return result;
}

QVAMPORA_EXPORT ViStatus qvAmpora_CloseExtCal(ViSession vi, ViInt32 action) {
    kestreltools::CallRecord record(173, "qvAmpora_CloseExtCal");
    recordClosingParams(record, vi);
    record.paramInt32("action", action);
    record.endParams();
    const ViStatus result = dvl::runFrontEnd(vi, [&] {
        koivi::IviWrapper wrapper(vi);
        return dvl::closeExtCalImpl(wrapper, action);
    });
    if (record.beginReturns(result)) {
        record.finish(result);
    }
    return result;
}

QVAMPORA_EXPORT ViStatus qvAmpora_GetError(ViSession vi, ViStatus* errorCode, ViInt32 bufferSize,
                                           ViChar description[]) {
    kestreltools::CallRecord record(113, "qvAmpora_GetError");
    recordSessionParams(record, vi);
    record.paramPointer("errorCode", errorCode, kestreltools::kTypeStatusPointer);
    record.paramInt32("bufferSize", bufferSize);
    record.paramPointer("description", description, kestreltools::kTypePointer);
    record.endParams();
    const ViStatus result = dvl::runFrontEnd(vi, [&] {
        koivi::IviWrapper wrapper(vi);
        return dvl::getErrorImpl(errorCode, bufferSize, description, wrapper);
    });
    if (beginSessionReturns(record, vi, result)) {
        if (errorCode != nullptr) {
            record.returnInt32("*errorCode", errorCode);
        }
        if (description != nullptr) {
            record.returnText("description", description, bufferSize);
        }
        record.finish(result);
    }
    return result;
}

QVAMPORA_EXPORT ViStatus qvAmpora_error_message(ViSession vi, ViStatus errorCode, ViChar errorMessage[]) {
    kestreltools::CallRecord record(147, "qvAmpora_error_message");
    recordSessionParams(record, vi);
    record.paramStatus("errorCode", errorCode);
    record.paramPointer("errorMessage", errorMessage, kestreltools::kTypePointer);
    record.endParams();
    const ViStatus result = dvl::runFrontEnd(vi, [&] {
        koivi::IviWrapper wrapper(vi);
        return dvl::errorMessageImpl(errorCode, errorMessage, wrapper);
    });
    if (beginSessionReturns(record, vi, result)) {
        if (errorMessage != nullptr) {
            record.returnText("errorMessage", errorMessage, kestreltools::kDefaultTextBound);
        }
        record.finish(result);
    }
    return result;
}

QVAMPORA_EXPORT ViStatus qvAmpora_ClearError(ViSession vi) {
    kestreltools::CallRecord record(217, "qvAmpora_ClearError");
    recordSessionParams(record, vi);
    record.endParams();
    const ViStatus result = dvl::runFrontEnd(vi, [&] {
        koivi::IviWrapper wrapper(vi);
        return dvl::clearErrorImpl(wrapper);
    });
    if (beginSessionReturns(record, vi, result)) {
        record.finish(result);
    }
    return result;
}

ViInt32 dvl::getSessionlessErrorDescription(ViChar* buffer, ViInt32 bufferSize) noexcept {
    // A whole exported call (traced, describing): its unwinding could not leave this function.
    const qvapal::CancellationDeferred deferred;
    ViStatus code = 0;
    const ViStatus needed = qvAmpora_GetError(0, &code, bufferSize, buffer);
    return bufferSize < needed ? needed : 0;
}

QVAMPORA_EXPORT void SetGxRTTLSIndexHook(ViInt32 index) {
    qvampora::gxRTTLSIndex().store(index);
    try {
        // The plug-ins are called without the cache's mutex.
        for (qvampora::Plugin* plugin : qvampora::SingletonContainer::instance().getMultiton().snapshot()) {
            plugin->forwardGxRTTLSIndex();
        }
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Without a cache there is no plug-in to tell; the index is kept for later loads.
    }
}

// The plug-ins, the call logger and the translator manager hand their fork work over as they load
// (abi/fork_host.h): run from this library's handlers, put in place before the program's, it
// never closes their steps to the other threads while a program's prepare handler waits for one
// of their calls.
QVAMPORA_EXPORT int qvampora_HostForkWork(const QvForkWork* work) {
    return work != nullptr && qvapal::takeForkWork(*work) ? 1 : 0;
}
