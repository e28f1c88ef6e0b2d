/* One session over channels of two simulated instruments: two channels of "SimA" and one of
 * "SimB". A call on the session reaches every channel it names, on both instruments at once;
 * a read over several channels answers only when they all agree. Runs without hardware. */
#include <stdio.h>

#include "qvAmpora.h"

enum { MEASURE_CURRENT = 0, MEASURE_VOLTAGE = 1 };

static const char* const kChannels[] = {"SimA/0", "SimA/1", "SimB/0"};

static int check(ViSession vi, ViStatus status, const char* what) {
    if (status == 0) {
        return 0;
    }
    ViStatus code = 0;
    ViChar description[512] = "";
    qvAmpora_GetError(vi, &code, (ViInt32)sizeof description, description);
    printf("%s: %s 0x%08X: %s\n", what, status < 0 ? "error" : "warning", (unsigned)status, description);
    return status < 0;
}

int main(void) {
    ViSession vi = 0;
    if (check(0,
              qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE,
                                                         "Simulate=1,DriverSetup=Model:K442", &vi),
              "Opening")) {
        return 1;
    }
    printf("Opened one session over SimA/0, SimA/1 and SimB/0.\n");

    /* An empty channel list names every channel of the session. */
    int failed = check(vi, qvAmpora_ConfigureVoltageLevel(vi, "", 2.0), "Voltage level") ||
                 check(vi, qvAmpora_ConfigureCurrentLimit(vi, "", QVAMPORA_VAL_CURRENT_REGULATE, 0.01),
                       "Current limit") ||
                 check(vi, qvAmpora_ConfigureOutputEnabled(vi, "", VI_TRUE), "Output enabled");
    if (!failed) {
        printf("All channels source 2.000 V with a 0.010 A limit.\n");
    }
    for (size_t i = 0; i < sizeof kChannels / sizeof kChannels[0] && !failed; ++i) {
        ViReal64 volts = 0.0, amps = 0.0;
        failed = check(vi, qvAmpora_Measure(vi, kChannels[i], MEASURE_VOLTAGE, &volts), "Measure voltage") ||
                 check(vi, qvAmpora_Measure(vi, kChannels[i], MEASURE_CURRENT, &amps), "Measure current");
        if (!failed) {
            printf("  %s measures %.3f V and %.6f A.\n", kChannels[i], volts, amps);
        }
    }

    /* One channel set apart: a read over all channels now finds them disagreeing. */
    ViReal64 level = 0.0;
    if (!failed && !check(vi, qvAmpora_ConfigureVoltageLevel(vi, "SimB/0", 3.0), "Voltage level")) {
        printf("SimB/0 now sources 3.000 V. Reading the voltage level of all channels:\n");
        const ViStatus all = qvAmpora_GetAttributeViReal64(vi, "", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level);
        if (all == 0) {
            printf("  all channels agree on %.3f V.\n", level);
        }
        check(vi, all, "Voltage level of all channels");
        if (!check(vi, qvAmpora_GetAttributeViReal64(vi, "SimA/0-1", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level),
                   "Voltage level of SimA")) {
            printf("  SimA/0 and SimA/1 agree on %.3f V.\n", level);
        }
    }

    failed |= check(vi, qvAmpora_close(vi), "Closing");
    if (!failed) {
        printf("Closed the session and its three channel sessions.\n");
    }
    return failed ? 1 : 0;
}
