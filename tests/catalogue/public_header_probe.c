/* Compiled as C99 and as C++17 with every warning an error: the public header must stand alone
 * in both languages, and a program can name its types, constants and functions. */
#include "qvAmpora.h"

#include <stddef.h>

ViStatus probe(ViSession vi, QVLCRMeasurement_struct* records, ViInt32 count);

ViStatus probe(ViSession vi, QVLCRMeasurement_struct* records, ViInt32 count) {
    ViInt32 actual = 0;
    ViReal64 level = 1.5;
    QVLCRLoadCompensationSpot_struct spot = {1000.0, 0, 0, 50.0, 0.0};
    ViStatus (*configure)(ViSession, ViConstString, ViReal64) = qvAmpora_ConfigureVoltageLevel;
    (void)spot;
    (void)configure;
    if (sizeof(QVLCRMeasurement_struct) != 248 || offsetof(QVLCRMeasurement_struct, reserved) % 8 != 0) {
        return QVAMPORA_ERROR_GENERAL;
    }
    if (QVAMPORA_ATTR_APERTURE_TIME != 1150058 || QVAMPORA_VAL_DC_VOLTAGE != 1006) {
        return QVAMPORA_ERROR_INVALID_VALUE;
    }
    (void)level;
    return qvAmpora_FetchMultipleLCR(vi, "0", 1.0, count, records, &actual);
}
