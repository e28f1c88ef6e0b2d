#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ivi/ivistandin_hooks.h"
#include "sample_export.h"

namespace {

using koivitest::TestSession;
using Registry = koivi::SessionRegistry<TestSession>;

// Error information recorded without a session belongs to the thread that recorded it:
// one thread's calls are refused by the engine lock, the other's fail while recording
// under handle 0 directly; neither ever reads the other's record.
TEST(ExportGuardConcurrency, SessionlessErrorsOfTwoThreadsDoNotMix) {
    constexpr int kRounds = 200;
    std::atomic<int> arrived{0};
    auto meet = [&arrived](int target) {
        ++arrived;
        while (arrived.load() < target) {
            std::this_thread::yield();
        }
    };
    std::string mixed[2];
    auto worker = [&](int index) {
        for (int round = 0; round < kRounds; ++round) {
            ViStatus code = 0;
            if (index == 0) {
                code = sample_Operation(0x7FFF0000u, koivitest::kSucceed);
            } else {
                qverr::Status status;
                koivi::IviWrapper zero(0);
                try {
                    throw std::bad_alloc();
                } catch (...) {
                    koivi::setIviErrorInfo(status, zero, koivitest::sampleTranslator(), 0,
                                           koivi::kEntryTranslationFlags);
                }
                code = status.code;
            }
            meet(4 * round + 2);  // both have recorded
            ViStatus primary = 0;
            ViChar text[256] = {};
            Ivi_GetErrorInfo(0, &primary, nullptr, text);
            if (primary != code || code >= 0) {
                mixed[index] = "round " + std::to_string(round) + ": " + std::to_string(primary);
            }
            meet(4 * round + 4);  // both have read
        }
    };
    std::thread a(worker, 0);
    std::thread b(worker, 1);
    a.join();
    b.join();
    EXPECT_EQ(mixed[0], "");
    EXPECT_EQ(mixed[1], "");
}

// Calls on one session run one at a time under the engine lock; calls on different
// sessions do not disturb each other, and every failure is recorded on its own session.
TEST(ExportGuardConcurrency, CallsOnSessionsFromManyThreads) {
    constexpr int kThreads = 6;
    constexpr int kCalls = 200;
    std::vector<ViSession> sessions(2);
    for (ViSession& vi : sessions) {
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &vi), VI_SUCCESS);
        Registry::instance().add(vi, koivitest::makeSession(vi, 1));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const ViSession vi = sessions[static_cast<size_t>(t) % sessions.size()];
            for (int i = 0; i < kCalls; ++i) {
                const int32_t action = (i % 2 == 0) ? koivitest::kRuntimeError : koivitest::kSucceed;
                const ViStatus expected =
                    action == koivitest::kSucceed ? 0 : static_cast<ViStatus>(0xBFFA0000u);
                if (sample_Operation(vi, action) != expected) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
    for (const ViSession vi : sessions) {
        ViStatus primary = 0;
        Ivi_GetErrorInfo(vi, &primary, nullptr, nullptr);
        EXPECT_EQ(primary, static_cast<ViStatus>(0xBFFA0000u));
        Registry::instance().remove(vi);
        Ivi_Dispose(vi);
    }
}

}  // namespace
