// A child forked by the thread that holds a session's lock goes on, whatever the parent's other
// threads were doing in the driver at the fork, once every kind of session was opened (and had an
// error described) before: threads queued for the held session, threads busy on another session,
// threads whose failed calls have their errors described (which reaches the translator manager on
// an independent-channels session), threads opening and closing sessions of both kinds. The child
// reads, has an error described, unlocks, writes, exports the configuration and closes the held
// session, then opens, uses and closes a new session of each kind.
//
// Each fork is staged: every thread queued for the held session waits for it at the fork, and the
// threads busy with calls on another session are inside those calls (the simulated instrument
// makes them linger there, with whatever the driver holds for them). What an opening or a
// description holds, a fork meets only now and then, so those cases fork more often. While a child
// runs, the parent's other threads pause (they only matter at the fork), so the child has the
// machine to itself; before the next fork every one of them has made a whole round again or begun
// a new one. A child that does not end within its deadline is killed. Each case reports how many
// of its children failed, and fails if any did. tests/stress.cmake builds the same cases with ten
// times the forks, to be run by hand.
//
// The independent-channels plug-in finds the translator manager by name: the test runs with the
// manager's folder on the library path.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ivi/ivistandin_hooks.h"
#include "qvAmpora.h"
#include "tests/support/forked_child.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How many times the suite's forks each case makes (tests/stress/ builds it with more).
#ifndef QV_FORK_VOLUME
#define QV_FORK_VOLUME 1
#endif

constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K411";
// Generous for a loaded machine: a child's whole work.
constexpr std::chrono::seconds kChildDeadline(20);
constexpr std::chrono::seconds kDeadline(600 * QV_FORK_VOLUME);
// How long the parent's other threads have to make a round once let go. The bound is for a
// thread that never goes on, not for a slow round: at load 75 the slowest wait for every thread's
// round took about a second, yet a loaded machine stretches a round now and then by far more than
// its usual time. A bound well past that still fails a hung thread, by name, long before the
// case's deadline.
constexpr std::chrono::seconds kGoOnDeadline(120);
// A case stops forking after this many failed children: the rate is then that of the forks made.
constexpr int kEnoughFailures = 5;

enum class Kind { ordinary, independentChannels };

// What the parent's other threads do while the holder forks.
enum class Busy {
    queuedOnly,         // only the threads queued for the held session
    callsOnAnother,     // calls that succeed, on another session of the held kind
    describingAnother,  // calls that fail, with their errors read, on another session of the held kind
    openingBothKinds,   // opening, failing a call on, and closing sessions of both kinds
};

struct ForkCase {
    const char* name;
    Kind held;
    Busy busy;
    int busyThreads;
    int forks;
};

void PrintTo(const ForkCase& c, std::ostream* os) {
    *os << c.name;
}

// The queued threads and the calls on another session are staged at every fork. A fork lands
// inside a description's loading of the translator manager in about one fork in ten, inside
// another thread's opening in about one in a hundred (both inside the driver, where no stand-in
// can hold a thread): the suite's counts give the descriptions several chances, the openings
// about nine in ten over both kinds each run, the stress program's ten times the forks all but
// certainty. The openings' hundred forks of each kind run as two cases of half the forks each,
// alike in all else, so that no single case runs long on a loaded machine.
const ForkCase kCases[] = {
    {"QueuedThreadsOnly", Kind::ordinary, Busy::queuedOnly, 0, 20 * QV_FORK_VOLUME},
    {"WithCallsOnAnotherSession", Kind::ordinary, Busy::callsOnAnother, 2, 30 * QV_FORK_VOLUME},
    {"IndependentChannelsWithCallsOnAnotherSession", Kind::independentChannels, Busy::callsOnAnother, 2,
     30 * QV_FORK_VOLUME},
    {"IndependentChannelsWhileOthersDescribeErrors", Kind::independentChannels, Busy::describingAnother, 4,
     60 * QV_FORK_VOLUME},
    {"OrdinaryWhileOthersOpenBothKindsFirstHalf", Kind::ordinary, Busy::openingBothKinds, 8,
     50 * QV_FORK_VOLUME},
    {"OrdinaryWhileOthersOpenBothKindsSecondHalf", Kind::ordinary, Busy::openingBothKinds, 8,
     50 * QV_FORK_VOLUME},
    {"IndependentChannelsWhileOthersOpenBothKindsFirstHalf", Kind::independentChannels,
     Busy::openingBothKinds, 8, 50 * QV_FORK_VOLUME},
    {"IndependentChannelsWhileOthersOpenBothKindsSecondHalf", Kind::independentChannels,
     Busy::openingBothKinds, 8, 50 * QV_FORK_VOLUME},
};

// How long a call on the other session lingers inside the simulated instrument: long beside
// the rest of a busy thread's round, so that a fork finds it inside the call.
constexpr int32_t kLingerMicroseconds = 20000;
// The other session's instruments, whose calls linger.
const char* const kLingering[] = {"Dev2", "SimC", "SimD"};

// Holds the parent's other threads between their rounds while a child runs, and tells when each
// has made a whole round since they were let go.
class Pause {
  public:
    explicit Pause(int threads) : rounds_(static_cast<size_t>(threads)) {}

    // Between two rounds of thread `t`: counts the round, and waits while the pause holds.
    void between(int t, const std::atomic<bool>& stop) {
        rounds_[static_cast<size_t>(t)].fetch_add(1);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !held_ || stop.load(); });
    }
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    // Lets the threads go, and waits up to `limit` until each has made a whole round or begun a
    // new one. The threads that did not, by their numbers (none: each did).
    std::vector<size_t> releaseAndAwaitRounds(std::chrono::seconds limit) {
        std::vector<long> before;
        for (const auto& count : rounds_) {
            before.push_back(count.load());
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
        const auto until = Clock::now() + limit;
        std::vector<size_t> behind;
        for (size_t t = 0; t < rounds_.size(); ++t) {
            // A held thread counts again after a whole round; one that was still in a round
            // counts as it begins the next.
            while (rounds_[t].load() < before[t] + 1) {
                if (Clock::now() >= until) {
                    behind.push_back(t);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        return behind;
    }
    void end() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

  private:
    std::vector<std::atomic<long>> rounds_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
};

struct KindNames {
    const char* held;
    const char* other;
    const char* fresh;
    const char* channel;       // of the held session
    const char* otherChannel;  // of the other session
    const char* freshChannel;  // of the fresh session
};

KindNames namesOf(Kind kind) {
    return kind == Kind::ordinary
               ? KindNames{"Dev1", "Dev2", "Dev3", "0", "0", "0"}
               : KindNames{"SimA/0-1,SimB/0", "SimC/0,SimD/0", "SimE/0,SimF/0", "SimA/0", "SimC/0", "SimE/0"};
}

ViStatus open(Kind kind, const char* resource, ViSession& vi) {
    vi = 0;
    return kind == Kind::ordinary
               ? qvAmpora_InitWithOptions(resource, VI_FALSE, VI_FALSE, kOptions, &vi)
               : qvAmpora_InitializeWithIndependentChannels(resource, VI_FALSE, kOptions, &vi);
}

// A call the instrument refuses, and the description of its error; true when the description
// was read and was one (not the text of a translator that could not be reached).
bool failAndDescribe(ViSession vi, const char* channel) {
    if (qvAmpora_ConfigureVoltageLevel(vi, channel, 100.0) >= 0) {
        return false;
    }
    ViStatus code = 0;
    char text[1024] = {};
    return qvAmpora_GetError(vi, &code, sizeof text, text) == 0 && code < 0 &&
           std::string(text).find("Could not retrieve") == std::string::npos;
}

// Opens a session of the kind, fails a call on it with its error described, and closes it.
bool openDescribeAndClose(Kind kind, const char* resource, const char* channel) {
    ViSession vi = 0;
    if (open(kind, resource, vi) != 0) {
        return false;
    }
    const bool described = failAndDescribe(vi, channel);
    return qvAmpora_close(vi) == 0 && described;
}

// Until `stop`, what a busy thread of the case does.
void busyLoop(const ForkCase& c, ViSession other, const std::atomic<bool>& stop, int seed, Pause& pause,
              int slot) {
    const KindNames names = namesOf(c.held);
    const std::string ordinary = "Busy" + std::to_string(seed);
    const std::string device = "SimG" + std::to_string(seed);
    const std::string channels = device + "/0," + "SimH" + std::to_string(seed) + "/0";
    const std::string channel = device + "/0";
    for (int round = 0; !stop.load(); ++round) {
        pause.between(slot, stop);
        switch (c.busy) {
            case Busy::queuedOnly:
                return;
            case Busy::callsOnAnother: {
                ViReal64 level = 0.0;
                (void)qvAmpora_GetAttributeViReal64(other, names.otherChannel, IVIDCPWR_ATTR_VOLTAGE_LEVEL,
                                                    &level);
                (void)qvAmpora_ConfigureVoltageLevel(other, names.otherChannel, 0.5 * ((seed + round) % 8));
                break;
            }
            case Busy::describingAnother:
                (void)failAndDescribe(other, names.otherChannel);
                break;
            case Busy::openingBothKinds:
                if ((seed + round) % 2 == 0) {
                    (void)openDescribeAndClose(Kind::ordinary, ordinary.c_str(), "0");
                } else {
                    (void)openDescribeAndClose(Kind::independentChannels, channels.c_str(), channel.c_str());
                }
                break;
        }
    }
}

// Until `stop`, reads and writes a channel's voltage level on the held session: these threads
// queue for its lock while the holder forks.
void queueOnHeld(ViSession vi, const char* channel, const std::atomic<bool>& stop, int seed, Pause& pause) {
    int round = 0;
    while (!stop.load()) {
        pause.between(seed, stop);
        ViReal64 level = 0.0;
        (void)qvAmpora_GetAttributeViReal64(vi, channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level);
        (void)qvAmpora_ConfigureVoltageLevel(vi, channel, 0.5 * ((seed + round++) % 8));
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
int childWork(Kind kind, ViSession vi) {
    const KindNames names = namesOf(kind);
    ViReal64 level = -1.0;
    if (qvAmpora_GetAttributeViReal64(vi, names.channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level) != 0) {
        return 10;
    }
    if (!failAndDescribe(vi, names.channel)) {
        return 11;
    }
    if (qvAmpora_UnlockSession(vi, VI_NULL) != 0) {
        return 12;
    }
    if (qvAmpora_ConfigureVoltageLevel(vi, names.channel, 4.0) != 0) {
        return 13;
    }
    const ViStatus size = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    if (size <= 0) {
        return 14;
    }
    std::vector<ViInt8> block(static_cast<size_t>(size));
    if (qvAmpora_ExportAttributeConfigurationBuffer(vi, size, block.data()) != 0) {
        return 15;
    }
    if (qvAmpora_close(vi) != 0) {
        return 16;
    }
    for (Kind fresh : {Kind::ordinary, Kind::independentChannels}) {
        ViSession made = 0;
        const char* channel = namesOf(fresh).freshChannel;
        if (open(fresh, namesOf(fresh).fresh, made) != 0) {
            return 20;
        }
        if (qvAmpora_ConfigureVoltageLevel(made, channel, 2.0) != 0 ||
            qvAmpora_GetAttributeViReal64(made, channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level) != 0 ||
            level != 2.0) {
            return 21;
        }
        if (!failAndDescribe(made, channel)) {
            return 22;
        }
        if (qvAmpora_close(made) != 0) {
            return 23;
        }
    }
    return 0;
}

// The simulated instrument the driver opens by its bare name.
const qvtest::SimulatedPlugin& simulated() {
    static const qvtest::SimulatedPlugin pal("pal");
    return pal;
}

// The plug-ins the driver opens by their bare names; every kind of session opened, used and
// closed once, with an error described on each (which loads the translator manager).
void reachSteadyState() {
    (void)simulated();
    static const qvtest::SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
    ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    ASSERT_TRUE(openDescribeAndClose(Kind::ordinary, "Dev9", "0"));
    ASSERT_TRUE(openDescribeAndClose(Kind::independentChannels, "SimY/0,SimZ/0", "SimY/0"));
}

class ForkByHolder : public ::testing::TestWithParam<ForkCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, ForkByHolder, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ForkCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(ForkByHolder, EveryChildGoesOnAndEnds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // This toolchain's sanitizers take no lock of their allocators around fork: a child forked
    // while another thread allocates now and then waits for ever on a lock of the sanitizer's own
    // allocator (its first allocation, in Ivi_SpecificDriverNew under the address sanitizer, or in
    // the translator's Lua state under the thread sanitizer), before anything of the driver's.
    // The thread sanitizer's deadlock detector also follows at most 64 locks held by one thread,
    // fewer than a fork takes while other threads open sessions (the first slot of every listed
    // readers-writer lock, the listed mutexes of the library and the stand-ins). The
    // promise is checked in the plain build; the fork list's own tests run under both.
    GTEST_SKIP() << "fork among allocating threads is checked without the sanitizers";
#endif
    const ForkCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        reachSteadyState();
        const KindNames names = namesOf(c.held);
        ViSession vi = 0;
        ASSERT_EQ(open(c.held, names.held, vi), 0);
        ViSession other = 0;
        if (c.busy == Busy::callsOnAnother || c.busy == Busy::describingAnother) {
            ASSERT_EQ(open(c.held, names.other, other), 0);
        }
        if (c.busy == Busy::callsOnAnother) {
            for (const char* device : kLingering) {
                simulated().setLatency(device, nullptr, kLingerMicroseconds);
            }
        }
        constexpr int kQueued = 6;
        Pause pause(kQueued + c.busyThreads);
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kQueued; ++t) {
            threads.emplace_back([&, t] { queueOnHeld(vi, names.channel, stop, t, pause); });
        }
        for (int t = 0; t < c.busyThreads; ++t) {
            threads.emplace_back([&, t] { busyLoop(c, other, stop, t, pause, kQueued + t); });
        }
        int failures = 0;
        int forks = 0;
        for (; forks < c.forks && failures < kEnoughFailures; ++forks) {
            const std::vector<size_t> behind = pause.releaseAndAwaitRounds(kGoOnDeadline);
            ASSERT_TRUE(behind.empty())
                << "before fork " << forks << " these threads did not go on within " << kGoOnDeadline.count()
                << " s (below " << kQueued
                << " queued for the held session, the rest busy): " << ::testing::PrintToString(behind);
            ASSERT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
            ASSERT_TRUE(waitersReach(vi, kQueued, milliseconds(5000)))
                << "not every queued thread waits for the session";
            std::fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                _exit(childWork(c.held, vi));
            }
            ASSERT_GE(child, 0);
            EXPECT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), 0);
            pause.hold();
            const std::string fault = qvtest::awaitChild(child, kChildDeadline);
            if (!fault.empty()) {
                ++failures;
                ADD_FAILURE() << "the child of fork " << forks << " " << fault;
            }
        }
        stop = true;
        pause.end();
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (const char* device : kLingering) {
            simulated().setLatency(device, nullptr, 0);
        }
        std::printf("[ rate     ] %s: %d of %d children failed\n", c.name, failures, forks);
        RecordProperty("failedChildren", failures);
        RecordProperty("forks", forks);
        EXPECT_EQ(qvAmpora_close(vi), 0);
        if (other != 0) {
            EXPECT_EQ(qvAmpora_close(other), 0);
        }
    });
}

}  // namespace
