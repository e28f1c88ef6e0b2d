/* The public header and the engine's types in one C99 unit, each order once: they share the
 * VISA base types and the IVI attribute constants. */
#include "qvAmpora.h"
#include "ivi/ivitypes.h"
#include "qvAmpora.h"

ViStatus probe(ViSession vi);

ViStatus probe(ViSession vi) {
    return vi == VI_NULL ? IVI_ATTR_CHANNEL_COUNT : qvAmpora_close(vi);
}
