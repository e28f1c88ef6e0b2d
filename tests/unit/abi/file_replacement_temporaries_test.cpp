// The new file an export makes beside its target: names that no other user can foresee or take
// from the writer, the names the clean-up knows as a killed writer's, and a replacement that
// nobody opens while it fills who may not open the file it replaces.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "abi/file_replacement.h"
#include "tests/support/isolated.h"
#include "tests/support/private_mounts.h"
#include "tests/support/replacement_files.h"
#include "tests/support/test_files.h"
#include "tests/support/utf8_text.h"

namespace {

using qvtest::accessControlList;
using qvtest::attributeOf;
using qvtest::entriesOf;
using qvtest::fileText;
using qvtest::kGroupEntry;
using qvtest::kMaskEntry;
using qvtest::kNoId;
using qvtest::kOthersEntry;
using qvtest::kOwnerEntry;
using qvtest::kUserEntry;
using qvtest::put;
using qvtest::sampleDocument;
using qvtest::TemporaryFolder;

constexpr uid_t kNobody = 65534;
// A user the target's access control list shuts out, and one its mode lets read.
constexpr uid_t kShutOut = 4101;
constexpr uid_t kReader = 4102;
// A security attribute of no module's: the system keeps it as given.
constexpr const char* kSecurityAttribute = "security.qvtest";

// What a traced export did.
struct TracedExport {
    // False where the test may not trace its child or filter the child's calls.
    bool traced = false;
    bool written = false;
    // The exclusive creates and links of a new name that found the name taken.
    int namesTaken = 0;
    // The temporary the first write of the text went into, as the folder names it.
    std::string firstWriteInto;
};

// What the tracer does at the moments a test looks at.
struct Tracing {
    // Where no unnamed file may be made (the named path).
    bool withoutUnnamedFiles = false;
    // Makes what the system's random source gives the writer zeros until it first makes a new
    // name (whatever else of the process asked it before), so that its first name is one the test
    // can foresee.
    bool foreseeableFirstName = false;
    // Called once the writer's process exists, before it starts.
    std::function<void(pid_t writer)> beforeStart;
    // Called at the first write of the text into a file of `folder`, before a byte is written:
    // the writer stands still meanwhile.
    std::string folder;
    std::function<void(const std::string& temporary)> atFirstWrite;
    // Called when an exclusive create of a new name returns the new file, before the writer does
    // anything more with it.
    std::function<void(const std::string& made)> atExclusiveCreate;
};

// The path of a traced process's descriptor.
std::string descriptorPath(pid_t process, long descriptor) {
    char path[PATH_MAX] = {};
    const std::string link = "/proc/" + std::to_string(process) + "/fd/" + std::to_string(descriptor);
    const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

void zeroTracedMemory(pid_t process, unsigned long long address, long long count) {
    for (long long at = 0; at < count; at += 8) {
        errno = 0;
        long word = ptrace(PTRACE_PEEKDATA, process, address + at, nullptr);
        const long long left = count - at;
        if (left >= 8) {
            word = 0;
        } else {
            word &= static_cast<long>(~0ULL << (8 * left));
        }
        ptrace(PTRACE_POKEDATA, process, address + at, word);
    }
}

// Writes `text` onto `path` with a writer in a child process that this one traces system call by
// system call.
TracedExport exportTraced(const std::string& path, const std::string& text, const Tracing& tracing) {
    TracedExport result;
    const pid_t child = qvtest::startTracedWriter(path, text, tracing.withoutUnnamedFiles);
    if (child < 0) {
        return result;
    }
    int status = 0;
    result.traced = true;
    if (tracing.beforeStart) {
        tracing.beforeStart(child);
    }
    bool zeroing = tracing.foreseeableFirstName;
    int signal = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, child, nullptr, signal) != 0 || waitpid(child, &status, 0) != child) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return result;
        }
        signal = 0;
        if (WIFEXITED(status)) {
            result.traced = WEXITSTATUS(status) != 3;
            result.written = WEXITSTATUS(status) == 0;
            return result;
        }
        if (WIFSIGNALED(status)) {
            return result;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);
            continue;
        }
        user_regs_struct registers{};
        if (ptrace(PTRACE_GETREGS, child, nullptr, &registers) != 0) {
            continue;
        }
        const long call = static_cast<long>(registers.orig_rax);
        const long long answer = static_cast<long long>(registers.rax);
        // At a call's entry the system holds -ENOSYS where its answer will be.
        const bool entry = answer == -ENOSYS;
        if (!entry && call == SYS_getrandom && zeroing && answer > 0) {
            zeroTracedMemory(child, registers.rdi, answer);
        }
        const bool exclusive = call == SYS_openat && (registers.rdx & (O_CREAT | O_EXCL)) ==
                                                         static_cast<unsigned>(O_CREAT | O_EXCL);
        if (entry && (exclusive || call == SYS_linkat)) {
            zeroing = false;
        }
        if (!entry && answer == -EEXIST && (exclusive || call == SYS_linkat)) {
            ++result.namesTaken;
        }
        if (!entry && exclusive && answer >= 0 && tracing.atExclusiveCreate) {
            tracing.atExclusiveCreate(descriptorPath(child, static_cast<long>(answer)));
        }
        if (entry && call == SYS_write && result.firstWriteInto.empty() && tracing.atFirstWrite) {
            const std::string into = descriptorPath(child, static_cast<long>(registers.rdi));
            if (into.rfind(tracing.folder + "/", 0) == 0) {
                result.firstWriteInto = into;
                tracing.atFirstWrite(into);
            }
        }
    }
}

// Whether `uid` may open the file for reading, asked in a child with that identity alone.
bool mayRead(uid_t uid, const std::string& path) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) {
            _exit(2);
        }
        const int opened = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        _exit(opened >= 0 ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the child could not take its identity";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Why this machine cannot run a traced export where no unnamed files are made; empty where it can.
std::string whyNoTracing() {
    if (geteuid() != 0) {
        return "the test needs root to make files of other users";
    }
    TemporaryFolder probe;
    if (!exportTraced(probe.path + "/doc.json", "{}", Tracing{true, false, nullptr, "", nullptr, nullptr})
             .traced) {
        return "the test may not trace its child or filter the child's calls";
    }
    return "";
}

// Whether this process may filter its calls (a child tries it).
bool mayFilterCalls() {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        _exit(qvtest::failCall(SYS_getrandom, ENOSYS) ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The names of a folder, sorted.
std::vector<std::string> sortedNames(const std::string& folder) {
    std::vector<std::string> names = entriesOf(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// Another user who knows the exporter's process makes, before the export starts, every name the
// writers of earlier releases would have tried (a counter and an attempt below 16, the time of
// the coming seconds) and, at the first name of this writer where the test makes it foreseeable,
// a link to a file of theirs, a pipe, a folder or a file of their own. The export succeeds all
// the same, on both paths (an unnamed file linked under a new name, and a named one made so), for
// a file it replaces and a new one; it passes over the taken name for another, and leaves every
// file of the other user as it was.
TEST(FileReplacementTemporaries, NamesOtherUsersMadeInTheFolderNeverFailTheExport) {
    if (const std::string why = whyNoTracing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string text = sampleDocument(20000);
    for (const bool withoutUnnamedFiles : {false, true}) {
        for (const bool existing : {true, false}) {
            const std::string what = std::string(withoutUnnamedFiles ? "named" : "unnamed") + " new file, " +
                                     (existing ? "replacing a file" : "making a new file");
            TemporaryFolder folder;
            ASSERT_EQ(chmod(folder.path.c_str(), 01777), 0);
            const std::string path = folder.path + "/doc.json";
            if (existing) {
                put(path, "old");
            }
            const std::string planted = folder.path + "/planted";
            put(planted, "the other user's");
            ASSERT_EQ(chown(planted.c_str(), kNobody, kNobody), 0);
            int squatters = 0;
            Tracing tracing{withoutUnnamedFiles, true, nullptr, "", nullptr, nullptr};
            tracing.beforeStart = [&](pid_t writer) {
                const std::string prefix = folder.path + "/.doc.json." + std::to_string(writer) + ".";
                const time_t now = std::time(nullptr);
                for (time_t t = now - 2; t <= now + 10; ++t) {
                    for (int counter = 0; counter < 16; ++counter) {
                        for (int attempt = 0; attempt < 16; ++attempt) {
                            const std::string name = prefix + std::to_string(counter) + "." +
                                                     std::to_string(attempt) + "." + std::to_string(t) +
                                                     ".tmp";
                            put(name, "");
                            ASSERT_EQ(chown(name.c_str(), kNobody, kNobody), 0);
                            ++squatters;
                        }
                    }
                    const std::string foreseen = prefix + "0000000000000000." + std::to_string(t) + ".tmp";
                    switch (t % 4) {
                        case 0:
                            ASSERT_EQ(symlink(planted.c_str(), foreseen.c_str()), 0);
                            break;
                        case 1:
                            ASSERT_EQ(mkfifo(foreseen.c_str(), 0666), 0);
                            break;
                        case 2:
                            ASSERT_EQ(mkdir(foreseen.c_str(), 0777), 0);
                            break;
                        default:
                            put(foreseen, "");
                            break;
                    }
                    ASSERT_EQ(lchown(foreseen.c_str(), kNobody, kNobody), 0);
                    ++squatters;
                }
            };
            const TracedExport done = exportTraced(path, text, tracing);
            ASSERT_TRUE(done.traced) << what;
            EXPECT_TRUE(done.written) << what;
            EXPECT_TRUE(fileText(path) == text)
                << what << ": the file holds " << qvtest::sketch(fileText(path));
            EXPECT_GE(done.namesTaken, 1) << what << ": the first name was not the one the test foresaw";
            EXPECT_EQ(fileText(planted), "the other user's") << what;
            const std::vector<std::string> names = sortedNames(folder.path);
            EXPECT_EQ(names.size(), static_cast<size_t>(squatters) + 2)
                << what << ": the other user's names and nothing more beside the target and the planted file";
            EXPECT_EQ(std::count(names.begin(), names.end(), "doc.json"), 1) << what;
        }
    }
}

// No two names a writer tries are alike, and each is one the clean-up knows as its writer's:
// for a short target name and for names cut to fit (one of multi-byte characters too).
TEST(FileReplacementTemporaries, EveryNameIsNewAndTheCleanUpKnowsItsWriter) {
    const long highest = 4194304;
    std::set<std::string> seen;
    std::vector<std::string> randomParts;
    for (const std::string& base : {std::string("doc.json"), std::string(NAME_MAX, 'n'),
                                    std::string(120, 'x') + std::string(60, '\xc3')}) {
        for (int i = 0; i < 200; ++i) {
            const std::string name = qvfile::detail::temporaryName(base);
            EXPECT_TRUE(seen.insert(name).second) << name;
            EXPECT_LE(name.size(), static_cast<size_t>(NAME_MAX)) << name;
            EXPECT_EQ(name.compare(0, 5, "." + base.substr(0, 4)), 0) << name;
            EXPECT_EQ(qvfile::detail::writerOfTemporary(name.c_str(), std::time(nullptr), highest), getpid())
                << name;
            // ".<random>.<time>.tmp" at the end.
            const size_t timeDot = name.rfind('.', name.size() - 5);
            ASSERT_GT(timeDot, qvfile::detail::kRandomDigits) << name;
            randomParts.push_back(name.substr(timeDot - qvfile::detail::kRandomDigits, 8));
        }
    }
    // All 64 bits are random: names whose upper half were always zero would be 2^32 times easier
    // to foresee. Of 600 parts, all begin with eight zeros only once in 2^19200.
    EXPECT_NE(std::count(randomParts.begin(), randomParts.end(), "00000000"),
              static_cast<std::ptrdiff_t>(randomParts.size()))
        << "the random parts' upper 32 bits are always zero";
}

// A target name of two-byte characters as long as a name may be: its new file's name keeps whole
// characters of it only, whichever byte the room left for them ends on, and stays within the
// longest name a folder takes. Made directly and by a writer that names its file from the start.
TEST(FileReplacementTemporaries, ANameCutToFitKeepsWholeCharacters) {
    std::string twoByteCharacters;
    for (int i = 0; i < NAME_MAX / 2; ++i) {
        twoByteCharacters += "\xc3\xa9";
    }
    const std::string bases[] = {twoByteCharacters + "b", "a" + twoByteCharacters};
    const auto check = [](const std::string& base, const std::string& name) {
        EXPECT_TRUE(qvtest::isValidUtf8(name)) << qvtest::sketch(name);
        EXPECT_LE(name.size(), static_cast<size_t>(NAME_MAX)) << name;
        // At most the one split character is given up.
        EXPECT_GE(name.size(), static_cast<size_t>(NAME_MAX) - 1) << name;
        EXPECT_EQ(name.compare(0, 3, "." + base.substr(0, 2)), 0) << name;
    };
    for (const std::string& base : bases) {
        ASSERT_EQ(base.size(), static_cast<size_t>(NAME_MAX));
        for (int i = 0; i < 20; ++i) {
            check(base, qvfile::detail::temporaryName(base));
        }
    }
    if (const std::string why = whyNoTracing(); !why.empty()) {
        std::printf("Not run through a writer: %s.\n", why.c_str());
        return;
    }
    for (const std::string& base : bases) {
        TemporaryFolder folder;
        const std::string path = folder.path + "/" + base;
        put(path, "old");
        std::vector<std::string> made;
        Tracing tracing{true, false, nullptr, "", nullptr, nullptr};
        tracing.atExclusiveCreate = [&made](const std::string& file) {
            made.push_back(file.substr(file.rfind('/') + 1));
        };
        const TracedExport done = exportTraced(path, "new", tracing);
        ASSERT_TRUE(done.traced);
        EXPECT_TRUE(done.written);
        ASSERT_EQ(made.size(), 1u);
        check(base, made[0]);
        EXPECT_EQ(fileText(path), "new");
    }
}

// Where neither the system's random source nor /dev/urandom gives anything (a container without
// either), names made one after the other within the same second still differ in their random
// part, in its upper half too, and the part is not the clock's nanoseconds with the process number
// added or mixed in plainly, which anyone who knows the writer's process could foresee: the
// clock's fallback mixes every bit. The child checks that it really has neither source.
TEST(FileReplacementTemporaries, WithoutAnyRandomSourceNamesMadeInARowDiffer) {
    if (!mayFilterCalls()) {
        GTEST_SKIP() << "the test may not filter its child's calls";
    }
    const auto hideRandomDevice = [] {
        return qvtest::enterPrivateMounts() &&
               mount("/dev/null", "/dev/urandom", nullptr, MS_BIND, nullptr) == 0;
    };
    std::fflush(nullptr);
    const pid_t probe = fork();
    if (probe == 0) {
        _exit(hideRandomDevice() ? 0 : 1);
    }
    int status = 0;
    if (probe < 0 || waitpid(probe, &status, 0) != probe || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        GTEST_SKIP() << "the test may not bind /dev/null over /dev/urandom in a mount namespace of its own "
                        "(it needs CAP_SYS_ADMIN)";
    }
    qvtest::runBounded(std::chrono::seconds(30), [&] {
        ASSERT_TRUE(hideRandomDevice()) << std::strerror(errno);
        ASSERT_TRUE(qvtest::failCall(SYS_getrandom, ENOSYS));
        unsigned long long number = 0;
        ASSERT_LT(syscall(SYS_getrandom, &number, sizeof number, 0), 0);
        std::ifstream device("/dev/urandom", std::ios::binary);
        ASSERT_EQ(device.get(), std::char_traits<char>::eof()) << "/dev/urandom still gives bytes";
        const auto clockNow = [] {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            return static_cast<unsigned long long>(now.tv_sec) * 1000000000ULL +
                   static_cast<unsigned long long>(now.tv_nsec);
        };
        const unsigned long long pid = static_cast<unsigned long long>(getpid());
        // The low 40 bits, below where a count could be added in.
        constexpr unsigned long long kLow = (1ULL << 40) - 1;
        std::set<std::string> randomParts;
        std::set<unsigned long long> highHalves;
        for (int i = 0; i < 8; ++i) {
            const unsigned long long before = clockNow();
            const std::string name = qvfile::detail::temporaryName("doc.json");
            const unsigned long long after = clockNow();
            const size_t timeDot = name.rfind('.', name.size() - 5);
            ASSERT_GT(timeDot, qvfile::detail::kRandomDigits) << name;
            const std::string part =
                name.substr(timeDot - qvfile::detail::kRandomDigits, qvfile::detail::kRandomDigits);
            randomParts.insert(part);
            const unsigned long long number = std::stoull(part, nullptr, 16);
            highHalves.insert(number >> 32);
            // The clock's nanoseconds at the call, with the process number added or mixed in by an
            // exclusive or, are foreseeable to anyone who knows the writer's process.
            for (const unsigned long long unmixed : {number - pid, number ^ pid, number}) {
                EXPECT_GT((unmixed - before) & kLow, after - before)
                    << name << ": the random part is the clock's nanoseconds barely mixed";
            }
        }
        EXPECT_EQ(randomParts.size(), 8u) << "names made in a row share their random part";
        EXPECT_EQ(highHalves.size(), 8u)
            << "names made in a row share the upper 32 bits of their random part";
    });
}

// The clean-up takes a name for a killed writer's only in the exact form writers give: this
// release's random part (16 lower-case hexadecimal digits) or an earlier release's counter and
// attempt; anything else is a user's file.
TEST(FileReplacementTemporaries, TheCleanUpKnowsOnlyTheWritersNameForms) {
    const time_t now = 1800000000;
    const struct {
        const char* name;
        long writer;
    } cases[] = {
        {".doc.json.4242.0123456789abcdef.1765000000.tmp", 4242},
        {".d.4242.ffffffffffffffff.1765000000.tmp", 4242},
        {".doc.json.4242.3.0.1765000000.tmp", 4242},
        {".doc.json.4242.0123456789abcde.1765000000.tmp", -1},
        {".doc.json.4242.0123456789abcdef0.1765000000.tmp", -1},
        {".doc.json.4242.0123456789ABCDEF.1765000000.tmp", -1},
        {".doc.json.4242.0123456789abcdeg.1765000000.tmp", -1},
        {".doc.json.4242.0123456789abcdef.1.tmp", -1},
        {".doc.json.4242.0123456789abcdef.1900000000.tmp", -1},
        {".doc.json.04242.0123456789abcdef.1765000000.tmp", -1},
        {".doc.json.1.0123456789abcdef.1765000000.tmp", -1},
        {".doc.json.5000000.0123456789abcdef.1765000000.tmp", -1},
        {"..4242.0123456789abcdef.1765000000.tmp", -1},
        {"doc.json.4242.0123456789abcdef.1765000000.tmp", -1},
        {".doc.json.4242.0123456789abcdef.1765000000.tmp.bak", -1},
        {".doc.json.0123456789abcdef.1765000000.tmp", -1},
        {".doc.json.4242.16.1765000000.tmp", -1},
        {".doc.json.4242.0123456789abcdefx1765000000.tmp", -1},
        {".doc.jsonx4242.0123456789abcdef.1765000000.tmp", -1},
        {".doc.json.4242x0123456789abcdef.1765000000.tmp", -1},
        {".doc.json.4242.3x0.1765000000.tmp", -1},
        {".doc.json.4242.g123456789abcdef.1765000000.tmp", -1},
        {".doc.json.4242.4294967296.3.1765000000.tmp", -1},
        {".doc.json.4242.4294967295.3.1765000000.tmp", 4242},
        {".doc.json.4194304.0123456789abcdef.1765000000.tmp", 4194304},
        {".doc.json.4194305.0123456789abcdef.1765000000.tmp", -1},
        // Writers name their files with a time since 2001: ten digits, never nine.
        {".doc.json.4242.0123456789abcdef.1000000000.tmp", 4242},
        {".doc.json.4242.0123456789abcdef.999999999.tmp", -1},
        {".doc.json.4242.0123456789abcdef.100000000.tmp", -1},
        {".doc.json.4242.3.0.999999999.tmp", -1},
        {".doc.json.4242.3.0.1000000000.tmp", 4242},
        // Every number has a digit at least.
        {".doc.json.4242.3..1765000000.tmp", -1},
        {".doc.json.4242..0.1765000000.tmp", -1},
        {".doc.json..3.0.1765000000.tmp", -1},
        {".doc.json..0123456789abcdef.1765000000.tmp", -1},
        {".doc.json.4242.0123456789abcdef..tmp", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qvfile::detail::writerOfTemporary(c.name, now, 4194304), c.writer) << c.name;
    }
    // An empty process number stays no writer's however high process numbers go.
    for (const char* name : {".doc.json..0123456789abcdef.1765000000.tmp", ".doc.json..3.0.1765000000.tmp"}) {
        EXPECT_EQ(qvfile::detail::writerOfTemporary(name, now, LONG_MAX), -1) << name;
    }
}

// A file of this release's name form that a killed writer left is removed by a later export into
// the folder once it is ten minutes old; one whose writer lives stays.
TEST(FileReplacementTemporaries, AnExportRemovesTheNewFormOfAGoneWritersTemporary) {
    const pid_t gone = [] {
        const pid_t child = fork();
        if (child == 0) {
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return child;
    }();
    TemporaryFolder folder;
    const std::string left = ".doc.json." + std::to_string(gone) + ".00ff00ff00ff00ff.1765000000.tmp";
    const std::string live = ".doc.json." + std::to_string(getpid()) + ".00ff00ff00ff00ff.1765000000.tmp";
    for (const std::string& name : {left, live}) {
        put(folder.path + "/" + name, "part of a document");
        const timespec times[2] = {{std::time(nullptr) - 660, 0}, {std::time(nullptr) - 660, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (folder.path + "/" + name).c_str(), times, 0), 0);
    }
    qvfile::ReplacingWriter writer;
    ASSERT_TRUE(writer.open((folder.path + "/doc.json").c_str()));
    ASSERT_TRUE(writer.write("{}\n", 3));
    EXPECT_EQ(sortedNames(folder.path), (std::vector<std::string>{live, "doc.json"}));
}

// Where the new file has its name from the start (no unnamed files), nobody the replaced file
// shuts out may open it while the text goes in: at the first write it already has the replaced
// file's owner, group, mode and access control list, and no list the folder's default would give
// it. A target of mode 0644 whose list shuts one user out; a target of mode 0640 in a folder whose
// default list lets that user read and write; a target of mode 0750 with capabilities. A user the
// mode lets read may open it (the check shows something), and the replaced file's capabilities,
// which the write takes off, are on the file once in place.
TEST(FileReplacementTemporaries, ANamedReplacementIsOpenOnlyToWhoMayOpenTheTargetBeforeItsFirstByte) {
    if (const std::string why = whyNoTracing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    TemporaryFolder probe;
    const std::string shutOut = accessControlList({{kOwnerEntry, 6, kNoId},
                                                   {kUserEntry, 0, kShutOut},
                                                   {kGroupEntry, 4, kNoId},
                                                   {kMaskEntry, 4, kNoId},
                                                   {kOthersEntry, 4, kNoId}});
    put(probe.path + "/probe", "");
    if (setxattr((probe.path + "/probe").c_str(), "system.posix_acl_access", shutOut.data(), shutOut.size(),
                 0) != 0) {
        GTEST_SKIP() << "the file system of /tmp keeps no access control lists: " << std::strerror(errno);
    }
    const std::string folderDefault = accessControlList({{kOwnerEntry, 7, kNoId},
                                                         {kUserEntry, 6, kShutOut},
                                                         {kGroupEntry, 5, kNoId},
                                                         {kMaskEntry, 7, kNoId},
                                                         {kOthersEntry, 5, kNoId}});
    // The capability to open raw sockets, effective and permitted (version 2).
    const std::string capability(
        "\x01\x00\x00\x02\x00\x20\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);
    const struct {
        const char* what;
        mode_t mode;
        bool listed;
        bool folderDefault;
        bool capable;
        bool readerMayRead;
        // A security attribute other than the capabilities, which a write leaves: given before
        // the text like every attribute but the capabilities.
        bool otherSecurityAttribute;
    } cases[] = {
        {"0644, its list shutting the user out", 0644, true, false, false, true, false},
        {"0640 in a folder whose default list lets the user read and write", 0640, false, true, false, false, false},
        {"0750 with capabilities", 0750, false, false, true, false, false},
        {"0640 with a security attribute", 0640, false, false, false, false, true},
    };
    const std::string text = sampleDocument(20000);
    for (const auto& c : cases) {
        TemporaryFolder folder;
        ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
        const std::string path = folder.path + "/doc.json";
        put(path, "old");
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        // Given after the target was made, which has no list of its own.
        if (c.folderDefault) {
            ASSERT_EQ(setxattr(folder.path.c_str(), "system.posix_acl_default", folderDefault.data(),
                               folderDefault.size(), 0),
                      0);
        }
        if (c.listed) {
            ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", shutOut.data(), shutOut.size(), 0),
                      0);
        }
        if (c.capable &&
            setxattr(path.c_str(), "security.capability", capability.data(), capability.size(), 0) != 0) {
            std::printf("Not run: %s (no capabilities here: %s).\n", c.what, std::strerror(errno));
            continue;
        }
        if (c.otherSecurityAttribute &&
            setxattr(path.c_str(), kSecurityAttribute, "label", 5, 0) != 0) {
            std::printf("Not run: %s (no security attributes here: %s).\n", c.what, std::strerror(errno));
            continue;
        }
        struct stat target {};
        ASSERT_EQ(stat(path.c_str(), &target), 0);
        const std::string list = attributeOf(path, "system.posix_acl_access");
        Tracing tracing{true, false, nullptr, "", nullptr, nullptr};
        tracing.folder = folder.path;
        // Made for its owner alone, before it has the target's owner, attributes or mode.
        int created = 0;
        tracing.atExclusiveCreate = [&](const std::string& made) {
            ++created;
            struct stat now {};
            ASSERT_EQ(lstat(made.c_str(), &now), 0) << c.what << ": " << made;
            EXPECT_EQ(now.st_mode & 07777, 0600u) << c.what << ": " << made;
            EXPECT_FALSE(mayRead(kShutOut, made)) << c.what << ": the shut-out user read it as made";
            EXPECT_FALSE(mayRead(kReader, made)) << c.what << ": another user read it as made";
        };
        tracing.atFirstWrite = [&](const std::string& temporary) {
            struct stat now {};
            ASSERT_EQ(lstat(temporary.c_str(), &now), 0) << c.what << ": " << temporary;
            EXPECT_EQ(now.st_mode & 07777, target.st_mode & 07777) << c.what;
            EXPECT_EQ(now.st_uid, target.st_uid) << c.what;
            EXPECT_EQ(now.st_gid, target.st_gid) << c.what;
            EXPECT_EQ(attributeOf(temporary, "system.posix_acl_access"), list) << c.what;
            EXPECT_EQ(attributeOf(temporary, kSecurityAttribute), c.otherSecurityAttribute ? "label" : "(none)")
                << c.what;
            EXPECT_FALSE(mayRead(kShutOut, temporary)) << c.what << ": the user the target shuts out read it";
            EXPECT_EQ(mayRead(kReader, temporary), c.readerMayRead) << c.what;
        };
        const TracedExport done = exportTraced(path, text, tracing);
        ASSERT_TRUE(done.traced) << c.what;
        EXPECT_TRUE(done.written) << c.what;
        EXPECT_NE(done.firstWriteInto, "") << c.what << ": no write into a file of the folder";
        EXPECT_EQ(created, 1) << c.what << ": one exclusive create of the new file";
        EXPECT_NE(done.firstWriteInto, path) << c.what << ": written in place";
        EXPECT_TRUE(fileText(path) == text)
            << c.what << ": the file holds " << qvtest::sketch(fileText(path));
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, target.st_ino) << c.what << ": a new file takes the target's place";
        EXPECT_EQ(after.st_mode & 07777, target.st_mode & 07777) << c.what;
        EXPECT_EQ(attributeOf(path, "system.posix_acl_access"), list) << c.what;
        EXPECT_EQ(attributeOf(path, "security.capability"), c.capable ? capability : "(none)") << c.what;
        EXPECT_EQ(attributeOf(path, kSecurityAttribute), c.otherSecurityAttribute ? "label" : "(none)") << c.what;
        EXPECT_FALSE(mayRead(kShutOut, path)) << c.what;
    }
}

// Where the system's random source refuses (a kernel or a container without getrandom, or one
// whose pool is not ready at an early boot), a writer names its new file all the same and the
// export ends: on both paths, replacing a file and making one.
TEST(FileReplacementTemporaries, AWriterWhoseRandomSourceRefusesStillWrites) {
    if (!mayFilterCalls()) {
        GTEST_SKIP() << "the test may not filter its child's calls";
    }
    const std::string text = sampleDocument(2000);
    for (const int error : {ENOSYS, EAGAIN}) {
        for (const bool withoutUnnamedFiles : {false, true}) {
            for (const bool existing : {true, false}) {
                const std::string what = std::string(std::strerror(error)) + ", " +
                                         (withoutUnnamedFiles ? "named" : "unnamed") + " new file, " +
                                         (existing ? "replacing a file" : "making a new file");
                TemporaryFolder folder;
                const std::string path = folder.path + "/doc.json";
                if (existing) {
                    put(path, "old");
                }
                qvtest::runBounded(std::chrono::seconds(30), [&] {
                    ASSERT_TRUE(qvtest::failCall(SYS_getrandom, error)) << what;
                    ASSERT_TRUE(!withoutUnnamedFiles || qvtest::refuseUnnamedFiles()) << what;
                    qvfile::ReplacingWriter writer;
                    ASSERT_TRUE(writer.open(path.c_str())) << what << ": " << std::strerror(errno);
                    EXPECT_TRUE(writer.write(text.data(), text.size()))
                        << what << ": " << std::strerror(errno);
                });
                EXPECT_TRUE(fileText(path) == text)
                    << what << ": the file holds " << qvtest::sketch(fileText(path));
                EXPECT_EQ(sortedNames(folder.path), std::vector<std::string>{"doc.json"}) << what;
            }
        }
    }
}

// A new file takes what any new file in its folder takes: the mode the process's umask leaves of
// 0666, on both paths. Only a replacement is made for its owner alone, until it has the target's.
TEST(FileReplacementTemporaries, ANewFileHasTheModeOfAnyNewFile) {
    const bool filtering = mayFilterCalls();
    for (const bool withoutUnnamedFiles : {false, true}) {
        if (withoutUnnamedFiles && !filtering) {
            std::printf("Not run: a named new file (the test may not filter its child's calls).\n");
            continue;
        }
        const char* what = withoutUnnamedFiles ? "named new file" : "unnamed new file";
        TemporaryFolder folder;
        const std::string path = folder.path + "/doc.json";
        qvtest::runIsolated([&] {
            umask(022);
            ASSERT_TRUE(!withoutUnnamedFiles || qvtest::refuseUnnamedFiles()) << what;
            qvfile::ReplacingWriter writer;
            ASSERT_TRUE(writer.open(path.c_str())) << what << ": " << std::strerror(errno);
            EXPECT_TRUE(writer.write("{}\n", 3)) << what << ": " << std::strerror(errno);
        });
        struct stat made {};
        ASSERT_EQ(stat(path.c_str(), &made), 0) << what;
        EXPECT_EQ(made.st_mode & 07777, 0644u) << what;
    }
}

// Where the replaced file's attributes cannot be listed (a file system's or a filter's error), the
// new file still gives up the access control list that the folder's default gave it and the
// replaced file did not have: a user whom that default lets in but the replaced file shuts out
// cannot open the new one. On both paths.
TEST(FileReplacementTemporaries, AReplacementWhoseTargetsAttributesCannotBeListedKeepsNoFolderDefault) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the test needs root to act as another user";
    }
    if (!mayFilterCalls()) {
        GTEST_SKIP() << "the test may not filter its child's calls";
    }
    const std::string folderDefault = accessControlList({{kOwnerEntry, 7, kNoId},
                                                         {kUserEntry, 6, kShutOut},
                                                         {kGroupEntry, 5, kNoId},
                                                         {kMaskEntry, 7, kNoId},
                                                         {kOthersEntry, 0, kNoId}});
    for (const bool withoutUnnamedFiles : {false, true}) {
        const char* what = withoutUnnamedFiles ? "named new file" : "unnamed new file";
        TemporaryFolder folder;
        ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
        const std::string path = folder.path + "/doc.json";
        put(path, "old");
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        // Given after the target was made, which has no list of its own.
        if (setxattr(folder.path.c_str(), "system.posix_acl_default", folderDefault.data(),
                     folderDefault.size(), 0) != 0) {
            GTEST_SKIP() << "the file system of /tmp keeps no access control lists: " << std::strerror(errno);
        }
        ASSERT_FALSE(mayRead(kShutOut, path)) << what;
        qvtest::runIsolated([&] {
            ASSERT_TRUE(qvtest::failCall(SYS_flistxattr, EIO)) << what;
            ASSERT_TRUE(!withoutUnnamedFiles || qvtest::refuseUnnamedFiles()) << what;
            qvfile::ReplacingWriter writer;
            ASSERT_TRUE(writer.open(path.c_str())) << what << ": " << std::strerror(errno);
            EXPECT_TRUE(writer.write("{}\n", 3)) << what << ": " << std::strerror(errno);
        });
        EXPECT_EQ(fileText(path), "{}\n") << what;
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0) << what;
        EXPECT_EQ(after.st_mode & 07777, 0640u) << what;
        EXPECT_EQ(attributeOf(path, "system.posix_acl_access"), "(none)") << what;
        EXPECT_FALSE(mayRead(kShutOut, path)) << what << ": the folder's default let the user in";
    }
}

}  // namespace
