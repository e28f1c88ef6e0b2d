/*
 * Checks the reading of whole files, the share directory taken from a file's text, and a table of
 * standard directories that a helper library may relocate. File cases write their input into a
 * fixture folder; readWholeFile passes a failure on in the status, while loadShareDirectoryFrom
 * answers a failed read with a fixed fallback path and no error. Table cases set the helper's
 * answers before constructing StdPaths, because the constructor asks for them. Those answers are
 * shared by the process, so the fixture resets them around each test.
 */
#include "support/qvsysq.h"

#include <relocations/relocations.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/install_root.h"
#include "support/json_report.h"
#include "support/qvapal_codes.h"
#include "tests/files/fixture_files.h"
#include "tests/support/report_text.h"

namespace {

namespace json = qverr::json;

std::string shareDirectoryFrom(const std::string& file, qverr::Status& status) {
    qvhtl::BasicString out;
    // The guard starts without an error, so the load goes ahead; what it holds afterwards is not
    // passed on to the caller.
    qverr::Status guard;
    qvsysq::loadShareDirectoryFrom(file.c_str(), out, status, guard);
    // Pointer and length are both used, so a zero byte left in the result would show up in the
    // comparison instead of ending the text early.
    return std::string(out.c_str(), out.length());
}

// ---- Whole files ----

TEST(ReadWholeFile, HoldsTheBytesAndATerminatingZero) {
    qvtest::FixtureDir dir;
    // The explicit length keeps the bytes after the embedded zero; without it the string would be
    // just "a". These 9 bytes must give a buffer of 10 with the terminator.
    const std::string content("a\0b\r\nlast", 9);
    const std::string path = dir.write("f.bin", content);
    qvsysq::FileBuffer buffer;
    qverr::Status status;
    buffer.pushBack('x', status);  // a buffer that held something before
    qvsysq::readWholeFile(path.c_str(), buffer, status);
    EXPECT_EQ(status.code, 0);
    ASSERT_EQ(buffer.size(), content.size() + 1);
    EXPECT_EQ(std::string(buffer.begin(), content.size()), content);
    EXPECT_EQ(buffer[content.size()], '\0');

    // A longer buffer is cut to the new file's size.
    const std::string shorter = dir.write("g.bin", "xy");
    qvsysq::readWholeFile(shorter.c_str(), buffer, status);
    ASSERT_EQ(buffer.size(), 3u);
    EXPECT_EQ(std::string(buffer.begin()), "xy");
}

TEST(ReadWholeFile, MissingFileIsReportedWithTheSystemError) {
    qvtest::FixtureDir dir;
    const std::string path = dir.at("absent");
    qvsysq::FileBuffer buffer;
    qverr::Status status;
    qvsysq::readWholeFile(path.c_str(), buffer, status);
    EXPECT_EQ(status.code, qvapalerr_resourceNotFound);
    EXPECT_EQ(qvtest::reportText(json::findMember(status.report, "file")), "qvsysq/stdpath_util");
    EXPECT_EQ(json::getInt32(json::findMember(status.report, "line"), 0), 224);
    EXPECT_EQ(qvtest::reportText(json::findMember(status.report, "error_constant")),
              "qvapalerr_resourceNotFound");
    EXPECT_EQ(qvtest::reportMember(status.report, "internal_error", "api"), "errno");
    // The code is the errno of the failed open; 2 is ENOENT on Linux.
    EXPECT_EQ(json::getInt32(json::findMember(json::findMember(status.report, "internal_error"), "code"), 0),
              2);
    EXPECT_NE(qvtest::reportMember(status.report, "internal_error", "string"), "");
    EXPECT_EQ(qvtest::reportMember(status.report, "qvsysq_debug", "desc"), "error opening file");
    EXPECT_EQ(qvtest::reportMember(status.report, "qvsysq_debug", "filename"), path);
    // After a failure the buffer is fully empty, without even the terminator that a successful
    // read adds.
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(ReadWholeFile, FolderIsAShortRead) {
    qvtest::FixtureDir dir;
    qvsysq::FileBuffer buffer;
    qverr::Status status;
    // Linux lets a folder be opened for reading but refuses the read itself with EISDIR, 21. The
    // case therefore gets past the open error at 224 and reaches the one at 249.
    qvsysq::readWholeFile(dir.path().c_str(), buffer, status);
    EXPECT_EQ(status.code, qvapalerr_osFault);
    EXPECT_EQ(json::getInt32(json::findMember(status.report, "line"), 0), 249);
    EXPECT_EQ(qvtest::reportMember(status.report, "qvsysq_debug", "desc"),
              "didn't read full content of file");
    EXPECT_EQ(json::getInt32(json::findMember(json::findMember(status.report, "internal_error"), "code"), 0),
              21);
    EXPECT_EQ(buffer.size(), 0u);

    qverr::Status shareStatus;
    // The fallback covers a failed read as well as a missing file, and the caller's status stays
    // at 0.
    EXPECT_EQ(shareDirectoryFrom(dir.path(), shareStatus), "/usr/local/velmora/share");
    EXPECT_EQ(shareStatus.code, 0);
}

TEST(ReadWholeFile, StatusHoldingAnErrorReadsNothing) {
    qvtest::FixtureDir dir;
    const std::string path = dir.write("f", "content");
    qvsysq::FileBuffer buffer;
    qverr::Status status;
    status.code = -7;
    qvsysq::readWholeFile(path.c_str(), buffer, status);
    EXPECT_EQ(buffer.size(), 0u);
    // An absent file would normally set a code and a report. Both staying as they were shows that
    // the earlier error is kept and the file is not tried.
    qvsysq::readWholeFile(dir.at("absent").c_str(), buffer, status);
    EXPECT_EQ(status.code, -7);
    EXPECT_EQ(status.report, nullptr);
}

// ---- Share directory ----

TEST(InstallRoot, ProductCodeReadsTheConfiguredRoot) {
    // Empty unless the build was configured with a root; the tests' own root never leaks in.
    EXPECT_STREQ(qvsysq::installRoot(), QV_CONFIGURED_INSTALL_ROOT);
}

// The name becomes the suffix of the generated test, so it must be unique and use only letters,
// digits and underscores. The content is a std::string because one case holds zero bytes.
struct ShareDirCase {
    const char* name;
    std::string content;
    std::string expected;
};

class ShareDirectoryFile : public ::testing::TestWithParam<ShareDirCase> {};

TEST_P(ShareDirectoryFile, IsTrimmedAtBothEnds) {
    qvtest::FixtureDir dir;
    const std::string file = dir.write("share.dir", GetParam().content);
    qverr::Status status;
    EXPECT_EQ(shareDirectoryFrom(file, status), GetParam().expected);
    EXPECT_EQ(status.code, 0);
}

// The front loses blanks and tabs but keeps its slashes, as "//srv//share" shows. The end loses
// slashes, blanks, line ends and zero bytes in any mix: "/opt/z/" followed by two zeros and a line
// feed becomes "/opt/z". Whatever lies between stays, even a line break, so " /a/b \n/c/d//\n\n"
// keeps its inner " \n".
INSTANTIATE_TEST_SUITE_P(
    Contents, ShareDirectoryFile,
    ::testing::Values(ShareDirCase{"TrailingSlashAndLineFeed", "/opt/x/share/\n", "/opt/x/share"},
                      ShareDirCase{"LeadingBlanks", "  /opt/x", "/opt/x"},
                      ShareDirCase{"EmptyFileIsNoFallback", "", ""},
                      ShareDirCase{"OnlySlashesAndBlanks", " / //\t\r\n", ""},
                      ShareDirCase{"TrailingZeroBytes", std::string("/opt/z/\0\0\n", 10), "/opt/z"},
                      ShareDirCase{"CrLf", "\t/opt/w\r\n", "/opt/w"},
                      ShareDirCase{"SeveralLinesOnlyEndsTrimmed", " /a/b \n/c/d//\n\n", "/a/b \n/c/d"},
                      ShareDirCase{"InnerSlashesStay", "//srv//share", "//srv//share"}),
    [](const ::testing::TestParamInfo<ShareDirCase>& info) { return std::string(info.param.name); });

TEST(ShareDirectory, MissingFileGivesTheFallbackAndNoError) {
    qvtest::FixtureDir dir;
    qverr::Status status;
    EXPECT_EQ(shareDirectoryFrom(dir.at("share.dir"), status), "/usr/local/velmora/share");
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.report, nullptr);
}

TEST(ShareDirectory, FileWithoutReadPermissionMatchesThePrivileges) {
    qvtest::FixtureDir dir;
    const std::string file = dir.write("share.dir", "/opt/granted\n");
    // A privileged user such as root can read a file whatever its mode says, so the expected path
    // depends on what this process is able to do.
    const bool readable = qvtest::stillReadableWithoutPermission(file);
    qverr::Status status;
    EXPECT_EQ(shareDirectoryFrom(file, status), readable ? "/opt/granted" : "/usr/local/velmora/share");
    EXPECT_EQ(status.code, 0);
}

TEST(ShareDirectory, GuardWithAnErrorLeavesEverythingAlone) {
    qvtest::FixtureDir dir;
    const std::string file = dir.write("share.dir", "/opt/x");
    qverr::Status status;
    // The output starts with a known text, so writing either the file's path or the fallback would
    // be noticed.
    qvhtl::BasicString out("kept", status);
    qverr::Status guard;
    guard.code = -1;
    qvsysq::loadShareDirectoryFrom(file.c_str(), out, status, guard);
    EXPECT_STREQ(out.c_str(), "kept");
    // With a single status argument, that status takes the guard's part: its error also leaves the
    // output untouched.
    qvsysq::getShareDirectory(out, guard);
    EXPECT_STREQ(out.c_str(), "kept");
    EXPECT_EQ(guard.code, -1);
    EXPECT_EQ(status.code, 0);
}

TEST(ShareDirectory, WarningInTheStatusStillReads) {
    qvtest::FixtureDir dir;
    const std::string file = dir.write("share.dir", "/opt/warned/");
    qverr::Status status;
    // A positive code is a warning: the file is still read, and the 3 is neither cleared nor
    // replaced.
    status.code = 3;
    EXPECT_EQ(shareDirectoryFrom(file, status), "/opt/warned");
    EXPECT_EQ(status.code, 3);
}

// ---- Directory table ----

const std::vector<std::pair<std::string, std::string>> kDefaults = {
    {"prefixdir", "/usr"},
    {"execprefixdir", "/usr"},
    {"bindir", "/usr/bin"},
    {"sbindir", "/usr/sbin"},
    {"libdir", "/usr/lib"},
    {"lib32dir", "/usr/lib"},
    {"lib64dir", "/usr/lib64"},
    {"nativelibdir", "/usr/lib64"},
    {"multiarchlibdir", "/usr/lib/x86_64-linux-gnu"},
    {"libexecdir", "/usr/libexec"},
    {"sharedstatedir", "/var/lib"},
    {"datarootdir", "/usr/share"},
    {"datadir", "/usr/share"},
    {"sysconfdir", "/etc"},
    {"localstatedir", "/var"},
    {"runstatedir", "/var/run"},
    {"includedir", "/usr/include"},
    {"docdir", "/usr/share/doc"},
    {"initddir", "/etc/init.d"},
};

// Resetting before each test makes call counts start from zero, and resetting afterwards keeps one
// test's answers out of the next table built in this process.
class StdPathsTest : public ::testing::Test {
  protected:
    void SetUp() override { qvrelocations_standin_Reset(); }
    void TearDown() override { qvrelocations_standin_Reset(); }

    // name -> current path, in table order; defaults are checked on the way.
    static std::vector<std::pair<std::string, std::string>> currentPaths(const qvsysq::StdPaths& table) {
        std::vector<std::pair<std::string, std::string>> out;
        size_t i = 0;
        for (const auto& entry : table) {
            EXPECT_LT(i, kDefaults.size());
            // EXPECT_LT records a failure but does not stop the loop, so this test keeps a table
            // that is too long from indexing past the defaults. A table that is too short shows up
            // when the caller compares the returned list.
            if (i < kDefaults.size()) {
                EXPECT_EQ(entry.defaultPath.c_str(), kDefaults[i].second) << entry.name.c_str();
            }
            out.emplace_back(entry.name.c_str(), entry.currentPath.c_str());
            ++i;
        }
        return out;
    }
};

TEST_F(StdPathsTest, WithoutTheRelocationLibraryEveryEntryKeepsItsDefault) {
    qverr::Status status;
    // A helper library that cannot be loaded is no error for the table: the status stays empty and
    // the defaults stand.
    qvsysq::StdPaths table("/nonexistent/libqvrelocations.so.0", status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.report, nullptr);
    EXPECT_EQ(currentPaths(table), kDefaults);
    EXPECT_STREQ(table.getPath("multiarchlibdir", status), "/usr/lib/x86_64-linux-gnu");
}

TEST_F(StdPathsTest, LibraryWithoutTheFunctionKeepsTheDefaults) {
    qverr::Status status;
    // Any library without get_relocated_dir.
    qvsysq::StdPaths table("libm.so.6", status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(currentPaths(table), kDefaults);
}

TEST_F(StdPathsTest, AsksTheHelperForEveryNameInTableOrder) {
    qverr::Status status;
    qvsysq::StdPaths table(QV_RELOCATIONS_LIBRARY, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(currentPaths(table), kDefaults);
    // There is one call for each of the 19 rows in kDefaults. This has to be an ASSERT, since the
    // loop below asks for the name of each of those calls.
    ASSERT_EQ(qvrelocations_standin_CallCount(), 19);
    for (int i = 0; i < 19; ++i) {
        EXPECT_STREQ(qvrelocations_standin_CalledName(i), kDefaults[static_cast<size_t>(i)].first.c_str());
    }
}

TEST_F(StdPathsTest, RelocatedNameChangesThatEntryOnly) {
    qvrelocations_standin_Set("prefixdir", 1, "/opt/r/usr");
    // The number is the helper's return value: 0 means not relocated, so the text beside it must
    // be disregarded and bindir stays "/usr/bin".
    qvrelocations_standin_Set("bindir", 0, "/ignored");
    qverr::Status status;
    qvsysq::StdPaths table(QV_RELOCATIONS_LIBRARY, status);
    EXPECT_EQ(status.code, 0);
    auto expected = kDefaults;
    // Row 0 is prefixdir. Entries below it, such as "/usr/bin", do not follow the new prefix,
    // because each name is relocated only by its own answer.
    expected[0].second = "/opt/r/usr";
    EXPECT_EQ(currentPaths(table), expected);
    EXPECT_STREQ(table.find("prefixdir")->defaultPath.c_str(), "/usr");
}

TEST_F(StdPathsTest, UnterminatedAnswerIsCutAtTheBufferEnd) {
    const std::string longPath = "/" + std::string(400, 'p');
    // Any positive answer counts as relocated, 7 as well as 1. Of the 401 characters, 254 are
    // kept: the slash and 253 times 'p'.
    qvrelocations_standin_Set("docdir", 7, longPath.c_str());
    qverr::Status status;
    qvsysq::StdPaths table(QV_RELOCATIONS_LIBRARY, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(std::string(table.find("docdir")->currentPath.c_str()), longPath.substr(0, 254));
}

TEST_F(StdPathsTest, NegativeAnswerFailsTheConstructionWithoutReport) {
    qvrelocations_standin_Set("bindir", -3, "/opt/never");
    // Table order decides, not the order of these two calls: prefixdir comes before bindir, so its
    // new path is already stored when the -3 for bindir ends the relocation with an error.
    qvrelocations_standin_Set("prefixdir", 1, "/opt/first");
    qverr::Status status;
    qvsysq::StdPaths table(QV_RELOCATIONS_LIBRARY, status);
    EXPECT_EQ(status.code, qvapalerr_resourceNotFound);
    EXPECT_EQ(status.report, nullptr);
    EXPECT_STREQ(table.find("prefixdir")->currentPath.c_str(), "/opt/first");
    EXPECT_STREQ(table.find("bindir")->currentPath.c_str(), "/usr/bin");
    // Even after a failed construction the table holds all its entries, so lookups still find the
    // names, with defaults where no relocation was stored.
    EXPECT_EQ(table.size(), 19u);
}

TEST_F(StdPathsTest, FindNeedsTheExactName) {
    qverr::Status status;
    qvsysq::StdPaths table("/nonexistent/lib.so", status);
    EXPECT_NE(table.find("libdir"), table.end());
    EXPECT_EQ(table.find("LIBDIR"), table.end());
    // Neither a shorter nor a longer name matches "libdir", and case counts too. A null name is
    // answered with end() like an unknown one.
    EXPECT_EQ(table.find("lib"), table.end());
    EXPECT_EQ(table.find("libdirx"), table.end());
    EXPECT_EQ(table.find(nullptr), table.end());
    // find reports an unknown name only through end(), whereas getPath returns null and also sets
    // an error code, without a report.
    EXPECT_EQ(table.getPath("nosuchdir", status), nullptr);
    EXPECT_EQ(status.code, qvapalerr_osFault);
    EXPECT_EQ(status.report, nullptr);
}

}  // namespace
