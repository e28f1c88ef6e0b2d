/*
 * Builds a session in one ordered sequence and takes it down in two phases. create() parses the
 * resource name, opens the children and reads their channel names; from those it derives the
 * resolvers, the document header and the import/export factory, then moves the pieces into
 * Session::Parts and registers the session under the parent handle. Some pieces are given raw
 * pointers to others before their owners move, so the order matters. destroy() finds the session
 * by the same handle, closes the children under the lock and frees the remote session after it;
 * `taken` tells closeWithFactory() whether to dispose of the parent when closing fails.
 */
#include "plugin/session/SessionFactory.h"

#include <cxxabi.h>
#include <exception>
#include <utility>

#include "devices/ChannelCountMap.h"
#include "devices/ObjectFactory.h"
#include "devices/SysAPIFrameworkLoader.h"
#include "koivi/entryguard.h"
#include "koivi/optionstringinformation.h"
#include "plugin/frame/entryFrame.h"
#include "plugin/session/RemoteSessionManager.h"
#include "qvslid/utilities/textUtilities.h"
#include "support/ini_file.h"
#include "support/ivierrors.h"
#include "support/qvampora_feature_toggles.h"
#include "support/qvapal_codes.h"
#include "support/runtime_toggles.h"
#include "zel/childSessionOptions.h"
#include "zel/dispatchStatusesHandler.h"
#include "zel/dispatchTargetSelectors.h"

namespace qvamporazel {
namespace {

constexpr int32_t kDeviceNotFound = static_cast<int32_t>(0xBFFA0060u);
constexpr int32_t kProductWithoutChannelCount = static_cast<int32_t>(0xBFFA4000u);
constexpr ViAttr kChannelCountAttribute = 1050203;
constexpr ViInt32 kChannelNameBufferSize = 256;

using Handler = zel::DispatchStatusesHandler<Engine, Library>;

// Non-owning pointers, good for as long as the infos themselves live. Moving the owning container
// afterwards, as create() does, leaves the infos at the same addresses.
std::vector<const qvslid::iRepCapInfo*> borrowed(const Session::Capabilities& infos) {
    std::vector<const qvslid::iRepCapInfo*> out;
    out.reserve(infos.size());
    for (const auto& info : infos) {
        out.push_back(info.get());
    }
    return out;
}

// The fully qualified names of every child's channels, children in opening order. A child's
// warning moves to the parent; its error is raised with the child's error information.
std::vector<std::string> readChannelNames(const Library& library,
                                          const zel::ChildSessionManagerInterface& children,
                                          const Handler& handler) {
    std::vector<std::string> names;
    for (auto child = children.begin(); child != children.end(); ++child) {
        ViInt32 count = 0;
        handler.handleErrorsAndWarnings(
            library.qvAmpora_GetAttributeViInt32(child->handle, "", kChannelCountAttribute, &count),
            child->handle, false);
        // The driver counts channels from 1, so `<=` is needed to reach the last one. A child that
        // reports 0 adds no names.
        for (ViInt32 index = 1; index <= count; ++index) {
            ViChar name[kChannelNameBufferSize] = {};
            handler.handleErrorsAndWarnings(
                library.qvAmpora_GetChannelName(child->handle, index, kChannelNameBufferSize, name),
                child->handle, false);
            // Guarantees a terminator for toUtf8 even if a name fills all 256 bytes; at most 255
            // bytes of it are kept.
            name[kChannelNameBufferSize - 1] = '\0';
            names.push_back(zel::makeFullyQualifiedChannelName(child->deviceName, zel::toUtf8(name)));
        }
    }
    return names;
}

std::unique_ptr<RemoteSessionManager> createRemoteSessionManager(
    const Library& library, const std::string& resourceName, ViSession parent,
    const zel::ChannelNameGetterInterface& names) {
    std::vector<std::string> channels;
    const uint32_t count = names.getChannelCount();
    channels.reserve(count);
    // getChannelName takes indexes from 1, unlike the range strings of makeConfigurationHeader,
    // which count from 0: three channels are read here as 1, 2, 3 and there as "0-2".
    for (uint32_t i = 1; i <= count; ++i) {
        channels.push_back(names.getChannelName(static_cast<int32_t>(i)));
    }
    return std::make_unique<RemoteSessionManager>(library, parent, resourceName, std::move(channels));
}

// Without the import and export layer a session keeps no importer/exporter factory of its
// own: its four import and export functions refuse to run.
class NoImporterExporters final : public Session::ImporterExporterFactory {
  public:
    impexp::ImporterExporterInterface* create(Session&) const override {
        qverr::Status status;
        QVERR_SET_CODE(status, ivierrors::ERR_FUNCTION_NOT_SUPPORTED);
        qverr::throwStatus(status);
    }
};

}  // namespace

ParsedResourceName SessionFactory::parseResourceName(const std::string& resourceName,
                                                     const std::string& optionString) {
    sysapicpp::FrameworkHandle& framework = kosysapiaccessor::processFrameworkLoader().getFramework();
    kosysapiaccessor::SysAPIPropertyBagRetriever retriever(framework, kosysapiaccessor::kExpertScope,
                                                           kDeviceNotFound);
    const koivi::IviWrapperFactory wrappers;
    const koivi::OptionStringInformationFactory optionStrings;
    DeviceInfoGetter devices(wrappers, optionStrings, qvamporasharedsource::ObjectFactory::instance(),
                             retriever);
    return qvamporazel::parseResourceName(devices, resourceName.c_str(), optionString.c_str());
}

void SessionFactory::validateDeviceSimulation(const std::vector<std::string>& deviceNames,
                                              const std::string& resourceName, bool simulating) {
    // Returns before the retriever is made, so a simulated session never asks the system about its
    // devices.
    if (simulating) {
        return;
    }
    qvslid::SystemAPIDeviceInformationRetriever retriever(kosysapiaccessor::kExpertList, kDeviceNotFound);
    zel::throwIfMixedSimulatedAndRealDevices(resourceName.c_str(), deviceNames,
                                             [&](const char* name, qverr::Status& status) {
                                                 return retriever.getDeviceInformation(name, status);
                                             });
}

bool SessionFactory::lcrCompensationInDocuments() const {
    using Toggles = qvamporafeaturetoggles::qvamporaRuntimeFeatureToggles;
    nQVAPAL000::tStatus made;
    using Accessor = runtime_toggles::SystemSettingsAccessor;
    Accessor accessor(made, Accessor::Reach::kForThisCallOnly);
    runtime_toggles::RuntimeToggles<bool, bool, 6ul> reader(Toggles::kProductWord, &accessor, made,
                                                            settingsFolder_);
    // The accessor and the reader both report into `made`; a failure to set either up is raised
    // here, before a toggle is read through them.
    made.throwIfError();
    // The feature toggles' own getters fall back to the default after any error; an opening
    // tells an absent file (or toggle) from one it cannot read or parse.
    const auto on = [&](const char* name) {
        // A fresh status for each toggle, so that the tolerated "not found" of one is not taken
        // for an error of the next.
        nQVAPAL000::tStatus status;
        bool value = Toggles::builtInDefault(name);
        reader.isEnabled(name, value, value, status);
        // Two errors are tolerated, no settings file and no such entry; any other ends the opening
        // instead of silently choosing a document format.
        if (status.isError() && status.code != ini::kErrorNoFile &&
            status.code != qvapalerr_resourceNotFound) {
            status.throwIfError();
        }
        // After a tolerated error the default is asked for again, because `value` was also the
        // output of the failed read.
        return status.isError() ? Toggles::builtInDefault(name) : value;
    };
    // Evaluation stops at the first toggle that is off; the ones after it are then not read at
    // all.
    return on("ConfigureLCRCompensation_K501") && on("GetLCRCompensationData_K501") &&
           on("ImportExportLCRCompensationData_K501");
}

ParsedResourceName SessionFactory::expandToAllChannels(
    const ParsedResourceName& parsed, const qvamporasharedsource::ChannelCountMapInterface& counts) {
    ParsedResourceName expanded = parsed;
    // Bounded by both lists: a device without a product id keeps the channel list it was parsed
    // with.
    for (size_t d = 0; d < expanded.channelLists.size() && d < expanded.productIds.size(); ++d) {
        const uint64_t count = counts.getChannelCount(expanded.productIds[d]);
        // Starting from "0" spares a leading comma: a count of 4 gives "0,1,2,3". Counts of 0 and
        // 1 both give "0".
        std::string list = "0";
        for (uint64_t k = 1; k < count; ++k) {
            list += "," + std::to_string(k);
        }
        expanded.channelLists[d] = std::move(list);
    }
    return expanded;
}

std::unique_ptr<impexp::ConfigurationHeader> SessionFactory::makeConfigurationHeader(
    const zel::ChannelNameGetterInterface& names, const std::string& resourceName,
    const std::string& optionString, std::vector<impexp::DeviceEntry> devices, bool withLcrCompensation) {
    std::string channels;
    const uint32_t count = names.getChannelCount();
    // Zero channels must stay out of both branches: `count - 1` is unsigned and would wrap to
    // 4294967295.
    if (count == 1) {
        channels = names.getChannelNames("0");
    } else if (count >= 2) {
        channels = names.getChannelNames(("0-" + std::to_string(count - 1)).c_str());
    }
    return std::make_unique<impexp::ConfigurationHeader>(
        resourceName.c_str(), channels.c_str(), optionString.c_str(), std::move(devices),
        withLcrCompensation ? impexp::kFormatVersionWithLcrCompensation : impexp::kFormatVersion,
        impexp::kOldestCompatibleFormatVersion);
}

void SessionFactory::create(const Library& library, const Engine& engine,
                            std::unique_ptr<koivi::IviWrapperInterface>& wrapper,
                            const std::string& resourceName, const std::string& optionString, ViBoolean reset,
                            int32_t language, bool graphicalHost) {
    // Read now because `wrapper` is empty by the time the session is registered under this handle.
    const ViSession parent = wrapper->getSession();
    const ParsedResourceName parsed = parseResourceName(resourceName, optionString);
    const std::vector<std::string> devices = parsed.deviceNames;
    // Comes before any child is opened, so a refused mix of devices leaves nothing to close.
    validateDeviceSimulation(devices, resourceName, wrapper->Simulating() == VI_TRUE);
    const bool serverAllowed = remoteSessionOptions();

    Session::Capabilities sessionInfos = makeRepCapInfos(parsed);
    std::unique_ptr<zel::ChildSessionManagerInterface> children = zel::createChildSessionManager(
        library, engine, devices, sessionInfos, parent, resourceName, optionString, reset);
    auto handler = std::make_unique<Handler>(engine, library, parent);
    auto names = std::make_unique<zel::ChannelNameGetter>(readChannelNames(library, *children, *handler));
    auto remote = createRemoteSessionManager(library, resourceName, parent, *names);

    // Covers the channels named in the resource name; allChannelsResolver below is the counterpart
    // for each product's full set.
    auto sessionResolver = zel::makeFullyQualifiedChannelResolver(devices, borrowed(sessionInfos));
    // The selectors are given the resolver object itself. Moving its smart pointer into `parts`
    // later does not move that object.
    Session::Parts parts(DispatchTargetSelectors(*sessionResolver, devices.size() != 1));

    // Read once and used twice, for the header's format version and for the import/export factory,
    // so that the two cannot disagree.
    const bool withLcr = lcrCompensationInDocuments();
    std::vector<impexp::DeviceEntry> documentDevices;
    for (size_t d = 0; d < devices.size(); ++d) {
        // A device beyond the parsed product ids is entered with product id 0.
        documentDevices.push_back(
            {devices[d], d < parsed.productIds.size() ? static_cast<int32_t>(parsed.productIds[d]) : 0});
    }
    std::unique_ptr<impexp::ConfigurationHeader> header =
        makeConfigurationHeader(*names, resourceName, optionString, std::move(documentDevices), withLcr);
    // Must run before `children` and `names` are moved into `parts`: the maker gets plain pointers
    // to both, and get() on a moved-from owner would give null.
    parts.importerExporterFactory =
        importerExporters_ != nullptr
            ? importerExporters_(engine, children.get(), names.get(), std::move(header), withLcr)
            : std::make_unique<NoImporterExporters>();

    for (size_t d = 0; d < devices.size(); ++d) {
        // A device for which no flag was parsed counts as false.
        parts.deviceFlags.emplace(devices[d], d < parsed.capabilityFlags.size() && parsed.capabilityFlags[d]);
    }
    const qvamporasharedsource::ChannelCountMap counts(kProductWithoutChannelCount);
    parts.allChannelsCapabilities = makeRepCapInfos(expandToAllChannels(parsed, counts));
    parts.allChannelsResolver =
        zel::makeFullyQualifiedChannelResolver(devices, borrowed(parts.allChannelsCapabilities));

    // The owners move last, once nothing above needs them through the local variables.
    parts.children = std::move(children);
    parts.statusesHandler = std::move(handler);
    parts.remoteSessionManager = std::move(remote);
    parts.sessionChannelResolver = std::move(sessionResolver);
    parts.channelNameGetter = std::move(names);
    parts.sessionChannelCapabilities = std::move(sessionInfos);
    parts.language = language;
    parts.graphicalHostSession = graphicalHost;
    parts.allocateServer = false;
    parts.serverAllowed = serverAllowed;
    // The session owns the parent's wrapper from here on; nothing before this point keeps it.
    parts.parentWrapper = wrapper.get();
    // release() waits until the constructor has returned, so a constructor that throws leaves the
    // wrapper in the caller's pointer.
    std::unique_ptr<Session> session(new Session(library, engine, std::move(parts)));
    wrapper.release();
    qverr::Status status;
    koivi::SessionPtr<Session> shared(session.release(), status);
    if (status.isError()) {
        // The session is gone already (its children closed); the parent's wrapper with it.
        qverr::throwStatus(status);
    }
    // The key is the parent handle, the same one destroy() gets from wrapper.getSession().
    sessionRegistry().add(parent, std::move(shared));
}

// Both phases are tried even if the first fails. An error from closing the children takes
// precedence; one from freeing the remote session is raised only when the children closed without
// error.
void SessionFactory::destroy(koivi::IviWrapperInterface& wrapper, bool& taken) {
    taken = false;
    const int inFlight = std::uncaught_exceptions();
    // Declared outside the locked block so that the session outlives the lock: the remote session
    // is freed, and this reference dropped, with the lock already released.
    koivi::SessionPtr<Session> session;
    std::exception_ptr closing;
    {
        koivi::SessionLock lock(wrapper);
        session = sessionRegistry().take(wrapper.getSession());
        // Set before the children are closed, so that a failing close still reports the session as
        // taken out.
        taken = true;
        try {
            session->closeChildSessions();
        } catch (const abi::__forced_unwind&) {
            // In the GNU C++ runtime, thread cancellation and pthread_exit unwind as
            // abi::__forced_unwind. A handler that swallows it aborts the process, so it must be
            // passed on and not stored in `closing`.
            throw;
        } catch (...) {
            // Kept for later rather than raised, so that freeRemoteSession() still runs.
            closing = std::current_exception();
        }
    }
    try {
        session->freeRemoteSession();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // An exception already caught by a handler no longer counts as uncaught, so the two counts
        // agree here even when destroy() was itself called during unwinding.
        if (closing == nullptr && std::uncaught_exceptions() == inFlight) {
            throw;
        }
    }
    if (closing != nullptr) {
        std::rethrow_exception(closing);
    }
}

void closeWithFactory(koivi::IviWrapperInterface& wrapper, SessionFactoryInterface& factory) {
    bool taken = false;
    try {
        factory.destroy(wrapper, taken);
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // With `taken` false no session was removed, and the parent is left alone. Otherwise it is
        // disposed of first, its result ignored, and the closing error is what the caller sees.
        if (taken) {
            (void)wrapper.Dispose(1);
        }
        throw;
    }
    (void)wrapper.Dispose(1);
}

}  // namespace qvamporazel
