// The openings of the graphical host, the sessions of a gRPC server and the requests of a
// server, as the simulated instrument answers them. The graphical-host functions run their
// ordinary twin and describe its outcome in the caller's buffer; a gRPC session is a simulated
// session named after the server's session; the server requests succeed without effect.
#include <dlfcn.h>

#include <cstdint>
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

// The graphical host's language, asked as the driver asks it: the host's GetLangStr and PStrCmp
// found in the process, the name it gives compared with the host's names of the languages the
// texts are held in. English without those functions and for every other name. Asked at each
// opening, since the host may change its language while it runs.
TextLanguage hostLanguage() {
    using GetLangStrFunction = void (*)(unsigned char* buffer);
    using PStrCmpFunction = int32_t (*)(const unsigned char* a, const unsigned char* b);
    // The handle of the global scope stays open: the process itself is never unloaded.
    void* scope = dlopen(nullptr, RTLD_NOW);
    if (scope == nullptr) {
        return kEnglish;
    }
    const auto getLangStr = reinterpret_cast<GetLangStrFunction>(dlsym(scope, "GetLangStr"));
    const auto pStrCmp = reinterpret_cast<PStrCmpFunction>(dlsym(scope, "PStrCmp"));
    if (getLangStr == nullptr || pStrCmp == nullptr) {
        return kEnglish;
    }
    // Length-prefixed texts: one length byte, then the characters.
    static const struct {
        unsigned char name[10];
        TextLanguage language;
    } kHostNames[] = {
        {"\x06"
         "French",
         kFrench},
        {"\x06"
         "German",
         kGerman},
        {"\x08"
         "Japanese",
         kJapanese},
    };
    unsigned char name[264] = {};
    getLangStr(name);
    for (const auto& known : kHostNames) {
        if (pStrCmp(name, known.name) == 0) {
            return known.language;
        }
    }
    return kEnglish;
}

// An opening's outcome in the caller's buffer: a refusal whole, as its ordinary twin's refusal
// reads on handle 0 (`optionString` names its language, else `language`).
ViStatus describeOpeningInto(ViStatus status, const char* optionString, TextLanguage language,
                             ViInt32 errorBufferSize, ViChar* errorMessage) {
    if (status >= 0) {
        return describeInto(status, errorBufferSize, errorMessage);
    }
    copyInto(takeOpeningRefusal(status, optionString, language), errorBufferSize, errorMessage);
    return status;
}

}  // namespace

namespace entries {

// Each opening speaks the host's language, as the host names it when the opening begins, where
// its option string names none: its session and its refusal alike.
ViStatus gx_init(ViConstString resourceName, ViBoolean, ViBoolean, ViSession* newVi, ViInt32 errorBufferSize,
                 ViChar errorMessage[]) {
    const TextLanguage language = hostLanguage();
    return describeOpeningInto(openDevice(resourceName, nullptr, "", language, newVi), "", language,
                               errorBufferSize, errorMessage);
}

ViStatus gx_InitWithOptions(ViConstString resourceName, ViBoolean, ViBoolean, ViConstString optionString,
                            ViSession* newVi, ViInt32 errorBufferSize, ViChar errorMessage[]) {
    const TextLanguage language = hostLanguage();
    return describeOpeningInto(openDevice(resourceName, nullptr, optionString, language, newVi), optionString,
                               language, errorBufferSize, errorMessage);
}

ViStatus gx_InitExtCal(ViConstString resourceName, ViConstString password, ViSession* newVi,
                       ViInt32 errorBufferSize, ViChar errorMessage[]) {
    const TextLanguage language = hostLanguage();
    return describeOpeningInto(openForExternalCalibration(resourceName, password, language, newVi), "",
                               language, errorBufferSize, errorMessage);
}

ViStatus gx_InitializeWithChannels(ViConstString resourceName, ViConstString channels, ViBoolean,
                                   ViConstString optionString, ViSession* newVi, ViInt32 errorBufferSize,
                                   ViChar errorMessage[]) {
    const TextLanguage language = hostLanguage();
    return describeOpeningInto(openDevice(resourceName, channels, optionString, language, newVi),
                               optionString, language, errorBufferSize, errorMessage);
}

ViStatus gx_AttachGrpcSession(ViConstString serverSessionName, ViConstString, ViInt32, ViSession* newViPtr,
                              ViInt32 errorBufferSize, ViChar errorMessage[]) {
    const TextLanguage language = hostLanguage();
    return describeOpeningInto(openDevice(serverSessionName, "", "Simulate=1", language, newViPtr),
                               "Simulate=1", language, errorBufferSize, errorMessage);
}

ViStatus gx_InitializeWithIndependentChannelsForGrpcSession(ViConstString resourceName, ViBoolean,
                                                            ViConstString optionsString, ViConstString,
                                                            ViConstString, ViInt32, ViSession* newViPtr,
                                                            ViInt32 errorBufferSize, ViChar errorMessage[]) {
    const TextLanguage language = hostLanguage();
    return describeOpeningInto(openDevice(resourceName, "", optionsString, language, newViPtr), optionsString,
                               language, errorBufferSize, errorMessage);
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
