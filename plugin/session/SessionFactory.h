// Builds an independent-channels session around a freshly created parent IVI session: the
// devices of the resource name, one child session per channel, the channel names the children
// report, the selectors, resolvers and the rest the session owns; registers it under the parent
// handle. Takes it apart again when the session is closed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/ivilibrary_table.h"
#include "catalogue/qvamporalibrary_table.h"
#include "devices/ChannelCountMap.h"
#include "devices/DeviceLookup.h"
#include "koivi/iviwrapper.h"
#include "qvslid/sessionManagement/parseResourceName.h"
#include "zel/channelResolution.h"
#include "zel/childSessionManager.h"
#include "zel/session/ConfigurationHeader.h"
#include "zel/session/session.h"
#include "zel/session/sessionParts.h"

namespace qvamporazel {

using Library = qvampora_wrapper::QVAmporaLibraryInterface;
using Engine = ivi_wrapper::IVILibraryInterface;

class SessionFactoryInterface {
  public:
    virtual ~SessionFactoryInterface() = default;
    // `wrapper` is the parent's; the registered session takes it over on success, otherwise
    // it stays with the caller. Texts are UTF-8. Raises qverr::Exception.
    virtual void create(const Library& library, const Engine& engine,
                        std::unique_ptr<koivi::IviWrapperInterface>& wrapper, const std::string& resourceName,
                        const std::string& optionString, ViBoolean reset, int32_t language,
                        bool graphicalHost) = 0;
    // Takes the session out of the registry under the parent's lock and closes its children.
    // `taken` tells whether a session was taken out: a lock that cannot be taken and an
    // unknown handle raise with it false, a failing child close raises with it true.
    virtual void destroy(koivi::IviWrapperInterface& wrapper, bool& taken) = 0;
};

class SessionFactory : public SessionFactoryInterface {
  public:
    // `importerExporters` makes the session's import/export factory (the import and export
    // layer lies above this one); without it the session refuses to import or export with
    // 0xBFFA0011. The feature toggles are read below `settingsFolder` when one is given, else
    // in the system's settings folder.
    explicit SessionFactory(zel::ImporterExporterFactoryMaker importerExporters = nullptr,
                            const char* settingsFolder = nullptr) noexcept
        : importerExporters_(importerExporters), settingsFolder_(settingsFolder) {}
    ~SessionFactory() override = default;

    void create(const Library& library, const Engine& engine,
                std::unique_ptr<koivi::IviWrapperInterface>& wrapper, const std::string& resourceName,
                const std::string& optionString, ViBoolean reset, int32_t language,
                bool graphicalHost) override;
    void destroy(koivi::IviWrapperInterface& wrapper, bool& taken) override;

    // The all-channels form of a parse: every device with all its product's channels,
    // "0" to count - 1.
    static ParsedResourceName expandToAllChannels(
        const ParsedResourceName& parsed, const qvamporasharedsource::ChannelCountMapInterface& counts);
    // The channel index range of the header is "0" for one channel, "0-<c-1>" for more, and
    // no channel at all for a session whose children report none.
    static std::unique_ptr<impexp::ConfigurationHeader> makeConfigurationHeader(
        const zel::ChannelNameGetterInterface& names, const std::string& resourceName,
        const std::string& optionString, std::vector<impexp::DeviceEntry> devices, bool withLcrCompensation);

    // LCR compensation in configuration documents: all three of its toggles must be on. An
    // absent settings file (or toggle) gives the defaults; a file that cannot be read or
    // parsed fails the opening.
    virtual bool lcrCompensationInDocuments() const;

  protected:
    // The seams where the system configuration is asked; tests give their own devices.
    virtual ParsedResourceName parseResourceName(const std::string& resourceName,
                                                 const std::string& optionString);
    // Refuses a real session whose devices are partly simulated (0xBFFA9192); a simulated
    // session is not checked.
    virtual void validateDeviceSimulation(const std::vector<std::string>& deviceNames,
                                          const std::string& resourceName, bool simulating);
    // Whether the session may be served remotely: never here.
    virtual bool remoteSessionOptions() const { return false; }

  private:
    zel::ImporterExporterFactoryMaker importerExporters_;
    const char* settingsFolder_;
};

// Closes the session under the wrapper's handle with `factory` and disposes of the parent IVI
// session. An unknown handle (0xBFFA1190) or a lock that cannot be taken is raised and
// disposes of nothing; once the session was taken out, the parent is disposed of whatever
// the children's closing reported.
void closeWithFactory(koivi::IviWrapperInterface& wrapper, SessionFactoryInterface& factory);

}  // namespace qvamporazel
