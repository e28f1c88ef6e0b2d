// The one body behind every generated exported function of the public library: look the
// session up, take its plug-in, check the plug-in has the entry, forward the caller's
// arguments unchanged, merge the front end's status with the plug-in's result and, when
// logging is on, record the call. Each generated export only names its catalogue row,
// hands over the addresses of its arguments and says how to reach its table entry.
#pragma once

#include <cstdint>

#include "catalogue/entry_descriptors.h"
#include "driver/dvl/frontend.h"
#include "driver/dvl/session.h"
#include "driver/kestreltools/callrecord.h"
#include "driver/plugins/plugin.h"

namespace dvl {

// The plug-in serving `vi`; 0 and unknown handles raise 0xBFFA1190. The session record is
// released before this returns, so a close on another thread never waits for the call.
qvampora::Plugin& pluginOf(ViSession vi);

// The catalogue row of the function `name`; in a constant expression a name the catalogue
// lacks does not compile.
constexpr bool sameCatalogueName(const char* a, const char* b) noexcept {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
constexpr const qvcatalogue::FunctionDescriptor& catalogueEntry(const char* name) {
    for (std::size_t i = 0; i < qvcatalogue::kFunctionCount; ++i) {
        if (sameCatalogueName(qvcatalogue::kFunctions[i].name, name)) {
            return qvcatalogue::kFunctions[i];
        }
    }
    throw "no such function in the catalogue";
}

// Where the function of catalogue row `fn` reports a plug-in that lacks it.
constexpr qverr::ErrorSite notSupportedSiteOf(const qvcatalogue::FunctionDescriptor& fn) noexcept {
    return notSupportedSite(fn.siteFile, fn.siteLine);
}

// The records of a generated entry's inputs and outputs, read from its catalogue row.
// `args[i]` is the address of the export's own copy of parameter i.
void recordEntryInputs(kestreltools::CallRecord& record, const qvcatalogue::FunctionDescriptor& fn,
                       ViSession vi, const void* const* args) noexcept;
// The input records of a session opening, read from its catalogue row in the same way:
// placeholders of the error and of the opened name instead of the session's.
void recordOpeningInputs(kestreltools::CallRecord& record, const qvcatalogue::FunctionDescriptor& fn,
                         const void* const* args) noexcept;
// The label of the new handle in the returns of an opening.
const char* openedSessionLabel(const qvcatalogue::FunctionDescriptor& fn) noexcept;
void recordEntryOutputs(kestreltools::CallRecord& record, const qvcatalogue::FunctionDescriptor& fn,
                        ViSession vi, const void* const* args, ViStatus result) noexcept;

// `forward(plugin)` checks the presence of the entry (raising 0xBFFA0011 at the export's
// site) and calls it. Throws nothing but a thread's cancellation (a call may wait for the
// session's lock), which unwinds on; nothing is allocated on the way to a successful call.
template <typename Forward>
ViStatus runGeneratedEntry(const qvcatalogue::FunctionDescriptor& fn, ViSession vi, const void* const* args,
                           Forward&& forward) {
    const auto call = [&]() -> ViStatus {
        return runFrontEnd(vi, [&]() -> ViStatus {
            qvampora::Plugin& plugin = pluginOf(vi);
            return forward(plugin);
        });
    };
    if (fn.traceNumber < 0) {
        return call();
    }
    kestreltools::CallRecord record(fn.traceNumber, fn.tracedName);
    recordEntryInputs(record, fn, vi, args);
    const ViStatus result = call();
    recordEntryOutputs(record, fn, vi, args, result);
    return result;
}

}  // namespace dvl
