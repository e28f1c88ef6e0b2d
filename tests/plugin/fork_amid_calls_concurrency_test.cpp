// A child forked by a session's holder (or by a thread that holds no session's lock) while another
// thread is inside a call on another session goes on with that session: the call's section on the
// instrument's state is done before the fork (the child sees what the call did, whole; an import's
// section that applies its block, after the one the fork met, done or not begun) and the session is
// free in the child, which reads, writes, exports and closes it. One table of cases, for both kinds of
// session and the calls that read, change, export and import the state, from buffers and files, and
// on an ordinary session those that calibrate or read the instrument's calibration records. What
// such a call left recorded on a channel in the parent does not describe the child's own failures.
//
// The simulated instrument holds the other thread inside its call (its session's lock taken) for
// a while once asked to (simplugin_HoldInsideCall), and the holder forks only once that thread is
// inside: the fork meets the call in its section every time. So it holds another thread inside
// its lookup of the session (simplugin_HoldLookup), which the fork does not wait for.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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

constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K411";
constexpr std::chrono::seconds kDeadline(60);
// How long the other thread stays inside its call: the holder forks well within it, even on a
// loaded machine, and the fork waits for the rest of it.
constexpr int kInsideMilliseconds = 1000;
constexpr std::chrono::seconds kChildDeadline(20);

enum class Kind { ordinary, independentChannels };

// The call the other thread is inside at the fork. A self-calibration and a read of its
// temperature go on, inside their section, to the instrument's calibration records, whose lock a
// fork takes too: the fork waits for the section before it takes that lock.
enum class Call {
    read,
    configure,
    exportBuffer,
    importBuffer,
    exportFile,
    importFile,
    selfCalibrate,
    readCalibration
};

struct AmidCase {
    const char* name;
    Kind kind;
    Call call;
    // Whether the forking thread holds a session's lock (LockSession) at the fork.
    bool holds = true;
};

void PrintTo(const AmidCase& c, std::ostream* os) {
    *os << c.name;
}

const AmidCase kCases[] = {
    {"OrdinaryRead", Kind::ordinary, Call::read},
    {"OrdinaryConfigure", Kind::ordinary, Call::configure},
    {"OrdinaryExportBuffer", Kind::ordinary, Call::exportBuffer},
    {"OrdinaryImportBuffer", Kind::ordinary, Call::importBuffer},
    {"OrdinaryExportFile", Kind::ordinary, Call::exportFile},
    {"OrdinaryImportFile", Kind::ordinary, Call::importFile},
    {"IndependentChannelsRead", Kind::independentChannels, Call::read},
    {"IndependentChannelsConfigure", Kind::independentChannels, Call::configure},
    {"IndependentChannelsExportBuffer", Kind::independentChannels, Call::exportBuffer},
    {"IndependentChannelsImportBuffer", Kind::independentChannels, Call::importBuffer},
    {"IndependentChannelsExportFile", Kind::independentChannels, Call::exportFile},
    {"IndependentChannelsImportFile", Kind::independentChannels, Call::importFile},
    {"OrdinarySelfCalibrate", Kind::ordinary, Call::selfCalibrate},
    {"OrdinaryReadCalibration", Kind::ordinary, Call::readCalibration},
    {"OrdinaryConfigureForkedByAThreadWithoutLock", Kind::ordinary, Call::configure, false},
    {"IndependentChannelsImportForkedByAThreadWithoutLock", Kind::independentChannels, Call::importBuffer,
     false},
};

// The other session, its channel and the instrument whose calls are held inside.
struct Other {
    const char* resource;
    const char* channel;
    const char* instrument;
};

Other otherOf(Kind kind) {
    return kind == Kind::ordinary ? Other{"OtherF", "0", "OtherF"} : Other{"SimP/0,SimQ/0", "SimP/0", "SimP"};
}

ViStatus open(Kind kind, const char* resource, ViSession& vi) {
    vi = 0;
    return kind == Kind::ordinary
               ? qvAmpora_InitWithOptions(resource, VI_FALSE, VI_FALSE, kOptions, &vi)
               : qvAmpora_InitializeWithIndependentChannels(resource, VI_FALSE, kOptions, &vi);
}

std::string errorOf(ViSession vi) {
    ViStatus code = 0;
    char text[1024] = {};
    (void)qvAmpora_GetError(vi, &code, sizeof text, text);
    return std::to_string(code) + " " + text;
}

// Opens a session of the kind, fails a call on it with its error described, and closes it.
bool openDescribeAndClose(Kind kind, const char* resource, const char* channel) {
    ViSession vi = 0;
    if (open(kind, resource, vi) != 0) {
        return false;
    }
    const bool failed = qvAmpora_ConfigureVoltageLevel(vi, channel, 100.0) < 0;
    ViStatus code = 0;
    char text[1024] = {};
    const bool described = qvAmpora_GetError(vi, &code, sizeof text, text) == 0 && code < 0;
    return qvAmpora_close(vi) == 0 && failed && described;
}

ViReal64 levelOf(ViSession vi, const char* channel) {
    ViReal64 level = -1.0;
    return qvAmpora_GetAttributeViReal64(vi, channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level) == 0 ? level
                                                                                                : -1.0;
}

std::vector<ViInt8> exported(ViSession vi) {
    const ViStatus size = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    std::vector<ViInt8> block(size > 0 ? static_cast<size_t>(size) : 0);
    if (size <= 0 || qvAmpora_ExportAttributeConfigurationBuffer(vi, size, block.data()) != 0) {
        block.clear();
    }
    return block;
}

// What the child does with the other session (and the held one); the exit status says which
// step failed. `level` is the voltage level the other thread's call left on the other session,
// `before` the one it had before: an import reads the block before the step that applies it, and
// one on an independent-channels session (`inSteps`) is made of many steps, so the fork may come
// before the block is applied, or between two of its steps.
int childWork(ViSession held, bool holds, ViSession other, const char* channel, ViReal64 level,
              ViReal64 before, bool inSteps) {
    const ViReal64 found = levelOf(other, channel);
    // Between its reset and the write of the level, such an import leaves the level the reset
    // gives (0 V).
    if (found != level && found != before && !(inSteps && found == 0.0)) {
        return 10;
    }
    if (qvAmpora_ConfigureVoltageLevel(other, channel, 2.5) != 0 || levelOf(other, channel) != 2.5) {
        return 11;
    }
    if (exported(other).empty()) {
        return 12;
    }
    if (qvAmpora_close(other) != 0) {
        return 13;
    }
    if ((holds && qvAmpora_UnlockSession(held, VI_NULL) != 0) ||
        qvAmpora_ConfigureVoltageLevel(held, "0", 1.5) != 0) {
        return 14;
    }
    if (qvAmpora_close(held) != 0) {
        return 15;
    }
    return 0;
}

// An export to a named pipe in a folder of its own, which waits for the pipe's reader with the
// session given back.
struct PipedExport {
    char folder[sizeof "/tmp/fork_amid_calls_XXXXXX"] = "/tmp/fork_amid_calls_XXXXXX";
    std::string pipe;
    ViStatus outcome = -1;
    std::thread exporter;
};

// Starts the export of `vi` into `piped`: its call is seen inside the instrument (an export of
// an independent-channels session keeps its channels from its start), then given time to reach
// the wait for the pipe's reader.
void startPipedExport(const qvtest::SimulatedPlugin& pal, ViSession vi, const char* instrument,
                      PipedExport& piped) {
    ASSERT_NE(mkdtemp(piped.folder), nullptr);
    piped.pipe = std::string(piped.folder) + "/pipe";
    ASSERT_EQ(mkfifo(piped.pipe.c_str(), 0600), 0);
    const auto holdInside = pal.fn<void (*)(const char*, int32_t)>("simplugin_HoldInsideCall");
    const auto held = pal.fn<int32_t (*)()>("simplugin_HeldInsideCalls");
    ASSERT_TRUE(holdInside && held);
    const int32_t heldBefore = held();
    holdInside(instrument, 1);
    piped.exporter = std::thread(
        [&piped, vi] { piped.outcome = qvAmpora_ExportAttributeConfigurationFile(vi, piped.pipe.c_str()); });
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (held() == heldBefore && Clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_GT(held(), heldBefore) << "the export never came inside";
    holdInside(instrument, 0);
    std::this_thread::sleep_for(milliseconds(300));
}

// Once the pipe's reader read it all: the export succeeded, and the session, pipe and folder go.
void endPipedExport(PipedExport& piped, ViSession vi) {
    piped.exporter.join();
    EXPECT_EQ(piped.outcome, 0) << errorOf(vi);
    EXPECT_EQ(qvAmpora_close(vi), 0);
    (void)std::remove(piped.pipe.c_str());
    (void)rmdir(piped.folder);
}

// The simulated instrument's session open on `instrument` (its only one), 0 when none.
ViSession sessionOn(const qvtest::SimulatedPlugin& plugin, const char* instrument) {
    const auto information =
        plugin.entry<ViStatus (*)(ViConstString, ViAddr, ViAddr, ViAddr)>("GetOpenSessionsInformation");
    char text[64] = {};
    ViInt32 size = sizeof text;
    if (information == nullptr || information(instrument, text, &size, nullptr) != 0) {
        return 0;
    }
    return static_cast<ViSession>(std::strtoul(text, nullptr, 10));
}

class ForkAmidCalls : public ::testing::TestWithParam<AmidCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, ForkAmidCalls, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AmidCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(ForkAmidCalls, ChildUsesAndClosesTheSessionAnotherThreadWasInACallOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // As for the holder's fork test: this toolchain's sanitizers take no lock of their allocators
    // around fork, so a child forked while another thread allocates may wait for ever on one.
    GTEST_SKIP() << "fork among allocating threads is checked without the sanitizers";
#endif
    const AmidCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        // The plug-ins the driver opens by their bare names; every kind of session opened, used
        // and closed once, with an error described on each.
        const qvtest::SimulatedPlugin pal("pal");
        const qvtest::SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        ASSERT_TRUE(openDescribeAndClose(Kind::ordinary, "Dev9", "0"));
        ASSERT_TRUE(openDescribeAndClose(Kind::independentChannels, "SimY/0,SimZ/0", "SimY/0"));

        const Other o = otherOf(c.kind);
        ViSession held = 0;
        ASSERT_EQ(open(Kind::ordinary, "HeldF", held), 0);
        ViSession other = 0;
        ASSERT_EQ(open(c.kind, o.resource, other), 0);

        // What an import brings: a configuration with the level at 3.25, the session then set
        // back to 0.75. Any other call leaves 0.75, or 3.25 for the configure.
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(other, o.channel, 3.25), 0) << errorOf(other);
        const std::vector<ViInt8> block = exported(other);
        ASSERT_FALSE(block.empty()) << errorOf(other);
        char folder[] = "/tmp/fork_amid_calls_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        const std::string file = std::string(folder) + "/configuration";
        ASSERT_EQ(qvAmpora_ExportAttributeConfigurationFile(other, file.c_str()), 0) << errorOf(other);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(other, o.channel, 0.75), 0) << errorOf(other);
        const bool brings =
            c.call == Call::configure || c.call == Call::importBuffer || c.call == Call::importFile;
        const ViReal64 level = brings ? 3.25 : 0.75;
        const bool imports = c.call == Call::importBuffer || c.call == Call::importFile;
        const bool steps = c.kind == Kind::independentChannels && imports;
        const ViReal64 before = imports ? 0.75 : level;

        ViStatus outcome = -1;
        std::function<ViStatus()> call;
        std::vector<ViInt8> out(block.size() * 2);
        switch (c.call) {
            case Call::read:
                call = [&] {
                    ViReal64 read = 0.0;
                    const ViStatus s =
                        qvAmpora_GetAttributeViReal64(other, o.channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &read);
                    return s != 0 ? s : (read == 0.75 ? 0 : -2);
                };
                break;
            case Call::configure:
                call = [&] { return qvAmpora_ConfigureVoltageLevel(other, o.channel, 3.25); };
                break;
            case Call::exportBuffer:
                call = [&] {
                    return qvAmpora_ExportAttributeConfigurationBuffer(
                        other, static_cast<ViInt32>(out.size()), out.data());
                };
                break;
            case Call::importBuffer:
                call = [&] {
                    return qvAmpora_ImportAttributeConfigurationBuffer(
                        other, static_cast<ViInt32>(block.size()), block.data());
                };
                break;
            case Call::exportFile:
                call = [&] {
                    return qvAmpora_ExportAttributeConfigurationFile(other, (file + ".out").c_str());
                };
                break;
            case Call::importFile:
                call = [&] { return qvAmpora_ImportAttributeConfigurationFile(other, file.c_str()); };
                break;
            case Call::selfCalibrate:
                call = [&] { return qvAmpora_CalSelfCalibrate(other, o.channel); };
                break;
            case Call::readCalibration:
                call = [&] {
                    ViReal64 temperature = 0.0;
                    return qvAmpora_GetSelfCalLastTemp(other, &temperature);
                };
                break;
        }

        // Both copies of the instrument are asked: whichever serves the other session holds it.
        const auto holdInside = pal.fn<void (*)(const char*, int32_t)>("simplugin_HoldInsideCall");
        const auto heldPal = pal.fn<int32_t (*)()>("simplugin_HeldInsideCalls");
        const auto holdInsideBoreal = boreal.fn<void (*)(const char*, int32_t)>("simplugin_HoldInsideCall");
        const auto heldBoreal = boreal.fn<int32_t (*)()>("simplugin_HeldInsideCalls");
        ASSERT_TRUE(holdInside && heldPal && holdInsideBoreal && heldBoreal);
        const auto heldCount = [&] { return heldPal() + heldBoreal(); };
        const int32_t heldBefore = heldCount();
        holdInside(o.instrument, kInsideMilliseconds);
        holdInsideBoreal(o.instrument, kInsideMilliseconds);

        std::thread caller([&] { outcome = call(); });
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (heldCount() == heldBefore && Clock::now() < until) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_GT(heldCount(), heldBefore) << "the other thread's call never came inside";

        if (c.holds) {
            ASSERT_EQ(qvAmpora_LockSession(held, VI_NULL), 0);
        }
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            _exit(childWork(held, c.holds, other, o.channel, level, before, steps));
        }
        ASSERT_GE(child, 0);
        if (c.holds) {
            EXPECT_EQ(qvAmpora_UnlockSession(held, VI_NULL), 0);
        }
        const std::string fault = qvtest::awaitChild(child, kChildDeadline);
        EXPECT_TRUE(fault.empty()) << "the child " << fault;
        caller.join();
        EXPECT_EQ(outcome, 0) << errorOf(other);
        holdInside(o.instrument, 0);
        holdInsideBoreal(o.instrument, 0);

        EXPECT_EQ(levelOf(other, o.channel), level);
        EXPECT_EQ(qvAmpora_close(other), 0);
        EXPECT_EQ(qvAmpora_close(held), 0);
        (void)std::remove((file + ".out").c_str());
        (void)std::remove(file.c_str());
        (void)rmdir(folder);
    });
}

// An export to a pipe waits for the pipe's reader with the session given back: a fork meanwhile
// does not wait for the export, so the reader may be the child the fork makes.
TEST(ForkAmidCalls, ExportWaitingForAPipesReaderLetsTheForkMakeTheReader) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "fork among allocating threads is checked without the sanitizers";
#endif
    qvtest::runBounded(kDeadline, [&] {
        const qvtest::SimulatedPlugin pal("pal");
        ViSession vi = 0;
        ASSERT_EQ(open(Kind::ordinary, "PipedF", vi), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 3.25), 0) << errorOf(vi);
        const size_t size = exported(vi).size();
        ASSERT_GT(size, 0u);
        PipedExport piped;
        ASSERT_NO_FATAL_FAILURE(startPipedExport(pal, vi, "PipedF", piped));

        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            const int reading = ::open(piped.pipe.c_str(), O_RDONLY | O_CLOEXEC);
            size_t got = 0;
            char buffer[4096];
            for (ssize_t n = 0; reading >= 0 && (n = ::read(reading, buffer, sizeof buffer)) > 0;) {
                got += static_cast<size_t>(n);
            }
            _exit(got == size ? 0 : 10);
        }
        ASSERT_GE(child, 0);
        const std::string fault = qvtest::awaitChild(child, kChildDeadline);
        EXPECT_TRUE(fault.empty()) << "the child " << fault;
        endPipedExport(piped, vi);
    });
}

// An export of an independent-channels session keeps, while it runs, which child serves each
// channel it reads. A child forked meanwhile has no such export: its reads keep nothing, so that
// after its reset (which opens the instrument's sessions anew) its own export reads the children
// that are open now.
TEST(ForkAmidCalls, AChildForkedAmidAnExportKeepsNoChannelsOfItsReads) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "fork among allocating threads is checked without the sanitizers";
#endif
    qvtest::runBounded(kDeadline, [&] {
        const qvtest::SimulatedPlugin pal("pal");
        ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        ViSession vi = 0;
        ASSERT_EQ(open(Kind::independentChannels, "SimK/0,SimL/0", vi), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "SimK/0", 3.25), 0) << errorOf(vi);
        PipedExport piped;
        ASSERT_NO_FATAL_FAILURE(startPipedExport(pal, vi, "SimK", piped));

        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            if (levelOf(vi, "SimK/0") != 3.25 || levelOf(vi, "SimL/0") < 0.0) {
                _exit(10);
            }
            if (qvAmpora_ResetDevice(vi) != 0) {
                _exit(11);
            }
            if (exported(vi).empty()) {
                _exit(12);
            }
            if (levelOf(vi, "SimK/0") == 3.25) {
                _exit(13);
            }
            _exit(qvAmpora_close(vi) == 0 ? 0 : 14);
        }
        ASSERT_GE(child, 0);
        const std::string fault = qvtest::awaitChild(child, kChildDeadline);
        EXPECT_TRUE(fault.empty()) << "the child " << fault;
        // The parent's export goes on to its reader.
        const int reading = ::open(piped.pipe.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reading, 0);
        char buffer[4096];
        while (::read(reading, buffer, sizeof buffer) > 0) {
        }
        ::close(reading);
        endPipedExport(piped, vi);
    });
}

// A call over several channels leaves on each child what its part failed with, and reads it once
// every part has answered. A child forked while another thread's call waits for one part (held in
// its lookup of the session) has no such thread: what a finished part left on its child, the
// call's first, is the parent's call's, and the child's first failed call on that channel is
// described as itself: a call that keeps which child serves a channel, one that reads a
// channel without keeping it, and one that answers a value of its own (a text's size) rather
// than the error the session holds.
struct ChildsFirstCall {
    const char* name;
    // Fails on ErrR/0 with the invalid value error, for a reason of its own.
    ViStatus (*run)(ViSession vi);
    const char* describedBy;
    // The instrument's call that fails so, as the test asks (none: the call's own checks fail it).
    const char* injected = nullptr;
};

TEST(ForkAmidCalls, AChildsFirstFailedCallOnAChannelIsDescribedAsItself) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "fork among allocating threads is checked without the sanitizers";
#endif
    const ChildsFirstCall calls[] = {
        {"ConfigureVoltageLevel",
         [](ViSession vi) { return qvAmpora_ConfigureVoltageLevel(vi, "ErrR/0", 99.0); },
         "99 V is out of range"},
        {"FetchMultiple",
         [](ViSession vi) {
             // Far more than a channel's buffer keeps.
             constexpr ViInt32 kMany = 1 << 20;
             std::vector<ViReal64> volts(kMany);
             std::vector<ViReal64> amps(kMany);
             ViInt32 actual = 0;
             return qvAmpora_FetchMultiple(vi, "ErrR/0", 0.0, kMany, volts.data(), amps.data(), nullptr,
                                           &actual);
         },
         "FetchMultiple asks for"},
        {"GetAttributeViString",
         [](ViSession vi) {
             ViChar text[256] = {};
             return qvAmpora_GetAttributeViString(
                 vi, "ErrR/0", QVAMPORA_ATTR_DIGITAL_EDGE_START_TRIGGER_INPUT_TERMINAL, sizeof text, text);
         },
         "Fault injected by the test for GetAttributeViString", "GetAttributeViString"},
    };
    for (const ChildsFirstCall& first : calls) {
        SCOPED_TRACE(first.name);
        qvtest::runBounded(kDeadline, [&] {
            const qvtest::SimulatedPlugin pal("pal");
            ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
            // What describing an error loads is loaded before the fork.
            ASSERT_TRUE(openDescribeAndClose(Kind::independentChannels, "SimY/0,SimZ/0", "SimY/0"));
            ViSession vi = 0;
            ASSERT_EQ(open(Kind::independentChannels, "ErrR/0,ErrS/0", vi), 0);
            const ViSession failing = sessionOn(pal, "ErrR");
            const ViSession waiting = sessionOn(pal, "ErrS");
            ASSERT_NE(failing, 0);
            ASSERT_NE(waiting, 0);
            constexpr ViStatus kFault = static_cast<ViStatus>(0xBFFA2001u);
            pal.injectFault("ErrR", "0", "ConfigureVoltageLevel", kFault, 0, 1);
            if (first.injected != nullptr) {
                // Only the forked child makes that call.
                pal.injectFault("ErrR", "0", first.injected, static_cast<ViStatus>(0xBFFA0010u), 0, 1);
            }
            const auto holdLookup = pal.fn<void (*)(ViSession)>("simplugin_HoldLookup");
            const auto heldLookups = pal.fn<int32_t (*)()>("simplugin_HeldLookups");
            ASSERT_TRUE(holdLookup && heldLookups);
            const int32_t heldBefore = heldLookups();
            const long long recordsBefore = ivistandin_CallCount("Ivi_SetErrorInfo");
            holdLookup(waiting);
            ViStatus outcome = 0;
            std::thread caller([&] { outcome = qvAmpora_ConfigureVoltageLevel(vi, "", 1.0); });
            // The first part has recorded its failure and given its child's lock back; the other
            // waits in its lookup.
            while (heldLookups() == heldBefore || ivistandin_CallCount("Ivi_SetErrorInfo") == recordsBefore ||
                   ivistandin_IsLocked(failing) != 0) {
                std::this_thread::sleep_for(milliseconds(1));
            }

            std::fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
                if (first.run(vi) != kInvalidValue) {
                    _exit(10);
                }
                ViStatus code = 0;
                char text[1024] = {};
                if (qvAmpora_GetError(vi, &code, sizeof text, text) != 0 || code != kInvalidValue) {
                    _exit(11);
                }
                if (std::strstr(text, first.describedBy) == nullptr) {
                    _exit(12);
                }
                _exit(qvAmpora_close(vi) == 0 ? 0 : 13);
            }
            ASSERT_GE(child, 0);
            const std::string fault = qvtest::awaitChild(child, kChildDeadline);
            EXPECT_TRUE(fault.empty()) << "the child " << fault;
            holdLookup(0);
            caller.join();
            // The parent's call answers what its first part failed with.
            EXPECT_EQ(outcome, kFault) << errorOf(vi);
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// A thread looking a session up in the simulated instrument's table at the fork holds the part
// of the table that session's handle falls in, for reading: the child, which has no such thread,
// still opens and closes sessions, which take every part of the table for writing.
TEST(ForkAmidCalls, ChildOpensAndClosesSessionsWhileAnotherThreadWasLookingOneUp) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "fork among allocating threads is checked without the sanitizers";
#endif
    qvtest::runBounded(kDeadline, [&] {
        const qvtest::SimulatedPlugin pal("pal");
        ViSession looked = 0;
        ASSERT_EQ(open(Kind::ordinary, "LookedF", looked), 0);
        const auto holdLookup = pal.fn<void (*)(ViSession)>("simplugin_HoldLookup");
        const auto heldLookups = pal.fn<int32_t (*)()>("simplugin_HeldLookups");
        ASSERT_TRUE(holdLookup && heldLookups);
        const int32_t heldBefore = heldLookups();
        holdLookup(looked);
        ViStatus outcome = -1;
        std::thread caller([&] { outcome = qvAmpora_ConfigureVoltageLevel(looked, "0", 3.25); });
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (heldLookups() == heldBefore && Clock::now() < until) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_GT(heldLookups(), heldBefore) << "the call never looked its session up";

        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            ViSession another = 0;
            if (open(Kind::ordinary, "LookedG", another) != 0) {
                _exit(10);
            }
            if (qvAmpora_ConfigureVoltageLevel(another, "0", 1.5) != 0 || levelOf(another, "0") != 1.5) {
                _exit(11);
            }
            if (qvAmpora_close(another) != 0) {
                _exit(12);
            }
            _exit(qvAmpora_close(looked) == 0 ? 0 : 13);
        }
        ASSERT_GE(child, 0);
        const std::string fault = qvtest::awaitChild(child, kChildDeadline);
        EXPECT_TRUE(fault.empty()) << "the child " << fault;
        holdLookup(0);
        caller.join();
        EXPECT_EQ(outcome, 0) << errorOf(looked);
        EXPECT_EQ(levelOf(looked, "0"), 3.25);
        EXPECT_EQ(qvAmpora_close(looked), 0);
    });
}

}  // namespace
