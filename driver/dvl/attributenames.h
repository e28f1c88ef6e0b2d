// Constant names of attribute identifiers: the session's plug-in names them when it can,
// else the driver's own table of its, the class's and the inherent attributes, else the
// IVI engine.
#pragma once

#include "ivi/iviengine.h"
#include "koivi/iviwrapper.h"

namespace dvl {

// The constant name of `attributeId` in the driver's table, or null when the identifier has
// no entry. The texts live as long as the library.
const char* attributeConstantName(ViAttr attributeId) noexcept;

// The work of qvAmpora_GetAttributeName on the session of `vi` (0xBFFA1190 for a handle
// that names no session). The plug-in's answer is returned unchanged; the driver's own
// answers follow the IVI string-size convention.
ViStatus getAttributeNameImpl(ViAttr attributeId, ViChar* buffer, ViInt32 bufferSize,
                              koivi::IviWrapperInterface& vi);

}  // namespace dvl
