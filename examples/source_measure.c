/* Sources a voltage on a simulated source-measure unit, measures what the load draws and
 * shows how the driver reports a wrong call. Runs without hardware: the option string asks
 * for a simulated K411, whose channels drive a 1 kOhm load. */
#include <stdio.h>

#include "qvAmpora.h"

/* Measurement types of the DC power class. */
enum { MEASURE_CURRENT = 0, MEASURE_VOLTAGE = 1 };

static int check(ViSession vi, ViStatus status, const char* what) {
    if (status == 0) {
        return 0;
    }
    ViStatus code = 0;
    ViChar description[512] = "";
    qvAmpora_GetError(vi, &code, (ViInt32)sizeof description, description);
    printf("%s: %s 0x%08X: %s\n", what, status < 0 ? "error" : "warning", (unsigned)code, description);
    return status < 0;
}

int main(void) {
    ViSession vi = 0;
    const ViConstString channel = "0";
    if (check(0,
              qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_TRUE, "Simulate=1,DriverSetup=Model:K411", &vi),
              "Opening")) {
        return 1;
    }
    printf("Opened a simulated K411 as session %lu.\n", (unsigned long)vi);

    const ViReal64 level = 5.0, limit = 0.01;
    int failed = check(vi, qvAmpora_ConfigureVoltageLevel(vi, channel, level), "Voltage level") ||
                 check(vi, qvAmpora_ConfigureCurrentLimit(vi, channel, QVAMPORA_VAL_CURRENT_REGULATE, limit),
                       "Current limit") ||
                 check(vi, qvAmpora_ConfigureOutputEnabled(vi, channel, VI_TRUE), "Output enabled");
    ViReal64 volts = 0.0, amps = 0.0;
    if (!failed) {
        failed = check(vi, qvAmpora_Measure(vi, channel, MEASURE_VOLTAGE, &volts), "Measure voltage") ||
                 check(vi, qvAmpora_Measure(vi, channel, MEASURE_CURRENT, &amps), "Measure current");
    }
    if (!failed) {
        printf("Channel %s sources %.3f V with a %.3f A limit: measured %.3f V and %.6f A (%.0f Ohm load).\n",
               channel, level, limit, volts, amps, amps != 0.0 ? volts / amps : 0.0);
    }

    /* A level beyond what the instrument can source: the driver refuses it and says why. */
    printf("Now asking for 100 V on channel %s:\n", channel);
    check(vi, qvAmpora_ConfigureVoltageLevel(vi, channel, 100.0), "Voltage level");
    /* A channel the instrument does not have. */
    printf("Now measuring channel \"7\":\n");
    check(vi, qvAmpora_Measure(vi, "7", MEASURE_VOLTAGE, &volts), "Measure voltage");

    failed |= check(vi, qvAmpora_close(vi), "Closing");
    if (!failed) {
        printf("Closed.\n");
    }
    return failed ? 1 : 0;
}
