// The frame of an exported opening function: the call log around it, the per-call factory
// and parser, the resolver, and the recording of a failure of the front end on handle 0.
#pragma once

#include "driver/dvl/frontend.h"
#include "driver/dvl/opening.h"
#include "driver/kestreltools/callrecord.h"
#include "driver/plugins/singletoncontainer.h"

namespace dvl {

// `impl` is called with (factory, parser, resolver) and answers the plug-in's status.
// `frontEndFailed`, when given, tells whether the front end's own status is the result.
template <typename Impl>
ViStatus runOpening(kestreltools::CallRecord& record, const char* resourceName, ViSession* newVi,
                    const char* newViLabel, Impl&& impl, bool* frontEndFailed = nullptr) noexcept {
    const ViStatus result = runFrontEnd(
        0,
        [&]() -> ViStatus {
            koivi::IviWrapperFactory factory;
            qvamporasharedsource::AmporaDriverSetupParser parser;
            Resolver& resolver = qvampora::SingletonContainer::instance().getPluginResolver();
            return impl(factory, parser, resolver);
        },
        frontEndFailed);
    if (record.beginReturns(result)) {
        if (newVi != nullptr) {
            record.returnOpenedName(resourceName);
            record.returnSession(newViLabel, newVi);
        }
        record.finish(result);
    }
    return result;
}

}  // namespace dvl
