// A small plug-in library for the binding tests, built in several variants: each exports a
// chosen set of symbols of the independent-channels prefix, some of them spelled the way the
// binding rules must not accept.
#include "qvAmpora.h"

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
ViSession lastSession = 0;
ViReal64 lastLevel = 0.0;
ViInt32 lastIndex = -100;
}  // namespace

// What the last calls received, for the tests.
FIXTURE_EXPORT ViSession fixture_lastSession() {
    return lastSession;
}
FIXTURE_EXPORT ViReal64 fixture_lastLevel() {
    return lastLevel;
}
FIXTURE_EXPORT ViInt32 fixture_lastIndex() {
    return lastIndex;
}

FIXTURE_EXPORT ViStatus qvAmporaZel_SetCloseFunctionPointer(QVCloseFunction) {
    return 0;
}

#ifdef FIXTURE_WITH_ENTRIES
FIXTURE_EXPORT ViStatus qvAmporaZel_ConfigureVoltageLevel(ViSession vi, ViConstString, ViReal64 level) {
    lastSession = vi;
    lastLevel = level;
    return 0x3FFA0001;
}
// Graphical-host entry 12 keeps "qvAmpora_" inside its name; the short spelling must not bind.
FIXTURE_EXPORT ViStatus Gx_qvAmporaZel_qvAmpora_DiscoverCurrentRanges(ViSession vi, ViAddr, ViAddr) {
    lastSession = vi;
    return 12;
}
FIXTURE_EXPORT ViStatus Gx_qvAmporaZel_DiscoverCurrentRanges(ViSession, ViAddr, ViAddr) {
    return -12;
}
// Entries of other plug-in kinds must not bind under this kind.
FIXTURE_EXPORT ViStatus qvAmporaPAL_ConfigureCurrentLimit(ViSession, ViConstString, ViInt32, ViReal64) {
    return -1;
}
#endif

#ifdef FIXTURE_WITH_BARE_INDEX
FIXTURE_EXPORT void SetGxRTTLSIndex(ViInt32 index) {
    lastIndex = index;
}
#endif

#ifdef FIXTURE_WITH_MISSPELLINGS
// The real-time index entry with the kind's prefix, and graphical-host entry 12 without its inner
// "qvAmpora_": neither is the name the binding looks for.
FIXTURE_EXPORT void qvAmporaZel_SetGxRTTLSIndex(ViInt32 index) {
    lastIndex = index;
}
FIXTURE_EXPORT ViStatus Gx_qvAmporaZel_DiscoverCurrentRanges(ViSession, ViAddr, ViAddr) {
    return -12;
}
#endif
