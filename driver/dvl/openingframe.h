// The frame of an exported opening function: the call log around it (its number, name and
// records read from the opening's catalogue row), the per-call factory and parser, the
// resolver, and the recording of a failure of the front end on handle 0.
#pragma once

#include "catalogue/entry_descriptors.h"
#include "driver/dvl/entrypoint.h"
#include "driver/dvl/errorfunctions.h"
#include "driver/dvl/frontend.h"
#include "driver/dvl/opening.h"
#include "driver/kestreltools/callrecord.h"
#include "driver/plugins/singletoncontainer.h"
#include "koivi/languageaccessor.h"
#include "support/messageLanguage.h"
#include "support/sync/cancellation.h"

namespace dvl {

// The return records of an opening: the opened name and the new handle when there is a
// place for it, then the result.
inline void recordOpeningReturns(kestreltools::CallRecord& record, const char* resourceName, ViSession* newVi,
                                 const char* newViLabel, ViStatus result) noexcept {
    if (record.beginReturns(result)) {
        if (newVi != nullptr) {
            record.returnOpenedName(resourceName);
            record.returnSession(newViLabel, newVi);
        }
        record.finish(result);
    }
}

// Runs `impl` (factory, parser, resolver, language) with the front end's failures recorded on
// handle 0 in the opening's own language, which `impl` keeps in `language` as it reads it: a
// default another thread's opening sets meanwhile never speaks for this one. `frontEndFailed`,
// when given, tells whether the front end's own status is the result.
template <typename Impl>
ViStatus runOpeningWork(Impl&& impl, bool* frontEndFailed) noexcept {
    // An opening is not a wait another thread ends: a cancellation meanwhile takes effect at
    // the thread's next cancellation point after it, as this frame cannot pass it on.
    const qvapal::CancellationDeferred deferred;
    int32_t language = qvmxl::kLanguageEnglish;
    return runFrontEnd(
        0,
        [&]() -> ViStatus {
            koivi::IviWrapperFactory factory;
            qvamporasharedsource::AmporaDriverSetupParser parser;
            Resolver& resolver = qvampora::SingletonContainer::instance().getPluginResolver();
            return impl(factory, parser, resolver, language);
        },
        frontEndFailed, &language);
}

// `fn` is the opening's catalogue row and `args[i]` the address of the export's parameter i;
// `impl` is called with (factory, parser, resolver, language) and answers the plug-in's status.
template <typename Impl>
ViStatus runOpening(const qvcatalogue::FunctionDescriptor& fn, const void* const* args,
                    const char* resourceName, ViSession* newVi, Impl&& impl) noexcept {
    // What the opening reads as its language is the thread's default until the call ends, the
    // call log's description of its refusal included; none of the thread's later calls speaks it.
    const koivi::ThreadDefaultLanguage language(-1);
    kestreltools::CallRecord record(fn.traceNumber, fn.tracedName);
    recordOpeningInputs(record, fn, args);
    const ViStatus result = runOpeningWork(impl, nullptr);
    recordOpeningReturns(record, resourceName, newVi, openedSessionLabel(fn), result);
    return result;
}

// An opening of the graphical host: when the front end's own status is the result, the
// caller's buffer receives the description of the session-less error information (where
// that status was recorded); otherwise the plug-in wrote the buffer.
// The openings of the graphical host are logged under the number and name of their ordinary
// twins (their catalogue rows say so); the caller's error buffer is not recorded.
template <typename Impl>
ViStatus runGxOpening(const qvcatalogue::FunctionDescriptor& fn, const void* const* args,
                      const char* resourceName, ViSession* newVi, ViInt32 errorBufferSize,
                      ViChar* errorMessage, Impl&& impl) noexcept {
    // As runOpening.
    const koivi::ThreadDefaultLanguage language(-1);
    kestreltools::CallRecord record(fn.traceNumber, fn.tracedName);
    recordOpeningInputs(record, fn, args);
    bool frontEndFailed = false;
    const ViStatus result = runOpeningWork(impl, &frontEndFailed);
    if (frontEndFailed) {
        (void)getSessionlessErrorDescription(errorMessage, errorBufferSize);
    }
    recordOpeningReturns(record, resourceName, newVi, openedSessionLabel(fn), result);
    return result;
}

}  // namespace dvl
