// The installed system's files read through their fixed paths, under the test's install
// root. Each test owns one file and walks through its states in order, so that tests of
// this program may run in parallel.
#include <relocations/relocations.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "koivi/gxErrorsParser.h"
#include "support/install_root.h"
#include "support/qvampora_feature_toggles.h"
#include "support/qvsysq.h"
#include "tests/files/fixture_files.h"

namespace {

void* allocate(void* pointer, size_t size, void*, qverr::Status*) {
    return std::realloc(pointer, size);
}

TEST(InstalledFiles, BuiltWithTheTestRoot) {
    EXPECT_STREQ(qvsysq::installRoot(), QV_TEST_INSTALL_ROOT);
}

TEST(InstalledFiles, ShareDirectoryAndTheExplanationFilesUnderIt) {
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

    // The default translator reads the errors folder of the share directory.
    root.write("etc/velmora/share/share.dir", std::string(QV_TEST_INSTALL_ROOT) + "/share/\n");
    root.write("share/errors/English/codes.txt",
               "<?xml version=\"1.0\"?>\n<qvdocument>\n<qverror code=\"0xBFFA0011\">\nNot supported.\n"
               "</qverror>\n</qvdocument>\n");
    char* text = qvxlator::defaultTranslatorDescription(nullptr, static_cast<int32_t>(0xBFFA0011), 1,
                                                        &allocate, nullptr, status);
    EXPECT_STREQ(text, "Not supported.");
    std::free(text);
    EXPECT_EQ(status.code, 0);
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

TEST(InstalledFiles, FeatureTogglesComeFromTheSystemSettings) {
    qvtest::FixtureDir root(QV_TEST_INSTALL_ROOT);
    const std::string settings = "var/local/velmora/systemsettings/qvampora_features.ini";
    root.remove(settings);
    {
        qvamporafeaturetoggles::qvamporaRuntimeFeatureToggles toggles;
        EXPECT_TRUE(toggles.gRPC_Device_Support());
        EXPECT_FALSE(toggles.ChannelGanging());
    }
    root.write(
        settings,
        "[qvamporagRPC_Device_Support]\r\nValue = False\r\n[qvamporaChannelGanging]\r\nValue=TRUE\r\n");
    qvamporafeaturetoggles::qvamporaRuntimeFeatureToggles toggles;
    EXPECT_FALSE(toggles.gRPC_Device_Support());
    EXPECT_TRUE(toggles.ChannelGanging());
}

}  // namespace
