// Sessions of a gRPC server and the requests of a server on many threads at once: the gRPC
// and remote plug-ins are loaded once although their first uses race, every attached session
// is served and detached, and of two detaches of one handle exactly one reaches the plug-in.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::SimulatedPlugin;

// The literal is unsigned and cast because 0xBFFA1190 is above the largest positive 32-bit signed
// value, so the status comes out negative.
constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190u);

// Releases every waiting thread at once.
class StartLine {
  public:
    // `parties` must equal the number of threads that will call arriveAndWait: with fewer, the
    // ones that came spin forever. The count is never reset, so an object serves one start; the
    // second test makes a new one each round.
    explicit StartLine(int parties) : waiting_(parties) {}
    // Each arrival takes one off the count and then spins until it is zero. With 8 parties the
    // first seven wait at 7 down to 1, and the eighth brings it to 0 and frees them all.
    void arriveAndWait() {
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0) {
            std::this_thread::yield();
        }
    }

  private:
    std::atomic<int> waiting_;
};

TEST(GrpcSessionsConcurrency, ThreadsAttachUseAndDetachWhileServerRequestsRunBeside) {
    // Both plug-ins are set up before any thread starts and outlive the join, so the threads'
    // first calls are what race to bind them.
    const SimulatedPlugin grpc("grpc", "libqvamporagrpc.so", "qvAmporaGRPC_");
    grpc.journalOn();
    const SimulatedPlugin remote("remote", "libqvamporaremote.so", "qvAmporaRemote_");
    remote.journalOn();
    ASSERT_TRUE(grpc.loaded() && remote.loaded());
    constexpr int kThreads = 8;
    constexpr int kRounds = 10;
    std::atomic<int> failures{0};
    StartLine start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied because the loop changes it while the thread runs; the rest is captured by
        // reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            start.arriveAndWait();
            for (int round = 0; round < kRounds; ++round) {
                // Thread and round make the name unique, for example "bench-3-7", so no two
                // attaches ask for the same server session.
                const std::string name = "bench-" + std::to_string(t) + "-" + std::to_string(round);
                ViSession vi = 0;
                char message[64] = {};
                if (Gx_qvAmpora_AttachGrpcSession(name.c_str(), "localhost", 31763, &vi, sizeof message,
                                                  message) != 0) {
                    ++failures;
                    // Without a session the remaining calls would only add follow-up failures, so
                    // one failed attach counts once.
                    continue;
                }
                ViBoolean revoked = VI_TRUE;
                // Each comparison adds 0 or 1, and += on the atomic is a single step, so no
                // thread's failure is lost.
                failures += qvAmpora_ConfigureVoltageLevel(vi, "0", 1.5) != 0;
                failures += qvAmpora_AllocateServer(name.c_str(), vi) != 0;
                failures += qvAmpora_RevokeControl(vi, &revoked, nullptr, nullptr) != 0;
                failures += qvAmpora_FreeServer(vi) != 0;
                failures += Gx_qvAmpora_DetachGrpcSession(vi, sizeof message, message) != 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(grpc.sessionCount(), 0);
    // 8 threads times 10 rounds give 80 detaches, and the same number of freed servers on the
    // remote plug-in.
    EXPECT_EQ(grpc.calls("Gx_DetachGrpcSession").size(), static_cast<size_t>(kThreads * kRounds));
    EXPECT_EQ(remote.calls("FreeServer").size(), static_cast<size_t>(kThreads * kRounds));
    // Each plug-in was bound once.
    EXPECT_EQ(grpc.calls("SetCloseFunctionPointer").size(), 1u);
    EXPECT_EQ(remote.calls("SetCloseFunctionPointer").size(), 1u);
}

TEST(GrpcSessionsConcurrency, OfTwoDetachesOfOneHandleExactlyOneReachesThePlugin) {
    const SimulatedPlugin grpc("grpc", "libqvamporagrpc.so", "qvAmporaGRPC_");
    grpc.journalOn();
    for (int round = 0; round < 20; ++round) {
        ViSession vi = 0;
        char message[64] = {};
        ASSERT_EQ(Gx_qvAmpora_AttachGrpcSession("shared", "localhost", 1, &vi, sizeof message, message), 0);
        // Drops the attach and its journal lines, so the count at the end of the round covers the
        // two detaches alone.
        grpc.clearJournal();
        std::atomic<int> detached{0};
        std::atomic<int> refused{0};
        StartLine start(2);
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&] {
                // Each thread has its own buffer; a shared one would be written by both detaches
                // at once.
                char text[256] = {};
                start.arriveAndWait();
                const ViStatus result = Gx_qvAmpora_DetachGrpcSession(vi, sizeof text, text);
                (result == 0 ? detached : refused) += 1;
                // The loser may fail only because the handle is no longer registered; another code
                // would still count as refused, so it is reported here.
                if (result != 0 && result != kInvalidSession) {
                    ADD_FAILURE() << "unexpected result " << result;
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(detached.load(), 1);
        EXPECT_EQ(refused.load(), 1);
        EXPECT_EQ(grpc.calls("Gx_DetachGrpcSession").size(), 1u);
    }
}

}  // namespace
