// Files written in place: on file systems that cannot reserve room, onto mount points, through
// the process's own descriptors, under the file's lock, and the writer's end under a pending
// cancellation.
#include "abi/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/isolated.h"

namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A document of about 100 kB, larger than any file it is written over here.
std::string document() {
    std::string text = "{\n";
    for (int i = 0; text.size() < 100000; ++i) {
        text += "   \"attribute" + std::to_string(i) + "\": " + std::to_string(i * 0.25) + ",\n";
    }
    return text + "}\n";
}

// A short account of a text for the messages of failed expectations: its size and start.
std::string sketch(const std::string& text) {
    return std::to_string(text.size()) + " bytes beginning \"" + text.substr(0, 12) + "\"";
}

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dir != nullptr) {
        const dirent* e = readdir(dir);
        if (e == nullptr) {
            break;
        }
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return names;
}

class TemporaryFolder {
  public:
    TemporaryFolder() {
        char pattern[] = "/tmp/qv_in_place_XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        path = pattern;
    }
    ~TemporaryFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

// Enters a mount namespace of the calling process's own, whose mounts never reach the machine's.
bool enterPrivateMounts() {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Why this machine does not let a test mount a ramfs in a namespace of its own; empty where it
// does.
std::string whyNoPrivateMounts(const std::string& folder) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(enterPrivateMounts() && mount("ramfs", folder.c_str(), "ramfs", 0, nullptr) == 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "the test may not mount a ramfs in a mount namespace of its own (it needs CAP_SYS_ADMIN)";
    }
    return std::string();
}

// Writes the text with a writer in a child process, as `uid` and with the file size limited to
// `sizeLimit` bytes (0: unlimited); true when the writer took it.
bool exportInChild(const std::string& path, const std::string& text, uid_t uid, rlim_t sizeLimit) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // The limit raises SIGXFSZ, whose default ends the process.
        signal(SIGXFSZ, SIG_IGN);
        if (uid != geteuid() && (setgid(uid) != 0 || setuid(uid) != 0)) {
            _exit(2);
        }
        if (sizeLimit != 0) {
            const rlimit limit{sizeLimit, sizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(2);
            }
        }
        qvfile::ReplacingWriter writer;
        _exit(writer.open(path.c_str()) && writer.write(text.data(), text.size()) ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the child could not take its identity";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A kind of regular file that is written in place: made in `folder` (a ramfs, which cannot
// reserve room) holding `old`.
struct InPlaceKind {
    const char* what;
    // Answers the path the export names.
    std::function<std::string(const std::string& folder, const std::string& old)> make;
    // Every name of the file, relative to the folder: each reads what the export leaves.
    std::vector<std::string> names;
    uid_t exporter;
};

std::vector<InPlaceKind> inPlaceKinds() {
    return {
        {"one of two hard links",
         [](const std::string& f, const std::string& old) {
             put(f + "/first", old);
             EXPECT_EQ(link((f + "/first").c_str(), (f + "/second").c_str()), 0);
             return f + "/second";
         },
         {"first", "second"},
         0},
        {"a file mounted onto another",
         [](const std::string& f, const std::string& old) {
             put(f + "/source", old);
             put(f + "/target", "");
             EXPECT_EQ(mount((f + "/source").c_str(), (f + "/target").c_str(), nullptr, MS_BIND, nullptr), 0);
             return f + "/target";
         },
         {"source", "target"},
         0},
        {"a file mounted into a folder mounted read-only",
         [](const std::string& f, const std::string& old) {
             const std::string folder = f + "/readonly";
             EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
             put(folder + "/doc", "");
             put(f + "/source", old);
             EXPECT_EQ(mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0);
             EXPECT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
             EXPECT_EQ(mount((f + "/source").c_str(), (folder + "/doc").c_str(), nullptr, MS_BIND, nullptr),
                       0);
             return folder + "/doc";
         },
         {"source", "readonly/doc"},
         0},
        {"an ordinary user's own file in a folder only root may write",
         [](const std::string& f, const std::string& old) {
             const std::string folder = f + "/locked";
             EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
             put(folder + "/own", old);
             EXPECT_EQ(chown((folder + "/own").c_str(), kNobody, kNobody), 0);
             return folder + "/own";
         },
         {"locked/own"},
         kNobody},
    };
}

// Where room cannot be reserved (a ramfs), a file written in place takes the document when there
// is room for it, and stays byte for byte as it was when there is not (a file size limit below
// the document's size), without a new file left anywhere.
TEST(FileReplacement, FilesWrittenInPlaceOnAFileSystemThatCannotReserveRoom) {
    TemporaryFolder mountPoint;
    if (const std::string why = whyNoPrivateMounts(mountPoint.path); !why.empty()) {
        GTEST_SKIP() << why;
    }
    qvtest::runBounded(std::chrono::seconds(60), [&] {
        ASSERT_TRUE(enterPrivateMounts());
        const std::string text = document();
        const struct {
            const char* what;
            std::string old;
            rlim_t sizeLimit;
            bool written;
        } rooms[] = {
            {"with room", std::string(20000, 'o'), 0, true},
            {"without room", "old\n", static_cast<rlim_t>(text.size() / 2), false},
        };
        for (const InPlaceKind& kind : inPlaceKinds()) {
            for (const auto& room : rooms) {
                ASSERT_EQ(mount("ramfs", mountPoint.path.c_str(), "ramfs", 0, "mode=755"), 0);
                const std::string folder = mountPoint.path + "/case";
                ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
                const std::string path = kind.make(folder, room.old);
                std::vector<std::string> before;
                for (const std::string& name : kind.names) {
                    before.push_back(fileText(folder + "/" + name));
                }
                EXPECT_EQ(exportInChild(path, text, kind.exporter, room.sizeLimit), room.written)
                    << kind.what << ", " << room.what;
                for (const std::string& name : kind.names) {
                    const std::string now = fileText(folder + "/" + name);
                    EXPECT_TRUE(now == (room.written ? text : room.old))
                        << kind.what << ", " << room.what << ": " << name << " holds " << sketch(now);
                }
                std::vector<std::string> left = entriesOf(folder);
                std::sort(left.begin(), left.end());
                std::vector<std::string> made;
                for (const std::string& name : kind.names) {
                    made.push_back(name.substr(0, name.find('/')));
                }
                std::sort(made.begin(), made.end());
                made.erase(std::unique(made.begin(), made.end()), made.end());
                EXPECT_EQ(left, made) << kind.what << ", " << room.what << ": no new file is left";
                ASSERT_EQ(umount2(mountPoint.path.c_str(), MNT_DETACH), 0);
            }
        }
    });
}

// A path that reaches one of the process's open files through /proc's descriptor links takes
// the document through that descriptor, at its position, as a write to it would: what the
// program wrote before and after stays around it, in the same file. A descriptor that does
// not write refuses the export.
TEST(FileReplacement, PathsToTheProcesssOwnDescriptorsWriteThroughThem) {
    const struct {
        const char* what;
        const char* path;  // %d: the descriptor
        int descriptor;    // -1: whichever the file was opened as
        int access;
    } cases[] = {
        {"standard output", "/dev/stdout", 1, O_WRONLY},
        {"standard error", "/dev/stderr", 2, O_WRONLY},
        {"a descriptor by /dev/fd", "/dev/fd/%d", -1, O_WRONLY},
        {"a descriptor by /proc/self/fd", "/proc/self/fd/%d", -1, O_RDWR},
        {"a descriptor opened for reading", "/proc/self/fd/%d", -1, O_RDONLY},
    };
    for (const auto& c : cases) {
        qvtest::runBounded(std::chrono::seconds(30), [&] {
            TemporaryFolder folder;
            const std::string log = folder.path + "/log.txt";
            put(log, "before\n");
            const std::string text = document();
            int descriptor = open(log.c_str(), c.access | O_CLOEXEC);
            ASSERT_GE(descriptor, 0);
            ASSERT_EQ(lseek(descriptor, 0, SEEK_END), 7);
            const int saved = c.descriptor >= 0 ? dup(c.descriptor) : -1;
            if (c.descriptor >= 0) {
                ASSERT_EQ(dup2(descriptor, c.descriptor), c.descriptor);
                close(descriptor);
                descriptor = c.descriptor;
            }
            char path[64];
            std::snprintf(path, sizeof path, c.path, descriptor);
            struct stat opened {};
            ASSERT_EQ(fstat(descriptor, &opened), 0);
            qvfile::ReplacingWriter writer;
            const bool written = writer.open(path) && writer.write(text.data(), text.size());
            const bool writes = c.access != O_RDONLY;
            if (writes) {
                ASSERT_EQ(write(descriptor, "after\n", 6), 6);
            }
            if (saved >= 0) {
                dup2(saved, c.descriptor);
            }
            EXPECT_EQ(written, writes) << c.what;
            const std::string now = fileText(log);
            EXPECT_TRUE(now == (writes ? "before\n" + text + "after\n" : "before\n"))
                << c.what << ": the file holds " << sketch(now);
            struct stat after {};
            ASSERT_EQ(stat(log.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, opened.st_ino) << c.what << ": the same file, not a new one";
            EXPECT_EQ(entriesOf(folder.path), std::vector<std::string>{"log.txt"}) << c.what;
        });
    }
}

// A /proc link of another process leads to that process's file, which is written in place where
// it lies: never through this process's descriptor of the same number.
TEST(FileReplacement, PathsToAnotherProcesssDescriptorWriteItsFile) {
    qvtest::runBounded(std::chrono::seconds(30), [] {
        TemporaryFolder folder;
        const std::string theirs = folder.path + "/theirs.txt";
        const std::string ours = folder.path + "/ours.txt";
        put(theirs, "old\n");
        put(ours, "ours\n");
        const int mine = open(ours.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(mine, 0);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            // The same descriptor number as this process's, on the other file.
            const int other = open(theirs.c_str(), O_RDWR);
            const char c = 'r';
            if (other < 0 || dup2(other, mine) != mine || write(ready[1], &c, 1) != 1) {
                _exit(1);
            }
            pause();
            _exit(0);
        }
        close(ready[1]);
        char c = 0;
        const bool childReady = read(ready[0], &c, 1) == 1;
        close(ready[0]);
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/fd/%d", static_cast<int>(child), mine);
        const std::string text = document();
        bool written = false;
        if (childReady) {
            qvfile::ReplacingWriter writer;
            written = writer.open(path) && writer.write(text.data(), text.size());
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        close(mine);
        ASSERT_TRUE(childReady);
        EXPECT_TRUE(written) << path;
        EXPECT_TRUE(fileText(theirs) == text) << "their file holds " << sketch(fileText(theirs));
        EXPECT_EQ(fileText(ours), "ours\n");
    });
}

// A file written in place is written under its exclusive advisory lock: an export waits while
// another writer holds it, and leaves the file as that writer left it until then.
TEST(FileReplacement, InPlaceWritesWaitForTheFilesLock) {
    qvtest::runBounded(std::chrono::seconds(30), [] {
        TemporaryFolder folder;
        const std::string first = folder.path + "/first";
        const std::string second = folder.path + "/second";
        put(first, "another writer's whole document\n");
        ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
        const std::string text = document();
        const int other = open(first.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(flock(other, LOCK_EX), 0);
        std::atomic<bool> done{false};
        bool written = false;
        std::thread exporter([&] {
            qvfile::ReplacingWriter writer;
            written = writer.open(second.c_str()) && writer.write(text.data(), text.size());
            done = true;
        });
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(done) << "the export waits for the lock";
        EXPECT_EQ(sketch(fileText(first)), sketch("another writer's whole document\n"));
        ASSERT_EQ(flock(other, LOCK_UN), 0);
        exporter.join();
        close(other);
        EXPECT_TRUE(written);
        EXPECT_TRUE(fileText(first) == text) << sketch(fileText(first));
    });
}

// A cancellation that came while the thread held it off acts at the thread's next cancellation
// point after the writer is gone, not in the writer's end (which cannot pass it on): the thread
// ends cancelled, the process lives, and no new file is left.
TEST(FileReplacement, APendingCancellationPassesTheWritersEnd) {
#ifdef __SANITIZE_ADDRESS__
    // The address sanitizer takes the stack a cancellation unwound for one still in use when the
    // cancelled thread ends.
    GTEST_SKIP() << "cancellation is not checked under the address sanitizer";
#endif
    qvtest::runBounded(std::chrono::seconds(30), [] {
        TemporaryFolder folder;
        const std::string target = folder.path + "/doc";
        put(target, "old");
        struct Shared {
            std::string target;
            bool opened = false;
        } shared{target};
        pthread_t thread;
        ASSERT_EQ(pthread_create(
                      &thread, nullptr,
                      [](void* argument) -> void* {
                          auto& s = *static_cast<Shared*>(argument);
                          int previous = 0;
                          pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
                          {
                              qvfile::ReplacingWriter writer;
                              s.opened = writer.open(s.target.c_str());
                              pthread_cancel(pthread_self());
                              pthread_setcancelstate(previous, &previous);
                          }
                          pthread_testcancel();
                          return nullptr;
                      },
                      &shared),
                  0);
        void* result = nullptr;
        ASSERT_EQ(pthread_join(thread, &result), 0);
        EXPECT_EQ(result, PTHREAD_CANCELED);
        EXPECT_TRUE(shared.opened);
        EXPECT_EQ(fileText(target), "old");
        EXPECT_EQ(entriesOf(folder.path), std::vector<std::string>{"doc"});
    });
}

}  // namespace
