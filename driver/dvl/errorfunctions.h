// Reading, describing and clearing error information: forwarded to the plug-in on a
// session, answered from the session-less error information on handle 0.
#pragma once

#include "ivi/iviengine.h"
#include "koivi/iviwrapper.h"

namespace dvl {

// The session's plug-in's GetError, or on handle 0 the composed text of the session-less
// error information in the language the thread's record there was described in (size 0: the
// size needed; a cut copy answers 0). The session is held until the plug-in returns.
ViStatus getErrorImpl(ViStatus* errorCode, ViInt32 bufferSize, ViChar* description,
                      koivi::IviWrapperInterface& vi);
// The plug-in's error_message, or on handle 0 the description of the code, cut to 255
// characters.
ViStatus errorMessageImpl(ViStatus errorCode, ViChar* errorMessage, koivi::IviWrapperInterface& vi);
// The plug-in's ClearError, or on handle 0 the engine's clearing of the session-less record.
ViStatus clearErrorImpl(koivi::IviWrapperInterface& vi);

// The description of the session-less error information written into `buffer` through the
// exported qvAmpora_GetError (so that the call is logged like any other): the size needed
// when `bufferSize` is too small for it, else 0.
ViInt32 getSessionlessErrorDescription(ViChar* buffer, ViInt32 bufferSize) noexcept;

}  // namespace dvl
