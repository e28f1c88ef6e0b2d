// Sessions that live in a gRPC server, served by the gRPC plug-in: attached, opened over
// independent channels, detached. Allowed only while the gRPC_Device_Support toggle is on.
#pragma once

#include "driver/dvl/opening.h"
#include "ivi/iviengine.h"

namespace dvl {

// Both clear the session-less error information first and hand the caller's arguments and
// error buffer to the gRPC plug-in's graphical-host entry unchanged. A handle the plug-in
// reports (success or warning) is registered as a graphical-host session named after the
// server's session; when that fails, the plug-in's session is given up again, *newViPtr
// becomes 0 and the failure is raised.
ViStatus attachGrpcSessionImpl(const char* serverSessionName, const char* serverAddress, ViInt32 serverPort,
                               ViSession* newViPtr, ViInt32 errorBufferSize, ViChar* errorMessage,
                               const koivi::IviWrapperFactoryInterface& factory, Resolver& resolver);
// Sets the thread's default language and checks the option string (refusing it with its own
// error) before the toggle is asked. `language` as the openings of opening.h set it.
ViStatus initializeForGrpcSessionImpl(const char* resourceName, ViBoolean reset, const char* optionsString,
                                      const char* serverSessionName, const char* serverAddress,
                                      ViInt32 serverPort, ViSession* newViPtr, ViInt32 errorBufferSize,
                                      ViChar* errorMessage, const koivi::IviWrapperFactoryInterface& factory,
                                      DriverSetupParser& parser, Resolver& resolver, int32_t& language);

}  // namespace dvl
