/* A driver user's program, built against an installed driver alone: includes the installed
 * header and, when the library exports one, refers to a function of it, so that linking proves
 * the export is there. Then it opens one session over a channel of each of two simulated
 * instruments, sets them apart and prints what a read over both reports: the driver must find
 * the independent-channels plug-in, the instrument plug-in and the translator manager from the
 * prefix. Exits 0 only when the read fails with 0xBFFA9193 and the session closes. */
#include <qvAmpora.h>
#include <stdio.h>

static int fail(ViSession vi, ViStatus status, const char* what) {
    ViStatus code = 0;
    ViChar description[1024] = "";
    qvAmpora_GetError(vi, &code, (ViInt32)sizeof description, description);
    printf("%s failed: 0x%08X: %s\n", what, (unsigned)status, description);
    return 1;
}

int main(void) {
    QVLCRMeasurement_struct record;
    record.vdcMeasured = 0.0;
#ifdef QV_PROBE_FUNCTION
    void (*volatile probe)(void) = (void (*)(void))&QV_PROBE_FUNCTION;
    if (probe == 0) {
        return 2;
    }
#endif
    printf("record of %d bytes, aperture time attribute %d\n", (int)sizeof record, QVAMPORA_ATTR_APERTURE_TIME);
    if (sizeof record != 248 || record.vdcMeasured != 0.0) {
        return 1;
    }

    ViSession vi = 0;
    ViStatus status = qvAmpora_InitializeWithIndependentChannels("SimA/0,SimB/0", VI_FALSE,
                                                                  "Simulate=1,DriverSetup=Model:K442", &vi);
    if (status != 0) {
        return fail(0, status, "Opening");
    }
    printf("Opened one session over SimA/0 and SimB/0.\n");
    if ((status = qvAmpora_ConfigureVoltageLevel(vi, "SimA/0", 2.0)) != 0) {
        return fail(vi, status, "Voltage level of SimA/0");
    }
    if ((status = qvAmpora_ConfigureVoltageLevel(vi, "SimB/0", 3.0)) != 0) {
        return fail(vi, status, "Voltage level of SimB/0");
    }
    ViReal64 level = 0.0;
    status = qvAmpora_GetAttributeViReal64(vi, "", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level);
    ViStatus code = 0;
    ViChar description[1024] = "";
    qvAmpora_GetError(vi, &code, (ViInt32)sizeof description, description);
    printf("Read over both: 0x%08X: %s\n", (unsigned)status, description);
    const int closed = qvAmpora_close(vi) == 0;
    printf(closed ? "Closed.\n" : "Close failed.\n");
    return status == (ViStatus)0xBFFA9193 && code == status && closed ? 0 : 1;
}
