// One thread loads, with dlopen, a library whose constructor opens sessions, while the main
// thread opens a session that makes something on first use (the process's first opening; the
// first independent-channels opening, which loads that plug-in). The loading thread holds the
// loader's lock for the whole constructor, so the opening must never hold a mutex of the driver
// that the constructor's own openings take while it waits for the loader. Each round is a fresh
// process, since what an opening makes on first use is made once per process; the rounds vary
// how long the constructor lets the main thread run ahead.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

std::atomic<bool> gConstructorEntered{false};
std::atomic<int> gConstructorHoldMs{0};

}  // namespace

// Called by the library's constructor as it begins, on the loading thread.
extern "C" __attribute__((visibility("default"))) void qvtest_openingConstructorEntered() {
    gConstructorEntered.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(gConstructorHoldMs.load()));
}

namespace {

using qvtest::SimulatedPlugin;

constexpr int kRounds = 40;
constexpr std::chrono::seconds kRoundLimit{30};
constexpr ViInt32 kMeasureVoltage = 1;
constexpr const char* kOrdinaryOptions = "Simulate=1,DriverSetup=Model:K411";
constexpr const char* kChannelsOptions = "Simulate=1,DriverSetup=Model:K442";

using ResultFn = ViStatus (*)();

// How a round starts: whether the main thread opens only once the constructor has begun, and
// how long the constructor then waits before its own first opening; or else how long after the
// main thread has begun its opening the library is loaded (so that the opening is already past
// its first steps when the loader's lock is taken).
struct Start {
    bool afterConstructorBegins;
    int holdMs;
    int loadAfterOpeningUs = -1;
};
constexpr Start kStarts[] = {{false, 0},      {true, 0},       {true, 2},      {true, 10},
                             {true, 40},      {false, 0, 0},   {false, 0, 50}, {false, 0, 150},
                             {false, 0, 400}, {false, 0, 1000}};

std::atomic<bool> gMainOpening{false};

// The plug-ins the driver opens by their bare names, loaded by path so that it finds them.
void loadPlugins() {
    static const SimulatedPlugin pal("pal");
    static const SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
    ASSERT_TRUE(pal.loaded());
    ASSERT_TRUE(boreal.loaded());
    ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
}

// Starts loading the library on its own thread and, as the round says, waits until its
// constructor has begun.
std::thread startLoading(const Start& start, void*& handle) {
    gConstructorHoldMs.store(start.holdMs);
    std::thread loader([&handle, start] {
        if (start.loadAfterOpeningUs >= 0) {
            while (!gMainOpening.load()) {
                std::this_thread::yield();
            }
            const auto at =
                std::chrono::steady_clock::now() + std::chrono::microseconds(start.loadAfterOpeningUs);
            while (std::chrono::steady_clock::now() < at) {
            }
        }
        handle = dlopen(QV_OPENING_CONSTRUCTOR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    });
    if (start.afterConstructorBegins) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!gConstructorEntered.load() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::yield();
        }
    }
    return loader;
}

// The constructor's own sessions opened, measured and closed.
void expectConstructorSucceeded(void* handle) {
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto result = reinterpret_cast<ResultFn>(dlsym(handle, "qvtest_openingConstructorResult"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result(), 0);
}

void expectMeasuresAndCloses(ViSession vi, const char* channel) {
    ViReal64 volts = -1.0;
    EXPECT_EQ(qvAmpora_Measure(vi, channel, kMeasureVoltage, &volts), 0) << channel;
    EXPECT_EQ(qvAmpora_close(vi), 0) << channel;
}

// Runs the rounds [first, first + count) of the kRounds a behaviour has; a case that runs only
// some of them still meets every start, since the starts repeat every few rounds.
template <typename Round>
void runRounds(int first, int count, Round&& round) {
    for (int k = first; k < first + count; ++k) {
        const Start& start = kStarts[k % (sizeof kStarts / sizeof kStarts[0])];
        qvtest::runBounded(kRoundLimit, [&] { round(start); });
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "round " << k << " (main thread "
                          << (start.afterConstructorBegins ? "after" : "with") << " the constructor, held "
                          << start.holdMs << " ms; loaded " << start.loadAfterOpeningUs
                          << " us after the opening began)";
            return;
        }
    }
}

// Each round loads the plug-ins anew in a fresh process, which under the address sanitizer takes
// about a second of a quiet machine: the rounds are shared out between a few cases, each meeting
// every start, so that none runs long on a loaded machine.
constexpr int kFirstOpeningShares = 4;

class LoadingDuringTheFirstOpening : public testing::TestWithParam<int> {};

TEST_P(LoadingDuringTheFirstOpening,
       ALibraryOpeningSessionsInItsConstructorLoadsDuringTheProcesssFirstOpening) {
    const int share = kRounds / kFirstOpeningShares;
    runRounds(GetParam() * share, share, [](const Start& start) {
        loadPlugins();
        void* handle = nullptr;
        std::thread loader = startLoading(start, handle);
        ViSession vi = 0;
        gMainOpening.store(true);
        EXPECT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kOrdinaryOptions, &vi), 0);
        expectMeasuresAndCloses(vi, "0");
        loader.join();
        expectConstructorSucceeded(handle);
    });
}

static_assert(kRounds % kFirstOpeningShares == 0 &&
                  (kRounds / kFirstOpeningShares) % (sizeof kStarts / sizeof kStarts[0]) == 0,
              "every share of the rounds meets every start equally often");
INSTANTIATE_TEST_SUITE_P(LoadingWhileOpening, LoadingDuringTheFirstOpening,
                         testing::Range(0, kFirstOpeningShares));

// Its rounds are shared out between two cases, as above: all forty took most of a minute under the
// address sanitizer on a loaded machine.
constexpr int kIndependentChannelsShares = 2;

class LoadingDuringTheFirstIndependentChannelsOpening : public testing::TestWithParam<int> {};

TEST_P(LoadingDuringTheFirstIndependentChannelsOpening,
       ALibraryOpeningSessionsInItsConstructorLoadsWhileTheFirstIndependentChannelsOpeningLoadsItsPlugin) {
    // The plug-ins are loaded once, before the rounds fork, so that a round does not spend most of
    // its time relocating them anew: loading them opens no session, and the first opening of each
    // kind still comes in the round, where the driver's own loading of the independent-channels
    // plug-in by name takes the loader's lock. (The process's first opening above keeps its
    // loading in the round: its openings' steps meet the loader at the moments its rounds were
    // timed for only so.)
    loadPlugins();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const int share = kRounds / kIndependentChannelsShares;
    runRounds(GetParam() * share, share, [](const Start& start) {
        // The driver is in use: an ordinary session is open.
        ViSession ordinary = 0;
        ASSERT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kOrdinaryOptions, &ordinary), 0);
        void* handle = nullptr;
        std::thread loader = startLoading(start, handle);
        ViSession vi = 0;
        gMainOpening.store(true);
        EXPECT_EQ(
            qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE, kChannelsOptions, &vi),
            0);
        expectMeasuresAndCloses(vi, "SimB/0");
        loader.join();
        expectConstructorSucceeded(handle);
        expectMeasuresAndCloses(ordinary, "0");
    });
}

static_assert(kRounds % kIndependentChannelsShares == 0 &&
                  (kRounds / kIndependentChannelsShares) % (sizeof kStarts / sizeof kStarts[0]) == 0,
              "every share of the rounds meets every start equally often");
INSTANTIATE_TEST_SUITE_P(LoadingWhileOpening, LoadingDuringTheFirstIndependentChannelsOpening,
                         testing::Range(0, kIndependentChannelsShares));

}  // namespace
