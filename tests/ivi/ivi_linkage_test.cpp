// Both product libraries bring the IVI engine they were built against.
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

TEST(IviLinkage, BothProductLibrariesLoadTheEngine) {
    for (const char* path : {QV_LIBQVAMPORA_PATH, QV_LIBQVAMPORAZEL_PATH}) {
        SCOPED_TRACE(path);
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        // Searched in the library and its dependencies: found only through the engine.
        EXPECT_NE(dlsym(library, "Ivi_SpecificDriverNew"), nullptr);
        EXPECT_NE(dlsym(library, "Ivi_GetAttributeViString"), nullptr);
        dlclose(library);
    }
}

}  // namespace
