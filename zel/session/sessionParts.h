// Parts of an independent-channels session that other parts of the plug-in provide: the
// remote session manager (server allocation and control revocation for the parent) and the
// factory of the attribute configuration importer and exporter.
#pragma once

namespace impexp {
class ImporterExporterInterface;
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

}  // namespace zel
