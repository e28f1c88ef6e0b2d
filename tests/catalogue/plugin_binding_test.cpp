// The binding rules of the plug-in contract on small fixture plug-ins: an entry binds to the
// kind's prefix + its name, graphical-host entries 12 and 13 keep "qvAmpora_" inside the name,
// SetGxRTTLSIndex binds only under its bare name, and a missing symbol leaves its entry empty.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "driver/plugins/plugin.h"
#include "driver/plugins/pluginfactory.h"

namespace {

using qvampora::Plugin;
using qvampora::PluginKey;
using qvampora::PluginSymbolAffixes;

struct Library {
    explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    template <class T>
    T symbol(const char* name) const {
        return reinterpret_cast<T>(dlsym(handle, name));
    }
    void* handle;
};

TEST(PluginKinds, FilesAndPrefixes) {
    struct Kind {
        PluginKey key;
        const char* file;
        const char* prefix;
        const char* gxPrefix;
    };
    const Kind kinds[] = {
        {qvampora::kPlatform, "libqvamporapal.so", "qvAmporaPAL_", "Gx_qvAmporaPAL_"},
        {qvampora::kRemote, "libqvamporaremote.so", "qvAmporaRemote_", "Gx_qvAmporaRemote_"},
        {qvampora::kIndependentChannels, "libqvamporazel.so", "qvAmporaZel_", "Gx_qvAmporaZel_"},
        {qvampora::kHardware, "libqvamporaboreal.so", "qvAmporaBoreal_", "Gx_qvAmporaBoreal_"},
        {qvampora::kGrpc, "libqvamporagrpc.so", "qvAmporaGRPC_", "Gx_qvAmporaGRPC_"},
    };
    for (const Kind& k : kinds) {
        EXPECT_STREQ(qvampora::pluginLibraryFile(k.key), k.file);
        EXPECT_STREQ(qvampora::symbolPrefix(k.key), k.prefix);
        EXPECT_STREQ(qvampora::graphicalHostPrefix(k.key), k.gxPrefix);
    }
    for (int bad : {-1, 5, 100}) {
        EXPECT_EQ(qvampora::pluginLibraryFile(static_cast<PluginKey>(bad)), nullptr);
        EXPECT_EQ(qvampora::symbolPrefix(static_cast<PluginKey>(bad)), nullptr);
    }
}

TEST(PluginBinding, PublicEntryBindsToThePrefixedName) {
    Library lib(QV_FIXTURE_ENTRIES);
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    Plugin plugin(lib.handle, PluginSymbolAffixes::forKey(qvampora::kIndependentChannels));
    const auto& table = plugin.getWrapper();
    ASSERT_TRUE(table.hasConfigureVoltageLevel());
    EXPECT_EQ(table.ConfigureVoltageLevel(17, "0", 2.5), 0x3FFA0001);
    EXPECT_EQ(lib.symbol<ViSession (*)()>("fixture_lastSession")(), 17u);
    EXPECT_EQ(lib.symbol<ViReal64 (*)()>("fixture_lastLevel")(), 2.5);
    // The platform kind's spelling of entry 9 does not bind under this kind.
    EXPECT_FALSE(table.hasConfigureCurrentLimit());
    EXPECT_TRUE(plugin.getInternalWrapper().hasSetCloseFunctionPointer());
}

TEST(PluginBinding, GraphicalHostEntriesKeepTheInnerPrefix) {
    Library lib(QV_FIXTURE_ENTRIES);
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    Plugin plugin(lib.handle, PluginSymbolAffixes::forKey(qvampora::kIndependentChannels));
    const auto& gx = plugin.getGxWrapper();
    ASSERT_TRUE(gx.hasDiscoverCurrentRanges());
    // The library also exports the short spelling, answering -12; the entry must reach the long one.
    EXPECT_EQ(gx.DiscoverCurrentRanges(5, nullptr, nullptr), 12);
    EXPECT_FALSE(gx.hasGetNextInstructionSequence());
}

TEST(PluginBinding, MisspelledNamesLeaveTheirEntriesEmpty) {
    Library lib(QV_FIXTURE_MISSPELLED);
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    ASSERT_NE(dlsym(lib.handle, "Gx_qvAmporaZel_DiscoverCurrentRanges"), nullptr);
    Plugin plugin(lib.handle, PluginSymbolAffixes::forKey(qvampora::kIndependentChannels));
    EXPECT_FALSE(plugin.getGxWrapper().hasDiscoverCurrentRanges());
    EXPECT_TRUE(plugin.getInternalWrapper().hasSetCloseFunctionPointer());
}

TEST(PluginBinding, RealTimeIndexOnlyUnderItsBareName) {
    Library bare(QV_FIXTURE_ENTRIES);
    Library prefixed(QV_FIXTURE_MISSPELLED);
    ASSERT_NE(bare.handle, nullptr) << dlerror();
    ASSERT_NE(prefixed.handle, nullptr) << dlerror();
    qvampora::gxRTTLSIndex().store(7);
    const auto affixes = PluginSymbolAffixes::forKey(qvampora::kIndependentChannels);
    Plugin withBare(bare.handle, affixes);
    Plugin withPrefixed(prefixed.handle, affixes);
    // Binding hands the stored index to the plug-in that exports the bare name only.
    EXPECT_EQ(bare.symbol<ViInt32 (*)()>("fixture_lastIndex")(), 7);
    EXPECT_EQ(prefixed.symbol<ViInt32 (*)()>("fixture_lastIndex")(), -100);
    qvampora::gxRTTLSIndex().store(9);
    withBare.forwardGxRTTLSIndex();
    withPrefixed.forwardGxRTTLSIndex();
    EXPECT_EQ(bare.symbol<ViInt32 (*)()>("fixture_lastIndex")(), 9);
    EXPECT_EQ(prefixed.symbol<ViInt32 (*)()>("fixture_lastIndex")(), -100);
    qvampora::gxRTTLSIndex().store(-1);
}

// A plug-in is bound outside the cache's mutex, so the host may store a new index between its
// binding and the cache keeping it, and then find it not yet cached: the set-up of the plug-in
// the cache keeps hands the new index over.
TEST(PluginBinding, SetUpHandsOverAnIndexStoredAfterBinding) {
    Library bare(QV_FIXTURE_ENTRIES);
    ASSERT_NE(bare.handle, nullptr) << dlerror();
    const auto lastIndex = bare.symbol<ViInt32 (*)()>("fixture_lastIndex");
    qvampora::gxRTTLSIndex().store(7);
    Plugin plugin(bare.handle, PluginSymbolAffixes::forKey(qvampora::kIndependentChannels));
    EXPECT_EQ(lastIndex(), 7);
    qvampora::gxRTTLSIndex().store(9);
    qvampora::PluginFactory factory;
    EXPECT_EQ(factory.setUp(&plugin), 0);
    EXPECT_EQ(lastIndex(), 9);
    qvampora::gxRTTLSIndex().store(-1);
}

// Every entry of every family of a table class is empty, counted through its concrete table.
template <class Table>
int boundEntries(void* handle, const char* prefix) {
    Table table;
    table.loadSymbols(handle, prefix, "");
    int bound = 0;
    for (int k = 0; k < Table::kEntryCount; ++k) {
        bound += table.hasEntry(k) ? 1 : 0;
    }
    return bound;
}

TEST(PluginBinding, LibraryWithOnlyTheCloseHookHasNoOtherEntry) {
    Library lib(QV_FIXTURE_MINIMAL);
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    EXPECT_EQ(boundEntries<qvampora::qvamporaWrapper>(lib.handle, "qvAmporaZel_"), 0);
    EXPECT_EQ(boundEntries<qvampora::qvamporaGxWrapper>(lib.handle, "Gx_qvAmporaZel_"), 0);
    EXPECT_EQ(boundEntries<qvampora::qvamporaObsoleteWrapper>(lib.handle, "qvAmporaZel_"), 0);
    EXPECT_EQ(boundEntries<qvampora::qvamporaRemoteDebugWrapper>(lib.handle, "qvAmporaZel_"), 0);
    EXPECT_EQ(boundEntries<qvampora::qvamporaPrivateWrapper>(lib.handle, "qvAmporaZel_"), 0);
    EXPECT_EQ(boundEntries<qvampora::qvamporaHiddenWrapper>(lib.handle, "qvAmporaZel_"), 0);
    EXPECT_EQ(boundEntries<qvampora::setGxRTTLSWrapper>(lib.handle, ""), 0);
    EXPECT_EQ(boundEntries<qvampora::qvamporaInternalWrapper>(lib.handle, "qvAmporaZel_"), 1);

    Plugin plugin(lib.handle, PluginSymbolAffixes::forKey(qvampora::kIndependentChannels));
    EXPECT_TRUE(plugin.getInternalWrapper().hasSetCloseFunctionPointer());
    EXPECT_EQ(plugin.getInternalWrapper().SetCloseFunctionPointer(nullptr), 0);
    EXPECT_FALSE(plugin.getWrapper().hasclose());
    EXPECT_FALSE(plugin.getWrapper().hasGetError());
    EXPECT_FALSE(plugin.getObsoleteWrapper().hasinit());
    EXPECT_FALSE(plugin.getPrivateWrapper().hasGetAttributeName());
    EXPECT_FALSE(plugin.getHiddenWrapper().hasParseChannelCount());
    EXPECT_FALSE(plugin.getRemoteDebugWrapper().hasRevokeControl());
    EXPECT_FALSE(plugin.getGxWrapper().hasMeasureMultiple());
}

TEST(PluginBinding, OtherKindsDoNotSeeTheseSymbols) {
    Library lib(QV_FIXTURE_ENTRIES);
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    Plugin plugin(lib.handle, PluginSymbolAffixes::forKey(qvampora::kHardware));
    EXPECT_FALSE(plugin.getWrapper().hasConfigureVoltageLevel());
    EXPECT_FALSE(plugin.getInternalWrapper().hasSetCloseFunctionPointer());
    EXPECT_FALSE(plugin.getGxWrapper().hasDiscoverCurrentRanges());
}

}  // namespace
