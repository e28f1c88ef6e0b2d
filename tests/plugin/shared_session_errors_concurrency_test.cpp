// Threads that share an independent-channels session each read their own call's error when they
// hold the session's lock from before the call until they have read it, as the README's threads
// section shows: four workers, one per channel, whose calls fail at the same moments (each with
// a level of its own beyond the channel's range), each read the code and a description that
// names their own device and level and no other worker's level.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K411";
constexpr int kRounds = 200;
const std::vector<std::string> kChannels = {"FcA/0", "FcA/1", "FcB/0", "FcB/1"};

// Worker w's level, beyond every channel's range, and how the channel's error text gives it.
double levelOf(size_t w) {
    return 100.0 + static_cast<double>(w);
}
std::string levelText(size_t w) {
    return std::to_string(100 + w) + " V is out of range";
}

TEST(SharedSessionErrors, EachWorkerHoldingTheLockReadsItsOwnChannelsError) {
    qvtest::runBounded(std::chrono::seconds(120), [] {
        const qvtest::SimulatedPlugin plugin("pal");
        ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("FcA/0-1,FcB/0-1", VI_FALSE, kOptions, &vi), 0);

        // Every worker fails its call in every round; the rounds start together, so that the
        // failures meet.
        std::atomic<int> arrived{0};
        std::vector<std::string> wrong(kChannels.size());
        std::vector<std::thread> workers;
        for (size_t w = 0; w < kChannels.size(); ++w) {
            workers.emplace_back([&, w] {
                const std::string& mine = kChannels[w];
                const std::string device = "Device: " + mine.substr(0, mine.find('/'));
                for (int round = 0; round < kRounds; ++round) {
                    arrived.fetch_add(1);
                    while (arrived.load() < static_cast<int>(kChannels.size()) * (round + 1)) {
                        std::this_thread::yield();
                    }
                    ViStatus code = 0;
                    char description[1024] = "";
                    (void)qvAmpora_LockSession(vi, VI_NULL);
                    const ViStatus status = qvAmpora_ConfigureVoltageLevel(vi, mine.c_str(), levelOf(w));
                    if (status < 0) {
                        (void)qvAmpora_GetError(vi, &code, sizeof description, description);
                    }
                    (void)qvAmpora_UnlockSession(vi, VI_NULL);
                    const std::string text = description;
                    bool namesAnother = false;
                    for (size_t other = 0; other < kChannels.size(); ++other) {
                        namesAnother =
                            namesAnother || (other != w && text.find(levelText(other)) != std::string::npos);
                    }
                    const bool own = status < 0 && code == status && text.find(device) != std::string::npos &&
                                     text.find(levelText(w)) != std::string::npos;
                    if ((!own || namesAnother) && wrong[w].empty()) {
                        wrong[w] = "round " + std::to_string(round) + ": status " + std::to_string(status) +
                                   ", code " + std::to_string(code) + ", \"" + text + "\"";
                    }
                }
            });
        }
        for (std::thread& t : workers) {
            t.join();
        }
        for (size_t w = 0; w < kChannels.size(); ++w) {
            EXPECT_TRUE(wrong[w].empty()) << kChannels[w] << ": " << wrong[w];
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
