// Files written and read with other threads about: a path to this process's descriptor through
// another thread's task folder, a wait for a pipe's reader that a cancellation ends, and threads
// cancelled at any moment of writing or reading a file, which leave no descriptor open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "abi/file_reading.h"
#include "abi/file_replacement.h"
#include "tests/support/cancel_repeatedly.h"
#include "tests/support/isolated.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;
using qvtest::fileText;
using qvtest::openDescriptors;
using qvtest::put;
using qvtest::sampleDocument;
using qvtest::sketch;
using qvtest::TemporaryFolder;

// A path through the task folder of another thread of this process (the first thread, named
// from a second one; a second thread, named from the first), by the process's number or by
// "self": the process's own descriptor all the same, written through at its position, the
// file's head and tail kept.
TEST(FileReplacementAcrossThreads, APathThroughAnotherThreadsTaskFolderWritesThroughTheDescriptor) {
    const struct {
        const char* what;
        bool byNumber;
        bool secondThreadsFolder;
    } cases[] = {
        {"the first thread's folder by the process's number", true, false},
        {"the first thread's folder by self", false, false},
        {"a second thread's folder by the process's number", true, true},
        {"a second thread's folder by self", false, true},
    };
    for (const auto& c : cases) {
        qvtest::runBounded(std::chrono::seconds(30), [&] {
            TemporaryFolder folder;
            const std::string path = folder.path + "/log.txt";
            const std::string tail(200000, 'X');
            put(path, "HEAD\n" + tail);
            const int descriptor = open(path.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(descriptor, 0);
            ASSERT_EQ(lseek(descriptor, 5, SEEK_SET), 5);
            const auto linkThrough = [&](long task) {
                return std::string("/proc/") + (c.byNumber ? std::to_string(getpid()) : std::string("self")) +
                       "/task/" + std::to_string(task) + "/fd/" + std::to_string(descriptor);
            };
            const std::string text = sampleDocument();
            ASSERT_LT(text.size(), tail.size());
            const auto exportTo = [&](const std::string& link) {
                qvfile::ReplacingWriter writer;
                return writer.open(link.c_str()) && writer.write(text.data(), text.size());
            };
            bool written = false;
            if (c.secondThreadsFolder) {
                // The second thread lives on, waiting, while the first writes through its folder.
                std::atomic<long> second{0};
                std::atomic<bool> done{false};
                std::thread waiting([&] {
                    second = syscall(SYS_gettid);
                    while (!done) {
                        std::this_thread::sleep_for(1ms);
                    }
                });
                while (second == 0) {
                    std::this_thread::sleep_for(1ms);
                }
                written = exportTo(linkThrough(second));
                done = true;
                waiting.join();
            } else {
                const long first = syscall(SYS_gettid);
                std::thread([&] { written = exportTo(linkThrough(first)); }).join();
            }
            EXPECT_TRUE(written) << c.what;
            EXPECT_EQ(lseek(descriptor, 0, SEEK_CUR), static_cast<off_t>(5 + text.size())) << c.what;
            close(descriptor);
            const std::string now = fileText(path);
            EXPECT_TRUE(now == "HEAD\n" + text + tail.substr(text.size())) << c.what << ": " << sketch(now);
        });
    }
}

// A thread whose export waits for a pipe's reader is cancelled there: it ends, and leaves no
// descriptor open.
TEST(FileReplacementAcrossThreads, AnExportWaitingForAPipesReaderEndsByCancellation) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "cancellation is not checked under the address sanitizer";
#endif
    qvtest::runBounded(std::chrono::seconds(30), [] {
        TemporaryFolder folder;
        const std::string pipe = folder.path + "/pipe";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        const int before = openDescriptors();
        struct Shared {
            std::string pipe;
            std::atomic<bool> opened{false};
        } shared;
        shared.pipe = pipe;
        pthread_t thread{};
        ASSERT_EQ(pthread_create(
                      &thread, nullptr,
                      [](void* argument) -> void* {
                          auto& s = *static_cast<Shared*>(argument);
                          qvfile::ReplacingWriter writer;
                          s.opened = writer.open(s.pipe.c_str());
                          return nullptr;
                      },
                      &shared),
                  0);
        std::this_thread::sleep_for(200ms);
        ASSERT_EQ(pthread_cancel(thread), 0);
        void* result = nullptr;
        ASSERT_EQ(pthread_join(thread, &result), 0);
        EXPECT_EQ(result, PTHREAD_CANCELED);
        EXPECT_FALSE(shared.opened);
        EXPECT_EQ(openDescriptors(), before);
    });
}

// Threads cancelled at any moment of an export (a file replaced, a file with two names written
// in place) or an import leave no descriptor open: every descriptor is in the hands of what
// closes it before a cancellation can act.
TEST(FileReplacementAcrossThreads, ThreadsCancelledWhileTheyWriteOrReadLeaveNoDescriptorOpen) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "cancellation is not checked under the address sanitizer";
#endif
    enum class Work { kReplace, kInPlace, kRead };
    const struct {
        const char* what;
        Work work;
    } cases[] = {
        {"replacing a file", Work::kReplace},
        {"writing a file in place", Work::kInPlace},
        {"reading a file", Work::kRead},
    };
    for (const auto& c : cases) {
        qvtest::runBounded(std::chrono::seconds(120), [&] {
            TemporaryFolder folder;
            const std::string path = folder.path + "/doc.json";
            const std::string text = "{\"short\": 1}\n";
            put(path, text);
            if (c.work == Work::kInPlace) {
                ASSERT_EQ(link(path.c_str(), (folder.path + "/other.json").c_str()), 0);
            }
            const int before = openDescriptors();
            qvtest::cancelAcrossStep(200, [&] {
                if (c.work == Work::kRead) {
                    qvfile::RegularFileReader reader;
                    std::string read;
                    if (reader.open(path.c_str()) == qvfile::ReadOutcome::kRead) {
                        (void)reader.read(read);
                    }
                } else {
                    qvfile::ReplacingWriter writer;
                    (void)(writer.open(path.c_str()) && writer.write(text.data(), text.size()));
                }
            });
            EXPECT_EQ(openDescriptors(), before) << c.what;
        });
    }
}

// The whole file into `text`, whose room is kept from one read to the next. A read into a stream
// that grows by doubling, into new memory each round, cost far more than the writes it looks at:
// the test took 7 s at load 45 with it, 0.7 s with this.
void readWhole(const std::string& path, std::string& text) {
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    text.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = pread(fd, &text[done], text.size() - done, static_cast<off_t>(done));
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    close(fd);
    text.resize(done);
}

// A thread cancelled at any moment of writing a file in place leaves the file holding one whole
// text, the one before or the new one, never the new one over the old one's tail: once the first
// byte may change, the write goes on to the end. The texts alternate, the second shorter.
TEST(FileReplacementAcrossThreads, AnInPlaceWriteCancelledAtAnyMomentLeavesOneWholeText) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "cancellation is not checked under the address sanitizer";
#endif
    qvtest::runBounded(std::chrono::seconds(120), [] {
        // A file system where flushing costs nothing, so that the writes take the threads' time.
        char pattern[] = "/dev/shm/qv_in_place_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::string folder = pattern;
        const std::string path = folder + "/doc.json";
        const std::string texts[] = {std::string(1 << 20, 'a'), std::string(600000, 'b')};
        put(path, texts[0]);
        ASSERT_EQ(link(path.c_str(), (folder + "/other.json").c_str()), 0);
        int mixed = 0;
        std::string now;
        qvtest::cancelAcrossStep(
            150,
            [&] {
                static thread_local unsigned turn = 0;
                const std::string& text = texts[++turn % 2];
                qvfile::ReplacingWriter writer;
                (void)(writer.open(path.c_str()) && writer.write(text.data(), text.size()));
            },
            [&] {
                readWhole(path, now);
                mixed += now != texts[0] && now != texts[1] ? 1 : 0;
            });
        std::system(("rm -rf '" + folder + "'").c_str());
        EXPECT_EQ(mixed, 0) << "rounds that left a mixture of the two texts";
    });
}

}  // namespace
