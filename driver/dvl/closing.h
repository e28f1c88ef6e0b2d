// Closing a session: the handle leaves the registry before the plug-in's close runs, so
// that of two threads closing one handle exactly one reaches the plug-in, and a plug-in
// that closes the handle again from inside its close finds it gone. It leaves only once the
// close holds the session's engine lock: a thread that holds the session finishes first.
#pragma once

#include "ivi/iviengine.h"
#include "koivi/iviwrapper.h"

namespace dvl {

// Keep the session until the plug-in's close returns.
ViStatus closeImpl(koivi::IviWrapperInterface& vi);
ViStatus closeExtCalImpl(koivi::IviWrapperInterface& vi, ViInt32 action);
// Clear the session-less error information first and hold no session while the plug-in runs.
ViStatus gxCloseImpl(ViInt32 errorBufferSize, ViChar* errorMessage, koivi::IviWrapperInterface& vi);
ViStatus gxCloseExtCalImpl(ViInt32 action, ViInt32 errorBufferSize, ViChar* errorMessage,
                           koivi::IviWrapperInterface& vi);

// The graphical-host close with the plug-in's DetachGrpcSession in place of its close,
// whichever plug-in serves the session.
ViStatus detachGrpcSessionImpl(ViInt32 errorBufferSize, ViChar* errorMessage, koivi::IviWrapperInterface& vi);

}  // namespace dvl
