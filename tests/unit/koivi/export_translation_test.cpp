// The exported-call frame and GetError with this library's own translator: whatever the
// translator makes of an error, the caller gets the code back and a text to read.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ivi/ivistandin_hooks.h"
#include "koivi/erroraccessor.h"
#include "koivi/exportguard.h"
#include "koivi/languageaccessor.h"
#include "koivi/sessionregistry.h"
#include "koivi/stringutilities.h"
#include "test_session.h"

namespace {

using koivitest::TestSession;

extern "C" ViStatus sampleTranslated_Operation(ViSession vi) {
    return koivi::runLockedSessionCall<TestSession>(vi, [&]() -> ViStatus {
        koivi::SessionRegistry<TestSession>::instance().getOrThrow(vi);
        char buffer[4];
        return koivi::copyStringToBuffer("text", -1, buffer);
    });
}

class ExportTranslationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ivistandin_Reset();
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &vi_), VI_SUCCESS);
        koivi::SessionRegistry<TestSession>::instance().add(vi_, koivitest::makeSession(vi_, 0));
    }
    void TearDown() override {
        koivi::SessionRegistry<TestSession>::instance().remove(vi_);
        Ivi_Dispose(vi_);
        Ivi_ClearErrorInfo(0);
    }

    // GetError as the plug-in serves it: a size query, then the text.
    std::string getError(ViSession vi, ViStatus& primary) {
        koivi::IviWrapper wrapper(vi);
        koivi::ErrorAccessorInterface& accessor = koivi::processErrorAccessor();
        const ViStatus needed = accessor.getError(0, wrapper, false, nullptr, 0, nullptr, 0x40000000u);
        if (needed <= 0) {
            return "";
        }
        std::string text(static_cast<size_t>(needed), '\0');
        EXPECT_EQ(accessor.getError(0, wrapper, false, &primary, needed, &text[0], 0x40000000u), 0);
        return text.c_str();
    }

    ViSession vi_ = 0;
};

TEST_F(ExportTranslationTest, FailureIsDescribedRecordedAndReadBack) {
    // A negative buffer size reaches the caller as a refused value.
    EXPECT_EQ(sampleTranslated_Operation(vi_), static_cast<ViStatus>(0xBFFA0010u));
    ViChar elaboration[1024] = {};
    ASSERT_GE(Ivi_GetAttributeViString(vi_, nullptr, 1050103, 0, sizeof elaboration, elaboration), 0);

    ViStatus primary = 0;
    const std::string text = getError(vi_, primary);
    EXPECT_EQ(primary, static_cast<ViStatus>(0xBFFA0010u));
    // The primary code's description comes first, the recorded description last.
    ASSERT_FALSE(text.empty());
    if (elaboration[0] != '\0') {
        const std::string tail = std::string("\n\n") + elaboration;
        ASSERT_GT(text.size(), tail.size()) << text;
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    }
    EXPECT_EQ(getError(vi_, primary), "") << "the record was consumed";
}

TEST_F(ExportTranslationTest, RefusedLockIsReadBackWithoutASession) {
    const ViStatus code = sampleTranslated_Operation(vi_ + 9000);
    EXPECT_EQ(code, static_cast<ViStatus>(0xBFFA1190u));
    char buffer[2048] = "before";
    koivi::IviWrapperFactory factory;
    koivi::processErrorAccessor().getSessionlessError(0, factory, code, sizeof buffer, buffer, 0x40000000u);
    EXPECT_NE(std::string(buffer), "before");
    EXPECT_NE(std::string(buffer), "");
}

}  // namespace
