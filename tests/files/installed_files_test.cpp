// The installed system's files read through their fixed paths, under the test's install
// root. Each test owns one file and walks through its states in order, so that tests of
// this program may run in parallel.
#include <relocations/relocations.h>

#include <gtest/gtest.h>

#include <string>

#include "support/install_root.h"
#include "support/qvsysq.h"
#include "tests/files/fixture_files.h"

namespace {

TEST(InstalledFiles, BuiltWithTheTestRoot) {
    EXPECT_STREQ(qvsysq::installRoot(), QV_TEST_INSTALL_ROOT);
}

TEST(InstalledFiles, ShareDirectoryComesFromShareDir) {
    qvtest::FixtureDir root(QV_TEST_INSTALL_ROOT);
    root.remove("etc/velmora/share/share.dir");
    qverr::Status status;
    qvhtl::BasicString share;
    qvsysq::getShareDirectory(share, status);
    EXPECT_STREQ(share.c_str(), "/usr/local/velmora/share");

    root.write("etc/velmora/share/share.dir", " /opt/velmora/share/\n");
    qvsysq::getShareDirectory(share, status);
    EXPECT_STREQ(share.c_str(), "/opt/velmora/share");

    // Read again on every request.
    root.write("etc/velmora/share/share.dir", "/srv/other");
    qverr::Status outStatus;
    qverr::Status guard;
    qvsysq::loadShareDirectory(share, outStatus, guard);
    EXPECT_STREQ(share.c_str(), "/srv/other");
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(outStatus.code, 0);
}

TEST(InstalledFiles, DirectoryTableAsksTheHelperFoundByName) {
    // Built once per process, perhaps already at load: whatever was asked is in order.
    qverr::Status status;
    const qvsysq::StdPaths& table = qvsysq::StdPaths::instance(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(table.size(), 19u);
    EXPECT_STREQ(table.getPath("multiarchlibdir", status), "/usr/lib/x86_64-linux-gnu");
    ASSERT_EQ(qvrelocations_standin_CallCount(), 19);
    EXPECT_STREQ(qvrelocations_standin_CalledName(0), "prefixdir");
    EXPECT_STREQ(qvrelocations_standin_CalledName(18), "initddir");
    qvsysq::StdPaths::preload();
    EXPECT_EQ(&qvsysq::StdPaths::instance(status), &table);
    EXPECT_EQ(qvrelocations_standin_CallCount(), 19);
}

}  // namespace
