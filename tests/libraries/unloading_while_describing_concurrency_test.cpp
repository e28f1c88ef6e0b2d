// A library whose destructor closes an independent-channels session is unloaded while two
// threads' calls on that session fail and have their errors described. The thread in dlclose
// holds the loader's lock for the whole destructor, whose close waits for the session's lock; a
// failed call holds that lock while its error is described, and a description that called the
// loader there (to load the translator manager) would wait for the loader's lock for ever. Once
// one description has loaded the manager, or failed to, no description calls the loader again.
// Every round opens a session and loads the library afresh; the rounds run in a child process
// with a deadline, so that a hang fails the test.
//
// The plug-in finds the translator manager by name: the test is built twice, to run with the
// manager's folder on the library path (QV_MANAGER_ON_LIBRARY_PATH 1), as an installation has it
// beside the plug-in, and where no manager can be found (0).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

std::atomic<ViStatus> gClosedAtUnload{1};

}  // namespace

// Called by the library's destructor, on the unloading thread, with the close's status.
extern "C" __attribute__((visibility("default"))) void qvtest_closedAtUnload(ViStatus status) {
    gClosedAtUnload.store(status);
}

namespace {

constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K411";
constexpr const char* kChannel = "SimA/0";
constexpr int kRounds = 12;
constexpr std::chrono::seconds kDeadline(60);

void loadPlugins() {
    static const qvtest::SimulatedPlugin pal("pal");
    static const qvtest::SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
    ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
}

// A call the instrument refuses, and the read of its description.
void failAndDescribe(ViSession vi, char (&text)[512]) {
    (void)qvAmpora_ConfigureVoltageLevel(vi, kChannel, 100.0);
    ViStatus code = 0;
    (void)qvAmpora_GetError(vi, &code, sizeof text, text);
}

TEST(UnloadingWhileDescribing, ALibraryWhoseDestructorClosesASessionIsUnloadedWhileItsErrorsAreDescribed) {
    qvtest::runBounded(kDeadline, [] {
        loadPlugins();
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            ViSession vi = 0;
            ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE, kOptions, &vi), 0);
            char first[512] = {};
            failAndDescribe(vi, first);
            // The description came through the translator manager, or said that it could not.
            EXPECT_EQ(std::string(first).find("Could not retrieve") == std::string::npos,
                      QV_MANAGER_ON_LIBRARY_PATH != 0)
                << first;
            void* library = dlopen(QV_CLOSING_DESTRUCTOR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(library, nullptr) << dlerror();
            const auto closeAtUnload = reinterpret_cast<void (*)(ViSession)>(dlsym(library, "qvtest_closeAtUnload"));
            ASSERT_NE(closeAtUnload, nullptr);
            closeAtUnload(vi);

            std::atomic<bool> stop{false};
            std::atomic<int> described{0};
            std::vector<std::thread> callers;
            for (int t = 0; t < 2; ++t) {
                callers.emplace_back([&] {
                    char text[512];
                    while (!stop.load()) {
                        failAndDescribe(vi, text);
                        ++described;
                    }
                });
            }
            while (described.load() < 4) {
                std::this_thread::yield();
            }
            gClosedAtUnload = 1;
            EXPECT_EQ(dlclose(library), 0);
            EXPECT_EQ(gClosedAtUnload.load(), 0) << "the destructor's close failed";
            stop = true;
            for (std::thread& caller : callers) {
                caller.join();
            }
        }
    });
}

}  // namespace
