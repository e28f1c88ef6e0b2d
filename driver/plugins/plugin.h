// The plug-in contract: the five plug-in kinds with their library files and symbol prefixes,
// and qvampora::Plugin, one loaded plug-in library bound into its eight function tables.
#pragma once

#include <atomic>
#include <cstdint>

#include "catalogue/plugin_tables.h"

namespace qvampora {

enum PluginKey : int32_t {
    kPlatform = 0,
    kRemote = 1,
    kIndependentChannels = 2,
    kHardware = 3,
    kGrpc = 4,
};

// The library file opened for a kind, by bare file name ("libqvamporazel.so"); null for a
// value that names no kind.
const char* pluginLibraryFile(PluginKey key) noexcept;
// The graphical-host prefix of a kind ("Gx_qvAmporaZel_"); null for a value that names no kind.
const char* graphicalHostPrefix(PluginKey key) noexcept;
// The symbol prefix: the graphical-host prefix without its leading "Gx_" ("qvAmporaZel_").
const char* symbolPrefix(PluginKey key) noexcept;

// Prefix and suffix of the symbols of one function family.
struct SymbolAffixes {
    const char* prefix;
    const char* suffix;
};

// Affixes of the seven prefixed families, in the order public, graphical host, obsolete, remote
// debug, private, hidden, internal. The real-time index entry never takes any.
struct PluginSymbolAffixes {
    SymbolAffixes publicFamily;
    SymbolAffixes graphicalHost;
    SymbolAffixes obsolete;
    SymbolAffixes remoteDebug;
    SymbolAffixes privateFamily;
    SymbolAffixes hidden;
    SymbolAffixes internal;

    // The affixes of a kind: its symbol prefix, the graphical-host prefix for that family, no suffix.
    static PluginSymbolAffixes forKey(PluginKey key) noexcept;
};

// The real-time index of the graphical host for the process; -1 until the host sets it.
std::atomic<int32_t>& gxRTTLSIndex() noexcept;

class Plugin {
  public:
    // Binds every table from `handle` (Plugin::loadEntryPoints), then hands the plug-in the
    // real-time index. Keeps neither the handle nor the kind; never closes the library.
    Plugin(void* handle, const PluginSymbolAffixes& affixes) noexcept;
    virtual ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    virtual const qvamporaWrapperInterface& getWrapper() const noexcept;
    virtual const qvamporaGxWrapperInterface& getGxWrapper() const noexcept;
    virtual const qvamporaObsoleteWrapperInterface& getObsoleteWrapper() const noexcept;
    virtual const qvamporaRemoteDebugWrapperInterface& getRemoteDebugWrapper() const noexcept;
    virtual const qvamporaPrivateWrapperInterface& getPrivateWrapper() const noexcept;
    virtual const qvamporaHiddenWrapperInterface& getHiddenWrapper() const noexcept;
    virtual const qvamporaInternalWrapperInterface& getInternalWrapper() const noexcept;

    // Calls the plug-in's SetGxRTTLSIndex with the stored index, when it has one.
    void forwardGxRTTLSIndex() const noexcept;
    // The same, only when the stored index is no longer the one last handed over: for a plug-in
    // bound before the host set the index and kept by the cache after it.
    void refreshGxRTTLSIndex() const noexcept;

  private:
    void loadEntryPoints(void* handle, const PluginSymbolAffixes& affixes) noexcept;

    qvamporaWrapper wrapper_;
    qvamporaGxWrapper gxWrapper_;
    qvamporaObsoleteWrapper obsoleteWrapper_;
    qvamporaRemoteDebugWrapper remoteDebugWrapper_;
    qvamporaPrivateWrapper privateWrapper_;
    qvamporaHiddenWrapper hiddenWrapper_;
    qvamporaInternalWrapper internalWrapper_;
    setGxRTTLSWrapper realTimeIndexWrapper_;
    mutable std::atomic<int32_t> handedIndex_{-1};
};

}  // namespace qvampora
