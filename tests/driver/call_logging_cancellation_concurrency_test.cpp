// Traced calls of threads that are cancelled, with a call logger that writes every record to its
// log file as it comes, as a real logger does (the stand-in with a log file: its constructor opens
// the file, each record is a write, both cancellation points). The driver calls the logger, its
// loading too, with the cancellation held off: the process lives on, every cookie the logger
// handed out is ended and freed, and the thread ends at its next cancellation point. The logger is
// bound once per process, so every case runs in a child process of its own with a deadline.
// Where a case needs the driver's explanation texts installed, its child lays the build's texts
// out where an installation keeps them, in a mount namespace of its own.
//
// The driver opens the logger by name: the test runs with the stand-in's folder on the library
// path, so that the driver's own opening is the one that runs the logger's constructor.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/callscope_journal.h"
#include "tests/support/isolated.h"
#include "tests/support/pending_cancellation.h"
#include "tests/support/private_mounts.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::CallscopeJournal;
using std::chrono::microseconds;

constexpr const char* kK411 = "Simulate=1,DriverSetup=Model:K411";
constexpr std::chrono::seconds kDeadline(240);

std::string loggerPath() {
    return std::string(QV_CALLSCOPE_DIR) + "/full/libCallscopeLog.so";
}

// A log file of this child's own, named to the stand-in before it loads.
std::string useLogFile() {
    char path[] = "/tmp/qvcalllog.XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    setenv(CALLSCOPE_STANDIN_LOG_FILE_VARIABLE, path, 1);
    return path;
}

// The lines of the log of the given kind ('C' a cookie handed out, 'X' one freed, ...).
std::vector<std::string> logLines(const std::string& path, char kind) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == kind) {
            lines.push_back(line);
        }
    }
    return lines;
}

void loadInstruments() {
    static const qvtest::SimulatedPlugin pal("pal");
    static const qvtest::SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
    EXPECT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
}

// A thread whose cancellation is already pending makes the process's first traced call: the
// logger is loaded inside that call and opens its log there. The call goes through, and the
// thread ends at its next cancellation point.
TEST(CallLoggingUnderCancellation, APendingCancellationWaitsWhileTheFirstTracedCallLoadsTheLogger) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "cancellation is not checked under the undefined-behaviour sanitizer";
#endif
    qvtest::runBounded(kDeadline, [] {
        const std::string log = useLogFile();
        loadInstruments();
        ASSERT_EQ(dlopen(loggerPath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
            << "the logger must not be loaded before the first traced call";
        ViSession vi = 0;
        ViStatus opened = -1;
        bool returned = false;
        EXPECT_TRUE(qvtest::endsCancelled(
            [&] { opened = qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kK411, &vi); }, returned));
        ASSERT_TRUE(returned) << "the cancellation acted inside the call";
        ASSERT_EQ(opened, 0);
        EXPECT_NE(dlopen(loggerPath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the driver loaded no logger";
        const auto handedOut = logLines(log, 'C');
        ASSERT_EQ(handedOut.size(), 1u);
        EXPECT_NE(handedOut[0].find("qvAmpora_InitWithOptions"), std::string::npos) << handedOut[0];
        EXPECT_EQ(logLines(log, 'X').size(), 1u) << "the cookie was not freed";
        EXPECT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(logLines(log, 'C').size(), 2u);
        std::remove(log.c_str());
    });
}

// A traced call that fails, made by a thread whose cancellation is pending, with the driver's
// explanation texts installed: describing the call's error for the logger reads them (reads are
// cancellation points), which holds the cancellation off; the call returns its status, the logger
// gets the text the session describes, and the thread ends at its next cancellation point.
TEST(CallLoggingUnderCancellation, APendingCancellationWaitsWhileAFailedCallsErrorIsDescribedFromTheTexts) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "cancellation is not checked under the undefined-behaviour sanitizer";
#endif
    if (const std::string why = qvtest::whyNoPrivateMounts("/usr/local"); !why.empty()) {
        GTEST_SKIP() << why;
    }
    struct stat installed {};
    if (stat("/etc/velmora/share/share.dir", &installed) == 0) {
        GTEST_SKIP() << "this machine names a share folder of its own (/etc/velmora/share/share.dir)";
    }
    qvtest::runBounded(kDeadline, [] {
        ASSERT_TRUE(qvtest::installExplanationTexts(QV_STAGED_SHARE_DIR)) << "the texts could not be laid out";
        const std::string log = useLogFile();
        CallscopeJournal journal(loggerPath());
        ASSERT_TRUE(journal.loaded());
        loadInstruments();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kK411, &vi), 0);
        journal.clear();
        ViStatus refused = 0;
        bool returned = false;
        EXPECT_TRUE(qvtest::endsCancelled(
            [&] { refused = qvAmpora_ConfigureVoltageLevel(vi, "0", 100.0); }, returned));
        ASSERT_TRUE(returned) << "the cancellation acted inside the call";
        ASSERT_LT(refused, 0);
        std::string described;
        for (const CallscopeStandinRecord& r : qvtest::recordsOfKind(journal.records(), 'R')) {
            if (std::string(r.label) == "dummyerror") {
                described = qvtest::recordText(r);
            }
        }
        char expected[1024] = "";
        ASSERT_EQ(qvAmpora_error_message(vi, refused, expected), 0);
        EXPECT_FALSE(described.empty()) << "the logger got no description";
        EXPECT_EQ(described, expected);
        EXPECT_EQ(journal.openCookies(), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
        std::remove(log.c_str());
    });
}

struct SessionKind {
    const char* name;
    const char* channel;
    bool independentChannels;
};

void PrintTo(const SessionKind& k, std::ostream* os) {
    *os << k.name;
}

class CallLoggingCancelled : public ::testing::TestWithParam<SessionKind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, CallLoggingCancelled,
                         ::testing::Values(SessionKind{"Ordinary", "0", false},
                                           SessionKind{"IndependentChannels", "SimA/0", true}),
                         [](const ::testing::TestParamInfo<SessionKind>& info) {
                             return std::string(info.param.name);
                         });

// Threads cancelled 0 to 2 ms into loops of traced calls (a call the instrument refuses, with
// the description of its error, the read of that error, a read that succeeds) on a session
// another thread keeps busy: each ends cancelled, the logger's records of every call are ended
// and its cookies freed, and the session answers as before.
TEST_P(CallLoggingCancelled, ThreadsCancelledInTracedCallsEndAndEveryCookieIsFreed) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "cancellation is not checked under the undefined-behaviour sanitizer";
#endif
    const SessionKind kind = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        const std::string log = useLogFile();
        CallscopeJournal journal(loggerPath());
        ASSERT_TRUE(journal.loaded());
        loadInstruments();
        struct Work {
            ViSession vi = 0;
            const char* channel = nullptr;
            std::atomic<bool> stop{false};
        } work;
        work.channel = kind.channel;
        ASSERT_EQ(kind.independentChannels
                      ? qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE, kK411, &work.vi)
                      : qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kK411, &work.vi),
                  0);
        const auto loop = [](void* p) -> void* {
            auto* w = static_cast<Work*>(p);
            while (!w->stop.load()) {
                (void)qvAmpora_ConfigureVoltageLevel(w->vi, w->channel, 100.0);
                ViStatus code = 0;
                char text[256];
                (void)qvAmpora_GetError(w->vi, &code, sizeof text, text);
                ViReal64 level = 0.0;
                (void)qvAmpora_GetAttributeViReal64(w->vi, w->channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level);
                // A round whose lock came free at once passes no point of its own.
                pthread_testcancel();
            }
            return nullptr;
        };
        pthread_t busy{};
        ASSERT_EQ(pthread_create(&busy, nullptr, loop, &work), 0);
        std::mt19937 random(61);
        std::uniform_int_distribution<int> delay(0, 2000);
        constexpr int kRounds = 300;
        int cancelled = 0;
        for (int round = 0; round < kRounds; ++round) {
            pthread_t thread{};
            ASSERT_EQ(pthread_create(&thread, nullptr, loop, &work), 0);
            std::this_thread::sleep_for(microseconds(delay(random)));
            ASSERT_EQ(pthread_cancel(thread), 0);
            void* ended = nullptr;
            ASSERT_EQ(pthread_join(thread, &ended), 0);
            cancelled += ended == PTHREAD_CANCELED ? 1 : 0;
        }
        work.stop = true;
        ASSERT_EQ(pthread_join(busy, nullptr), 0);
        EXPECT_EQ(cancelled, kRounds) << "a cancelled thread returned instead of ending";
        EXPECT_EQ(journal.openCookies(), 0) << "a cancelled call left its cookie with the logger";
        EXPECT_EQ(logLines(log, 'C').size(), logLines(log, 'X').size());

        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(work.vi, kind.channel, 2.5), 0);
        ViReal64 level = 0.0;
        EXPECT_EQ(qvAmpora_GetAttributeViReal64(work.vi, kind.channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
        EXPECT_EQ(level, 2.5);
        EXPECT_EQ(qvAmpora_close(work.vi), 0);
        EXPECT_EQ(journal.openCookies(), 0);
        std::remove(log.c_str());
    });
}

}  // namespace
