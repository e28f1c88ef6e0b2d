// A child forked by the thread that holds a session's lock goes on in every run, whatever the
// parent's other threads were doing in the driver at the fork: threads queued for the held
// session, and threads busy on another session. The child reads, unlocks, writes, exports the
// configuration, closes the session, then opens, uses and closes a new one. A fork meets a
// thread inside one of the driver's tables only now and then, so each case forks a few hundred
// times; a child that does not end within its deadline is killed and fails the case.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ivi/ivistandin_hooks.h"
#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K411";
constexpr int kForks = 300;
// Generous for a loaded machine and the thread sanitizer: a child's whole work.
constexpr std::chrono::seconds kChildDeadline(20);
constexpr std::chrono::seconds kDeadline(600);

struct ForkCase {
    const char* name;
    // Threads that loop calls on a second session, which the fork never waits for.
    int otherSessionThreads;
};

void PrintTo(const ForkCase& c, std::ostream* os) {
    *os << c.name;
}

const ForkCase kCases[] = {
    {"QueuedThreadsOnly", 0},
    {"WithCallsOnAnotherSession", 2},
};

ViSession openOrdinary(const char* resource) {
    ViSession vi = 0;
    EXPECT_EQ(qvAmpora_InitWithOptions(resource, VI_FALSE, VI_FALSE, kOptions, &vi), 0);
    return vi;
}

// Until `stop`, reads and writes a channel's voltage level on `vi`.
void loopCalls(ViSession vi, const std::atomic<bool>& stop, int seed) {
    int round = 0;
    while (!stop.load()) {
        ViReal64 level = 0.0;
        (void)qvAmpora_GetAttributeViReal64(vi, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level);
        (void)qvAmpora_ConfigureVoltageLevel(vi, "0", 0.5 * ((seed + round++) % 8));
    }
}

// Up to `limit`, until `count` threads wait for the session's lock.
bool waitersReach(ViSession vi, ViInt32 count, milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (ivistandin_LockWaiters(vi) < count) {
        if (Clock::now() >= until) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// What the child does; the exit status says which step failed.
int childWork(ViSession vi) {
    ViReal64 level = -1.0;
    if (qvAmpora_GetAttributeViReal64(vi, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level) != 0) {
        return 10;
    }
    if (qvAmpora_UnlockSession(vi, VI_NULL) != 0) {
        return 11;
    }
    if (qvAmpora_ConfigureVoltageLevel(vi, "0", 4.0) != 0) {
        return 12;
    }
    const ViStatus size = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    if (size <= 0) {
        return 13;
    }
    std::vector<ViInt8> block(static_cast<size_t>(size));
    if (qvAmpora_ExportAttributeConfigurationBuffer(vi, size, block.data()) != 0) {
        return 14;
    }
    if (qvAmpora_close(vi) != 0) {
        return 15;
    }
    ViSession fresh = 0;
    if (qvAmpora_InitWithOptions("Dev3", VI_FALSE, VI_FALSE, kOptions, &fresh) != 0) {
        return 16;
    }
    if (qvAmpora_ConfigureVoltageLevel(fresh, "0", 2.0) != 0 ||
        qvAmpora_GetAttributeViReal64(fresh, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level) != 0 || level != 2.0) {
        return 17;
    }
    if (qvAmpora_close(fresh) != 0) {
        return 18;
    }
    return 0;
}

// Waits for the child up to its deadline; a child still running then is killed. Answers what
// went wrong, empty when the child ended well.
std::string awaitChild(pid_t child) {
    const auto until = Clock::now() + kChildDeadline;
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0) {
        if (Clock::now() >= until) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return "hung (killed)";
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    if (ended != child) {
        return "could not be waited for";
    }
    if (!WIFEXITED(status)) {
        return "ended by signal " + std::to_string(WTERMSIG(status));
    }
    if (WEXITSTATUS(status) != 0) {
        return "failed at step " + std::to_string(WEXITSTATUS(status));
    }
    return std::string();
}

class ForkByHolder : public ::testing::TestWithParam<ForkCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, ForkByHolder, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ForkCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(ForkByHolder, EveryChildGoesOnAndEnds) {
#ifdef __SANITIZE_ADDRESS__
    // This toolchain's address sanitizer takes no lock of its allocator around fork: a child
    // forked while another thread allocates now and then waits for ever on a lock of the
    // sanitizer's own allocator (its first allocation, in Ivi_SpecificDriverNew), before
    // anything of the driver's. The promise is checked in the plain and thread sanitizer builds.
    GTEST_SKIP() << "fork among allocating threads is checked without the address sanitizer";
#endif
    const ForkCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        static const qvtest::SimulatedPlugin pal("pal");
        const ViSession vi = openOrdinary("Dev1");
        const ViSession other = c.otherSessionThreads > 0 ? openOrdinary("Dev2") : 0;
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] { loopCalls(vi, stop, t); });
        }
        for (int t = 0; t < c.otherSessionThreads; ++t) {
            threads.emplace_back([&, t] { loopCalls(other, stop, t); });
        }
        int failures = 0;
        for (int round = 0; round < kForks && failures < 3; ++round) {
            ASSERT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
            ASSERT_TRUE(waitersReach(vi, 1, milliseconds(5000))) << "no thread queued for the session";
            std::fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                _exit(childWork(vi));
            }
            ASSERT_GE(child, 0);
            EXPECT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), 0);
            const std::string fault = awaitChild(child);
            if (!fault.empty()) {
                ++failures;
                ADD_FAILURE() << "the child of fork " << round << " " << fault;
            }
        }
        stop = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
        if (other != 0) {
            EXPECT_EQ(qvAmpora_close(other), 0);
        }
    });
}

}  // namespace
