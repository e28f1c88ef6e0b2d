// Attribute configuration files on both session kinds (an ordinary simulated session "Dev1" and an
// independent-channels session over "SimA/0-1,SimB/0"): an export written in place that cannot
// finish leaves the file byte for byte, one beyond the file size limit is refused without ending
// the program, a file mounted into a full folder is written in place, an import reads one whole
// document while an export writes the file, a file under another process's lease is read and
// written once the lease is given up, and an import refuses at once anything but a regular file
// and, unread, a file larger than any document of its kind.
// Every case runs in a process of its own with a deadline, so that a hang fails it.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/configuration_files.h"
#include "tests/support/isolated.h"
#include "tests/support/private_mounts.h"
#include "tests/support/translator_provider.h"

namespace {

using namespace std::chrono_literals;

using qvtest::errorOf;
using qvtest::exportBuffer;
using qvtest::fileText;
using qvtest::growTo;
using qvtest::Kind;
using qvtest::KindCase;
using qvtest::levelOf;
using qvtest::openSession;
using qvtest::put;
using qvtest::sketch;
using qvtest::TemporaryFolder;
using qvtest::withoutTimeStamp;

constexpr ViStatus kReadingFile = static_cast<ViStatus>(0xBFFA0003u);
constexpr ViStatus kWritingFile = static_cast<ViStatus>(0xBFFA0004u);
constexpr std::chrono::seconds kDeadline(120);

class ConfigurationFiles : public ::testing::TestWithParam<KindCase> {};

INSTANTIATE_TEST_SUITE_P(BothKinds, ConfigurationFiles, ::testing::ValuesIn(qvtest::kConfigurationKinds),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             return std::string(info.param.name);
                         });

// An export onto a file with two names (written in place) whose end would lie beyond the file
// size limit is refused before a byte of the longer old file changes; without the limit the file
// takes the document whole, its old tail cut off.
TEST_P(ConfigurationFiles, AnInPlaceExportBeyondTheFileSizeLimitLeavesEveryByte) {
    const KindCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        // The limit raises SIGXFSZ, whose default ends the process.
        ASSERT_NE(signal(SIGXFSZ, SIG_IGN), SIG_ERR);
        TemporaryFolder folder;
        const std::string first = folder.path + "/f.json";
        const std::string second = folder.path + "/g.json";
        const std::string old(262144, 'o');
        put(first, old);
        ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
        const ViSession vi = openSession(c.kind);
        growTo(vi, c.grown, 60000);
        const std::string document = exportBuffer(vi);
        ASSERT_LT(document.size(), old.size());
        rlimit previous{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
        const struct {
            const char* what;
            rlim_t limit;
            ViStatus status;
        } cases[] = {
            {"beyond the limit", 16384, kWritingFile},
            {"without a limit", previous.rlim_cur, 0},
        };
        for (const auto& row : cases) {
            rlimit lowered = previous;
            lowered.rlim_cur = row.limit;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
            const ViStatus status = qvAmpora_ExportAttributeConfigurationFile(vi, first.c_str());
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0);
            EXPECT_EQ(status, row.status) << row.what << ": " << errorOf(vi);
            for (const std::string& name : {first, second}) {
                const std::string now = fileText(name);
                EXPECT_TRUE(row.status != 0 ? now == old
                                            : withoutTimeStamp(now) == withoutTimeStamp(document))
                    << row.what << ": " << name << " holds " << sketch(now);
            }
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// An export whose document would end beyond the file size limit is refused before it writes,
// under the signal's default disposition too, which would end the program at the first byte
// beyond the limit: whether the document would be a new file, replace a file, be written into
// one in place or through the program's own descriptor of it, the program goes on, the target is
// as it was (or absent) and no other file is left in the folder.
TEST_P(ConfigurationFiles, AnExportBeyondTheFileSizeLimitIsRefusedAndTheProgramGoesOn) {
    const KindCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        ASSERT_NE(signal(SIGXFSZ, SIG_DFL), SIG_ERR);
        const ViSession vi = openSession(c.kind);
        growTo(vi, c.grown, 60000);
        const std::string old = "old text\n";
        const struct {
            const char* what;
            // Other names the file has in the folder; none where it does not exist.
            std::vector<std::string> names;
            bool exists;
            // Named as the program's own descriptor of it (/proc/self/fd/N), open at its start.
            bool throughDescriptor;
        } cases[] = {
            {"a new file", {}, false, false},
            {"a file with one name", {}, true, false},
            {"a file with two names", {"other.json"}, true, false},
            {"the program's own descriptor of a file", {}, true, true},
        };
        for (const auto& row : cases) {
            TemporaryFolder folder;
            const std::string path = folder.path + "/config.json";
            std::vector<std::string> entries;
            if (row.exists) {
                put(path, old);
                entries.push_back("config.json");
            }
            for (const std::string& name : row.names) {
                ASSERT_EQ(link(path.c_str(), (folder.path + "/" + name).c_str()), 0);
                entries.push_back(name);
            }
            const int descriptor = row.throughDescriptor ? open(path.c_str(), O_RDWR | O_CLOEXEC) : -1;
            const std::string named =
                row.throughDescriptor ? "/proc/self/fd/" + std::to_string(descriptor) : path;
            rlimit previous{};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
            rlimit lowered = previous;
            lowered.rlim_cur = 16384;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
            const ViStatus status = qvAmpora_ExportAttributeConfigurationFile(vi, named.c_str());
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0);
            if (descriptor >= 0) {
                close(descriptor);
            }
            EXPECT_EQ(status, kWritingFile) << row.what;
            if (row.exists) {
                EXPECT_EQ(fileText(path), old) << row.what;
            }
            std::vector<std::string> left = qvtest::entriesOf(folder.path);
            std::sort(left.begin(), left.end());
            std::sort(entries.begin(), entries.end());
            EXPECT_EQ(left, entries) << row.what;
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A configuration file mounted into a full folder (as a container's is, on a full root file
// system) takes the export in place where its own file system has room.
TEST_P(ConfigurationFiles, AFileMountedIntoAFullFolderTakesTheExport) {
    const KindCase c = GetParam();
    TemporaryFolder folder;
    if (const std::string why = qvtest::whyNoPrivateMounts(folder.path); !why.empty()) {
        GTEST_SKIP() << why;
    }
    qvtest::runBounded(kDeadline, [&] {
        const ViSession vi = openSession(c.kind);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.channel, 1.5), 0);
        const std::string document = exportBuffer(vi);
        ASSERT_TRUE(qvtest::enterPrivateMounts());
        const std::string full = folder.path + "/full";
        const std::string source = folder.path + "/source";
        for (const std::string& f : {full, source}) {
            ASSERT_EQ(mkdir(f.c_str(), 0755), 0);
            ASSERT_EQ(mount("tmpfs", f.c_str(), "tmpfs", 0, "size=1m,mode=755"), 0);
        }
        const std::string path = full + "/config.json";
        put(source + "/config.json", "old text\n");
        put(path, "");
        ASSERT_EQ(mount((source + "/config.json").c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0);
        qvtest::fill(full, "filler", 0);
        EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, path.c_str()), 0) << errorOf(vi);
        EXPECT_EQ(withoutTimeStamp(fileText(path)), withoutTimeStamp(document));
        EXPECT_EQ(fileText(source + "/config.json"), fileText(path)) << "one file";
        EXPECT_EQ(qvAmpora_close(vi), 0);
        ASSERT_EQ(umount2(full.c_str(), MNT_DETACH), 0);
        ASSERT_EQ(umount2(source.c_str(), MNT_DETACH), 0);
    });
}

// An import while another process writes the file in place under the file's exclusive lock (the
// file cut short, half of the new document in it) waits for the writer and applies the whole new
// document, never the half.
TEST_P(ConfigurationFiles, AnImportWaitsForAWriterAndReadsTheWholeDocument) {
    const KindCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        TemporaryFolder folder;
        const std::string path = folder.path + "/config.json";
        const ViSession vi = openSession(c.kind);
        growTo(vi, c.grown, 60000);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.channel, 1.5), 0);
        put(path, exportBuffer(vi));
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.channel, 2.5), 0);
        const std::string written = exportBuffer(vi);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.channel, 1.0), 0);
        int locked[2];
        ASSERT_EQ(pipe(locked), 0);
        std::fflush(nullptr);
        const pid_t writer = fork();
        ASSERT_NE(writer, -1);
        if (writer == 0) {
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            const size_t half = written.size() / 2;
            const char ready = 'w';
            if (fd < 0 || flock(fd, LOCK_EX) != 0 || ftruncate(fd, 0) != 0 ||
                pwrite(fd, written.data(), half, 0) != static_cast<ssize_t>(half) ||
                write(locked[1], &ready, 1) != 1) {
                _exit(1);
            }
            std::this_thread::sleep_for(300ms);
            const bool whole =
                pwrite(fd, written.data() + half, written.size() - half, static_cast<off_t>(half)) ==
                static_cast<ssize_t>(written.size() - half);
            _exit(whole && flock(fd, LOCK_UN) == 0 ? 0 : 1);
        }
        close(locked[1]);
        char ready = 0;
        ASSERT_EQ(read(locked[0], &ready, 1), 1);
        close(locked[0]);
        EXPECT_EQ(qvAmpora_ImportAttributeConfigurationFile(vi, path.c_str()), 0) << errorOf(vi);
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer";
        EXPECT_EQ(levelOf(vi, c.channel), 2.5);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Holds a lease of `type` (F_RDLCK or F_WRLCK) on the file in a child process, which says so
// through `ready` and gives the lease up 100 ms after another process's opening asks it to (as
// a file server does); the child ends with 0 once it did, 3 where it could not take the lease.
pid_t holdLease(const std::string& path, int type, int ready) {
    std::fflush(nullptr);
    const pid_t holder = fork();
    if (holder == 0) {
        sigset_t broken;
        sigemptyset(&broken);
        sigaddset(&broken, SIGIO);
        sigprocmask(SIG_BLOCK, &broken, nullptr);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || fcntl(fd, F_SETLEASE, type) != 0) {
            _exit(3);
        }
        const char said = 'l';
        const timespec patience{30, 0};
        if (write(ready, &said, 1) != 1 || sigtimedwait(&broken, nullptr, &patience) != SIGIO) {
            _exit(1);
        }
        std::this_thread::sleep_for(100ms);
        _exit(fcntl(fd, F_SETLEASE, F_UNLCK) == 0 ? 0 : 1);
    }
    return holder;
}

// Why this machine does not let a test hold a lease on a file of its own (leases may be switched
// off in /proc/sys/fs/leases-enable); empty where it does.
std::string whyNoLeases() {
    TemporaryFolder folder;
    const std::string path = folder.path + "/leased";
    put(path, "text");
    int ready[2];
    if (pipe(ready) != 0) {
        return "no pipe";
    }
    const pid_t holder = holdLease(path, F_WRLCK, ready[1]);
    close(ready[1]);
    char said = 0;
    const bool held = read(ready[0], &said, 1) == 1;
    close(ready[0]);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    return held ? std::string() : "the test may not take a lease on a file of its own";
}

// A file under another process's lease (a file server's, say) is read or written once that
// process gives the lease up, which the opening asks of it: an import waits for a write lease to
// end and applies the whole document, an export waits for a read lease to end and writes it.
TEST_P(ConfigurationFiles, AFileUnderAnotherProcesssLeaseIsTakenOnceTheLeaseIsGivenUp) {
    const KindCase c = GetParam();
    if (const std::string why = whyNoLeases(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const struct {
        const char* what;
        int lease;
        bool import;
    } cases[] = {
        {"an import of a file under a write lease", F_WRLCK, true},
        {"an export onto a file under a read lease", F_RDLCK, false},
    };
    qvtest::runBounded(kDeadline, [&] {
        for (const auto& row : cases) {
            SCOPED_TRACE(row.what);
            TemporaryFolder folder;
            const std::string path = folder.path + "/config.json";
            const ViSession vi = openSession(c.kind);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.channel, 2.5), 0);
            const std::string document = exportBuffer(vi);
            if (row.import) {
                put(path, document);
                ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.channel, 1.0), 0);
            } else {
                put(path, "old text\n");
            }
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            const pid_t holder = holdLease(path, row.lease, ready[1]);
            close(ready[1]);
            char said = 0;
            ASSERT_EQ(read(ready[0], &said, 1), 1) << "the lease";
            close(ready[0]);
            const ViStatus status = row.import ? qvAmpora_ImportAttributeConfigurationFile(vi, path.c_str())
                                               : qvAmpora_ExportAttributeConfigurationFile(vi, path.c_str());
            EXPECT_EQ(status, 0) << errorOf(vi);
            int ended = 0;
            ASSERT_EQ(waitpid(holder, &ended, 0), holder);
            EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "the lease's holder";
            if (row.import) {
                EXPECT_EQ(levelOf(vi, c.channel), 2.5);
            } else {
                EXPECT_EQ(withoutTimeStamp(fileText(path)), withoutTimeStamp(document));
            }
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
    });
}

// An import refuses unread a file larger than any document of its kind (268435456 bytes for an
// ordinary block, 1073741824 for an independent-channels document) and reads one of exactly
// that size, which is then refused as no document. Both files are sparse: the one beyond the
// bound would cost seconds and its size in memory if it were read, and a refusal after reading
// would be the parser's, not QVAMPORA_ERROR_READING_FILE. They lie in memory where the system
// has a memory file system: a read of a hole there copies zeros, where a disk file system first
// fills its page cache with them (256 MiB took 2 s to read from /tmp at load 45, 0.3 s from
// /dev/shm; the 1 GiB case took 9 s, now 0.7 s).
TEST_P(ConfigurationFiles, AnImportRefusesUnreadAFileLargerThanAnyDocumentAndReadsOneAtTheBound) {
    const KindCase c = GetParam();
    const bool ordinary = c.kind == Kind::ordinary;
    const off_t bound = ordinary ? off_t{256} << 20 : off_t{1} << 30;
    const ViStatus notADocument =
        static_cast<ViStatus>(ordinary ? QVAMPORA_ERROR_INVALID_CONFIGURATION_VERSION_FORMAT : 0xBFFA87B6u);
    qvtest::runBounded(kDeadline, [&] {
        TemporaryFolder folder(access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp");
        const std::string atBound = folder.path + "/at_bound.json";
        const std::string beyond = folder.path + "/beyond.json";
        put(atBound, "");
        ASSERT_EQ(truncate(atBound.c_str(), bound), 0);
        put(beyond, "");
        ASSERT_EQ(truncate(beyond.c_str(), bound + 1), 0);
        const ViSession vi = openSession(c.kind);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.channel, 1.5), 0);

        EXPECT_EQ(qvAmpora_ImportAttributeConfigurationFile(vi, beyond.c_str()), kReadingFile);
        // (The independent-channels text, which needs the translator's files, is read where they
        // are: tests/translator.)
        if (ordinary) {
            const std::string text = errorOf(vi);
            EXPECT_NE(text.find("'" + beyond + "'"), std::string::npos) << text;
            EXPECT_NE(text.find("more than 268435456 bytes"), std::string::npos) << text;
        }
        EXPECT_EQ(levelOf(vi, c.channel), 1.5);

        EXPECT_EQ(qvAmpora_ImportAttributeConfigurationFile(vi, atBound.c_str()), notADocument)
            << "a file of exactly the bound is read: " << errorOf(vi);
        EXPECT_EQ(levelOf(vi, c.channel), 1.5);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// An import refuses a file whose document a NUL character follows with more text (the parser
// would stop at the NUL and take the rest unread) and leaves the session as it was. An
// independent-channels document saved with its buffer's terminator (NULs that end the file) is
// read.
TEST_P(ConfigurationFiles, AnImportRefusesTextAfterANulCharacter) {
    const KindCase c = GetParam();
    const bool ordinary = c.kind == Kind::ordinary;
    qvtest::runBounded(kDeadline, [&] {
        TemporaryFolder folder;
        const std::string path = folder.path + "/config.json";
        const ViSession vi = openSession(c.kind);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.channel, 2.5), 0);
        ASSERT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, path.c_str()), 0) << errorOf(vi);
        const std::string document = fileText(path);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.channel, 1.5), 0);

        put(path, document + std::string("\0garbage", 8));
        const ViStatus refused = qvAmpora_ImportAttributeConfigurationFile(vi, path.c_str());
        if (ordinary) {
            EXPECT_LT(refused, 0);
        } else {
            EXPECT_EQ(refused, static_cast<ViStatus>(0xBFFA87B6u)) << errorOf(vi);
        }
        EXPECT_EQ(levelOf(vi, c.channel), 1.5);

        if (!ordinary) {
            put(path, document + std::string(2, '\0'));
            EXPECT_EQ(qvAmpora_ImportAttributeConfigurationFile(vi, path.c_str()), 0) << errorOf(vi);
            EXPECT_EQ(levelOf(vi, c.channel), 2.5);
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// An import refuses at once what no export writes (a device that never ends, a pipe without a
// writer, a folder) and a name the system refuses, naming the path and saying why, alike on both
// kinds, and leaves the session as it was; so does an ordinary session's import of a file larger
// than any configuration block, without reading it.
TEST_P(ConfigurationFiles, AnImportRefusesAnythingButARegularFileAtOnce) {
    const KindCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // An import that reads what never ends fails here instead of filling the machine's memory
        // (the sanitizers reserve more address space than this).
        const rlimit space{rlim_t{2} << 30, rlim_t{2} << 30};
        ASSERT_EQ(setrlimit(RLIMIT_AS, &space), 0);
#endif
        TemporaryFolder folder;
        const std::string pipe = folder.path + "/pipe";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        const std::string large = folder.path + "/large.json";
        put(large, "");
        ASSERT_EQ(truncate(large.c_str(), off_t{300} << 20), 0);
        const std::string tooLong = folder.path + "/" + std::string(300, 'x') + ".json";
        const struct {
            const char* what;
            std::string path;
            const char* why;  // after "could not be read from '<path>': "
            bool ordinaryOnly;
        } cases[] = {
            {"a device that never ends", "/dev/zero", "it is not a regular file", false},
            {"a pipe without a writer", pipe, "it is not a regular file", false},
            {"a folder", folder.path, "Is a directory", false},
            {"a name too long for the system", tooLong, "File name too long", false},
            {"a file larger than any block", large, "it holds more than", true},
        };
        qvtest::registerQvAmporaTranslator();
        const ViSession vi = openSession(c.kind);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.channel, 1.5), 0);
        for (const auto& row : cases) {
            if (row.ordinaryOnly && c.kind != Kind::ordinary) {
                continue;
            }
            EXPECT_EQ(qvAmpora_ImportAttributeConfigurationFile(vi, row.path.c_str()), kReadingFile)
                << row.what;
            const std::string text = errorOf(vi);
            EXPECT_NE(text.find("The configuration could not be read from '" + row.path + "': " + row.why),
                      std::string::npos)
                << row.what << ": " << text;
            EXPECT_EQ(levelOf(vi, c.channel), 1.5) << row.what;
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace

// The system's reason a failed export gives, as each kind words it: the ordinary session after the
// quoted path ("... written to '<path>': <reason>."), the independent-channels session on a line of
// its own beside a "File Path" line. Empty where the text holds no reason or not the path.
std::string exportReasonOf(Kind kind, const std::string& path, const std::string& text) {
    if (kind == Kind::ordinary) {
        const std::string lead = "The configuration could not be written to '" + path + "': ";
        const size_t from = text.find(lead);
        const size_t end = from == std::string::npos ? from : text.find(".\n", from + lead.size());
        const size_t last = from == std::string::npos ? from : text.rfind('.');
        const size_t stop = end != std::string::npos ? end : last;
        return from == std::string::npos || stop == std::string::npos || stop < from + lead.size()
                   ? std::string()
                   : text.substr(from + lead.size(), stop - from - lead.size());
    }
    const std::string lead = "The system's reason: ";
    const size_t from = text.find(lead);
    if (from == std::string::npos || text.find("File Path: " + path) == std::string::npos) {
        return std::string();
    }
    return text.substr(from + lead.size(), text.find('\n', from) - from - lead.size());
}

// Why the file `path` names takes no text: the errno of its opening for writing, or of a plain
// write from its start (as a program writes it; not a positioned one, which files of /proc refuse
// with an ESPIPE that says nothing about the file).
int writeRefusal(const char* path) {
    const int descriptor = ::open(path, O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return errno;
    }
    const int error = ::write(descriptor, "x", 1) < 0 ? errno : 0;
    ::close(descriptor);
    return error;
}

// A file export that fails gives the path and the system's reason, the one of the step that failed
// (the target's, not that of a new file beside it), and both kinds give the same reason; the
// session is left as it was, and so is an existing target.
TEST(ConfigurationFileExports, AFailedExportGivesThePathAndTheSameSystemsReasonOnBothKinds) {
    qvtest::runBounded(kDeadline, [] {
        TemporaryFolder folder;
        const std::string aFile = folder.path + "/a.file";
        put(aFile, "kept");
        const struct {
            const char* what;
            std::string path;
            int error;
        } cases[] = {
            {"a folder", folder.path, EISDIR},
            {"a folder's name with a slash after it", folder.path + "/", EISDIR},
            {"a file in a missing folder", folder.path + "/none/x.cfg", ENOENT},
            {"a file where a folder should be", aFile + "/x.cfg", ENOTDIR},
            {"a device that takes no byte", "/dev/full", ENOSPC},
            {"a name too long for the system", folder.path + "/" + std::string(300, 'x') + ".cfg",
             ENAMETOOLONG},
            // A folder that makes no new files beside a file that takes no text.
            {"a file of /proc", "/proc/version", writeRefusal("/proc/version")},
            {"a file of the process's own in /proc", "/proc/self/status", writeRefusal("/proc/self/status")},
        };
        qvtest::registerQvAmporaTranslator();
        for (const auto& row : cases) {
            std::string reasons[2];
            for (const KindCase& c : qvtest::kConfigurationKinds) {
                const ViSession vi = openSession(c.kind);
                ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.channel, 1.5), 0);
                EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, row.path.c_str()), kWritingFile)
                    << c.name << ", " << row.what;
                const std::string text = errorOf(vi);
                std::string& reason = reasons[c.kind == Kind::ordinary ? 0 : 1];
                reason = exportReasonOf(c.kind, row.path, text);
                EXPECT_EQ(reason, std::strerror(row.error)) << c.name << ", " << row.what << ": " << text;
                EXPECT_EQ(levelOf(vi, c.channel), 1.5) << c.name << ", " << row.what;
                EXPECT_EQ(qvAmpora_close(vi), 0);
            }
            EXPECT_EQ(reasons[0], reasons[1]) << row.what;
        }
        EXPECT_EQ(fileText(aFile), "kept");
    });
}
