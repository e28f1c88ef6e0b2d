// The plug-in library registers no Lua translator: its description requests for
// "mxlator_qvAmpora" go to the translator manager, which creates the translator through
// the public library's qvxlator_exported_create.
#include <gtest/gtest.h>

#include <string>

#include "koivi/mxlate.h"
#include "koivi/xlator.h"
#include "support/messageLanguage.h"
#include "support/qvapal_codes.h"
#include "xlator/qvxlator_standin_hooks.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Starts each test from a reset manager that knows one provider, and resets it again so that no
// registration reaches the next test.
class ThroughManager : public testing::Test {
  protected:
    void SetUp() override {
        qvxlatorstandin_reset();
        // The installed registration names the share directory by a path variable; here it
        // names the build's staged explanation files.
        const std::string share = QV_STAGED_SHARE_DIR;
        // The share path is pasted into the JSON unescaped, so it must hold no quotes or
        // backslashes.
        info_ =
            "{\"qvxlatorlua_xlator\":\"mxlator\",\"qvxlatorlua_settings\":{\"driverName\":\"qvAmpora\","
            "\"qvSharedErrorsDir\":\"" +
            share + "/errors\",\"KOErrorsDir\":\"" + share + "/koerrors\"}}";
        qvxlatorstandin_addProvider("mxlator_qvAmpora", QV_QVAMPORA_LIBRARY, info_.c_str());
    }
    void TearDown() override { qvxlatorstandin_reset(); }

    // Kept as a member so that the pointer given to the manager stays valid until TearDown has
    // reset it.
    std::string info_;
};

TEST_F(ThroughManager, DescriptionInTheSessionLanguage) {
    // A translator registered locally under this name could answer instead, and the test would
    // then say nothing about the manager.
    ASSERT_EQ(qvxlator::LocalXlatorRegistration::find("mxlator_qvAmpora"), nullptr);
    qverr::Status status;
    // The cast makes the code negative: -1074118522.
    status.code = static_cast<int32_t>(0xBFFA4086u);
    status.setReportText(
        "{\"component\":\"qvamporazel\",\"translator\":\"mxlator_qvAmpora\",\"translator_info\":{\"ordered_"
        "data\":"
        "[{\"type\":\"usage\",\"usage\":\"kUsageTypeChannelName\",\"value\":\"0-1\"},"
        "{\"type\":\"usage\",\"usage\":\"kUsageTypeAttributeId\",\"value\":1150008}]}}");
    struct Case {
        uint32_t language;
        const char* parts[3];
    };
    // "Output Function" is expected in English in all three languages, while the other parts are
    // translated.
    const Case cases[] = {
        {0, {"The function requires a single channel", "Channel Name", "Output Function"}},
        {2, {"Die Funktion erfordert einen einzelnen Kanal", "Kanalname", "Output Function"}},
        {3, {"この関数には単一のチャンネルが必要です", "チャンネル名", "Output Function"}},
    };
    for (const Case& c : cases) {
        qvhtl::BasicString text;
        qverr::Status result;
        // The outcome goes into its own result, so status stays unchanged for the next language.
        qvmxl::translateStatus(status, c.language, qvmxl::kTranslateStatic | qvmxl::kTranslateDynamic, text,
                               result);
        EXPECT_EQ(result.code, 0) << (result.report != nullptr ? result.report : "");
        for (const char* part : c.parts) {
            EXPECT_TRUE(contains(text.c_str(), part)) << c.language << ": " << text.c_str();
        }
    }
    // One session for each translateStatus call, so a row added to the cases raises this number.
    EXPECT_EQ(qvxlatorstandin_sessionCount(), 3);
}

TEST_F(ThroughManager, UnknownNameOfTheLibraryIsRefused) {
    // Registers the same library under a name it does not serve, so the refusal comes from its
    // create function.
    qvxlatorstandin_addProvider("mxlator_other", QV_QVAMPORA_LIBRARY, "{}");
    // Kept apart from status, so the code checked below can only come from getTranslator.
    qverr::Status sessionStatus;
    qvxlator::Session* session = qvxlator::createSession(sessionStatus);
    ASSERT_NE(session, nullptr);
    qverr::Status status;
    EXPECT_EQ(qvxlator::getTranslator(session, "mxlator_other", status), nullptr);
    EXPECT_EQ(status.code, qvapalerr_invalidParameter);
    EXPECT_TRUE(contains(status.report != nullptr ? status.report : "", "could not find xlator"));
    // The checks since the session was made are EXPECTs, which do not return early, so it is
    // destroyed even when one fails.
    qvxlator::destroySession(session);
}

}  // namespace
