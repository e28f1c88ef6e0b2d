// A write whose file reports its failure only at the close (a network file system's late write
// errors, a full quota found at the flush): the writer answers failure with the close's reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "abi/file_replacement.h"
#include "tests/support/isolated.h"
#include "tests/support/replacement_files.h"
#include "tests/support/test_files.h"

namespace {

using qvtest::fileText;
using qvtest::put;
using qvtest::TemporaryFolder;

// Whether this process may filter its calls (a child tries it).
bool mayFilterCalls() {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        _exit(qvtest::failCall(SYS_close, EIO) ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every way a write reaches its file: the file itself (one of two hard links, a device) and a new
// file that takes the target's place or a new name. Every close after the open fails with EIO, as
// a file system that reports a lost write only there: none of them answers success, and each
// gives the close's reason.
TEST(FileReplacementClose, AFailingCloseFailsTheWriteWithItsReason) {
    if (!mayFilterCalls()) {
        GTEST_SKIP() << "the test may not filter its child's calls";
    }
    const struct {
        const char* what;
        // Makes the target in `folder`; answers its path.
        std::function<std::string(const std::string& folder)> target;
        // What the target holds after the failed write, or nullptr where it is not looked at.
        const char* left;
    } cases[] = {
        {"one of two hard links, written in place",
         [](const std::string& folder) {
             put(folder + "/first", "old");
             EXPECT_EQ(link((folder + "/first").c_str(), (folder + "/second").c_str()), 0);
             return folder + "/second";
         },
         nullptr},
        {"a device, written as it is", [](const std::string&) { return std::string("/dev/null"); }, nullptr},
        {"a file replaced by a new one",
         [](const std::string& folder) {
             put(folder + "/doc.json", "old");
             return folder + "/doc.json";
         },
         "old"},
        {"a new file", [](const std::string& folder) { return folder + "/doc.json"; }, ""},
    };
    const std::string text = qvtest::sampleDocument(3000);
    for (const auto& c : cases) {
        TemporaryFolder folder;
        const std::string path = c.target(folder.path);
        qvtest::runBounded(std::chrono::seconds(30), [&] {
            qvfile::ReplacingWriter writer;
            ASSERT_TRUE(writer.open(path.c_str())) << c.what << ": " << std::strerror(errno);
            ASSERT_TRUE(qvtest::failCall(SYS_close, EIO)) << c.what;
            errno = 0;
            EXPECT_FALSE(writer.write(text.data(), text.size())) << c.what;
            EXPECT_EQ(errno, EIO) << c.what << ": " << std::strerror(errno);
        });
        if (c.left != nullptr) {
            EXPECT_EQ(fileText(path), c.left) << c.what;
        }
    }
}

}  // namespace
