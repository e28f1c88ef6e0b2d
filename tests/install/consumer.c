/* A driver user's program: includes the installed header and, when the library exports one,
 * refers to a function of it, so that linking proves the export is there. */
#include <qvAmpora.h>
#include <stdio.h>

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
    return sizeof record == 248 && record.vdcMeasured == 0.0 ? 0 : 1;
}
