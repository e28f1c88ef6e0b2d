// Readers of whole files that promise not to throw (the INI reader, the whole-file reader of the
// installation directory file, the status explanations reader), with the threads that read
// cancelled at any moment: each thread ends at its next cancellation point after the read, the
// process lives, and no descriptor is left open.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "koivi/gxErrorsParser.h"
#include "support/ini_file.h"
#include "support/qvsysq.h"
#include "tests/support/cancel_repeatedly.h"
#include "tests/support/isolated.h"
#include "tests/support/test_files.h"

namespace {

TEST(FileReadersAcrossThreads, ThreadsCancelledWhileTheyReadEndAndLeaveNoDescriptorOpen) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "cancellation is not checked under the address sanitizer";
#endif
    const struct {
        const char* what;
        const char* text;
        std::function<void(const std::string& path)> read;
    } cases[] = {
        {"the INI reader", "[Section]\nKey=Value\n",
         [](const std::string& path) {
             IniFile* file = IniFile::create();
             ASSERT_NE(file, nullptr);
             (void)file->load(path.c_str());
             IniFile::destroy(file);
         }},
        {"the whole-file reader", "/opt/share\n",
         [](const std::string& path) {
             qvsysq::FileBuffer buffer;
             qverr::Status status;
             qvsysq::readWholeFile(path.c_str(), buffer, status);
         }},
        {"the status explanations reader",
         "<?xml version=\"1.0\"?>\n<Errors>\n<Error Code=\"1\">\none\n</Error>\n</Errors>\n",
         [](const std::string& path) {
             qvhtl::BasicString text;
             qverr::Status status;
             gxErrorsParser::readExplanationFile(path.c_str(), 1, text, status);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::runBounded(std::chrono::seconds(120), [&] {
            qvtest::TemporaryFolder folder;
            const std::string path = folder.path + "/file.txt";
            qvtest::put(path, c.text);
            const int before = qvtest::openDescriptors();
            qvtest::cancelAcrossStep(150, [&] { c.read(path); });
            EXPECT_EQ(qvtest::openDescriptors(), before);
        });
    }
}

}  // namespace
