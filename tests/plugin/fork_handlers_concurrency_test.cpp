// Forks that call the driver from where a fork runs code of the program's own: the program's
// pthread_atfork handlers, and a signal handler that interrupted a call of the driver.
//
// - A program's prepare handler locks a session, its parent and child handlers read one of the
//   session's attributes, write it and unlock it, whether they were put in place before the first opening
//   (before the plug-ins the opening loads put theirs in place) or after it, for both kinds of
//   session. The fork must return, the handlers' calls answer as at any other time, and both
//   processes go on with the session.
// - The program's handlers make a call fail and read its description, which on an
//   independent-channels session reaches the translator manager, loaded after handlers put in
//   place before the first opening: the same answers as outside a fork.
// - A signal handler forks while its thread is inside a call on the instrument's state (the
//   simulated instrument raises the signal there, so the fork meets the call's step every time):
//   the fork returns, the call ends as it would have, and later forks, whose children call the
//   driver, do not wait for a step the interrupted thread left counted.
// - A signal handler forks while its thread is inside its lookup of the session in the engine,
//   and another thread's opening or close of either kind waits for that lookup: the fork returns,
//   both calls end as they would have, and a later fork's child finds the sessions whole.
// - The signal a test arms for the next lookup or change of the simulated instrument's table is
//   raised there once, not at every lookup or change after it.
// - A signal handler forks while its thread's call over several channels of an
//   independent-channels session waits for its parts, one held inside its step: the fork returns
//   once that step ends, and the call ends as it would have.
// - The threads a call over several channels of an independent-channels session starts for its
//   children take none of the program's asynchronous signals, so that a timer's handler never
//   runs (and forks) inside a child's step on one of them; the caller keeps its own mask.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "abi/fork_host.h"
#include "ivi/ivistandin_hooks.h"
#include "qvAmpora.h"
#include "tests/support/forked_child.h"
#include "tests/support/isolated.h"
#include "tests/support/session_kinds.h"
#include "tests/support/simulated_plugin.h"
#include "tests/support/thread_state.h"

namespace {

using qvtest::Kind;

constexpr std::chrono::seconds kDeadline(60);
constexpr std::chrono::seconds kChildDeadline(20);

// The sessions qvtest::openSession opens, by kind: a channel of each and its instrument.
const char* channelOf(Kind kind) {
    return kind == Kind::ordinary ? "0" : "SimA/0";
}
const char* instrumentOf(Kind kind) {
    return kind == Kind::ordinary ? "Dev1" : "SimA";
}

// ---------------------------------------------------------------------------------------------
// The program's own fork handlers.

enum class Registered { beforeFirstOpening, afterFirstOpening };

struct HandlersCase {
    const char* name;
    Kind kind;
    Registered registered;
};

void PrintTo(const HandlersCase& c, std::ostream* os) {
    *os << c.name;
}

const HandlersCase kHandlersCases[] = {
    {"OrdinaryBeforeFirstOpening", Kind::ordinary, Registered::beforeFirstOpening},
    {"OrdinaryAfterFirstOpening", Kind::ordinary, Registered::afterFirstOpening},
    {"IndependentChannelsBeforeFirstOpening", Kind::independentChannels, Registered::beforeFirstOpening},
    {"IndependentChannelsAfterFirstOpening", Kind::independentChannels, Registered::afterFirstOpening},
};

// What the handlers work on (none until the case arms them), and what they found.
std::atomic<ViSession> gHandled{0};
const char* gHandledChannel = "0";
struct AfterFork {
    ViStatus read = 1;
    ViReal64 level = -1.0;
    ViStatus written = 1;
    ViStatus unlocked = 1;
};
ViStatus gLocked = 1;
AfterFork gInParent;
AfterFork gInChild;

// Reads the level, writes `level`, and unlocks.
void readWriteAndUnlock(AfterFork& into, ViReal64 level) {
    const ViSession vi = gHandled.load();
    if (vi == 0) {
        return;
    }
    into.read = qvAmpora_GetAttributeViReal64(vi, gHandledChannel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &into.level);
    into.written = qvAmpora_ConfigureVoltageLevel(vi, gHandledChannel, level);
    into.unlocked = qvAmpora_UnlockSession(vi, VI_NULL);
}

void lockBeforeFork() {
    const ViSession vi = gHandled.load();
    if (vi != 0) {
        gLocked = qvAmpora_LockSession(vi, VI_NULL);
    }
}
void readInParent() {
    readWriteAndUnlock(gInParent, 1.25);
}
void readInChild() {
    readWriteAndUnlock(gInChild, 1.75);
}

class ProgramForkHandlers : public ::testing::TestWithParam<HandlersCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, ProgramForkHandlers, ::testing::ValuesIn(kHandlersCases),
                         [](const ::testing::TestParamInfo<HandlersCase>& info) {
                             return std::string(info.param.name);
                         });

// Opens the case's session, with the handlers put in place before or after the opening, which
// loads the plug-ins: they put their fork handlers in place after the case's, or before.
ViSession openWithHandlers(const HandlersCase& c, void (*prepare)(), void (*parent)(), void (*child)()) {
    if (c.registered == Registered::beforeFirstOpening) {
        EXPECT_EQ(pthread_atfork(prepare, parent, child), 0);
    }
    const ViSession vi = qvtest::openSession(c.kind);
    if (c.registered == Registered::afterFirstOpening) {
        EXPECT_EQ(pthread_atfork(prepare, parent, child), 0);
    }
    return vi;
}

TEST_P(ProgramForkHandlers, LockInPrepareAndReadWriteAndUnlockAfterWhateverTheirPlace) {
    const HandlersCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        const ViSession vi = openWithHandlers(c, &lockBeforeFork, &readInParent, &readInChild);
        ASSERT_NE(vi, 0);
        ASSERT_FALSE(::testing::Test::HasFailure());
        gHandledChannel = channelOf(c.kind);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, gHandledChannel, 1.25), 0) << qvtest::codeAndErrorOf(vi);
        gHandled = vi;

        for (int round = 0; round < 3; ++round) {
            gLocked = 1;
            gInParent = AfterFork{};
            std::fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                // The child's handler wrote its level and gave its level of the lock back: the
                // child takes it again, changes the session, reads it back and closes it.
                const AfterFork& found = gInChild;
                if (gLocked != 0 || found.read != 0 || found.level != 1.25 || found.written != 0 ||
                    found.unlocked != 0 || qvtest::levelOrNoneOf(vi, gHandledChannel) != 1.75) {
                    _exit(10);
                }
                if (qvAmpora_LockSession(vi, VI_NULL) != 0 ||
                    qvAmpora_ConfigureVoltageLevel(vi, gHandledChannel, 2.5) != 0 ||
                    qvtest::levelOrNoneOf(vi, gHandledChannel) != 2.5 ||
                    qvAmpora_UnlockSession(vi, VI_NULL) != 0) {
                    _exit(11);
                }
                _exit(qvAmpora_close(vi) == 0 ? 0 : 12);
            }
            ASSERT_GE(child, 0);
            EXPECT_EQ(gLocked, 0);
            EXPECT_EQ(gInParent.read, 0) << qvtest::codeAndErrorOf(vi);
            EXPECT_EQ(gInParent.level, 1.25);
            EXPECT_EQ(gInParent.written, 0) << qvtest::codeAndErrorOf(vi);
            EXPECT_EQ(gInParent.unlocked, 0);
            const std::string fault = qvtest::awaitChild(child, kChildDeadline);
            EXPECT_TRUE(fault.empty()) << "round " << round << ": the child " << fault;
        }
        gHandled = 0;
        // The parent's handler gave the lock back: another thread's call does not wait for it.
        ViStatus other = 1;
        std::thread([&] { other = qvAmpora_ConfigureVoltageLevel(vi, gHandledChannel, 0.5); }).join();
        EXPECT_EQ(other, 0) << qvtest::codeAndErrorOf(vi);
        EXPECT_EQ(qvtest::levelOrNoneOf(vi, gHandledChannel), 0.5);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// ---------------------------------------------------------------------------------------------
// The program's own fork handlers make a call fail and read its description: an unlock one level
// too many. On an independent-channels session the description reaches the translator manager,
// which the first description loads, after the handlers were put in place (before the first
// opening or after it), and which holds its own records across the fork: the handlers' calls,
// between its prepare and its parent and child handlers, must still go through. Each handler's answers are
// those of the same calls made outside a fork.

struct Described {
    ViStatus locked = 1;
    ViBoolean hadLock = VI_FALSE;
    ViStatus unlocked = 1;
    ViStatus extraUnlock = 0;
    ViBoolean hadAfterExtra = VI_TRUE;
    ViStatus read = 1;
    ViStatus code = 0;
    char description[512] = {};
};

std::atomic<ViSession> gDescribed{0};
Described gDescribedInParent;
Described gDescribedInChild;
ViStatus gDescribedLock = 1;
ViBoolean gDescribedHasLock = VI_FALSE;

// Locks the session as the program's prepare handler does.
void lockForDescribing() {
    const ViSession vi = gDescribed.load();
    if (vi != 0) {
        gDescribedHasLock = VI_FALSE;
        gDescribedLock = qvAmpora_LockSession(vi, &gDescribedHasLock);
    }
}

// Unlocks the level the prepare handler took, then once more, and reads what the second unlock
// left: what a parent or child handler does.
void unlockTwiceAndDescribe(ViSession vi, Described& into, ViBoolean& hasLock) {
    into.hadLock = hasLock;
    into.unlocked = qvAmpora_UnlockSession(vi, &hasLock);
    ViBoolean extra = VI_TRUE;
    into.extraUnlock = qvAmpora_UnlockSession(vi, &extra);
    into.hadAfterExtra = extra;
    into.read = qvAmpora_GetError(vi, &into.code, sizeof into.description, into.description);
}

void describeAfterFork(Described& into) {
    const ViSession vi = gDescribed.load();
    if (vi != 0) {
        into.locked = gDescribedLock;
        ViBoolean hasLock = gDescribedHasLock;
        unlockTwiceAndDescribe(vi, into, hasLock);
    }
}
void describeInParent() {
    describeAfterFork(gDescribedInParent);
}
void describeInChild() {
    describeAfterFork(gDescribedInChild);
}

// What differs between `found` and `expected`, empty when nothing does.
std::string differences(const Described& found, const Described& expected) {
    std::string out;
    const auto check = [&out](bool same, const char* what) {
        if (!same) {
            out += std::string(out.empty() ? "" : ", ") + what;
        }
    };
    check(found.locked == 0, "LockSession failed");
    check(found.hadLock == VI_TRUE, "LockSession did not say the lock was taken");
    check(found.unlocked == 0, "UnlockSession failed");
    check(found.extraUnlock == expected.extraUnlock, "the extra unlock answered otherwise");
    check(found.hadAfterExtra == expected.hadAfterExtra, "the extra unlock set its flag otherwise");
    check(found.read == 0, "GetError failed");
    check(found.code == expected.code, "GetError gave another code");
    check(std::string(found.description) == expected.description, "GetError gave another description");
    return out;
}

TEST_P(ProgramForkHandlers, AFailedCallInTheHandlersIsDescribedAsOutsideAFork) {
    const HandlersCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        const ViSession vi = openWithHandlers(c, &lockForDescribing, &describeInParent, &describeInChild);
        ASSERT_NE(vi, 0);
        ASSERT_FALSE(::testing::Test::HasFailure());
        // The same calls outside a fork; the first description loads what describes.
        Described expected;
        expected.locked = 0;
        expected.hadLock = VI_TRUE;
        expected.unlocked = 0;
        gDescribedHasLock = VI_FALSE;
        ASSERT_EQ(qvAmpora_LockSession(vi, &gDescribedHasLock), 0);
        ViBoolean hasLock = gDescribedHasLock;
        unlockTwiceAndDescribe(vi, expected, hasLock);
        gDescribed = vi;
        ASSERT_NE(expected.extraUnlock, 0) << "an unlock one level too many succeeded";
        ASSERT_EQ(expected.hadAfterExtra, VI_TRUE) << "the failed unlock changed its flag";
        ASSERT_EQ(expected.read, 0);
        ASSERT_EQ(expected.code, expected.extraUnlock);
        ASSERT_NE(expected.description[0], '\0');
        if (c.kind == Kind::independentChannels) {
            ASSERT_NE(dlopen("libqvxlator.so.1", RTLD_NOW | RTLD_NOLOAD), nullptr)
                << "the description did not load the translator manager";
        }

        for (int round = 0; round < 3; ++round) {
            gDescribedInParent = Described{};
            std::fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                _exit(differences(gDescribedInChild, expected).empty() ? 0 : 10);
            }
            ASSERT_GE(child, 0);
            EXPECT_EQ(differences(gDescribedInParent, expected), "") << "round " << round;
            const std::string fault = qvtest::awaitChild(child, kChildDeadline);
            EXPECT_TRUE(fault.empty()) << "round " << round << ": the child " << fault;
        }
        gDescribed = 0;
        // Every level the handlers took is given back: another thread's call does not wait.
        ViStatus other = 1;
        std::thread([&] { other = qvAmpora_ConfigureVoltageLevel(vi, channelOf(c.kind), 0.5); }).join();
        EXPECT_EQ(other, 0) << qvtest::codeAndErrorOf(vi);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// ---------------------------------------------------------------------------------------------
// A fork in a signal handler that interrupted a call.

struct SignalCase {
    const char* name;
    Kind kind;
    // Whether the call interrupted reads the level rather than configures it.
    bool reads;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

const SignalCase kSignalCases[] = {
    {"OrdinaryConfigure", Kind::ordinary, false},
    {"OrdinaryRead", Kind::ordinary, true},
    {"IndependentChannelsConfigure", Kind::independentChannels, false},
    {"IndependentChannelsRead", Kind::independentChannels, true},
};

// The child the handler's fork made, and whether the handler came back from its fork.
std::atomic<pid_t> gSignalChild{0};
std::atomic<bool> gSignalForkReturned{false};

void forkAndLeave(int) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    gSignalChild.store(child);
    gSignalForkReturned.store(true);
}

class ForkInSignalHandler : public ::testing::TestWithParam<SignalCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, ForkInSignalHandler, ::testing::ValuesIn(kSignalCases),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(ForkInSignalHandler, ReturnsWhileItsThreadIsInsideACall) {
    const SignalCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        const ViSession vi = qvtest::openSession(c.kind);
        ASSERT_NE(vi, 0);
        const qvtest::SimulatedPlugin pal("pal");
        const auto raiseInside = pal.fn<void (*)(const char*, int32_t)>("simplugin_RaiseInsideCall");
        ASSERT_NE(raiseInside, nullptr);
        const char* instrument = instrumentOf(c.kind);
        const char* channel = channelOf(c.kind);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, channel, 1.25), 0) << qvtest::codeAndErrorOf(vi);

        struct sigaction action = {};
        action.sa_handler = &forkAndLeave;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
        raiseInside(instrument, SIGALRM);
        std::fflush(nullptr);
        const ViStatus outcome = c.reads ? (qvtest::levelOrNoneOf(vi, channel) == 1.25 ? 0 : -1)
                                         : qvAmpora_ConfigureVoltageLevel(vi, channel, 2.5);
        raiseInside(instrument, 0);
        EXPECT_EQ(outcome, 0) << qvtest::codeAndErrorOf(vi);
        ASSERT_TRUE(gSignalForkReturned.load()) << "the call never raised the signal";
        const std::string fault = qvtest::awaitChild(gSignalChild.load(), kChildDeadline);
        EXPECT_TRUE(fault.empty()) << "the signal handler's child " << fault;

        // The interrupted step is not counted on: later forks do not wait for it, and their
        // children, and this process, use the session as before.
        const ViReal64 level = c.reads ? 1.25 : 2.5;
        EXPECT_EQ(qvtest::levelOrNoneOf(vi, channel), level);
        for (int round = 0; round < 2; ++round) {
            std::fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                if (qvtest::levelOrNoneOf(vi, channel) != level ||
                    qvAmpora_ConfigureVoltageLevel(vi, channel, 3.0) != 0) {
                    _exit(10);
                }
                _exit(qvAmpora_close(vi) == 0 ? 0 : 11);
            }
            ASSERT_GE(child, 0);
            const std::string later = qvtest::awaitChild(child, kChildDeadline);
            EXPECT_TRUE(later.empty()) << "round " << round << ": the child " << later;
        }
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, channel, 0.5), 0) << qvtest::codeAndErrorOf(vi);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// ---------------------------------------------------------------------------------------------
// A fork in a signal handler that interrupted its thread's lookup of the session in the engine,
// while another thread opens or closes a session: that change of the engine's sessions waits for
// the interrupted lookup, which ends only once the handler has returned. The engine raises the
// signal inside the lookup, and the handler forks once the other thread's change waits for it, so
// the fork meets that wait every time. The fork must not wait for the change.

struct ChangeCase {
    const char* name;
    // The kind of session the other thread opens, or closes.
    Kind kind;
    bool opens;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

const ChangeCase kChangeCases[] = {
    {"OrdinaryOpening", Kind::ordinary, true},
    {"OrdinaryClose", Kind::ordinary, false},
    {"IndependentChannelsOpening", Kind::independentChannels, true},
    {"IndependentChannelsClose", Kind::independentChannels, false},
};

// Set by the handler: the other thread may begin; whether its change was seen waiting before the
// fork.
std::atomic<bool> gChangeMayBegin{false};
std::atomic<bool> gChangeWaitedAtFork{false};

// Lets the other thread begin, waits (a bounded while) until its change waits for the lookup
// this handler interrupted, then forks.
void forkOnceAChangeWaits(int) {
    gChangeMayBegin.store(true);
    for (int ms = 0; ms < 20000 && ivistandin_SessionChangesWaiting() == 0; ++ms) {
        const timespec little{0, 1000000};
        (void)nanosleep(&little, nullptr);
    }
    gChangeWaitedAtFork.store(ivistandin_SessionChangesWaiting() > 0);
    forkAndLeave(0);
}

class ForkInSignalHandlerDuringAChange : public ::testing::TestWithParam<ChangeCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, ForkInSignalHandlerDuringAChange, ::testing::ValuesIn(kChangeCases),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(ForkInSignalHandlerDuringAChange, ReturnsWhileAnotherThreadsChangeWaitsForItsLookup) {
    const ChangeCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        // Steady state: a session of the kind changed was opened before, so that the other
        // thread's call loads nothing.
        const ViSession vi = qvtest::openSession(Kind::ordinary);
        ASSERT_NE(vi, 0);
        ViSession other = qvtest::openSession(c.kind);
        ASSERT_NE(other, 0);
        if (c.opens) {
            ASSERT_EQ(qvAmpora_close(other), 0);
            other = 0;
        }
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.25), 0) << qvtest::codeAndErrorOf(vi);

        struct sigaction action = {};
        action.sa_handler = &forkOnceAChangeWaits;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
        ViStatus changed = -1;
        std::thread changing([&] {
            while (!gChangeMayBegin.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (c.opens) {
                other = qvtest::openSession(c.kind);
                changed = other != 0 ? 0 : -1;
            } else {
                changed = qvAmpora_close(other);
                other = 0;
            }
        });
        std::fflush(nullptr);
        ivistandin_RaiseInsideLookup(SIGALRM);
        const ViReal64 level = qvtest::levelOrNoneOf(vi, "0");
        ivistandin_RaiseInsideLookup(0);
        gChangeMayBegin.store(true);
        changing.join();

        ASSERT_TRUE(gSignalForkReturned.load()) << "no lookup raised the signal";
        EXPECT_TRUE(gChangeWaitedAtFork.load()) << "the other thread's change never waited for the lookup";
        EXPECT_EQ(level, 1.25);
        EXPECT_EQ(changed, 0);
        const std::string fault = qvtest::awaitChild(gSignalChild.load(), kChildDeadline);
        EXPECT_TRUE(fault.empty()) << "the signal handler's child " << fault;

        // A later fork's child finds the registry whole: it uses and closes the sessions open,
        // and opens and closes one of the kind changed.
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            if (qvtest::levelOrNoneOf(vi, "0") != 1.25 || qvAmpora_ConfigureVoltageLevel(vi, "0", 3.0) != 0) {
                _exit(10);
            }
            if (other != 0 && qvAmpora_close(other) != 0) {
                _exit(11);
            }
            const ViSession again = qvtest::openSession(c.kind);
            if (again == 0 || qvAmpora_close(again) != 0) {
                _exit(12);
            }
            _exit(qvAmpora_close(vi) == 0 ? 0 : 13);
        }
        ASSERT_GE(child, 0);
        const std::string later = qvtest::awaitChild(child, kChildDeadline);
        EXPECT_TRUE(later.empty()) << "the later child " << later;
        if (other != 0) {
            EXPECT_EQ(qvAmpora_close(other), 0);
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// ---------------------------------------------------------------------------------------------
// A fork in a signal handler that interrupted its own thread's opening or close of a session of the
// simulated instrument (its own entries, without the driver), inside the instrument's table of
// sessions, the whole table held for the change; or that interrupted its thread's lookup of a
// session there while another thread's opening waits for that lookup to end (the handler forks once
// the opening waits, so the fork meets that wait every time). The fork returns; the child carries
// the interrupted call on as the parent does, and the table then serves it: it opens and closes a
// session of its own and closes the ones open. The parent's other thread ends its opening.

enum class TableChange { opening, close, lookupWhileAnotherOpens };

struct TableChangeCase {
    const char* name;
    TableChange change;
};

std::atomic<pid_t> gTableChild{-1};

void forkAndGoOn(int) {
    gTableChild.store(fork());
}

// Set by the handler below: the other thread may begin; whether its opening was seen waiting before
// the fork.
std::atomic<int32_t (*)()> gTableChangesWaiting{nullptr};
std::atomic<bool> gTableChangeMayBegin{false};
std::atomic<bool> gTableChangeWaitedAtFork{false};

void forkOnceATableChangeWaits(int) {
    gTableChangeMayBegin.store(true);
    const auto waiting = gTableChangesWaiting.load();
    for (int ms = 0; ms < 20000 && waiting() == 0; ++ms) {
        const timespec little{0, 1000000};
        (void)nanosleep(&little, nullptr);
    }
    gTableChangeWaitedAtFork.store(waiting() > 0);
    forkAndGoOn(0);
}

// The simulated plug-in's own entries the table's tests call, past the driver.
using OpenFn = ViStatus (*)(ViConstString, ViConstString, ViBoolean, ViConstString, ViSession*);
using CloseFn = ViStatus (*)(ViSession);
using LevelFn = ViStatus (*)(ViSession, ViConstString, ViReal64);
constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K411";

TEST(ForkInSignalHandlerInsideTheSimulatedTable, ReturnsAndTheChildOpensAndClosesSessions) {
    const TableChangeCase cases[] = {
        {"inside an opening", TableChange::opening},
        {"inside a close", TableChange::close},
        {"inside a lookup another thread's opening waits for", TableChange::lookupWhileAnotherOpens},
    };
    for (const TableChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::runBounded(kDeadline, [&] {
            const qvtest::SimulatedPlugin pal("pal");
            const auto open = pal.entry<OpenFn>("InitializeWithChannels");
            const auto closeSession = pal.entry<CloseFn>("close");
            const auto configureLevel = pal.entry<LevelFn>("ConfigureVoltageLevel");
            const auto raiseInsideChange = pal.fn<void (*)(int32_t)>("simplugin_RaiseInsideChange");
            const auto raiseInsideLookup = pal.fn<void (*)(int32_t)>("simplugin_RaiseInsideLookup");
            gTableChangesWaiting.store(pal.fn<int32_t (*)()>("simplugin_SessionChangesWaiting"));
            ASSERT_NE(open, nullptr);
            ASSERT_NE(closeSession, nullptr);
            ASSERT_NE(configureLevel, nullptr);
            ASSERT_NE(raiseInsideChange, nullptr);
            ASSERT_NE(raiseInsideLookup, nullptr);
            ASSERT_NE(gTableChangesWaiting.load(), nullptr);
            const bool lookup = c.change == TableChange::lookupWhileAnotherOpens;
            gTableChild.store(-1);
            gTableChangeMayBegin.store(false);
            gTableChangeWaitedAtFork.store(false);
            struct sigaction action = {};
            action.sa_handler = lookup ? &forkOnceATableChangeWaits : &forkAndGoOn;
            sigemptyset(&action.sa_mask);
            ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
            // Closed by the call (a close), or looked up by it.
            ViSession existing = 0;
            if (c.change != TableChange::opening) {
                ASSERT_EQ(open("Dev1", "", VI_FALSE, kOptions, &existing), 0);
            }
            int answer[2];
            ASSERT_EQ(pipe(answer), 0);
            ViSession othersOpened = 0;
            ViStatus othersStatus = -1;
            std::thread other;
            if (lookup) {
                other = std::thread([&] {
                    while (!gTableChangeMayBegin.load()) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    othersStatus = open("Dev1", "", VI_FALSE, kOptions, &othersOpened);
                });
            }
            std::fflush(nullptr);

            ViSession opened = 0;
            ViStatus status = -1;
            switch (c.change) {
                case TableChange::opening:
                    raiseInsideChange(SIGUSR1);
                    status = open("Dev1", "", VI_FALSE, kOptions, &opened);
                    raiseInsideChange(0);
                    break;
                case TableChange::close:
                    raiseInsideChange(SIGUSR1);
                    status = closeSession(existing);
                    raiseInsideChange(0);
                    existing = 0;
                    break;
                case TableChange::lookupWhileAnotherOpens:
                    raiseInsideLookup(SIGUSR1);
                    status = configureLevel(existing, "0", 1.25);
                    raiseInsideLookup(0);
                    break;
            }
            const pid_t child = gTableChild.load();
            if (child == 0) {
                alarm(20);
                bool ok = status == 0;
                ViSession again = 0;
                ok = open("Dev1", "", VI_FALSE, kOptions, &again) == 0 && ok;
                ok = again != 0 && closeSession(again) == 0 && ok;
                for (const ViSession vi : {opened, existing}) {
                    if (vi != 0) {
                        ok = closeSession(vi) == 0 && ok;
                    }
                }
                ok = pal.sessionCount() == 0 && ok;
                const char said = ok ? 'y' : 'n';
                _exit(write(answer[1], &said, 1) == 1 ? 0 : 1);
            }
            if (lookup) {
                gTableChangeMayBegin.store(true);
                other.join();
            }
            close(answer[1]);
            ASSERT_GT(child, 0) << "no change or lookup raised the signal, or the fork failed";
            EXPECT_EQ(status, 0);
            if (lookup) {
                EXPECT_TRUE(gTableChangeWaitedAtFork.load()) << "the other thread's opening never waited";
                EXPECT_EQ(othersStatus, 0);
            }
            char said = 0;
            EXPECT_EQ(read(answer[0], &said, 1), 1) << "the child did not answer";
            EXPECT_EQ(said, 'y') << "the child failed";
            close(answer[0]);
            EXPECT_EQ(qvtest::awaitChild(child, kChildDeadline), "");

            // The parent's table serves as before.
            for (const ViSession vi : {opened, existing, othersOpened}) {
                if (vi != 0) {
                    EXPECT_EQ(closeSession(vi), 0);
                }
            }
            ViSession again = 0;
            EXPECT_EQ(open("Dev1", "", VI_FALSE, kOptions, &again), 0);
            EXPECT_EQ(closeSession(again), 0);
            EXPECT_EQ(pal.sessionCount(), 0);
        });
    }
}

// A signal handler looks a session up in the simulated instrument's table while its thread is inside
// a lookup of its own and another thread opens and closes sessions, so that the other thread's change
// closes the stripes up to the thread's and waits for its count there. The handler is raised inside
// the thread's lookup and looks up once that change waits (the change waits for the thread, which
// waits for the handler), and also at random moments, some of which land just as the thread counts
// itself on its stripe or gives the count back. Before, the handler waited at a closed stripe for
// ever.
std::atomic<int32_t (*)()> gTableSessionCount{nullptr};
std::atomic<long> gTableHandlerLookups{0};

void lookUpInTableOnceAChangeWaits(int) {
    const auto waiting = gTableChangesWaiting.load();
    for (int ms = 0; ms < 200 && waiting() == 0; ++ms) {
        const timespec little{0, 1000000};
        (void)nanosleep(&little, nullptr);
    }
    if (gTableSessionCount.load()() > 0) {
        gTableHandlerLookups.fetch_add(1, std::memory_order_relaxed);
    }
}

void lookUpInTable(int) {
    if (gTableSessionCount.load()() > 0) {
        gTableHandlerLookups.fetch_add(1, std::memory_order_relaxed);
    }
}

TEST(SignalHandlerInsideTheSimulatedTable, LooksUpInsideItsThreadsLookupWhileAnotherThreadChangesTheTable) {
    qvtest::runBounded(std::chrono::seconds(10), [&] {
        const qvtest::SimulatedPlugin pal("pal");
        const auto open = pal.entry<OpenFn>("InitializeWithChannels");
        const auto closeSession = pal.entry<CloseFn>("close");
        const auto configureLevel = pal.entry<LevelFn>("ConfigureVoltageLevel");
        const auto raiseInsideLookup = pal.fn<void (*)(int32_t)>("simplugin_RaiseInsideLookup");
        gTableChangesWaiting.store(pal.fn<int32_t (*)()>("simplugin_SessionChangesWaiting"));
        gTableSessionCount.store(pal.fn<int32_t (*)()>("simplugin_SessionCount"));
        ASSERT_NE(open, nullptr);
        ASSERT_NE(closeSession, nullptr);
        ASSERT_NE(configureLevel, nullptr);
        ASSERT_NE(raiseInsideLookup, nullptr);
        ASSERT_NE(gTableChangesWaiting.load(), nullptr);
        ASSERT_NE(gTableSessionCount.load(), nullptr);
        gTableHandlerLookups.store(0);
        struct sigaction action = {};
        action.sa_handler = &lookUpInTableOnceAChangeWaits;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
        action.sa_handler = &lookUpInTable;
        ASSERT_EQ(sigaction(SIGUSR2, &action, nullptr), 0);
        ViSession vi = 0;
        ASSERT_EQ(open("Dev1", "", VI_FALSE, kOptions, &vi), 0);

        std::atomic<bool> stop{false};
        std::atomic<long> refused{0};
        std::atomic<long> raised{0};
        std::atomic<long> changes{0};
        std::thread looker([&] {
            for (long round = 0; !stop.load(std::memory_order_relaxed); ++round) {
                // Every eighth call with the signal raised inside its lookup.
                const bool raise = round % 8 == 0;
                if (raise) {
                    raiseInsideLookup(SIGUSR1);
                    raised.fetch_add(1, std::memory_order_relaxed);
                }
                if (configureLevel(vi, "0", 1.25) != 0) {
                    refused.fetch_add(1, std::memory_order_relaxed);
                }
                if (raise) {
                    raiseInsideLookup(0);
                }
            }
        });
        std::thread changer([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                ViSession other = 0;
                if (open("Dev1", "", VI_FALSE, kOptions, &other) != 0 || closeSession(other) != 0) {
                    refused.fetch_add(1, std::memory_order_relaxed);
                }
                changes.fetch_add(1, std::memory_order_relaxed);
            }
        });
        qvtest::signalAtUnevenMoments(looker.native_handle(), SIGUSR2, std::chrono::milliseconds(1500));
        stop = true;
        looker.join();
        changer.join();
        EXPECT_EQ(refused.load(), 0);
        EXPECT_GT(changes.load(), 0);
        EXPECT_GT(raised.load(), 0);
        EXPECT_GT(gTableHandlerLookups.load(), 0);
        EXPECT_EQ(closeSession(vi), 0);
        EXPECT_EQ(pal.sessionCount(), 0);
    });
}

// The signal a test arms for the next lookup or the next change of the simulated instrument's table
// is raised there once: the lookups and changes after it run without it, as the tests above count
// on (a handler that forks must fork once). Several lookups (calls on an open session) or changes
// (openings and closes) after the arming, each counted by a handler that only counts.
std::atomic<int> gTableSignalsRaised{0};

void countTableSignal(int) {
    gTableSignalsRaised.fetch_add(1, std::memory_order_relaxed);
}

TEST(SignalHandlerInsideTheSimulatedTable, TheArmedSignalIsRaisedInsideTheNextLookupOrChangeAlone) {
    qvtest::runBounded(kDeadline, [&] {
        const qvtest::SimulatedPlugin pal("pal");
        const auto open = pal.entry<OpenFn>("InitializeWithChannels");
        const auto closeSession = pal.entry<CloseFn>("close");
        const auto configureLevel = pal.entry<LevelFn>("ConfigureVoltageLevel");
        const auto raiseInsideChange = pal.fn<void (*)(int32_t)>("simplugin_RaiseInsideChange");
        const auto raiseInsideLookup = pal.fn<void (*)(int32_t)>("simplugin_RaiseInsideLookup");
        ASSERT_NE(open, nullptr);
        ASSERT_NE(closeSession, nullptr);
        ASSERT_NE(configureLevel, nullptr);
        ASSERT_NE(raiseInsideChange, nullptr);
        ASSERT_NE(raiseInsideLookup, nullptr);
        struct sigaction action = {};
        struct sigaction before = {};
        action.sa_handler = &countTableSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
        ViSession vi = 0;
        ASSERT_EQ(open("Dev1", "", VI_FALSE, kOptions, &vi), 0);

        struct Armed {
            const char* name;
            void (*arm)(int32_t);
            std::function<bool()> calls;  // several lookups or changes; true where each was taken
        };
        const Armed cases[] = {
            {"lookups", raiseInsideLookup,
             [&] {
                 bool taken = true;
                 for (double level : {1.0, 1.5, 2.0, 2.5}) {
                     taken = configureLevel(vi, "0", level) == 0 && taken;
                 }
                 return taken;
             }},
            {"changes", raiseInsideChange,
             [&] {
                 bool taken = true;
                 for (int round = 0; round < 3; ++round) {
                     ViSession other = 0;
                     taken = open("Dev1", "", VI_FALSE, kOptions, &other) == 0 && taken;
                     taken = other != 0 && closeSession(other) == 0 && taken;
                 }
                 return taken;
             }},
        };
        for (const Armed& c : cases) {
            SCOPED_TRACE(c.name);
            gTableSignalsRaised.store(0);
            c.arm(SIGUSR1);
            EXPECT_TRUE(c.calls());
            EXPECT_EQ(gTableSignalsRaised.load(), 1);
            // Armed again, it is raised again, once.
            c.arm(SIGUSR1);
            EXPECT_TRUE(c.calls());
            EXPECT_EQ(gTableSignalsRaised.load(), 2);
            c.arm(0);
        }
        EXPECT_EQ(closeSession(vi), 0);
        EXPECT_EQ(sigaction(SIGUSR1, &before, nullptr), 0);
        EXPECT_EQ(pal.sessionCount(), 0);
    });
}

// A call over the channels of two instruments runs each instrument's part on a thread of its own.
TEST(LibraryThreads, TakeNoneOfTheProgramsSignals) {
    qvtest::runBounded(kDeadline, [&] {
        const ViSession vi = qvtest::openSession(Kind::independentChannels);
        ASSERT_NE(vi, 0);
        const qvtest::SimulatedPlugin pal("pal");
        const auto watch = pal.fn<void (*)(int32_t)>("simplugin_WatchSignalMasks");
        const auto watched = pal.fn<void (*)(int32_t*, int32_t*)>("simplugin_WatchedSignalMasks");
        ASSERT_NE(watch, nullptr);
        ASSERT_NE(watched, nullptr);

        sigset_t open;
        sigemptyset(&open);
        sigset_t callers;
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &open, &callers), 0);
        watch(1);
        const ViStatus configured = qvAmpora_ConfigureVoltageLevel(vi, "SimA/0,SimB/0", 1.5);
        const ViStatus again = qvAmpora_ConfigureVoltageLevel(vi, "SimA/1,SimB/0", 2.5);
        watch(0);
        sigset_t after;
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &callers, &after), 0);
        EXPECT_EQ(configured, 0) << qvtest::codeAndErrorOf(vi);
        EXPECT_EQ(again, 0) << qvtest::codeAndErrorOf(vi);

        int32_t onOtherThreads = 0;
        int32_t withSignalsOpen = -1;
        watched(&onOtherThreads, &withSignalsOpen);
        EXPECT_GE(onOtherThreads, 4) << "the children's parts did not run on threads of their own";
        EXPECT_EQ(withSignalsOpen, 0) << "of " << onOtherThreads << " children's parts";
        EXPECT_EQ(qvtest::levelOrNoneOf(vi, "SimA/0"), 1.5);
        EXPECT_EQ(qvtest::levelOrNoneOf(vi, "SimA/1"), 2.5);
        for (const int signal : {SIGALRM, SIGINT, SIGTERM, SIGUSR1, SIGCHLD, SIGRTMIN}) {
            EXPECT_EQ(sigismember(&after, signal), 0) << "the caller's thread now blocks signal " << signal;
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A signal handler forks on a thread whose call over the channels of two instruments waits for
// its parts, which run on threads of their own, one of them held inside its step on the
// instrument's state: the fork waits for that step, which ends, and returns, and so does the call,
// which sets both channels.
TEST(ForkInSignalHandlerDuringACallOverTwoInstruments, ReturnsOnceTheHeldStepEnds) {
    qvtest::runBounded(kDeadline, [&] {
        const ViSession vi = qvtest::openSession(Kind::independentChannels);
        ASSERT_NE(vi, 0);
        const qvtest::SimulatedPlugin pal("pal");
        const auto hold = pal.fn<void (*)(const char*, int32_t)>("simplugin_HoldInsideCall");
        const auto held = pal.fn<int32_t (*)()>("simplugin_HeldInsideCalls");
        ASSERT_NE(hold, nullptr);
        ASSERT_NE(held, nullptr);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "SimA/0,SimB/0", 1.25), 0) << qvtest::codeAndErrorOf(vi);

        struct sigaction action = {};
        action.sa_handler = &forkAndLeave;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
        gSignalForkReturned = false;
        const int32_t heldBefore = held();
        hold("SimA", 300);
        std::atomic<pid_t> callerTid{0};
        ViStatus outcome = 1;
        std::thread caller([&] {
            callerTid = qvtest::ownTid();
            outcome = qvAmpora_ConfigureVoltageLevel(vi, "SimA/0,SimB/0", 2.5);
        });
        // The part on SimA is inside its step, and the caller waits for the parts.
        qvtest::awaitTrue([&] { return held() > heldBefore && qvtest::threadSleeps(callerTid.load()); });
        ASSERT_EQ(pthread_kill(caller.native_handle(), SIGALRM), 0);
        caller.join();
        EXPECT_EQ(outcome, 0) << qvtest::codeAndErrorOf(vi);
        ASSERT_TRUE(gSignalForkReturned.load()) << "the handler's fork never returned";
        const std::string fault = qvtest::awaitChild(gSignalChild.load(), kChildDeadline);
        EXPECT_TRUE(fault.empty()) << "the signal handler's child " << fault;
        EXPECT_EQ(qvtest::levelOrNoneOf(vi, "SimA/0"), 2.5);
        EXPECT_EQ(qvtest::levelOrNoneOf(vi, "SimB/0"), 2.5);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Two libraries loaded one after the other hand their fork work to the driver: it runs them as
// their own pthread_atfork registrations would nest, the later one's prepare first and its parent
// and child work last, in the parent and in the child alike.
std::string gHandedOrder;
void noteHanded(const char* what) {
    gHandedOrder += what;
}

TEST(ForkWorkHandedToTheDriver, RunsAsTheLibrariesOwnHandlersWouldNest) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        qvtest::runIsolated([] {
            const QvForkWork first{[] { noteHanded("prepare first,"); }, [] { noteHanded("parent first,"); },
                                   [] { noteHanded("child first,"); }};
            const QvForkWork second{[] { noteHanded("prepare second,"); },
                                    [] { noteHanded("parent second,"); },
                                    [] { noteHanded("child second,"); }};
            ASSERT_NE(qvampora_HostForkWork(&first), 0);
            ASSERT_NE(qvampora_HostForkWork(&second), 0);
            gHandedOrder.clear();
            std::fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                _exit(gHandedOrder == "prepare second,prepare first,child first,child second," ? 0 : 1);
            }
            ASSERT_GT(child, 0);
            EXPECT_EQ(gHandedOrder, "prepare second,prepare first,parent first,parent second,");
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's order differs";
        });
    });
}

}  // namespace
