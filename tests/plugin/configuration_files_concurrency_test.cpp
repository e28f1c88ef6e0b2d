// Attribute configuration files with other threads about, on both session kinds: an export to
// this process's descriptor through another thread's task folder writes through the descriptor,
// threads cancelled at any moment of file exports and imports leave no descriptor open, and a
// thread cancelled while it waits for another holder's lock on the file ends there.
// Every case runs in a process of its own with a deadline, so that a hang fails it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "qvAmpora.h"
#include "tests/support/cancel_repeatedly.h"
#include "tests/support/configuration_files.h"
#include "tests/support/isolated.h"

namespace {

using qvtest::errorOf;
using qvtest::exportBuffer;
using qvtest::fileText;
using qvtest::Kind;
using qvtest::KindCase;
using qvtest::openDescriptors;
using qvtest::openSession;
using qvtest::put;
using qvtest::sketch;
using qvtest::TemporaryFolder;
using qvtest::withoutTimeStamp;

constexpr std::chrono::seconds kDeadline(300);

class ConfigurationFilesAcrossThreads : public ::testing::TestWithParam<KindCase> {};

INSTANTIATE_TEST_SUITE_P(BothKinds, ConfigurationFilesAcrossThreads,
                         ::testing::ValuesIn(qvtest::kConfigurationKinds),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             return std::string(info.param.name);
                         });

// An export from a second thread to /proc/<pid>/task/<first thread>/fd/N names this process's
// descriptor N: the document goes through it at its position, between the file's head and the
// rest of its tail.
TEST_P(ConfigurationFilesAcrossThreads, AnExportThroughAnotherThreadsTaskFolderWritesThroughTheDescriptor) {
    const KindCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        TemporaryFolder folder;
        const std::string path = folder.path + "/log.txt";
        const std::string tail(200000, 'X');
        put(path, "HEAD\n" + tail);
        const ViSession vi = openSession(c.kind);
        const std::string document = exportBuffer(vi);
        ASSERT_LT(document.size(), tail.size());
        const int descriptor = open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(lseek(descriptor, 5, SEEK_SET), 5);
        const std::string link = "/proc/" + std::to_string(getpid()) + "/task/" +
                                 std::to_string(syscall(SYS_gettid)) + "/fd/" + std::to_string(descriptor);
        ViStatus status = -1;
        std::thread([&] { status = qvAmpora_ExportAttributeConfigurationFile(vi, link.c_str()); }).join();
        EXPECT_EQ(status, 0) << errorOf(vi);
        const off_t at = lseek(descriptor, 0, SEEK_CUR);
        close(descriptor);
        const std::string now = fileText(path);
        ASSERT_GT(at, 5);
        const size_t written = static_cast<size_t>(at) - 5;
        EXPECT_EQ(now.substr(0, 5), "HEAD\n");
        EXPECT_EQ(withoutTimeStamp(now.substr(5, written)), withoutTimeStamp(document));
        EXPECT_TRUE(now.substr(5 + written) == tail.substr(written))
            << "the tail: " << sketch(now.substr(5 + written));
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Threads cancelled at any moment of a loop of file exports (a file replaced, a file with two
// names written in place, a file written through the process's own descriptor) or imports leave
// no descriptor open, and the session goes on.
TEST_P(ConfigurationFilesAcrossThreads, ThreadsCancelledInFileExportsAndImportsLeaveNoDescriptorOpen) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "cancellation is not checked under the address sanitizer";
#endif
    const KindCase c = GetParam();
    enum class Work { kExport, kExportInPlace, kExportThroughDescriptor, kImport };
    const struct {
        const char* what;
        Work work;
    } rows[] = {
        {"exporting over a file", Work::kExport},
        {"exporting over a file with two names", Work::kExportInPlace},
        {"exporting through the process's own descriptor", Work::kExportThroughDescriptor},
        {"importing", Work::kImport},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        qvtest::runBounded(kDeadline, [&] {
            TemporaryFolder folder;
            const ViSession vi = openSession(c.kind);
            const std::string path = folder.path + "/config.json";
            ASSERT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, path.c_str()), 0);
            if (row.work == Work::kExportInPlace) {
                ASSERT_EQ(link(path.c_str(), (folder.path + "/other.json").c_str()), 0);
            }
            // The export goes through the descriptor (/proc/self/fd/N) to the file's start.
            const int descriptor = open(path.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(descriptor, 0);
            const std::string target = row.work == Work::kExportThroughDescriptor
                                           ? "/proc/self/fd/" + std::to_string(descriptor)
                                           : path;
            // Whatever a first call loads is loaded before the count.
            ASSERT_EQ(qvAmpora_ImportAttributeConfigurationFile(vi, path.c_str()), 0);
            const int before = openDescriptors();
            qvtest::cancelAcrossStep(150, [&] {
                if (row.work == Work::kImport) {
                    (void)qvAmpora_ImportAttributeConfigurationFile(vi, path.c_str());
                    return;
                }
                (void)lseek(descriptor, 0, SEEK_SET);
                (void)qvAmpora_ExportAttributeConfigurationFile(vi, target.c_str());
            });
            EXPECT_EQ(openDescriptors(), before);
            close(descriptor);
            EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, path.c_str()), 0) << errorOf(vi);
            EXPECT_EQ(qvAmpora_ImportAttributeConfigurationFile(vi, path.c_str()), 0) << errorOf(vi);
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// A call's thread as the cancellation test below starts it: what it does, and its number once it
// runs.
struct BlockedCall {
    ViSession vi;
    std::string path;
    bool import;
    std::atomic<pid_t> thread{0};
};

void* runBlockedCall(void* argument) {
    auto* call = static_cast<BlockedCall*>(argument);
    call->thread = static_cast<pid_t>(syscall(SYS_gettid));
    if (call->import) {
        (void)qvAmpora_ImportAttributeConfigurationFile(call->vi, call->path.c_str());
    } else {
        (void)qvAmpora_ExportAttributeConfigurationFile(call->vi, call->path.c_str());
    }
    return nullptr;
}

// The system call the thread is in, as /proc says (-1 where it runs or cannot be read).
long systemCallOf(pid_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return in >> number ? number : -1;
}

// A thread cancelled while its export or import waits for another holder's lock on the file (an
// export written in place takes the file's exclusive lock, an import its shared one) ends there,
// and the session goes on; the file is as it was. The lock's holder is another open file of this
// process's own, which the driver's lock waits for as for another program's.
TEST_P(ConfigurationFilesAcrossThreads, AThreadCancelledWhileAnotherHoldsTheFilesLockEndsThere) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "cancellation is not checked under the address sanitizer";
#endif
    const KindCase c = GetParam();
    const struct {
        const char* what;
        bool import;
    } rows[] = {
        {"exporting over a file with two names", false},
        {"importing", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        qvtest::runBounded(kDeadline, [&] {
            TemporaryFolder folder;
            BlockedCall call{openSession(c.kind), folder.path + "/config.json", row.import};
            ASSERT_EQ(qvAmpora_ExportAttributeConfigurationFile(call.vi, call.path.c_str()), 0);
            ASSERT_EQ(link(call.path.c_str(), (folder.path + "/other.json").c_str()), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(call.vi, c.channel, 1.5), 0);
            const std::string before = fileText(call.path);
            const int holder = open(call.path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(flock(holder, LOCK_EX), 0);
            pthread_t thread{};
            ASSERT_EQ(pthread_create(&thread, nullptr, &runBlockedCall, &call), 0);
            // In the lock's wait: flock itself, or a pause between two tries of it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (long number = -1; number != SYS_flock && number != SYS_nanosleep && number != SYS_clock_nanosleep;
                 number = call.thread != 0 ? systemCallOf(call.thread) : -1) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the call never waited for the lock";
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_EQ(pthread_cancel(thread), 0);
            timespec end{};
            clock_gettime(CLOCK_REALTIME, &end);
            end.tv_sec += 20;
            void* result = nullptr;
            const int joined = pthread_timedjoin_np(thread, &result, &end);
            close(holder);
            if (joined != 0) {
                // The call goes on once the lock is free; the process ends with the case.
                pthread_join(thread, &result);
                FAIL() << "the cancelled thread went on waiting for the lock";
            }
            EXPECT_EQ(result, PTHREAD_CANCELED);
            EXPECT_EQ(fileText(call.path), before);
            EXPECT_EQ(qvtest::levelOf(call.vi, c.channel), 1.5);
            EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(call.vi, call.path.c_str()), 0) << errorOf(call.vi);
            EXPECT_EQ(qvAmpora_ImportAttributeConfigurationFile(call.vi, call.path.c_str()), 0) << errorOf(call.vi);
            EXPECT_EQ(qvAmpora_close(call.vi), 0);
        });
    }
}

}  // namespace
