// Parts of an independent-channels session that other parts of the plug-in provide: the
// remote session manager (server allocation and control revocation for the parent) and the
// factory of the attribute configuration importer and exporter.
#pragma once

#include <memory>

namespace impexp {
class ImporterExporterInterface;
struct ConfigurationHeader;
}  // namespace impexp

namespace ivi_wrapper {
class IVILibraryInterface;
}

namespace zel {
class ChildSessionManagerInterface;
class ChannelNameGetterInterface;
}  // namespace zel

namespace qvamporazel {
class Session;
}

namespace nQVKORemote100 {

class RemoteSessionManagerInterface {
  public:
    virtual ~RemoteSessionManagerInterface() = default;
    // Allocates a server for the parent only when both conditions hold.
    virtual void allocate(bool first, bool second) = 0;
    // Acts only after an allocation.
    virtual void applyRevocation() = 0;
    virtual void free() = 0;
};

}  // namespace nQVKORemote100

namespace zel {

// Builds an importer/exporter over the session's state at that moment; the caller owns it.
template <typename S>
class ImporterExporterFactoryInterface {
  public:
    virtual ~ImporterExporterFactoryInterface() = default;
    virtual impexp::ImporterExporterInterface* create(S& session) const = 0;
};

// Makes the import/export factory of a session from the engine table, the session's child
// session manager and channel name getter (both outlive the factory), the configuration
// header (taken over) and whether documents carry LCR compensation data. The import and
// export layer provides it; the opening hands it to the session factory, which lies below it.
using ImporterExporterFactoryMaker =
    std::unique_ptr<ImporterExporterFactoryInterface<qvamporazel::Session>> (*)(
        const ivi_wrapper::IVILibraryInterface& engine, const ChildSessionManagerInterface* children,
        const ChannelNameGetterInterface* channels, std::unique_ptr<impexp::ConfigurationHeader> header,
        bool withLcrCompensation);

}  // namespace zel
