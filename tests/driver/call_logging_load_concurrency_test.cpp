// The binding of the call logger on a thread whose cancellation is already pending: the logger's
// constructor opens and writes its log inside the loader (cancellation points), and the binding
// promises not to throw, so it holds the cancellation off until the logger is bound; the thread
// ends at its next cancellation point after. The logger is bound once per process, so the case
// runs in a child process of its own.
//
// The logger is opened by name: the test runs with the stand-in's folder on the library path, so
// that the binding's own opening is the one that runs the logger's constructor.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "callscope/callscope_standin.h"
#include "driver/kestreltools/kestrellinker.h"
#include "tests/support/isolated.h"
#include "tests/support/pending_cancellation.h"

namespace {

TEST(CallLoggerBinding, APendingCancellationWaitsUntilTheLoggerIsBound) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "cancellation is not checked under the undefined-behaviour sanitizer";
#endif
    qvtest::runBounded(std::chrono::seconds(60), [] {
        char log[] = "/tmp/qvcalllog.XXXXXX";
        const int fd = mkstemp(log);
        ASSERT_GE(fd, 0);
        close(fd);
        setenv(CALLSCOPE_STANDIN_LOG_FILE_VARIABLE, log, 1);
        const std::string logger = std::string(QV_CALLSCOPE_DIR) + "/full/libCallscopeLog.so";
        ASSERT_EQ(dlopen(logger.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
            << "the logger must not be loaded before the binding";
        bool bound = false;
        bool returned = false;
        EXPECT_TRUE(qvtest::endsCancelled([&] { bound = kestreltools::callscopeLoad(); }, returned));
        EXPECT_TRUE(returned) << "the cancellation acted inside the binding";
        EXPECT_TRUE(bound);
        EXPECT_NE(dlopen(logger.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "no logger was loaded";
        std::remove(log);
    });
}

}  // namespace
