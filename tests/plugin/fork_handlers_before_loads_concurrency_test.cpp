// A program's prepare handler put in place before a library the driver loads at a first use (a
// plug-in at the first opening of its kind, the call logger at the first traced call, the
// translator manager at the first description on an independent-channels session) locks a session
// that another thread is in a call on (or holds locked across calls), and that thread goes on into
// that library before it gives the session back. The library's fork work must not have begun yet:
// were its steps or mutexes closed to the other threads before the program's prepare handler ran,
// that thread would wait for the fork and the handler for that thread, for ever. The parent and
// child handlers read an attribute and give the lock back; both processes go on with the session.
//
// Without handlers of the program's, other threads fork (each child ends at once) while the main
// thread's first opening loads the plug-ins: a library's fork work is in place from early in its
// load, and every fork from then on must find what that work touches made, whichever of the
// library's files the loader initialises first. A fork lands in that stretch of a load now and
// then only, so the case runs many fresh processes, each with its own first opening.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/forked_child.h"
#include "tests/support/isolated.h"
#include "tests/support/session_kinds.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::Kind;
using std::chrono::milliseconds;

constexpr std::chrono::seconds kDeadline(60);
constexpr std::chrono::seconds kChildDeadline(20);

const char* channelOf(Kind kind) {
    return kind == Kind::ordinary ? "0" : "SimA/0";
}

bool loaded(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

// What loads after the program's handlers are in place; everything else loads before them.
enum class LoadedAfter { plugins, callLogger, translatorManager };

// How the other thread holds the session's lock: inside one call, held in the instrument's lookup
// of its session until the fork's prepare handlers began, from where it goes on into the plug-in's
// step and returns through the call logger; or taken with LockSession, and given back once the
// fork's prepare handlers began, after a call that reaches the library (a traced call; a failed
// call described). An ordinary session's call gives its lock back before the call logger records
// its return, so there only the lock taken across calls waits for the logger.
enum class Held { inACall, acrossCalls };

struct LoadCase {
    const char* name;
    Kind kind;
    LoadedAfter after;
    Held held;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

const LoadCase kLoadCases[] = {
    {"OrdinaryPlugin", Kind::ordinary, LoadedAfter::plugins, Held::inACall},
    {"IndependentChannelsPlugins", Kind::independentChannels, LoadedAfter::plugins, Held::inACall},
    {"OrdinaryPluginLockedAcrossCalls", Kind::ordinary, LoadedAfter::plugins, Held::acrossCalls},
    {"IndependentChannelsCallLogger", Kind::independentChannels, LoadedAfter::callLogger, Held::inACall},
    {"OrdinaryCallLoggerLockedAcrossCalls", Kind::ordinary, LoadedAfter::callLogger, Held::acrossCalls},
    {"IndependentChannelsTranslatorManagerLockedAcrossCalls", Kind::independentChannels,
     LoadedAfter::translatorManager, Held::acrossCalls},
};

// What the handlers work on (none until the case arms them), and what they found.
std::atomic<ViSession> gHandled{0};
const char* gHandledChannel = "0";
std::atomic<bool> gPrepareBegan{false};
ViStatus gLocked = 1;
struct AfterFork {
    ViStatus read = 1;
    ViReal64 level = -1.0;
    ViStatus unlocked = 1;
};
AfterFork gInParent;
AfterFork gInChild;

void lockBeforeFork() {
    const ViSession vi = gHandled.load();
    if (vi != 0) {
        gPrepareBegan.store(true);
        gLocked = qvAmpora_LockSession(vi, VI_NULL);
    }
}
void readAndUnlock(AfterFork& into) {
    const ViSession vi = gHandled.load();
    if (vi != 0) {
        into.read =
            qvAmpora_GetAttributeViReal64(vi, gHandledChannel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &into.level);
        into.unlocked = qvAmpora_UnlockSession(vi, VI_NULL);
    }
}
void readInParent() {
    readAndUnlock(gInParent);
}
void readInChild() {
    readAndUnlock(gInChild);
}

// The simulated instrument's own session that serves `channel` of `vi`: `vi` itself for an
// ordinary session, the child on the channel's instrument for an independent-channels one.
ViSession instrumentSessionOf(const qvtest::SimulatedPlugin& pal, Kind kind, ViSession vi) {
    if (kind == Kind::ordinary) {
        return vi;
    }
    const auto information =
        pal.entry<ViStatus (*)(ViConstString, ViAddr, ViAddr, ViAddr)>("GetOpenSessionsInformation");
    char text[64] = {};
    ViInt32 size = sizeof text;
    if (information == nullptr || information("SimA", text, &size, nullptr) != 0) {
        return 0;
    }
    return static_cast<ViSession>(std::strtoul(text, nullptr, 10));
}

// The other threads end during the fork's prepare handlers, before the parent can join them: they
// run detached (a thread ended but not joined at a fork is one the child's thread sanitizer reports
// as leaked), and the parent waits for each to say it is done.
template <typename Body>
void startDetached(std::atomic<bool>& done, Body&& body) {
    std::thread([&done, body] {
        body();
        done.store(true);
    }).detach();
}
void awaitDone(const std::atomic<bool>& done) {
    while (!done.load()) {
        std::this_thread::sleep_for(milliseconds(1));
    }
}

class ProgramForkHandlersBeforeLoads : public ::testing::TestWithParam<LoadCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, ProgramForkHandlersBeforeLoads, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(ProgramForkHandlersBeforeLoads, LocksASessionAnotherThreadIsInACallOn) {
    const LoadCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        ViSession vi = 0;
        // The description of the failure the other thread has described, outside a fork.
        std::string described;
        if (c.after == LoadedAfter::callLogger) {
            // The plug-ins load before the handlers are in place, the logger at the opening.
            static const qvtest::SimulatedPlugin pal("pal");
            static const qvtest::SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
            ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
            ASSERT_FALSE(loaded("libCallscopeLog.so"));
            ASSERT_EQ(pthread_atfork(&lockBeforeFork, &readInParent, &readInChild), 0);
            vi = qvtest::openSession(c.kind);
            ASSERT_TRUE(loaded("libCallscopeLog.so")) << "the opening did not load the call logger";
        } else if (c.after == LoadedAfter::translatorManager) {
            vi = qvtest::openSession(c.kind);
            ASSERT_FALSE(loaded("libqvxlator.so.1"));
            ASSERT_EQ(pthread_atfork(&lockBeforeFork, &readInParent, &readInChild), 0);
            // A first description loads the manager, before any fork.
            ASSERT_NE(qvAmpora_ConfigureVoltageLevel(vi, channelOf(c.kind), 1000.0), 0);
            described = qvtest::codeAndErrorOf(vi);
            ASSERT_NE(described.find("out of range"), std::string::npos) << described;
            ASSERT_TRUE(loaded("libqvxlator.so.1")) << "the description did not load the translator manager";
        } else {
            ASSERT_EQ(pthread_atfork(&lockBeforeFork, &readInParent, &readInChild), 0);
            vi = qvtest::openSession(c.kind);
        }
        ASSERT_NE(vi, 0);
        ASSERT_FALSE(::testing::Test::HasFailure());
        const qvtest::SimulatedPlugin pal("pal");
        gHandledChannel = channelOf(c.kind);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, gHandledChannel, 1.25), 0) << qvtest::codeAndErrorOf(vi);

        // The other thread's hold of the session's lock (Held).
        const auto holdLookup = pal.fn<void (*)(ViSession)>("simplugin_HoldLookup");
        const auto heldLookups = pal.fn<int32_t (*)()>("simplugin_HeldLookups");
        ASSERT_TRUE(holdLookup && heldLookups);
        const bool describes = c.after == LoadedAfter::translatorManager;
        const bool acrossCalls = c.held == Held::acrossCalls;
        const ViSession instrument = instrumentSessionOf(pal, c.kind, vi);
        ASSERT_NE(instrument, 0);
        const int32_t heldBefore = heldLookups();
        std::atomic<bool> inside{false};
        gPrepareBegan = false;
        ViStatus outcome = 1;
        std::string description;
        std::atomic<bool> otherDone{false};
        std::atomic<bool> releaserDone{false};
        if (!acrossCalls) {
            holdLookup(instrument);
        }
        startDetached(otherDone, [&] {
            if (!acrossCalls) {
                outcome = qvAmpora_ConfigureVoltageLevel(vi, gHandledChannel, 1.5);
                return;
            }
            ViBoolean hasLock = VI_FALSE;
            outcome = qvAmpora_LockSession(vi, &hasLock);
            inside = true;
            while (!gPrepareBegan.load()) {
                std::this_thread::sleep_for(milliseconds(1));
            }
            if (describes) {
                (void)qvAmpora_ConfigureVoltageLevel(vi, gHandledChannel, 1000.0);
                description = qvtest::codeAndErrorOf(vi);
            } else {
                const ViStatus configured = qvAmpora_ConfigureVoltageLevel(vi, gHandledChannel, 1.5);
                outcome = outcome != 0 ? outcome : configured;
            }
            const ViStatus unlocked = qvAmpora_UnlockSession(vi, &hasLock);
            outcome = outcome != 0 ? outcome : unlocked;
        });
        while (acrossCalls ? !inside.load() : heldLookups() == heldBefore) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        startDetached(releaserDone, [&] {
            while (!gPrepareBegan.load()) {
                std::this_thread::sleep_for(milliseconds(1));
            }
            if (!acrossCalls) {
                holdLookup(0);
            }
        });

        const ViReal64 level = describes ? 1.25 : 1.5;
        gHandled = vi;
        gLocked = 1;
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            const AfterFork& found = gInChild;
            if (gLocked != 0 || found.read != 0 || found.level != level || found.unlocked != 0) {
                _exit(10);
            }
            if (qvAmpora_ConfigureVoltageLevel(vi, gHandledChannel, 2.5) != 0 ||
                qvtest::levelOrNoneOf(vi, gHandledChannel) != 2.5) {
                _exit(11);
            }
            _exit(qvAmpora_close(vi) == 0 ? 0 : 12);
        }
        gHandled = 0;
        ASSERT_GE(child, 0);
        awaitDone(releaserDone);
        awaitDone(otherDone);
        EXPECT_EQ(gLocked, 0);
        EXPECT_EQ(gInParent.read, 0) << qvtest::codeAndErrorOf(vi);
        EXPECT_EQ(gInParent.level, level);
        EXPECT_EQ(gInParent.unlocked, 0);
        EXPECT_EQ(outcome, 0) << qvtest::codeAndErrorOf(vi);
        if (describes) {
            EXPECT_EQ(description, described);
        }
        const std::string fault = qvtest::awaitChild(child, kChildDeadline);
        EXPECT_TRUE(fault.empty()) << "the child " << fault;
        EXPECT_EQ(qvtest::levelOrNoneOf(vi, gHandledChannel), level);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// How many fresh processes the forks during the first opening run in: a fork met the stretch of
// a load where a plug-in's fork work was in place but not yet what it touched in more than one
// process in two here, in one in five or so in a small program. Fewer under a sanitizer, whose
// forks are slow.
// A round under a sanitizer takes about half a minute on a quiet machine: its forks are slow, and
// the opening waits for each. Each case has a bound of its own that holds three times over at load.
constexpr int kLoadRounds = qvtest::kSanitized ? 1 : 12;
constexpr std::chrono::seconds kLoadDeadline(600);
constexpr int kForkingThreads = 3;

// Forks until `stop`, each child ending at once; counts the forks, and the children a signal ended
// (a child's exit status is no witness under the thread sanitizer, a signal is).
void forkUntil(const std::atomic<bool>& stop, std::atomic<int>& forks, std::atomic<int>& killed) {
    while (!stop.load()) {
        const pid_t child = fork();
        if (child == 0) {
            _exit(0);
        }
        int status = 0;
        if (child > 0 && waitpid(child, &status, 0) == child && WIFSIGNALED(status)) {
            ++killed;
        }
        ++forks;
    }
}

class ForksDuringTheFirstOpening : public ::testing::TestWithParam<Kind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, ForksDuringTheFirstOpening,
                         ::testing::Values(Kind::ordinary, Kind::independentChannels),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return std::string(info.param == Kind::ordinary ? "Ordinary"
                                                                             : "IndependentChannels");
                         });

TEST_P(ForksDuringTheFirstOpening, NeitherTheForksNorTheOpeningFail) {
    const Kind kind = GetParam();
    qvtest::runBounded(kLoadDeadline, [&] {
        // The rounds whose forks went on while the opening loaded, counted across their processes: on
        // a busy machine the forking threads may not run again before an opening ends, but a round in
        // which none did proves nothing, and every round may not be one.
        void* const page = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                                MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(page, MAP_FAILED);
        auto* const overlapped = new (page) std::atomic<int>(0);
        for (int round = 0; round < kLoadRounds && !::testing::Test::HasFailure(); ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            qvtest::runIsolated([&] {
                ASSERT_FALSE(loaded("libqvamporapal.so"));
                std::atomic<bool> stop{false};
                std::atomic<int> forks{0};
                std::atomic<int> killed{0};
                std::vector<std::thread> forking;
                for (int t = 0; t < kForkingThreads; ++t) {
                    forking.emplace_back([&] { forkUntil(stop, forks, killed); });
                }
                // The forks are under way before the loads begin.
                while (forks.load() < kForkingThreads) {
                    std::this_thread::yield();
                }
                const ViSession vi = qvtest::openSession(kind);
                const int forksByTheOpening = forks.load();
                stop = true;
                for (std::thread& t : forking) {
                    t.join();
                }
                if (forksByTheOpening > kForkingThreads) {
                    ++*overlapped;
                }
                EXPECT_EQ(killed.load(), 0) << "children a signal ended, of " << forks.load();
                ASSERT_NE(vi, 0);
                EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, channelOf(kind), 1.5), 0)
                    << qvtest::codeAndErrorOf(vi);
                EXPECT_EQ(qvtest::levelOrNoneOf(vi, channelOf(kind)), 1.5);
                EXPECT_EQ(qvAmpora_close(vi), 0);
            });
        }
        EXPECT_GT(overlapped->load(), 0) << "no round's forks went on while the opening loaded";
        munmap(page, sizeof(std::atomic<int>));
    });
}

}  // namespace
