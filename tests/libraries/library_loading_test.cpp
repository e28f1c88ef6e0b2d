#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "tests/support/heap_in_use.h"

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
// error record) and unloads it. True when the unload took it out of the process.
bool loadUseAndUnload() {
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
    if (still != nullptr) {
        dlclose(still);
        return false;
    }
    return true;
}

// Objects the library makes on first use are destroyed when it is unloaded (and never while
// the process ends): a library that holds no session goes away with dlclose, and loading,
// using and unloading it again and again leaves the heap where it was.
TEST(LibraryLoading, AnUnloadedPublicLibraryLeavesNothingBehind) {
    constexpr int kWarmUpCycles = 20;
    constexpr int kCycles = 1000;
    constexpr size_t kAllowedGrowth = 1024 * 1024;
    ASSERT_EQ(dlopen(QV_LIBQVAMPORA_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "loaded before the test";
    if (!loadUseAndUnload()) {
#ifdef QV_SANITIZER_HEAP
        GTEST_SKIP() << "this runtime does not unload libraries";
#else
        FAIL() << "the public library stayed loaded after dlclose";
#endif
    }
    for (int k = 1; k < kWarmUpCycles; ++k) {
        ASSERT_TRUE(loadUseAndUnload());
    }
    const size_t before = qvtest::heapInUse();
    for (int k = 0; k < kCycles; ++k) {
        ASSERT_TRUE(loadUseAndUnload()) << "cycle " << k;
    }
    const size_t after = qvtest::heapInUse();
#ifndef QV_SANITIZER_HEAP
    EXPECT_LE(after, before + kAllowedGrowth)
        << "the heap grew by " << (after - before) << " bytes over " << kCycles << " cycles";
#else
    // The address sanitizer adds an exit handler of its own, which is never taken off, for
    // every destructor and exit handler registered: a library that registers some at every
    // load grows the C library's list of exit handlers. Its leak check at exit still sees
    // whatever an unload left behind.
    static_cast<void>(after - before + kAllowedGrowth);
#endif
}

}  // namespace
