#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/qvampora_feature_toggles.h"
#include "tests/files/fixture_files.h"

namespace {

// Getters, reloads and cache writes of one object from several threads at once: every
// read still answers what the unchanged file says.
TEST(FeatureTogglesConcurrency, ReadsReloadsAndSetsFromManyThreads) {
    qvtest::FixtureDir dir;
    dir.write("velmora/systemsettings/qvampora_features.ini",
              "[qvamporagRPC_Device_Support]\nValue=False\n[qvamporaBrindle]\nValue=True\n");
    qvamporafeaturetoggles::qvamporaRuntimeFeatureToggles toggles(dir.path().c_str());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&toggles, &wrong, t] {
            for (int i = 0; i < 200; ++i) {
                if (toggles.gRPC_Device_Support() || !toggles.Brindle() || !toggles.CorvidRouting()) {
                    ++wrong;
                }
                if (i % 50 == t) {
                    toggles.reload();
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
