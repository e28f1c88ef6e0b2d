// Files written in place: on file systems that cannot reserve room, onto mount points, through
// the process's own descriptors, under the file's lock, and the writer's end under a pending
// cancellation. Files replaced: what a writer killed at any moment leaves, the temporaries that
// a later export removes, and the extended attributes and access control list kept.
#include "abi/file_replacement.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/isolated.h"
#include "tests/support/private_mounts.h"
#include "tests/support/replacement_files.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;
using qvtest::accessControlList;
using qvtest::attributeOf;
using qvtest::enterPrivateMounts;
using qvtest::entriesOf;
using qvtest::fileText;
using qvtest::fill;
using qvtest::kGroupEntry;
using qvtest::kMaskEntry;
using qvtest::kNoId;
using qvtest::kOthersEntry;
using qvtest::kOwnerEntry;
using qvtest::kUserEntry;
using qvtest::mountExt2;
using qvtest::put;
using qvtest::refuseUnnamedFiles;
using qvtest::sampleDocument;
using qvtest::sketch;
using qvtest::TemporaryFolder;
using qvtest::whyNoExt2;
using qvtest::whyNoPrivateMounts;

constexpr uid_t kNobody = 65534;

// Writes the text with a writer in a child process, as `uid` and with the file size limited to
// `sizeLimit` bytes (0: unlimited); true when the writer took it. A write the limit stops must
// fail with EFBIG.
bool exportInChild(const std::string& path, const std::string& text, uid_t uid, rlim_t sizeLimit) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // The limit raises SIGXFSZ, whose default ends the process.
        signal(SIGXFSZ, SIG_IGN);
        if (uid != geteuid() && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) {
            _exit(2);
        }
        if (sizeLimit != 0) {
            const rlimit limit{sizeLimit, sizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(2);
            }
        }
        qvfile::ReplacingWriter writer;
        const bool written = writer.open(path.c_str()) && writer.write(text.data(), text.size());
        // A write the size limit stops gives that reason: the export's error text names it.
        _exit(written ? 0 : sizeLimit != 0 && errno != EFBIG ? 3 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the child could not take its identity";
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "a write the size limit stopped lost its reason";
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

// A file written in place takes the document whole when there is room for it, its old tail
// cut off where it was longer, also when the document ends exactly at the file size limit (a
// write up to the limit is no write beyond it); where the document cannot be written whole (its
// end beyond the file size limit, also inside a longer file) the file stays byte for byte as it
// was, without a new file left anywhere. On a file system that cannot reserve room (a ramfs) and
// on one that can (a tmpfs).
TEST(FileReplacement, FilesWrittenInPlaceTakeTheWholeTextOrStayByteForByte) {
    TemporaryFolder mountPoint;
    if (const std::string why = whyNoPrivateMounts(mountPoint.path); !why.empty()) {
        GTEST_SKIP() << why;
    }
    qvtest::runBounded(std::chrono::seconds(120), [&] {
        ASSERT_TRUE(enterPrivateMounts());
        const std::string text = sampleDocument();
        const struct {
            const char* what;
            std::string old;
            rlim_t sizeLimit;
            bool written;
        } rooms[] = {
            {"over a shorter file", std::string(20000, 'o'), 0, true},
            {"over a longer file", std::string(262144, 'o'), 0, true},
            {"the size limit below the text's end", "old\n", static_cast<rlim_t>(text.size() / 2), false},
            {"the size limit below the text's end inside a longer file", std::string(262144, 'o'), 16384,
             false},
            {"the size limit at the text's end", "old\n", static_cast<rlim_t>(text.size()), true},
            {"the size limit at the text's end inside a longer file", std::string(262144, 'o'),
             static_cast<rlim_t>(text.size()), true},
        };
        for (const char* system : {"ramfs", "tmpfs"}) {
            for (const InPlaceKind& kind : inPlaceKinds()) {
                for (const auto& room : rooms) {
                    ASSERT_EQ(mount(system, mountPoint.path.c_str(), system, 0, "mode=755"), 0);
                    const std::string folder = mountPoint.path + "/case";
                    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
                    const std::string path = kind.make(folder, room.old);
                    const std::string how = std::string(system) + ", " + kind.what + ", " + room.what;
                    EXPECT_EQ(exportInChild(path, text, kind.exporter, room.sizeLimit), room.written) << how;
                    for (const std::string& name : kind.names) {
                        const std::string now = fileText(folder + "/" + name);
                        EXPECT_TRUE(now == (room.written ? text : room.old))
                            << how << ": " << name << " holds " << sketch(now);
                    }
                    std::vector<std::string> left = entriesOf(folder);
                    std::sort(left.begin(), left.end());
                    std::vector<std::string> made;
                    for (const std::string& name : kind.names) {
                        made.push_back(name.substr(0, name.find('/')));
                    }
                    std::sort(made.begin(), made.end());
                    made.erase(std::unique(made.begin(), made.end()), made.end());
                    EXPECT_EQ(left, made) << how << ": no new file is left";
                    ASSERT_EQ(umount2(mountPoint.path.c_str(), MNT_DETACH), 0);
                }
            }
        }
    });
}

// Where room cannot be reserved (ext2), the holes of a sparse file inside the document's stretch
// need blocks as much as its end beyond the file does: a file of "OLD\n" grown to 4 MiB of holes
// (and a hard link to it) takes the document where the file system has room for it, and on a
// full one stays byte for byte as it was.
TEST(FileReplacement, AFileWithHolesIsWrittenInPlaceOnlyWithRoomForItsHoles) {
    TemporaryFolder folder;
    if (const std::string why = whyNoExt2(folder.path); !why.empty()) {
        GTEST_SKIP() << why;
    }
    qvtest::runBounded(std::chrono::seconds(120), [&] {
        ASSERT_TRUE(enterPrivateMounts());
        const std::string text = sampleDocument(460000);
        const std::string mountPoint = folder.path + "/mnt";
        ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
        const struct {
            const char* what;
            bool full;
        } cases[] = {{"with room", false}, {"on a full file system", true}};
        for (const auto& c : cases) {
            ASSERT_TRUE(mountExt2(folder.path + "/ext2.img", mountPoint, 1024)) << c.what;
            const std::string target = mountPoint + "/target.json";
            const std::string link = mountPoint + "/link.json";
            put(target, "OLD\n");
            ASSERT_EQ(truncate(target.c_str(), 4 << 20), 0);
            ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);
            const std::string old = fileText(target);
            if (c.full) {
                fill(mountPoint, "filler", 65536);
            }
            EXPECT_EQ(exportInChild(link, text, geteuid(), 0), !c.full) << c.what;
            for (const std::string& name : {target, link}) {
                const std::string now = fileText(name);
                EXPECT_TRUE(now == (c.full ? old : text))
                    << c.what << ": " << name << " holds " << sketch(now);
            }
            ASSERT_EQ(umount2(mountPoint.c_str(), 0), 0);
        }
    });
}

// A file whose folder has no room for a new file beside it is written in place where the file
// itself has room: one mounted from another file system onto a name in a full folder, or one
// whose own blocks hold the document. Where it has no room it stays byte for byte as it was,
// and no new file is left.
TEST(FileReplacement, AFileInAFullFolderIsWrittenInPlaceWhereItHasRoom) {
    TemporaryFolder mountPoint;
    if (const std::string why = whyNoPrivateMounts(mountPoint.path); !why.empty()) {
        GTEST_SKIP() << why;
    }
    qvtest::runBounded(std::chrono::seconds(60), [&] {
        ASSERT_TRUE(enterPrivateMounts());
        const std::string text = sampleDocument();
        const struct {
            const char* what;
            bool mounted;     // from a file system of its own onto a name in the full folder
            bool sourceFull;  // that file system full too
            std::string old;
            bool written;
        } cases[] = {
            {"mounted from a file system with room", true, false, "old text\n", true},
            {"mounted from a full file system, the document longer than the file", true, true, "old text\n",
             false},
            {"with one name, the document shorter than the file", false, false, std::string(300000, 'o'),
             true},
            {"with one name, the document longer than the file", false, false, "old text\n", false},
        };
        for (const auto& c : cases) {
            ASSERT_EQ(mount("tmpfs", mountPoint.path.c_str(), "tmpfs", 0, "mode=755"), 0);
            const std::string full = mountPoint.path + "/full";
            const std::string source = mountPoint.path + "/source";
            for (const std::string& f : {full, source}) {
                ASSERT_EQ(mkdir(f.c_str(), 0755), 0);
                ASSERT_EQ(mount("tmpfs", f.c_str(), "tmpfs", 0, "size=1m,mode=755"), 0);
            }
            const std::string path = full + "/config.json";
            if (c.mounted) {
                put(source + "/config.json", c.old);
                put(path, "");
                ASSERT_EQ(mount((source + "/config.json").c_str(), path.c_str(), nullptr, MS_BIND, nullptr),
                          0);
                if (c.sourceFull) {
                    fill(source, "filler", 0);
                }
            } else {
                put(path, c.old);
            }
            fill(full, "filler", 0);
            EXPECT_EQ(exportInChild(path, text, geteuid(), 0), c.written) << c.what;
            const std::string now = fileText(path);
            EXPECT_TRUE(now == (c.written ? text : c.old)) << c.what << ": the file holds " << sketch(now);
            if (c.mounted) {
                EXPECT_EQ(fileText(source + "/config.json"), now) << c.what << ": one file";
            }
            std::vector<std::string> left = entriesOf(full);
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, (std::vector<std::string>{"config.json", "filler"})) << c.what;
            ASSERT_EQ(umount2(mountPoint.path.c_str(), MNT_DETACH), 0);
        }
    });
}

// A path as long as the system takes names a file like any other: a new file is made there, and
// a file with one name is replaced by a new one, although the new file's name beside it, being
// longer than the target's, would make a path longer than the system takes.
TEST(FileReplacement, APathAsLongAsTheSystemTakesIsWrittenLikeAnyOther) {
    const struct {
        const char* what;
        bool exists;
    } cases[] = {
        {"a new file", false},
        {"a file with one name", true},
    };
    for (const auto& c : cases) {
        TemporaryFolder folder;
        std::string deep = folder.path;
        while (deep.size() < PATH_MAX - 300) {
            deep += "/" + std::string(200, 'd');
            ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep.size();
        }
        const std::string name = "c" + std::string(PATH_MAX - 1 - deep.size() - 2, 'n');
        const std::string path = deep + "/" + name;
        ASSERT_EQ(path.size(), static_cast<size_t>(PATH_MAX - 1));
        struct stat before {};
        if (c.exists) {
            put(path, "old\n");
            ASSERT_EQ(stat(path.c_str(), &before), 0) << c.what;
        }
        const std::string text = sampleDocument();
        qvfile::ReplacingWriter writer;
        EXPECT_TRUE(writer.open(path.c_str()) && writer.write(text.data(), text.size())) << c.what;
        EXPECT_TRUE(fileText(path) == text) << c.what << ": the file holds " << sketch(fileText(path));
        struct stat after {};
        const bool found = stat(path.c_str(), &after) == 0;
        EXPECT_TRUE(found) << c.what;
        EXPECT_TRUE(!c.exists || (found && after.st_ino != before.st_ino))
            << c.what << ": replaced, not written in place";
        EXPECT_EQ(entriesOf(deep), std::vector<std::string>{name}) << c.what;
    }
}

// A /proc path of the pattern: {fd} stands for the descriptor, {pid} for this process's number.
std::string pathTo(std::string pattern, int descriptor) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{fd}", std::to_string(descriptor)},
                                      {"{pid}", std::to_string(getpid())}}) {
        for (size_t at; (at = pattern.find(mark)) != std::string::npos;) {
            pattern.replace(at, mark.size(), value);
        }
    }
    return pattern;
}

// A path that reaches one of the process's open files through /proc's descriptor links takes
// the document through that descriptor, at its position, as a write to it would: what the
// program wrote before and after stays around it, in the same file, and nothing the export
// opened stays open. A descriptor that does not write refuses the export.
TEST(FileReplacement, PathsToTheProcesssOwnDescriptorsWriteThroughThem) {
    const struct {
        const char* what;
        const char* path;  // {fd}: the descriptor, {pid}: the process
        int descriptor;    // -1: whichever the file was opened as
        int access;
    } cases[] = {
        {"standard output", "/dev/stdout", 1, O_WRONLY},
        {"standard error", "/dev/stderr", 2, O_WRONLY},
        {"standard input open for reading and writing", "/dev/stdin", 0, O_RDWR},
        {"descriptor 0 by /proc/self/fd", "/proc/self/fd/{fd}", 0, O_RDWR},
        {"a descriptor by /dev/fd", "/dev/fd/{fd}", -1, O_WRONLY},
        {"a descriptor by /proc/self/fd", "/proc/self/fd/{fd}", -1, O_RDWR},
        {"a descriptor by /proc/thread-self/fd", "/proc/thread-self/fd/{fd}", -1, O_RDWR},
        {"a descriptor by the process's number", "/proc/{pid}/fd/{fd}", -1, O_WRONLY},
        {"a descriptor by the task folder of the process's number", "/proc/{pid}/task/{pid}/fd/{fd}", -1,
         O_WRONLY},
        {"a descriptor opened for reading", "/proc/self/fd/{fd}", -1, O_RDONLY},
    };
    for (const auto& c : cases) {
        qvtest::runBounded(std::chrono::seconds(30), [&] {
            TemporaryFolder folder;
            const std::string log = folder.path + "/log.txt";
            put(log, "before\n");
            const std::string text = sampleDocument();
            int descriptor = open(log.c_str(), c.access | O_CLOEXEC);
            ASSERT_GE(descriptor, 0);
            ASSERT_EQ(lseek(descriptor, 0, SEEK_END), 7);
            const int saved = c.descriptor >= 0 ? dup(c.descriptor) : -1;
            if (c.descriptor >= 0) {
                ASSERT_EQ(dup2(descriptor, c.descriptor), c.descriptor);
                close(descriptor);
                descriptor = c.descriptor;
            }
            const std::string path = pathTo(c.path, descriptor);
            struct stat opened {};
            ASSERT_EQ(fstat(descriptor, &opened), 0);
            const int descriptors = qvtest::openDescriptors();
            bool written = false;
            {
                qvfile::ReplacingWriter writer;
                written = writer.open(path.c_str()) && writer.write(text.data(), text.size());
            }
            EXPECT_EQ(qvtest::openDescriptors(), descriptors) << c.what << ": no descriptor left open";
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
        const std::string text = sampleDocument();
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

// Writes the text in a child process through its own descriptor of `path` (named
// /proc/self/fd/N), opened with `flags` and left at its start, under a file size limit of
// `sizeLimit` bytes and SIGXFSZ's default disposition; true when the writer took it.
bool exportThroughDescriptorInChild(const std::string& path, int flags, const std::string& text,
                                    rlim_t sizeLimit) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_DFL);
        const int descriptor = open(path.c_str(), flags | O_CLOEXEC);
        const rlimit limit{sizeLimit, sizeLimit};
        if (descriptor < 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            _exit(2);
        }
        const std::string named = "/proc/self/fd/" + std::to_string(descriptor);
        qvfile::ReplacingWriter writer;
        _exit(writer.open(named.c_str()) && writer.write(text.data(), text.size()) ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status)) << "the writer ended by signal " << WTERMSIG(status);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "the child could not open the file";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Through the process's own descriptor of a regular file the document lands where a write to
// the descriptor puts it, and the file size limit is judged there: at the file's end for a
// descriptor that appends (whatever its position says), at its position for one that does not.
// A document that would end beyond the limit is refused before a byte is written (the write
// beyond it raises SIGXFSZ, whose default ends the program); one that ends at the limit or
// within it is written, also at the start of a file already longer than the limit.
TEST(FileReplacement, AWriteThroughTheProcesssOwnDescriptorMeetsTheSizeLimitWhereItLands) {
    const std::string text = sampleDocument();
    const std::string old(200000, 'o');
    ASSERT_LT(text.size(), old.size());
    const struct {
        const char* what;
        int flags;
        rlim_t sizeLimit;
        bool written;
    } cases[] = {
        {"appending, the end beyond the limit", O_WRONLY | O_APPEND, old.size() + text.size() - 1, false},
        {"appending, the end at the limit", O_WRONLY | O_APPEND, old.size() + text.size(), true},
        {"at the start of a file longer than the limit", O_WRONLY, text.size(), true},
        {"at the start, the end beyond the limit", O_WRONLY, text.size() - 1, false},
    };
    for (const auto& c : cases) {
        qvtest::runBounded(std::chrono::seconds(30), [&] {
            TemporaryFolder folder;
            const std::string path = folder.path + "/log.txt";
            put(path, old);
            EXPECT_EQ(exportThroughDescriptorInChild(path, c.flags, text, c.sizeLimit), c.written) << c.what;
            const std::string expected = !c.written                  ? old
                                         : (c.flags & O_APPEND) != 0 ? old + text
                                                                     : text + old.substr(text.size());
            const std::string now = fileText(path);
            EXPECT_TRUE(now == expected) << c.what << ": the file holds " << sketch(now);
        });
    }
}

// A pipe takes the whole text as its reader reads it, however slowly: the writes wait for room in
// the pipe, as writes to it do; so does a pipe of the program's own that the program made
// non-blocking (as programs that share their output pipe do), which refused the rest of the
// text once it was full, after a part of it had gone.
TEST(FileReplacement, APipeTakesTheWholeTextAsItsReaderReadsIt) {
    const struct {
        const char* what;
        // A pipe of the program's own, named through /dev/fd, rather than a named pipe.
        bool own;
        bool nonBlocking;
    } cases[] = {
        {"a named pipe", false, false},
        {"a pipe of the program's own", true, false},
        {"a pipe of the program's own made non-blocking", true, true},
    };
    for (const auto& c : cases) {
        qvtest::runBounded(std::chrono::seconds(30), [&] {
            TemporaryFolder folder;
            const std::string named = folder.path + "/pipe";
            const std::string received = folder.path + "/received";
            ASSERT_EQ(mkfifo(named.c_str(), 0600), 0);
            int own[2] = {-1, -1};
            ASSERT_EQ(pipe2(own, O_CLOEXEC), 0);
            const std::string text = sampleDocument(300000);
            std::fflush(nullptr);
            const pid_t reader = fork();
            ASSERT_NE(reader, -1);
            if (reader == 0) {
                // Reads a little at a time, while the writer fills the pipe.
                close(own[1]);
                const int fd = c.own ? own[0] : open(named.c_str(), O_RDONLY | O_CLOEXEC);
                std::string got;
                char chunk[4096];
                ssize_t n = 0;
                while (fd >= 0 && (n = read(fd, chunk, sizeof chunk)) > 0) {
                    got.append(chunk, static_cast<size_t>(n));
                    std::this_thread::sleep_for(100us);
                }
                put(received, got);
                _exit(fd >= 0 ? 0 : 1);
            }
            close(own[0]);
            if (c.nonBlocking) {
                ASSERT_EQ(fcntl(own[1], F_SETFL, fcntl(own[1], F_GETFL) | O_NONBLOCK), 0);
            }
            const std::string path = c.own ? "/dev/fd/" + std::to_string(own[1]) : named;
            bool written = false;
            {
                qvfile::ReplacingWriter writer;
                written = writer.open(path.c_str()) && writer.write(text.data(), text.size());
            }
            close(own[1]);
            int status = 0;
            ASSERT_EQ(waitpid(reader, &status, 0), reader);
            EXPECT_TRUE(written) << c.what;
            EXPECT_TRUE(fileText(received) == text) << c.what << ": the reader got " << sketch(fileText(received));
        });
    }
}

// Why a plain write of one byte from its start, as a program writes a file, fails on the file
// `path` names: the errno of its opening for writing or of that write; 0 where it takes the byte.
int plainWriteRefusal(const char* path) {
    const int descriptor = open(path, O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return errno;
    }
    const int error = write(descriptor, "x", 1) < 0 ? errno : 0;
    close(descriptor);
    return error;
}

// Files of /proc take no write at a position (the kernel's sequence files), so no contents of
// theirs can be replaced in place: each takes the text as it is, from its start, and a refusal
// gives the reason a plain write of the file gives, never the positioned write's ESPIPE. One that
// takes writes (the thread's name) takes the whole text.
TEST(FileReplacement, AFileThatTakesNoWriteAtAPositionTakesTheTextAsItIs) {
    qvtest::runIsolated([] {
        for (const char* path : {"/proc/version", "/proc/self/status"}) {
            SCOPED_TRACE(path);
            const int expected = plainWriteRefusal(path);
            ASSERT_NE(expected, 0);
            const std::string text = "a text\n";
            qvfile::ReplacingWriter writer;
            errno = 0;
            EXPECT_FALSE(writer.open(path) && writer.write(text.data(), text.size()));
            EXPECT_EQ(errno, expected) << std::strerror(errno);
        }
        const std::string name = "/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm";
        char before[32] = {};
        ASSERT_EQ(prctl(PR_GET_NAME, before), 0);
        const std::string text = "fx-export";
        qvfile::ReplacingWriter writer;
        EXPECT_TRUE(writer.open(name.c_str()) && writer.write(text.data(), text.size())) << std::strerror(errno);
        char after[32] = {};
        ASSERT_EQ(prctl(PR_GET_NAME, after), 0);
        EXPECT_STREQ(after, text.c_str());
        ASSERT_EQ(prctl(PR_SET_NAME, before), 0);
    });
}

// A socket has no file to write: an export to one is refused at once, the socket left as it was.
TEST(FileReplacement, ASocketIsRefusedAtOnce) {
    qvtest::runBounded(std::chrono::seconds(30), [] {
        TemporaryFolder folder;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = folder.path + "/socket";
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path.c_str());
        const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listening, 0);
        ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listening, 1), 0);
        qvfile::ReplacingWriter writer;
        EXPECT_FALSE(writer.open(path.c_str()));
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        close(listening);
    });
}

// A memory file of another process (reached through /proc, written in place) whose seals forbid
// what the document needs of it (to be written, cut or grown) is refused before a byte of it
// changes; one that allows it takes the document, its old tail cut off.
TEST(FileReplacement, SealsThatForbidTheWriteRefuseItBeforeAByteChanges) {
    const std::string text = sampleDocument();
    const struct {
        const char* what;
        size_t oldSize;
        int seals;
        bool written;
    } cases[] = {
        {"no seal, a longer file", 262144, 0, true},
        {"sealed against shrinking, a longer file", 262144, F_SEAL_SHRINK, false},
        {"sealed against growing, a shorter file", 1000, F_SEAL_GROW, false},
        {"sealed against writing", 262144, F_SEAL_WRITE, false},
    };
    for (const auto& c : cases) {
        qvtest::runBounded(std::chrono::seconds(30), [&] {
            const std::string old(c.oldSize, 'o');
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            std::fflush(nullptr);
            const pid_t holder = fork();
            ASSERT_NE(holder, -1);
            if (holder == 0) {
                const int fd = memfd_create("sealed", MFD_ALLOW_SEALING);
                if (fd < 0 || write(fd, old.data(), old.size()) != static_cast<ssize_t>(old.size()) ||
                    (c.seals != 0 && fcntl(fd, F_ADD_SEALS, c.seals) != 0) ||
                    write(ready[1], &fd, sizeof fd) != static_cast<ssize_t>(sizeof fd)) {
                    _exit(1);
                }
                pause();
                _exit(0);
            }
            close(ready[1]);
            int fd = -1;
            const bool held = read(ready[0], &fd, sizeof fd) == static_cast<ssize_t>(sizeof fd);
            close(ready[0]);
            const std::string path = "/proc/" + std::to_string(holder) + "/fd/" + std::to_string(fd);
            bool written = false;
            std::string now;
            if (held) {
                qvfile::ReplacingWriter writer;
                written = writer.open(path.c_str()) && writer.write(text.data(), text.size());
                now = fileText(path);
            }
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
            ASSERT_TRUE(held) << c.what;
            EXPECT_EQ(written, c.written) << c.what;
            EXPECT_TRUE(now == (c.written ? text : old)) << c.what << ": the file holds " << sketch(now);
        });
    }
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
        const std::string text = sampleDocument();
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

// An export written in place waits while another process holds a lock on the file that its
// exclusive lock excludes, a reader's shared one as much as a writer's: until that process lets
// go, the file keeps what it held.
TEST(FileReplacement, InPlaceWritesWaitWhileAnotherProcessHoldsALockOnTheFile) {
    const struct {
        const char* what;
        int lock;
    } cases[] = {{"a shared lock", LOCK_SH}, {"an exclusive lock", LOCK_EX}};
    for (const auto& c : cases) {
        qvtest::runBounded(std::chrono::seconds(30), [&] {
            TemporaryFolder folder;
            const std::string first = folder.path + "/first";
            const std::string second = folder.path + "/second";
            const std::string old = "another process's whole document\n";
            put(first, old);
            ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
            int locked[2];
            ASSERT_EQ(pipe(locked), 0);
            std::fflush(nullptr);
            const pid_t holder = fork();
            ASSERT_NE(holder, -1);
            if (holder == 0) {
                // Holds the lock for a while and sees the file unchanged meanwhile.
                const int fd = open(first.c_str(), O_RDONLY | O_CLOEXEC);
                const char ready = 'l';
                if (fd < 0 || flock(fd, c.lock) != 0 || write(locked[1], &ready, 1) != 1) {
                    _exit(2);
                }
                std::this_thread::sleep_for(300ms);
                const bool unchanged = fileText(first) == old;
                flock(fd, LOCK_UN);
                _exit(unchanged ? 0 : 1);
            }
            close(locked[1]);
            char ready = 0;
            ASSERT_EQ(read(locked[0], &ready, 1), 1);
            close(locked[0]);
            const std::string text = sampleDocument();
            qvfile::ReplacingWriter writer;
            const bool written = writer.open(second.c_str()) && writer.write(text.data(), text.size());
            int status = 0;
            ASSERT_EQ(waitpid(holder, &status, 0), holder);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << c.what << ": the file changed while the other process held the lock";
            EXPECT_TRUE(written) << c.what;
            EXPECT_TRUE(fileText(first) == text) << c.what << ": " << sketch(fileText(first));
        });
    }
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

// How an export in a child ended.
enum class Ending { kKilled, kWritten, kFailed, kNotTraced };

// Writes the text onto `path` with a writer in a child process that this one traces, and kills
// the child (SIGKILL) at its `moment`-th stop at the entry or the exit of a system call: at the
// entry the call is never made, at the exit it is done, so that the moments 1, 2, 3 ... are
// every state the writer's calls leave the file system in, one after another. The writer's
// process makes no unnamed files where `withoutUnnamedFiles` says so.
Ending exportKilledAt(const std::string& path, const std::string& text, int moment,
                      bool withoutUnnamedFiles) {
    const pid_t child = qvtest::startTracedWriter(path, text, withoutUnnamedFiles);
    if (child < 0) {
        return Ending::kNotTraced;
    }
    int status = 0;
    int stops = 0;
    int signal = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, child, nullptr, signal) != 0 || waitpid(child, &status, 0) != child) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return Ending::kFailed;
        }
        signal = 0;
        if (WIFEXITED(status)) {
            return WEXITSTATUS(status) == 0 ? Ending::kWritten : Ending::kFailed;
        }
        if (WIFSIGNALED(status)) {
            return Ending::kFailed;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);
        } else if (++stops == moment) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return Ending::kKilled;
        }
    }
}

// The names in a folder other than `except`, sorted.
std::vector<std::string> namesBeside(const std::string& folder, const std::string& except) {
    std::vector<std::string> names = entriesOf(folder);
    names.erase(std::remove(names.begin(), names.end(), except), names.end());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets a file's last change `seconds` back.
void ageBy(const std::string& path, time_t seconds) {
    const timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A writer killed at any moment of an export of a large document leaves the target whole, old
// or new. Where the file system makes unnamed files it leaves no other file, but for a kill
// between the new file's naming and its taking the target's place; where it does not (the
// writer's unnamed files refused as such a file system refuses them) it leaves its named
// temporary at many moments. Either way an export into the folder once they are ten minutes
// old removes every one (a writer killed outright never unlocks, so only age and the gone
// process hold them back). Each kind of file system is a case of its own: every moment costs a
// traced child, and both together ran over a minute under the address sanitizer on a loaded
// machine.
void expectWritersKilledAtEveryMomentLeaveTheFileWhole(const char* what, bool withoutUnnamedFiles) {
    TemporaryFolder probe;
    const int unnamed = open(probe.path.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed < 0) {
        GTEST_SKIP() << "the file system of /tmp makes no unnamed files (O_TMPFILE): "
                     << std::strerror(errno);
    }
    close(unnamed);
    if (exportKilledAt(probe.path + "/doc.json", "{}", 1, true) == Ending::kNotTraced) {
        GTEST_SKIP() << "the test may not trace its child or filter the child's calls";
    }
    qvtest::runBounded(std::chrono::seconds(120), [what, withoutUnnamedFiles] {
        const std::string text = sampleDocument(1800000);
        const std::string old(20000, 'o');
        TemporaryFolder folder;
        const std::string path = folder.path + "/doc.json";
        const std::string kept = folder.path + "/kept";
        ASSERT_EQ(mkdir(kept.c_str(), 0755), 0);
        std::vector<std::string> left;
        int leavingMoments = 0;
        int moment = 1;
        for (;; ++moment) {
            put(path, old);
            const Ending ending = exportKilledAt(path, text, moment, withoutUnnamedFiles);
            ASSERT_NE(ending, Ending::kNotTraced) << what;
            const std::string now = fileText(path);
            EXPECT_TRUE(now == old || now == text)
                << what << ", killed at moment " << moment << ": the file holds " << sketch(now);
            std::vector<std::string> names = namesBeside(folder.path, "doc.json");
            names.erase(std::remove(names.begin(), names.end(), "kept"), names.end());
            leavingMoments += names.empty() ? 0 : 1;
            for (const std::string& name : names) {
                EXPECT_EQ(rename((folder.path + "/" + name).c_str(), (kept + "/" + name).c_str()), 0) << name;
                left.push_back(name);
            }
            if (ending != Ending::kKilled) {
                EXPECT_EQ(ending, Ending::kWritten) << what;
                EXPECT_EQ(now, text) << what << ": the export that was not killed";
                break;
            }
        }
        std::printf("%s: killed at %d moments, files left at %d of them.\n", what, moment - 1,
                    leavingMoments);
        EXPECT_GT(moment, 20) << what << ": an export makes more calls than that";
        if (withoutUnnamedFiles) {
            EXPECT_GT(leavingMoments, 2) << what;
        } else {
            EXPECT_LE(leavingMoments, 2) << what << ": files left at " << leavingMoments << " moments";
        }
        for (const std::string& name : left) {
            ASSERT_EQ(rename((kept + "/" + name).c_str(), (folder.path + "/" + name).c_str()), 0) << name;
            ageBy(folder.path + "/" + name, 11 * 60);
        }
        EXPECT_EQ(namesBeside(folder.path, "doc.json").size(), left.size() + 1) << what;
        qvfile::ReplacingWriter writer;
        ASSERT_TRUE(writer.open(path.c_str()));
        ASSERT_TRUE(writer.write(old.data(), old.size()));
        EXPECT_EQ(namesBeside(folder.path, "doc.json"), std::vector<std::string>{"kept"})
            << what << ": " << left.size() << " files left by killed writers";
        EXPECT_EQ(fileText(path), old) << what;
    });
}

TEST(FileReplacement, AWriterKilledAtAnyMomentLeavesTheFileWholeAndALaterExportClearsWhatItLeft) {
    expectWritersKilledAtEveryMomentLeaveTheFileWhole("where unnamed files can be made", false);
}

TEST(FileReplacement, AWriterKilledAtAnyMomentWhereNoUnnamedFilesCanBeMadeLeavesTheFileWholeToo) {
    expectWritersKilledAtEveryMomentLeaveTheFileWhole("where no unnamed files can be made", true);
}

// Where no unnamed file can be made, the new file has its name beside the target from the start:
// its writer holds it under an exclusive lock (another process's attempt at one fails) from the
// open on, and a writer given up before its text removes it, so the folder holds what it held.
TEST(FileReplacement, ANamedNewFileIsLockedByItsWriterAndGoesWithAWriterGivenUp) {
    const struct {
        const char* what;
        bool existing;
    } cases[] = {{"replacing a file", true}, {"making a new file", false}};
    for (const auto& c : cases) {
        TemporaryFolder folder;
        const std::string path = folder.path + "/doc.json";
        if (c.existing) {
            put(path, "old");
        }
        int ready[2];
        int go[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            close(go[1]);
            if (!refuseUnnamedFiles()) {
                _exit(3);
            }
            {
                qvfile::ReplacingWriter writer;
                const char opened = writer.open(path.c_str()) ? 'o' : 'f';
                if (write(ready[1], &opened, 1) != 1) {
                    _exit(2);
                }
                // Given up once the parent has looked (or has gone).
                char byte = 0;
                while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
                }
            }
            _exit(0);
        }
        ASSERT_GT(child, 0);
        close(ready[1]);
        close(go[0]);
        char opened = 0;
        const bool filtered = read(ready[0], &opened, 1) == 1;
        close(ready[0]);
        if (filtered) {
            EXPECT_EQ(opened, 'o') << c.what;
            const std::vector<std::string> names = namesBeside(folder.path, "doc.json");
            EXPECT_EQ(names.size(), 1u) << c.what << ": the writer's new file";
            for (const std::string& name : names) {
                EXPECT_EQ(name.rfind(".doc.json.", 0), 0u) << name;
                const int other = open((folder.path + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(other, 0) << name;
                EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << c.what << ": the new file is not locked";
                EXPECT_EQ(errno, EWOULDBLOCK) << c.what;
                close(other);
            }
        }
        close(go[1]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
            GTEST_SKIP() << "the test may not filter its child's calls";
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
        EXPECT_EQ(namesBeside(folder.path, "doc.json"), std::vector<std::string>{})
            << c.what << ": the writer given up left its new file";
        if (c.existing) {
            EXPECT_EQ(fileText(path), "old") << c.what;
        } else {
            EXPECT_EQ(entriesOf(folder.path), std::vector<std::string>{}) << c.what;
        }
    }
}

// The number of a process that has ended.
pid_t goneProcess() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return child;
}

// An export that makes a new file in a folder removes from it the temporaries left by writers
// that are gone, and only those: a name of the writers' exact form, a regular file with that name
// only, no lock held on it (a writer holds one throughout), the process its name holds gone, and
// no change for ten minutes (a writer on another machine sharing the file system, or of an
// earlier release that took no lock).
TEST(FileReplacement, AnExportRemovesOnlyTemporariesOfWritersThatAreGone) {
    TemporaryFolder folder;
    const std::string gone = std::to_string(goneProcess());
    const std::string mine = std::to_string(getpid());
    const auto temporary = [](const std::string& writer) {
        return ".doc.json." + writer + ".3.0.1765000000.tmp";
    };
    // The highest process number this system gives, as /proc says.
    long highestProcessNumber = 0;
    {
        std::ifstream limit("/proc/sys/kernel/pid_max");
        ASSERT_TRUE(limit >> highestProcessNumber);
    }
    std::vector<int> held;
    const struct {
        const char* what;
        std::string name;
        std::function<void(const std::string& path)> make;
        bool removed;
    } cases[] = {
        {"left by a writer that is gone, unchanged for eleven minutes", temporary(gone),
         [](const std::string& p) { put(p, "part of a document"); }, true},
        {"of a name cut to fit, left by a writer that is gone",
         "." + std::string(200, 'n') + "." + gone + ".0.1.1765000000.tmp",
         [](const std::string& p) { put(p, "part of a document"); }, true},
        {"changed nine minutes ago", temporary(gone), [](const std::string& p) { put(p, "part"); }, false},
        {"named for a process that lives", temporary(mine), [](const std::string& p) { put(p, "part"); },
         false},
        {"whose lock another holds", temporary(gone),
         [&held](const std::string& p) {
             put(p, "part");
             const int d = open(p.c_str(), O_RDONLY | O_CLOEXEC);
             EXPECT_EQ(flock(d, LOCK_EX), 0);
             held.push_back(d);
         },
         false},
        {"with a second name", temporary(gone),
         [](const std::string& p) {
             put(p, "part");
             EXPECT_EQ(link(p.c_str(), (p + ".second").c_str()), 0);
         },
         false},
        {"a symbolic link", temporary(gone),
         [](const std::string& p) { EXPECT_EQ(symlink("doc.json", p.c_str()), 0); }, false},
        {"a folder", temporary(gone), [](const std::string& p) { EXPECT_EQ(mkdir(p.c_str(), 0755), 0); },
         false},
        {"of three numbers", ".doc.json." + gone + ".3.1765000000.tmp",
         [](const std::string& p) { put(p, "x"); }, false},
        {"without the leading dot", "doc.json." + gone + ".3.0.1765000000.tmp",
         [](const std::string& p) { put(p, "x"); }, false},
        {"of no name before its numbers", ".." + gone + ".3.0.1765000000.tmp",
         [](const std::string& p) { put(p, "x"); }, false},
        {"with more after it", temporary(gone) + ".bak", [](const std::string& p) { put(p, "x"); }, false},
        {"of a letter among the numbers", ".doc.json." + gone + ".3a.0.1765000000.tmp",
         [](const std::string& p) { put(p, "x"); }, false},
        {"of numbers written with leading zeros", ".doc.json." + gone + ".03.0.1765000000.tmp",
         [](const std::string& p) { put(p, "x"); }, false},
        {"of an attempt beyond the writers' own", ".doc.json." + gone + ".3.16.1765000000.tmp",
         [](const std::string& p) { put(p, "x"); }, false},
        {"of a time no writer wrote", ".doc.json." + gone + ".3.0.1.tmp",
         [](const std::string& p) { put(p, "x"); }, false},
        {"of a time to come",
         ".doc.json." + gone + ".3.0." + std::to_string(std::time(nullptr) + 86400) + ".tmp",
         [](const std::string& p) { put(p, "x"); }, false},
        {"of a process number beyond any the system gives", ".doc.json.4194305.3.0.1765000000.tmp",
         [](const std::string& p) { put(p, "x"); }, false},
        {"a user's dated backup read as one of process 2024", ".backup.2024.06.01.1.tmp",
         [](const std::string& p) { put(p, "x"); }, false},
        {"of a process number beyond the highest this system gives",
         ".doc.json." + std::to_string(highestProcessNumber + 1) + ".3.0.1765000000.tmp",
         [](const std::string& p) { put(p, "x"); }, false},
    };
    // Beyond the most any Linux system gives, the row above it shows the same.
    if (highestProcessNumber >= 4194304) {
        std::printf("This system gives every process number Linux has: the row beyond its highest proves nothing "
                    "more here.\n");
    }
    // The backup's name holds process 2024: its row shows something only where that is gone.
    if (kill(2024, 0) == 0 || errno != ESRCH) {
        std::printf("Process 2024 runs: the backup's row proves nothing here.\n");
    }
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const std::string sub = folder.path + "/" + std::to_string(i);
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        cases[i].make(sub + "/" + cases[i].name);
        ageBy(sub + "/" + cases[i].name, i == 2 ? 9 * 60 : 11 * 60);
        qvfile::ReplacingWriter writer;
        ASSERT_TRUE(writer.open((sub + "/doc.json").c_str())) << cases[i].what;
        ASSERT_TRUE(writer.write("{}\n", 3)) << cases[i].what;
        const std::vector<std::string> names = namesBeside(sub, "doc.json");
        EXPECT_EQ(std::count(names.begin(), names.end(), cases[i].name), cases[i].removed ? 0 : 1)
            << cases[i].what;
        EXPECT_EQ(fileText(sub + "/doc.json"), "{}\n") << cases[i].what;
    }
    for (const int d : held) {
        close(d);
    }
}

// A temporary named for a process that lives but belongs to another user stays, though the
// exporter may not signal that process to see it live: only a process shown gone counts as gone.
// The same exporter removes one named for a process that is gone, so the row that stays shows
// the difference. The exporter is an ordinary user, in a folder anyone may write.
TEST(FileReplacement, ATemporaryOfAnotherUsersLiveProcessStaysWhereTheExporterMayNotSignalIt) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the test needs root to act as another user";
    }
    const struct {
        const char* what;
        pid_t writer;
        bool removed;
    } cases[] = {
        {"named for this process, which the exporter may not signal", getpid(), false},
        {"named for a process that is gone", goneProcess(), true},
    };
    for (const auto& c : cases) {
        TemporaryFolder folder;
        ASSERT_EQ(chmod(folder.path.c_str(), 0777), 0);
        const std::string name = ".doc.json." + std::to_string(c.writer) + ".3.0.1765000000.tmp";
        put(folder.path + "/" + name, "part of a document");
        ASSERT_EQ(chmod((folder.path + "/" + name).c_str(), 0666), 0);
        ageBy(folder.path + "/" + name, 11 * 60);
        EXPECT_TRUE(exportInChild(folder.path + "/doc.json", "{}\n", kNobody, 0)) << c.what;
        const std::vector<std::string> names = namesBeside(folder.path, "doc.json");
        EXPECT_EQ(std::count(names.begin(), names.end(), name), c.removed ? 0 : 1) << c.what;
        EXPECT_EQ(fileText(folder.path + "/doc.json"), "{}\n") << c.what;
    }
}

// A replaced file keeps its extended attributes, its access control list included, whoever
// writes it: a note, an attribute with an empty value and a list granting another user reading
// and writing stay when its owner exports, and when that other user does through the list (who
// may not give a new file to the owner, so the file itself is written). A file without a list
// takes none from its folder's default, also one without any attribute. The mode stays as it was
// after the list is set. The file is a new one each time (no hard link or mount point that would
// have it written in place).
TEST(FileReplacement, AReplacedFileKeepsItsExtendedAttributesAndAccessControlList) {
    TemporaryFolder probe;
    const std::string probeFile = probe.path + "/probe";
    put(probeFile, "");
    const std::string listed = accessControlList({{kOwnerEntry, 6, kNoId},
                                                  {kUserEntry, 6, kNobody},
                                                  {kGroupEntry, 4, kNoId},
                                                  {kMaskEntry, 6, kNoId},
                                                  {kOthersEntry, 4, kNoId}});
    if (setxattr(probeFile.c_str(), "user.note", "n", 1, 0) != 0 ||
        setxattr(probeFile.c_str(), "system.posix_acl_access", listed.data(), listed.size(), 0) != 0) {
        GTEST_SKIP() << "the file system of /tmp keeps no user attributes or access control lists: "
                     << std::strerror(errno);
    }
    const std::string folderDefault = accessControlList({{kOwnerEntry, 7, kNoId},
                                                         {kUserEntry, 7, kNobody},
                                                         {kGroupEntry, 5, kNoId},
                                                         {kMaskEntry, 7, kNoId},
                                                         {kOthersEntry, 5, kNoId}});
    // A file of the exporter's own keeps its set-user-id bit, which the write of the new file's
    // text takes off (the exporter may not keep it through a write) and which the list, set
    // after the text, does not give back; with a list or without.
    const struct {
        const char* what;
        bool listedFile;
        bool folderDefault;
        uid_t exporter;
        uid_t owner;
        mode_t mode;
        bool otherAttributes;
    } cases[] = {
        {"exported by its owner", true, false, geteuid(), geteuid(), 0640, true},
        {"exported by the user its list lets write", true, false, kNobody, geteuid(), 0640, true},
        {"in a folder with a default list", true, true, geteuid(), geteuid(), 0640, true},
        {"without a list, in a folder with a default list", false, true, geteuid(), geteuid(), 0640, true},
        {"without a list or any other attribute, in a folder with a default list", false, true, geteuid(),
         geteuid(), 0640, false},
        {"set-user-id, with a list, exported by its owner, an ordinary user", true, false, kNobody, kNobody,
         04640, true},
        {"set-user-id, without a list, exported by its owner, an ordinary user", false, false, kNobody, kNobody,
         04640, true},
    };
    const std::string text = sampleDocument(5000);
    for (const auto& c : cases) {
        if ((c.exporter != geteuid() || c.owner != geteuid()) && geteuid() != 0) {
            std::printf("Not run: %s needs another user.\n", c.what);
            continue;
        }
        TemporaryFolder folder;
        ASSERT_EQ(chmod(folder.path.c_str(), 0777), 0);
        const std::string path = folder.path + "/doc.json";
        put(path, "old");
        ASSERT_EQ(chown(path.c_str(), c.owner, c.owner == geteuid() ? getegid() : c.owner), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.otherAttributes) {
            ASSERT_EQ(setxattr(path.c_str(), "user.note", "calibrated 2026-03", 18, 0), 0);
            ASSERT_EQ(setxattr(path.c_str(), "user.empty", "", 0, 0), 0);
        }
        if (c.listedFile) {
            ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", listed.data(), listed.size(), 0), 0);
        }
        if (c.folderDefault) {
            ASSERT_EQ(setxattr(folder.path.c_str(), "system.posix_acl_default", folderDefault.data(),
                               folderDefault.size(), 0),
                      0);
        }
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        const std::string list = attributeOf(path, "system.posix_acl_access");
        EXPECT_EQ(list, c.listedFile ? listed : "(none)") << c.what;
        EXPECT_TRUE(exportInChild(path, text, c.exporter, 0)) << c.what;
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        // The user the list lets write may not give a new file the owner's name: written in place.
        EXPECT_EQ(after.st_ino == before.st_ino, c.exporter != c.owner)
            << c.what << ": a new file or the same";
        EXPECT_EQ(fileText(path), text) << c.what;
        EXPECT_EQ(attributeOf(path, "user.note"), c.otherAttributes ? "calibrated 2026-03" : "(none)") << c.what;
        EXPECT_EQ(attributeOf(path, "user.empty"), c.otherAttributes ? "" : "(none)") << c.what;
        EXPECT_EQ(attributeOf(path, "system.posix_acl_access"), list) << c.what;
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << c.what;
        EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
        EXPECT_EQ(after.st_gid, before.st_gid) << c.what;
        EXPECT_EQ(namesBeside(folder.path, "doc.json"), std::vector<std::string>{}) << c.what;
    }
}

// A file whose owner or group the exporter may not give a new file is written in place, so that
// nobody takes over a shared file by exporting over it: another user's file that the exporter may
// write by its mode or by its access control list, and the exporter's own file of a group the
// exporter is not in. The folder lets anyone replace the file (no sticky bit).
TEST(FileReplacement, AFileWhoseOwnerOrGroupTheExporterMayNotKeepIsWrittenInPlace) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the test needs root to act as other users";
    }
    constexpr uid_t kColleague = 1234;
    const std::string listed = accessControlList({{kOwnerEntry, 6, kNoId},
                                                  {kUserEntry, 6, kColleague},
                                                  {kGroupEntry, 6, kNoId},
                                                  {kMaskEntry, 6, kNoId},
                                                  {kOthersEntry, 0, kNoId}});
    const struct {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool listedFile;
    } cases[] = {
        {"another user's file that anyone may write", kNobody, kNobody, 0666, false},
        {"another user's file that its list lets the exporter write", kNobody, kNobody, 0660, true},
        {"the exporter's own file of a group the exporter is not in", kColleague, 0, 0664, false},
    };
    const std::string text = sampleDocument(3000);
    for (const auto& c : cases) {
        TemporaryFolder folder;
        ASSERT_EQ(chmod(folder.path.c_str(), 0777), 0);
        const std::string path = folder.path + "/doc.json";
        put(path, "old");
        ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.listedFile &&
            setxattr(path.c_str(), "system.posix_acl_access", listed.data(), listed.size(), 0) != 0) {
            std::printf("Not run: %s (no access control lists in /tmp).\n", c.what);
            continue;
        }
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        EXPECT_TRUE(exportInChild(path, text, kColleague, 0)) << c.what;
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what << ": replaced by a new file";
        EXPECT_EQ(after.st_uid, c.owner) << c.what;
        EXPECT_EQ(after.st_gid, c.group) << c.what;
        EXPECT_EQ(after.st_mode & 07777, c.mode) << c.what;
        EXPECT_EQ(fileText(path), text) << c.what;
        EXPECT_EQ(namesBeside(folder.path, "doc.json"), std::vector<std::string>{}) << c.what;
    }
}

// A child forked while an export runs (and not made into another program) holds copies of the
// writer's descriptors. Once the new file is in place, or given up, no lock of the export stays
// on it: an import's shared lock on the target is free at once, while the child lives.
TEST(FileReplacement, AChildForkedDuringAnExportKeepsNoLockOnTheWrittenFile) {
    const struct {
        const char* what;
        bool existing;
    } cases[] = {{"replacing a file", true}, {"making a new file", false}};
    for (const auto& c : cases) {
        TemporaryFolder folder;
        const std::string path = folder.path + "/doc.json";
        if (c.existing) {
            put(path, "old");
        }
        qvfile::ReplacingWriter writer;
        ASSERT_TRUE(writer.open(path.c_str())) << c.what;
        int gate[2];
        ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            close(gate[1]);
            char byte;
            while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(gate[0]);
        ASSERT_GT(child, 0);
        EXPECT_TRUE(writer.write("{}\n", 3)) << c.what;
        const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(reader, 0) << c.what;
        EXPECT_EQ(flock(reader, LOCK_SH | LOCK_NB), 0) << c.what << ": " << std::strerror(errno);
        close(reader);
        EXPECT_EQ(fileText(path), "{}\n") << c.what;
        close(gate[1]);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
    }
}

// A new file whose close cannot be asked for its errors, because the process has no descriptor
// left for the second one that asks (its table full once the writer opened), is never put in the
// target's place: the write fails, the old file stays as it was and no new file is left, also a
// named one where the file system makes no unnamed files. With a descriptor to spare the same
// export takes its place.
TEST(FileReplacement, ANewFileWhoseCloseCannotBeAskedForItsErrorsIsNotPutInPlace) {
    const struct {
        const char* what;
        bool existing;
        bool tableFull;
        bool withoutUnnamedFiles;
    } cases[] = {
        {"a descriptor to spare", true, false, false},
        {"a full descriptor table", true, true, false},
        {"a full descriptor table, making a new file", false, true, false},
        // Last: where calls cannot be filtered, it is skipped alone.
        {"a full descriptor table, with a named new file", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder folder;
        const std::string path = folder.path + "/doc.json";
        if (c.existing) {
            put(path, "old");
        }
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            if (c.withoutUnnamedFiles && !refuseUnnamedFiles()) {
                _exit(3);
            }
            qvfile::ReplacingWriter writer;
            if (!writer.open(path.c_str())) {
                _exit(2);
            }
            if (c.tableFull) {
                // A low limit keeps the filling short; descriptors above it stay open.
                rlimit limit{};
                if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
                    _exit(2);
                }
                limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
                if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                    _exit(2);
                }
                while (fcntl(STDERR_FILENO, F_DUPFD, 0) >= 0) {
                }
                if (errno != EMFILE) {
                    _exit(2);
                }
            }
            _exit(writer.write("new", 3) ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 3) {
            GTEST_SKIP() << "this process may not filter its calls (seccomp)";
        }
        ASSERT_NE(WEXITSTATUS(status), 2) << "the export could not be staged";
        if (!c.tableFull) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the export failed with descriptors to spare";
            EXPECT_EQ(fileText(path), "new");
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 1) << "the export claimed a file whose close it could not ask";
            if (c.existing) {
                EXPECT_EQ(fileText(path), "old");
            }
        }
        EXPECT_EQ(entriesOf(folder.path), c.existing || !c.tableFull ? std::vector<std::string>{"doc.json"}
                                                                     : std::vector<std::string>{});
    }
}

}  // namespace
