// The hook through which an independent-channels session would hold a server for its parent
// handle and react when control of it is revoked. No server is ever allocated here, so the
// manager stays in its one state and every call returns at once; the session still makes the
// calls where a server would need them.
#pragma once

#include <string>
#include <vector>

#include "catalogue/qvamporalibrary_table.h"
#include "ivi/iviengine.h"
#include "zel/session/sessionParts.h"

namespace qvamporazel {

class RemoteSessionManager final : public nQVKORemote100::RemoteSessionManagerInterface {
  public:
    // The library table is borrowed; the texts are copied.
    RemoteSessionManager(const qvampora_wrapper::QVAmporaLibraryInterface& library, ViSession parent,
                         std::string resourceName, std::vector<std::string> channelNames)
        : library_(library),
          parent_(parent),
          resourceName_(std::move(resourceName)),
          channelNames_(std::move(channelNames)) {}

    // A server would be allocated only when both conditions hold; the session never asks
    // with both set, so nothing is allocated.
    void allocate(bool, bool) override {}
    void applyRevocation() override {}
    void free() override { allocated_ = false; }

    const std::vector<std::string>& channelNames() const noexcept { return channelNames_; }

  private:
    // What a server would be opened with; nothing reads them while none can be allocated.
    [[maybe_unused]] const qvampora_wrapper::QVAmporaLibraryInterface& library_;
    bool allocated_ = false;
    [[maybe_unused]] ViSession parent_;
    std::string resourceName_;
    std::vector<std::string> channelNames_;
};

}  // namespace qvamporazel
