// The server's exports: a session opened and released locally in server mode, and the
// allocation, release and revocation requests handed to the remote plug-in. None of them is
// logged. A failure of the front end is kept on the handle the call names while it is
// registered, else on handle 0.
#include "driver/dvl/closing.h"
#include "driver/dvl/export.h"
#include "driver/dvl/frontend.h"
#include "driver/dvl/serversessions.h"
#include "driver/plugins/singletoncontainer.h"
#include "koivi/languageaccessor.h"
#include "qvAmpora.h"
#include "support/messageLanguage.h"

QVAMPORA_EXPORT ViStatus InitializeSessionForServer(ViConstString resourceName, ViConstString,
                                                    ViBoolean reset, ViConstString optionString,
                                                    ViConstString serverSessionOptions, ViSession* vi) {
    // A failure is described in the opening's own language, as far as it was read; the thread's
    // later calls do not speak it.
    const koivi::ThreadDefaultLanguage threadDefault(-1);
    int32_t language = qvmxl::kLanguageEnglish;
    return dvl::runFrontEnd(
        0,
        [&]() -> ViStatus {
            koivi::IviWrapperFactory factory;
            qvamporasharedsource::AmporaDriverSetupParser parser;
            dvl::Resolver& resolver = qvampora::SingletonContainer::instance().getPluginResolver();
            return dvl::initializeSessionForServerImpl(resourceName, reset, optionString,
                                                       serverSessionOptions, vi, factory, parser, resolver,
                                                       language);
        },
        nullptr, &language);
}

QVAMPORA_EXPORT ViStatus ReleaseSessionForServer(ViSession vi) {
    return dvl::runFrontEnd(vi, [&] {
        koivi::IviWrapper wrapper(vi);
        return dvl::closeImpl(wrapper);
    });
}

QVAMPORA_EXPORT ViStatus qvAmpora_AllocateServer(ViConstString resourceName, ViSession vi) {
    return dvl::runFrontEnd(vi, [&] { return dvl::allocateServerImpl(resourceName, vi); });
}

QVAMPORA_EXPORT ViStatus qvAmpora_FreeServer(ViSession vi) {
    return dvl::runFrontEnd(vi, [&] { return dvl::freeServerImpl(vi); });
}

QVAMPORA_EXPORT ViStatus qvAmpora_RevokeControl(ViSession vi, ViAddr controlRevoked, ViAddr reserved1,
                                                ViAddr reserved2) {
    return dvl::runFrontEnd(vi,
                            [&] { return dvl::revokeControlImpl(vi, controlRevoked, reserved1, reserved2); });
}

QVAMPORA_EXPORT ViStatus qvAmpora_RevokeControlWithIndependentChannels(ViSession vi,
                                                                       ViBoolean* sessionRevoked,
                                                                       ViUInt32 channelCount,
                                                                       ViInt32 channelStates[],
                                                                       ViBoolean* channelStatesChanged) {
    return dvl::runFrontEnd(vi, [&] {
        return dvl::revokeControlWithIndependentChannelsImpl(vi, sessionRevoked, channelCount, channelStates,
                                                             channelStatesChanged);
    });
}
