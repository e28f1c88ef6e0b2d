/*
 * Maps a plug-in key to the library file and symbol prefixes of its kind, and binds one opened
 * library into function tables by those prefixes. Building a Plugin fills the tables first and
 * then passes on the process-wide real-time index, because that call goes through one of the
 * tables just filled. Each Plugin remembers the index it last handed over, so a later refresh can
 * skip a plug-in that is up to date.
 */
#include "driver/plugins/plugin.h"

namespace qvampora {
namespace {

struct PluginKind {
    const char* libraryFile;
    const char* graphicalHostPrefix;
};

// Indexed by the key. Only the graphical-host prefix is stored; the symbol prefix is its tail.
constexpr PluginKind kKinds[] = {
    {"libqvamporapal.so", "Gx_qvAmporaPAL_"},   {"libqvamporaremote.so", "Gx_qvAmporaRemote_"},
    {"libqvamporazel.so", "Gx_qvAmporaZel_"},   {"libqvamporaboreal.so", "Gx_qvAmporaBoreal_"},
    {"libqvamporagrpc.so", "Gx_qvAmporaGRPC_"},
};
// Has to match the lead that every stored prefix shares: "Gx_qvAmporaZel_" advanced by 3 reads
// "qvAmporaZel_".
constexpr int kGxLength = 3;  // "Gx_"

// With five rows, keys 0 to 4 find a row, while -1 and 5 answer null instead of reading outside
// the table. A row's position must equal its enum value.
const PluginKind* kindOf(PluginKey key) noexcept {
    const auto index = static_cast<int32_t>(key);
    return index >= 0 && index < static_cast<int32_t>(sizeof kKinds / sizeof kKinds[0]) ? &kKinds[index]
                                                                                        : nullptr;
}

}  // namespace

const char* pluginLibraryFile(PluginKey key) noexcept {
    const PluginKind* kind = kindOf(key);
    return kind != nullptr ? kind->libraryFile : nullptr;
}

const char* graphicalHostPrefix(PluginKey key) noexcept {
    const PluginKind* kind = kindOf(key);
    return kind != nullptr ? kind->graphicalHostPrefix : nullptr;
}

const char* symbolPrefix(PluginKey key) noexcept {
    const char* gx = graphicalHostPrefix(key);
    return gx != nullptr ? gx + kGxLength : nullptr;
}

// A key that names no kind gets empty strings rather than null pointers, so its families would be
// looked up under bare names. The pointers refer to string literals and stay valid for the whole
// process.
PluginSymbolAffixes PluginSymbolAffixes::forKey(PluginKey key) noexcept {
    const char* prefix = symbolPrefix(key);
    const char* gx = graphicalHostPrefix(key);
    if (prefix == nullptr) {
        prefix = gx = "";
    }
    const SymbolAffixes plain{prefix, ""};
    return {plain, {gx, ""}, plain, plain, plain, plain, plain};
}

std::atomic<int32_t>& gxRTTLSIndex() noexcept {
    static std::atomic<int32_t> index{-1};
    return index;
}

Plugin::Plugin(void* handle, const PluginSymbolAffixes& affixes) noexcept {
    loadEntryPoints(handle, affixes);
    forwardGxRTTLSIndex();
}

Plugin::~Plugin() = default;

// Reports nothing about entries a library lacks; a caller asks the table first, as
// forwardGxRTTLSIndex does.
void Plugin::loadEntryPoints(void* handle, const PluginSymbolAffixes& affixes) noexcept {
    wrapper_.loadSymbols(handle, affixes.publicFamily.prefix, affixes.publicFamily.suffix);
    gxWrapper_.loadSymbols(handle, affixes.graphicalHost.prefix, affixes.graphicalHost.suffix);
    obsoleteWrapper_.loadSymbols(handle, affixes.obsolete.prefix, affixes.obsolete.suffix);
    remoteDebugWrapper_.loadSymbols(handle, affixes.remoteDebug.prefix, affixes.remoteDebug.suffix);
    privateWrapper_.loadSymbols(handle, affixes.privateFamily.prefix, affixes.privateFamily.suffix);
    hiddenWrapper_.loadSymbols(handle, affixes.hidden.prefix, affixes.hidden.suffix);
    internalWrapper_.loadSymbols(handle, affixes.internal.prefix, affixes.internal.suffix);
    // The real-time index entry is looked up under its bare name.
    realTimeIndexWrapper_.loadSymbols(handle, "", "");
}

const qvamporaWrapperInterface& Plugin::getWrapper() const noexcept {
    return wrapper_;
}
const qvamporaGxWrapperInterface& Plugin::getGxWrapper() const noexcept {
    return gxWrapper_;
}
const qvamporaObsoleteWrapperInterface& Plugin::getObsoleteWrapper() const noexcept {
    return obsoleteWrapper_;
}
const qvamporaRemoteDebugWrapperInterface& Plugin::getRemoteDebugWrapper() const noexcept {
    return remoteDebugWrapper_;
}
const qvamporaPrivateWrapperInterface& Plugin::getPrivateWrapper() const noexcept {
    return privateWrapper_;
}
const qvamporaHiddenWrapperInterface& Plugin::getHiddenWrapper() const noexcept {
    return hiddenWrapper_;
}
const qvamporaInternalWrapperInterface& Plugin::getInternalWrapper() const noexcept {
    return internalWrapper_;
}

void Plugin::forwardGxRTTLSIndex() const noexcept {
    if (realTimeIndexWrapper_.hasSetGxRTTLSIndex()) {
        // Read once, so the value remembered and the value passed on are the same even if the host
        // stores a new index in between.
        const int32_t index = gxRTTLSIndex().load();
        handedIndex_.store(index);
        realTimeIndexWrapper_.SetGxRTTLSIndex(index);
    }
}

// A plug-in bound at -1 has -1 remembered; once the host stores 7, the two differ and 7 is
// forwarded. Without the entry nothing is remembered, and the repeated forward does nothing.
void Plugin::refreshGxRTTLSIndex() const noexcept {
    if (gxRTTLSIndex().load() != handedIndex_.load()) {
        forwardGxRTTLSIndex();
    }
}

}  // namespace qvampora
