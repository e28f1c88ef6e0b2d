#include <dirent.h>
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "tests/support/forked_child.h"
#include "tests/support/heap_in_use.h"
#include "tests/support/isolated.h"

namespace {

struct Library {
    void* handle;
    explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_GLOBAL)) {}
    ~Library() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
};

TEST(LibraryLoading, BothLibrariesLoadIntoOneProcessWithGlobalBinding) {
    Library driver(QV_LIBQVAMPORA_PATH);
    ASSERT_NE(driver.handle, nullptr) << dlerror();
    Library plugin(QV_LIBQVAMPORAZEL_PATH);
    ASSERT_NE(plugin.handle, nullptr) << dlerror();
}

TEST(LibraryLoading, SharedCodeStaysHiddenInBothLibraries) {
    // The foundation code is linked into both libraries; none of it may be reachable by
    // name, or global binding would make one library run the other's copy.
    Library driver(QV_LIBQVAMPORA_PATH);
    Library plugin(QV_LIBQVAMPORAZEL_PATH);
    ASSERT_NE(driver.handle, nullptr);
    ASSERT_NE(plugin.handle, nullptr);
    for (void* handle : {driver.handle, plugin.handle}) {
        EXPECT_EQ(dlsym(handle, "_ZN5qverr6Status14defaultAllocatorERS0_j"), nullptr);
        EXPECT_EQ(dlsym(handle, "_ZN5qverr4json10initBufferEPcjPKc"), nullptr);
    }
}

using ErrorFn = int32_t (*)(uint32_t, int32_t*, int32_t, char*);
using MessageFn = int32_t (*)(uint32_t, int32_t, char*);
using InitFn = int32_t (*)(const char*, uint16_t, uint16_t, const char*, uint32_t*);

// Loads the public library, uses what it makes on first use without opening a session (the
// registry, the language accessor, the translator with its explanation texts, the engine's
// error record) and gives it back. True when the library is still loaded afterwards, as it must
// be: it is never unloaded, so that nothing a call can reach is ever destroyed.
bool loadUseAndGiveBack() {
    void* handle = dlopen(QV_LIBQVAMPORA_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    if (handle == nullptr) {
        return false;
    }
    const auto init = reinterpret_cast<InitFn>(dlsym(handle, "qvAmpora_InitWithOptions"));
    const auto getError = reinterpret_cast<ErrorFn>(dlsym(handle, "qvAmpora_GetError"));
    const auto message = reinterpret_cast<MessageFn>(dlsym(handle, "qvAmpora_error_message"));
    EXPECT_NE(init, nullptr);
    EXPECT_NE(getError, nullptr);
    EXPECT_NE(message, nullptr);
    if (init != nullptr && getError != nullptr && message != nullptr) {
        uint32_t vi = 0;
        EXPECT_LT(init("Dev1", 0, 0, "Simulate=1,DriverSetup=Model:K411,NotAnOption=1", &vi), 0);
        int32_t code = 0;
        char text[1024];
        EXPECT_EQ(getError(0, &code, sizeof text, text), 0);
        EXPECT_LT(code, 0);
        EXPECT_EQ(message(0, code, text), 0);
    }
    EXPECT_EQ(dlclose(handle), 0);
    void* still = dlopen(QV_LIBQVAMPORA_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (still == nullptr) {
        return false;
    }
    dlclose(still);
    return true;
}

size_t threadsOfProcess() {
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(tasks);
    }
    return count;
}

// Neither library is ever unloaded (whoever opened it first, a process may end while a call of
// another thread still runs in it): dlclose leaves both in place, and a program that loads, uses
// and gives the public library back again and again finds it as it left it, with the heap and
// the threads where they were.
TEST(LibraryLoading, AGivenBackLibraryStaysAndLoadingItAgainBuildsNothing) {
    constexpr int kWarmUpCycles = 20;
    constexpr int kCycles = 1000;
    constexpr size_t kAllowedGrowth = 256 * 1024;
    for (const char* path : {QV_LIBQVAMPORA_PATH, QV_LIBQVAMPORAZEL_PATH}) {
        void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        ASSERT_EQ(dlclose(handle), 0);
        void* still = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(still, nullptr) << path << " was unloaded by dlclose";
        if (still != nullptr) {
            dlclose(still);
        }
    }
    for (int k = 0; k < kWarmUpCycles; ++k) {
        ASSERT_TRUE(loadUseAndGiveBack()) << "the public library was unloaded by dlclose";
    }
    const size_t heapBefore = qvtest::heapInUse();
    const size_t threadsBefore = threadsOfProcess();
    for (int k = 0; k < kCycles; ++k) {
        ASSERT_TRUE(loadUseAndGiveBack()) << "cycle " << k;
    }
    const size_t heapAfter = qvtest::heapInUse();
    EXPECT_LE(heapAfter, heapBefore + kAllowedGrowth)
        << "the heap grew by " << (heapAfter - heapBefore) << " bytes over " << kCycles << " cycles";
    EXPECT_EQ(threadsOfProcess(), threadsBefore);
}

// A program that loads the translator manager itself and gives it back, before or without the
// driver's use of it: the manager's fork work went to the driver's handlers as it loaded, and
// stays there, so the manager stays mapped and a later fork runs that work in place.
TEST(LibraryLoading, AForkAfterTheProgramGaveTheTranslatorManagerBackRunsItsWork) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        // Global, as a program linked with it has it: the manager hands its work to it.
        Library driver(QV_LIBQVAMPORA_PATH);
        ASSERT_NE(driver.handle, nullptr) << dlerror();
        void* manager = dlopen(QV_XLATOR_MANAGER_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(manager, nullptr) << dlerror();
        ASSERT_EQ(dlclose(manager), 0);
        void* still = dlopen(QV_XLATOR_MANAGER_PATH, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(still, nullptr) << "the translator manager was unloaded by dlclose";
        if (still != nullptr) {
            dlclose(still);
        }
        EXPECT_EQ(qvtest::childSucceeds([] { return true; }), "");
    });
}

}  // namespace
