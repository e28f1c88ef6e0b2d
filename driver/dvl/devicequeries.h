// Questions about an instrument asked without a session: the plug-in is chosen from the
// resource name alone, as an opening without option string would choose it, and the call
// is handed to that plug-in's entry of the same name with every argument unchanged.
#pragma once

#include "driver/dvl/opening.h"

namespace dvl {

ViStatus getReservedResourcesForDeviceImpl(const char* resourceName, ViAddr reservedResources,
                                           ViAddr reservedResourcesSize, ViAddr reserved,
                                           const koivi::IviWrapperFactoryInterface& factory,
                                           DriverSetupParser& parser, Resolver& resolver);
ViStatus getOpenSessionsInformationImpl(const char* resourceName, ViAddr sessionsInformation,
                                        ViAddr sessionsInformationSize, ViAddr reserved,
                                        const koivi::IviWrapperFactoryInterface& factory,
                                        DriverSetupParser& parser, Resolver& resolver);
ViStatus gxGetReservedResourcesForDeviceImpl(const char* resourceName, ViAddr reservedResources,
                                             ViAddr reservedResourcesSize,
                                             const koivi::IviWrapperFactoryInterface& factory,
                                             DriverSetupParser& parser, Resolver& resolver);

}  // namespace dvl
