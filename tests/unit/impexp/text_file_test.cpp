// Reading and writing whole document files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "impexp/file/TextFile.h"
#include "support/ivierrors.h"
#include "tests/support/isolated.h"
#include "tests/support/private_mounts.h"
#include "tests/unit/impexp/impexp_raised.h"

namespace {

// Bytes the program asks of operator new while counting is on: what a read takes in memory.
std::atomic<bool> gCounting{false};
std::atomic<size_t> gAllocated{0};

}  // namespace

void* operator new(size_t size) {
    if (gCounting.load()) {
        gAllocated += size;
    }
    if (void* p = std::malloc(size != 0 ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

// The bytes read(2) and its kin handed this process so far (/proc/self/io), or -1 without it.
long long bytesReadByThisProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}

using qvtest::Items;
using qvtest::raisedBy;

class TextFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/impexp_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }

    std::string path(const char* name) const { return folder + "/" + name; }

    static std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    static void put(const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        DIR* dir = opendir(folder.c_str());
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
        return names;
    }

    std::string folder;
};

TEST_F(TextFiles, WriteThenReadGivesTheBytesExactly) {
    const std::string text("{\"a\": 1}\0x\n", 11);
    impexp::TextFileWriter(path("doc.json").c_str()).write(text.data(), text.size());
    EXPECT_EQ(contents(path("doc.json")), text);
    EXPECT_EQ(impexp::TextFileReader(path("doc.json").c_str()).read(), text);
    EXPECT_EQ(entries(), (std::vector<std::string>{"doc.json"}));
}

// A file longer than the piece the reader takes at a time (64 KiB) comes back whole, also one
// that ends in the middle of its third piece; every byte differs from its neighbours, so that a
// piece left out or read twice shows.
TEST_F(TextFiles, ReadingAFileLongerThanAPieceGivesItWhole) {
    const size_t piece = size_t{64} << 10;
    const auto numbered = [](size_t size) {
        std::string text(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            text[i] = static_cast<char>('a' + (i / 7 + i) % 26);
        }
        return text;
    };
    const struct {
        const char* what;
        size_t size;
    } cases[] = {
        {"one piece exactly", piece},
        {"one byte past a piece", piece + 1},
        {"two pieces exactly", 2 * piece},
        {"ending mid-piece after two pieces", 2 * piece + piece / 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = numbered(c.size);
        put(path("long.json"), text);
        const std::string got = impexp::TextFileReader(path("long.json").c_str()).read();
        EXPECT_EQ(got.size(), text.size());
        EXPECT_TRUE(got == text);
    }
}

TEST_F(TextFiles, ReplacesAnExistingFileAndKeepsItsPermissions) {
    put(path("doc.json"), std::string(1000, 'x'));
    chmod(path("doc.json").c_str(), 0640);
    impexp::TextFileWriter(path("doc.json").c_str()).write("{}", 2);
    EXPECT_EQ(contents(path("doc.json")), "{}");
    struct stat info {};
    ASSERT_EQ(stat(path("doc.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(TextFiles, WriterThatNeverWritesLeavesTheTargetAsItWas) {
    put(path("doc.json"), "old text");
    { impexp::TextFileWriter writer(path("doc.json").c_str()); }
    EXPECT_EQ(contents(path("doc.json")), "old text");
    EXPECT_EQ(entries(), (std::vector<std::string>{"doc.json"}));
    { impexp::TextFileWriter writer(path("new.json").c_str()); }
    EXPECT_EQ(entries(), (std::vector<std::string>{"doc.json"}));
}

TEST_F(TextFiles, FailedPlacementLeavesTheTargetAndNoTemporaryFile) {
    // A folder in the target's place cannot be replaced by a file.
    mkdir(path("taken").c_str(), 0700);
    const auto r = raisedBy([&] { impexp::TextFileWriter(path("taken").c_str()).write("{}", 2); });
    EXPECT_EQ(r.code, ivierrors::ERR_WRITING_FILE);
    EXPECT_EQ(r.file, "impexp/file/TextFileWriter");
    EXPECT_EQ(r.line, 44);
    EXPECT_EQ(r.items, (Items{{"elaboration", "The system's reason: Is a directory"},
                              {"kUsageTypeFilePath", path("taken")}}));
    EXPECT_EQ(entries(), (std::vector<std::string>{"taken"}));
}

TEST_F(TextFiles, WriterRefusesPathsItCannotCreate) {
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {path("missing/doc.json"), "No such file or directory"},
        {std::string(), "No such file or directory"},
        {path("sub/"), "Is a directory"},
    };
    for (const auto& c : cases) {
        const auto r = raisedBy([&] { impexp::TextFileWriter writer(c.path.c_str()); });
        EXPECT_EQ(r.code, ivierrors::ERR_WRITING_FILE) << c.path;
        EXPECT_EQ(r.constant, "ivierrors::ERR_WRITING_FILE") << c.path;
        EXPECT_EQ(r.line, 25) << c.path;
        EXPECT_EQ(r.items, (Items{{"elaboration", std::string("The system's reason: ") + c.reason},
                                  {"kUsageTypeFilePath", c.path}}))
            << c.path;
    }
}

// A refused export says the system's reason beside the path: a folder that is not there, a file or
// folder the exporter may not write, a file system mounted read-only. Each in a child of its own,
// which takes an ordinary user's identity or mounts in a namespace of its own.
TEST_F(TextFiles, ARefusedExportSaysTheSystemsReason) {
    constexpr uid_t kNobody = 65534;
    const struct {
        const char* what;
        const char* target;
        std::function<void(const std::string& folder)> make;
        uid_t exporter;
        const char* reason;
    } cases[] = {
        {"a missing folder", "gone/doc.json", [](const std::string&) {}, 0, "No such file or directory"},
        {"another user's 0644 file", "theirs.json",
         [](const std::string& f) {
             put(f + "/theirs.json", "old");
             EXPECT_EQ(chmod((f + "/theirs.json").c_str(), 0644), 0);
         },
         kNobody, "Permission denied"},
        {"a new file in a folder the exporter may not write", "locked/doc.json",
         [](const std::string& f) { EXPECT_EQ(mkdir((f + "/locked").c_str(), 0755), 0); }, kNobody,
         "Permission denied"},
        {"a file system mounted read-only", "readonly/doc.json",
         [](const std::string& f) {
             const std::string folder = f + "/readonly";
             EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
             ASSERT_TRUE(qvtest::enterPrivateMounts());
             EXPECT_EQ(mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0);
             EXPECT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
         },
         0, "Read-only file system"},
    };
    if (const std::string why = qvtest::whyNoPrivateMounts(folder); !why.empty()) {
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(chmod(folder.c_str(), 0755), 0);
    for (const auto& c : cases) {
        const std::string target = path(c.target);
        qvtest::runIsolated([&] {
            c.make(folder);
            if (c.exporter != geteuid()) {
                ASSERT_EQ(setgroups(0, nullptr), 0);
                ASSERT_EQ(setgid(c.exporter), 0);
                ASSERT_EQ(setuid(c.exporter), 0);
            }
            const auto r = raisedBy([&] { impexp::TextFileWriter(target.c_str()).write("{}", 2); });
            EXPECT_EQ(r.code, ivierrors::ERR_WRITING_FILE) << c.what;
            EXPECT_EQ(r.items, (Items{{"elaboration", std::string("The system's reason: ") + c.reason},
                                      {"kUsageTypeFilePath", target}}))
                << c.what;
        });
    }
}

// A descriptor of the process is written through, if it writes: one open for reading only is
// refused with the reason the system would give for a write through it.
TEST_F(TextFiles, AnExportThroughADescriptorOpenForReadingSaysWhy) {
    put(path("mine.json"), "old");
    const int descriptor = open(path("mine.json").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    const std::string target = "/dev/fd/" + std::to_string(descriptor);
    const auto r = raisedBy([&] { impexp::TextFileWriter(target.c_str()).write("{}", 2); });
    close(descriptor);
    EXPECT_EQ(r.code, ivierrors::ERR_WRITING_FILE);
    EXPECT_EQ(r.items, (Items{{"elaboration", "The system's reason: Bad file descriptor"},
                              {"kUsageTypeFilePath", target}}));
    EXPECT_EQ(contents(path("mine.json")), "old");
}

// Why a file cannot be read is said as the ordinary session's import says it: a missing file, a
// folder, anything else that is no regular file, the system's reason for a name it refuses.
TEST_F(TextFiles, ReaderRefusesWhatIsNotARegularFile) {
    mkdir(path("folder").c_str(), 0700);
    mkfifo(path("pipe").c_str(), 0600);
    put(path("file.json"), "{}");
    const std::string missing = path("missing.json");
    const std::string tooLong = path((std::string(300, 'x') + ".json").c_str());
    const auto notRead = [](const std::string& bad, const std::string& why) {
        return Items{{"elaboration", "The configuration could not be read from '" + bad + "': " + why + "."},
                     {"kUsageTypeFilePath", bad}};
    };
    const std::pair<std::string, Items> cases[] = {
        {missing,
         Items{{"elaboration", "There is no file '" + missing + "'."}, {"kUsageTypeFilePath", missing}}},
        {path("folder"), notRead(path("folder"), "Is a directory")},
        {path("pipe"), notRead(path("pipe"), "it is not a regular file")},
        {"/dev/null", notRead("/dev/null", "it is not a regular file")},
        {tooLong, notRead(tooLong, "File name too long")},
        {path("file.json/doc.json"), notRead(path("file.json/doc.json"), "Not a directory")},
    };
    for (const auto& [bad, items] : cases) {
        const auto r = raisedBy([&] { impexp::TextFileReader reader(bad.c_str()); });
        EXPECT_EQ(r.code, ivierrors::ERR_READING_FILE) << bad;
        EXPECT_EQ(r.constant, "ivierrors::ERR_READING_FILE") << bad;
        EXPECT_EQ(r.file, "impexp/file/TextFileReader") << bad;
        EXPECT_EQ(r.line, 20) << bad;
        EXPECT_EQ(r.items, items) << bad;
    }
}

// A file larger than the bound is refused without reading, naming the path and the bound; one
// of exactly the bound is read whole.
TEST_F(TextFiles, ReaderRefusesUnreadAFileBeyondTheBoundAndReadsOneAtIt) {
    put(path("at.json"), "{\"a\": 1}");
    EXPECT_EQ(impexp::TextFileReader(path("at.json").c_str()).read(8), "{\"a\": 1}");
    const auto r = raisedBy([&] { impexp::TextFileReader(path("at.json").c_str()).read(7); });
    EXPECT_EQ(r.code, ivierrors::ERR_READING_FILE);
    EXPECT_EQ(r.file, "impexp/file/TextFileReader");
    EXPECT_EQ(r.line, 46);
    EXPECT_EQ(r.items, (Items{{"comment", "The file holds more than any configuration document"},
                              {"kUsageTypeFilePath", path("at.json")},
                              {"kUsageTypeMaxValue", "7"}}));
    EXPECT_EQ(impexp::kLargestDocumentFile, size_t{1} << 30);
}

// Reading up to the first NUL keeps the text before it and tells whether anything but NULs
// follows, also where the NUL or the text after it lies beyond the first piece the reader takes
// (64 KiB); the bound holds as for a whole read.
TEST_F(TextFiles, ReadingBeforeANulKeepsTheTextAndTellsWhetherTextFollows) {
    const size_t piece = size_t{64} << 10;
    const std::string longText(piece + 10, 'x');
    struct Case {
        const char* what;
        std::string file;
        std::string text;
        bool textAfterNul;
    };
    const Case cases[] = {
        {"no NUL", "{\"a\": 1}", "{\"a\": 1}", false},
        {"empty", "", "", false},
        {"NULs ending the file", std::string("{}\0\0\0", 5), "{}", false},
        {"text after a NUL", std::string("{}\0x", 4), "{}", true},
        {"text after NULs", std::string("{}\0\0\0x\0", 7), "{}", true},
        {"only NULs", std::string(3 * piece, '\0'), "", false},
        {"text past the first piece", longText + std::string(2, '\0'), longText, false},
        {"a NUL that ends the first piece", std::string(piece - 1, 'x') + '\0' + "y",
         std::string(piece - 1, 'x'), true},
        {"text after a piece of NULs", "{}" + std::string(piece, '\0') + "x", "{}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(path("doc.json"), c.file);
        bool textAfterNul = !c.textAfterNul;
        EXPECT_EQ(impexp::TextFileReader(path("doc.json").c_str()).readBeforeNul(textAfterNul), c.text);
        EXPECT_EQ(textAfterNul, c.textAfterNul);
    }

    put(path("at.json"), std::string("{}\0\0", 4));
    bool textAfterNul = true;
    EXPECT_EQ(impexp::TextFileReader(path("at.json").c_str()).readBeforeNul(textAfterNul, 4), "{}");
    const auto r =
        raisedBy([&] { impexp::TextFileReader(path("at.json").c_str()).readBeforeNul(textAfterNul, 3); });
    EXPECT_EQ(r.code, ivierrors::ERR_READING_FILE);
    EXPECT_EQ(r.line, 46);
    EXPECT_EQ(r.items, (Items{{"comment", "The file holds more than any configuration document"},
                              {"kUsageTypeFilePath", path("at.json")},
                              {"kUsageTypeMaxValue", "3"}}));
}

// A document longer than a piece takes its size once, not the copies of a text grown piece by
// piece; a text after a NUL settles the refusal, and the rest of the file goes unread.
TEST_F(TextFiles, ReadingBeforeANulTakesALongTextsSizeOnceAndStopsAtTextAfterTheNul) {
    const size_t piece = size_t{64} << 10;
    const std::string longText(4 * piece + piece / 2, 'x');
    put(path("long.json"), longText);
    bool textAfterNul = true;
    gAllocated = 0;
    gCounting = true;
    const std::string text = impexp::TextFileReader(path("long.json").c_str()).readBeforeNul(textAfterNul);
    gCounting = false;
    EXPECT_EQ(text, longText);
    EXPECT_FALSE(textAfterNul);
    // The text's own memory and the reader's piece, with room for the path and the like.
    EXPECT_LE(gAllocated.load(), longText.size() + 1 + piece + 4096);

    put(path("after.json"), std::string("{}\0x", 4) + std::string(64 * piece, ' '));
    const long long before = bytesReadByThisProcess();
    if (before < 0) {
        GTEST_SKIP() << "this system counts no bytes read per process";
    }
    EXPECT_EQ(impexp::TextFileReader(path("after.json").c_str()).readBeforeNul(textAfterNul), "{}");
    EXPECT_TRUE(textAfterNul);
    EXPECT_LT(bytesReadByThisProcess() - before, static_cast<long long>(2 * piece));
}

TEST_F(TextFiles, EmptyFileReadsAsEmptyText) {
    put(path("empty.json"), "");
    EXPECT_EQ(impexp::TextFileReader(path("empty.json").c_str()).read(), "");
}

}  // namespace
