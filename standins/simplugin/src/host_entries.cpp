// The openings of the graphical host, the sessions of a gRPC server and the requests of a
// server, as the simulated instrument answers them. The graphical-host functions run their
// ordinary twin and describe its outcome in the caller's buffer; a gRPC session is a simulated
// session named after the server's session; the server requests succeed without effect.
#include <cstring>
#include <string>

#include "abi/text_cut.h"
#include "dispatch.h"
#include "simplugin/entries.h"
#include "state.h"

namespace simplugin {
namespace {

void copyInto(const std::string& text, ViInt32 errorBufferSize, ViChar* errorMessage) {
    if (errorMessage != nullptr && errorBufferSize > 0) {
        qvtextcut::copyWholeCharacters(errorMessage, static_cast<size_t>(errorBufferSize), text.data(),
                                       text.size());
    }
}

// The outcome in the caller's buffer, cut to its size; a success leaves it empty.
ViStatus describeInto(ViStatus status, ViInt32 errorBufferSize, ViChar* errorMessage) {
    copyInto(status != 0 ? describe(status) : std::string(), errorBufferSize, errorMessage);
    return status;
}

// An opening's outcome in the caller's buffer: a refusal whole, as its ordinary twin's refusal
// reads on handle 0 (`optionString` names its language).
ViStatus describeOpeningInto(ViStatus status, const char* optionString, ViInt32 errorBufferSize,
                             ViChar* errorMessage) {
    if (status >= 0) {
        return describeInto(status, errorBufferSize, errorMessage);
    }
    copyInto(takeOpeningRefusal(status, optionString), errorBufferSize, errorMessage);
    return status;
}

}  // namespace

namespace entries {

ViStatus gx_init(ViConstString resourceName, ViBoolean idQuery, ViBoolean resetDevice, ViSession* newVi,
                 ViInt32 errorBufferSize, ViChar errorMessage[]) {
    return describeOpeningInto(obsolete_init(resourceName, idQuery, resetDevice, newVi), "", errorBufferSize,
                               errorMessage);
}

ViStatus gx_InitWithOptions(ViConstString resourceName, ViBoolean idQuery, ViBoolean resetDevice,
                            ViConstString optionString, ViSession* newVi, ViInt32 errorBufferSize,
                            ViChar errorMessage[]) {
    return describeOpeningInto(
        obsolete_InitWithOptions(resourceName, idQuery, resetDevice, optionString, newVi), optionString,
        errorBufferSize, errorMessage);
}

ViStatus gx_InitExtCal(ViConstString resourceName, ViConstString password, ViSession* newVi,
                       ViInt32 errorBufferSize, ViChar errorMessage[]) {
    return describeOpeningInto(public_InitExtCal(resourceName, password, newVi), "", errorBufferSize,
                               errorMessage);
}

ViStatus gx_InitializeWithChannels(ViConstString resourceName, ViConstString channels, ViBoolean reset,
                                   ViConstString optionString, ViSession* newVi, ViInt32 errorBufferSize,
                                   ViChar errorMessage[]) {
    return describeOpeningInto(
        public_InitializeWithChannels(resourceName, channels, reset, optionString, newVi), optionString,
        errorBufferSize, errorMessage);
}

ViStatus gx_AttachGrpcSession(ViConstString serverSessionName, ViConstString, ViInt32, ViSession* newViPtr,
                              ViInt32 errorBufferSize, ViChar errorMessage[]) {
    return describeOpeningInto(
        public_InitializeWithChannels(serverSessionName, "", VI_FALSE, "Simulate=1", newViPtr), "Simulate=1",
        errorBufferSize, errorMessage);
}

ViStatus gx_InitializeWithIndependentChannelsForGrpcSession(ViConstString resourceName, ViBoolean reset,
                                                            ViConstString optionsString, ViConstString,
                                                            ViConstString, ViInt32, ViSession* newViPtr,
                                                            ViInt32 errorBufferSize, ViChar errorMessage[]) {
    return describeOpeningInto(
        public_InitializeWithChannels(resourceName, "", reset, optionsString, newViPtr), optionsString,
        errorBufferSize, errorMessage);
}

ViStatus gx_DetachGrpcSession(ViSession vi, ViInt32 errorBufferSize, ViChar errorMessage[]) {
    return gxClose(vi, false, 0, errorBufferSize, errorMessage);
}

ViStatus remote_AllocateServer(ViConstString, ViSession) {
    return 0;
}

ViStatus remote_FreeServer(ViSession) {
    return 0;
}

ViStatus remote_RevokeControl(ViSession, ViAddr, ViAddr, ViAddr) {
    return 0;
}

ViStatus remote_RevokeControlWithIndependentChannels(ViSession, ViBoolean* sessionRevoked, ViUInt32,
                                                     ViInt32[], ViBoolean* channelStatesChanged) {
    // Nothing is revoked: the states stay as the caller set them.
    if (sessionRevoked != nullptr) {
        *sessionRevoked = VI_FALSE;
    }
    if (channelStatesChanged != nullptr) {
        *channelStatesChanged = VI_FALSE;
    }
    return 0;
}

}  // namespace entries
}  // namespace simplugin
