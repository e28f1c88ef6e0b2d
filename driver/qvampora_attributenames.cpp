// The constant name of an attribute identifier. Not logged: the logged attribute functions
// call it themselves to name their attribute in the call log.
#include "driver/dvl/attributenames.h"
#include "driver/dvl/export.h"
#include "driver/dvl/frontend.h"
#include "qvAmpora.h"

QVAMPORA_EXPORT ViStatus qvAmpora_GetAttributeName(ViSession vi, ViAttr attributeId, ViChar buffer[],
                                                   ViInt32 bufferSize) {
    return dvl::runFrontEnd(vi, [&] {
        koivi::IviWrapper wrapper(vi);
        return dvl::getAttributeNameImpl(attributeId, buffer, bufferSize, wrapper);
    });
}
