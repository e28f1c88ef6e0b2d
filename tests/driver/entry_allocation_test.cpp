// A generated export on the way to a successful plug-in call allocates nothing on the heap:
// the test program counts the allocations of its own thread while it calls exports on a
// session whose plug-in allocates nothing itself. The sanitizer builds bring their own
// allocator, which the count cannot stand in for; they skip the test.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>

#include "qvAmpora.h"
#include "tests/support/isolated.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_COUNTS_ALLOCATIONS 0
#else
#define QV_COUNTS_ALLOCATIONS 1
#endif

namespace {

thread_local bool tCounting = false;
thread_local long tAllocations = 0;

}  // namespace

#if QV_COUNTS_ALLOCATIONS
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

// Every allocation of the C and C++ runtimes goes through these three.
extern "C" void* malloc(size_t size) {
    tAllocations += tCounting ? 1 : 0;
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    tAllocations += tCounting ? 1 : 0;
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
    tAllocations += tCounting ? 1 : 0;
    return __libc_realloc(block, size);
}
#endif

namespace {

TEST(GeneratedExportAllocation, ASuccessfulCallAllocatesNothing) {
    if (!QV_COUNTS_ALLOCATIONS) {
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    }
    qvtest::runIsolated([] {
        ASSERT_NE(dlopen(QV_LEANPLUGIN_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        ViSession vi = 0;
        ASSERT_EQ(
            qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, "Simulate=1,DriverSetup=Model:K411", &vi),
            0);
        // The first call binds what the library binds once per process (the logging switch).
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), 0);
        tCounting = true;
        ViStatus result = 0;
        for (int i = 0; i < 100 && result == 0; ++i) {
            result = qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0 + i);
        }
        tCounting = false;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(tAllocations, 0);
        // The count does see allocations: a failing call describes its error.
        tCounting = true;
        EXPECT_NE(qvAmpora_ConfigureCurrentLevel(vi, "0", 1.0), 0);
        tCounting = false;
        EXPECT_GT(tAllocations, 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
