#include <dlfcn.h>

#include <gtest/gtest.h>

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

}  // namespace
