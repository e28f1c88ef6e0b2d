// A library whose constructor uses the driver, as a program's own plug-in may when it starts:
// it opens an ordinary session and an independent-channels session on simulated instruments,
// measures on each and closes them. The thread that loads it with dlopen holds the loader's lock
// for the whole constructor. The loading program learns the outcome from
// qvtest_openingConstructorResult once dlopen has returned.
#include "qvAmpora.h"

// Defined by the loading test program when it wants to know that the constructor has begun
// (and to hold it there for a while); absent otherwise.
extern "C" void qvtest_openingConstructorEntered() __attribute__((weak));

namespace {

constexpr ViInt32 kMeasureVoltage = 1;

// 1 until the constructor has run; then 0 or the first failing call's status.
ViStatus gResult = 1;

ViStatus measureAndClose(ViSession vi, const char* channel) {
    ViReal64 volts = -1.0;
    const ViStatus measured = qvAmpora_Measure(vi, channel, kMeasureVoltage, &volts);
    const ViStatus closed = qvAmpora_close(vi);
    return measured != 0 ? measured : closed;
}

ViStatus openMeasureAndClose() {
    ViSession ordinary = 0;
    ViStatus status = qvAmpora_InitWithOptions("CtorDev", VI_FALSE, VI_FALSE,
                                               "Simulate=1,DriverSetup=Model:K411", &ordinary);
    if (status != 0) {
        return status;
    }
    status = measureAndClose(ordinary, "0");
    if (status != 0) {
        return status;
    }
    ViSession channels = 0;
    status = qvAmpora_InitializeWithIndependentChannels("SimC/0,SimD/0", VI_FALSE,
                                                        "Simulate=1,DriverSetup=Model:K442", &channels);
    if (status != 0) {
        return status;
    }
    return measureAndClose(channels, "SimD/0");
}

__attribute__((constructor)) void openSessionsWhileLoading() {
    if (qvtest_openingConstructorEntered != nullptr) {
        qvtest_openingConstructorEntered();
    }
    gResult = openMeasureAndClose();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ViStatus qvtest_openingConstructorResult() {
    return gResult;
}
