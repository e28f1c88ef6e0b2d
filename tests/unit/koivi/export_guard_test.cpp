#include <gtest/gtest.h>

#include <string>

#include "ivi/ivistandin_hooks.h"
#include "koivi/languageaccessor.h"
#include "sample_export.h"

namespace {

using koivitest::sampleTranslator;
using koivitest::SteeredTranslator;
using koivitest::TestSession;
using Registry = koivi::SessionRegistry<TestSession>;
using Languages = koivi::LanguageAccessor<TestSession>;

constexpr int32_t kSessionLanguage = 4;
constexpr int32_t kDefaultLanguage = 2;

struct Recorded {
    ViStatus primary = 0;
    std::string elaboration;
};

class ExportGuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ivistandin_Reset();
        sampleTranslator().reset();
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &vi_), VI_SUCCESS);
        Registry::instance().add(vi_, koivitest::makeSession(vi_, kSessionLanguage));
        Languages::instance().setDefaultLanguage(kDefaultLanguage);
        Ivi_ClearErrorInfo(0);
    }
    void TearDown() override {
        Registry::instance().remove(vi_);
        Languages::instance().setDefaultLanguage(0);
        ivistandin_Reset();
        Ivi_Dispose(vi_);
        Ivi_ClearErrorInfo(0);
    }

    static Recorded take(ViSession vi) {
        Recorded r;
        std::string text(8192, '\0');
        EXPECT_GE(
            Ivi_GetAttributeViString(vi, nullptr, 1050103, 0, static_cast<ViInt32>(text.size()), &text[0]),
            0);
        r.elaboration = text.c_str();
        EXPECT_EQ(Ivi_GetErrorInfo(vi, &r.primary, nullptr, nullptr), VI_SUCCESS);
        return r;
    }

    ViSession vi_ = 0;
};

TEST_F(ExportGuardTest, BodyFailuresBecomeTheirCodeWithADescriptionOnTheSession) {
    struct Case {
        int32_t action;
        ViStatus code;
        const char* inDescription;
    };
    const Case cases[] = {
        {koivitest::kBadAlloc, static_cast<ViStatus>(0xBFFA0056u),
         "\"std_exception_what\":\"std::bad_alloc\""},
        {koivitest::kRuntimeError, static_cast<ViStatus>(0xBFFA0000u),
         "\"std_exception_what\":\"sample failure\""},
        {koivitest::kNotStandard, static_cast<ViStatus>(0xBFFA0000u), "Errors::internalSoftwareError"},
        {koivitest::kStatusError, koivitest::kSampleStatusCode, "kSampleError"},
    };
    for (const Case& c : cases) {
        gSampleLockDepth = -1;
        EXPECT_EQ(sample_Operation(vi_, c.action), c.code) << "action " << c.action;
        EXPECT_EQ(gSampleLockDepth, 1) << "the body runs under the engine lock";
        EXPECT_EQ(ivistandin_LockDepth(vi_), 0) << "the lock is released after the error was recorded";
        EXPECT_EQ(sampleTranslator().lastLanguage, static_cast<uint32_t>(kSessionLanguage));
        const Recorded r = take(vi_);
        EXPECT_EQ(r.primary, c.code);
        EXPECT_EQ(r.elaboration.rfind("D" + std::to_string(c.code) + "/4|", 0), 0u) << r.elaboration;
        EXPECT_NE(r.elaboration.find(c.inDescription), std::string::npos) << r.elaboration;
    }
    EXPECT_EQ(sample_Operation(vi_, koivitest::kStatusError + 100), 0);
    EXPECT_EQ(sample_Operation(vi_, koivitest::kWarning), koivitest::kSampleWarning);
    EXPECT_EQ(sampleTranslator().calls, 4);
}

TEST_F(ExportGuardTest, UnknownHandleGivesTheEnginesLockErrorUnderHandleZero) {
    const ViSession never = vi_ + 5000;
    EXPECT_EQ(sample_Operation(never, koivitest::kSucceed), static_cast<ViStatus>(0xBFFA1190u));
    EXPECT_EQ(sampleTranslator().lastLanguage, static_cast<uint32_t>(kDefaultLanguage));
    const Recorded r = take(0);
    EXPECT_EQ(r.primary, static_cast<ViStatus>(0xBFFA1190u));
    EXPECT_NE(r.elaboration.find("koivigen/includes/koivi/iviwrapper/IviWrapper"), std::string::npos)
        << r.elaboration;
}

TEST_F(ExportGuardTest, SessionUnknownToTheRegistryIsRecordedOnTheEngineSession) {
    ViSession unregistered = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &unregistered), VI_SUCCESS);
    EXPECT_EQ(sample_Operation(unregistered, koivitest::kSucceed), static_cast<ViStatus>(0xBFFA1190u));
    EXPECT_EQ(sampleTranslator().lastLanguage, static_cast<uint32_t>(kDefaultLanguage));
    const Recorded r = take(unregistered);
    EXPECT_EQ(r.primary, static_cast<ViStatus>(0xBFFA1190u));
    EXPECT_NE(r.elaboration.find("koivigen/includes/koivi/session/SessionRegistry"), std::string::npos);
    Ivi_Dispose(unregistered);
}

TEST_F(ExportGuardTest, TranslatorFailureStillRecordsAndReturnsTheCode) {
    sampleTranslator().mode = SteeredTranslator::Mode::kFail;
    EXPECT_EQ(sample_Operation(vi_, koivitest::kRuntimeError), static_cast<ViStatus>(0xBFFA0000u));
    const Recorded r = take(vi_);
    EXPECT_EQ(r.primary, static_cast<ViStatus>(0xBFFA0000u));
    EXPECT_EQ(r.elaboration, "Could not retrieve error description.");
}

TEST_F(ExportGuardTest, DescriptionsAreMarkedAtTheIviBufferLimit) {
    for (const size_t length : {size_t{1022}, size_t{1023}}) {
        sampleTranslator().fixedText = std::string(length, 'x');
        sample_Operation(vi_, koivitest::kRuntimeError);
        std::string expected(length, 'x');
        if (length > 1022) {
            expected = std::string(1020, 'x') + "...";
        }
        EXPECT_EQ(take(vi_).elaboration, expected) << length;
    }
}

TEST_F(ExportGuardTest, FailingErrorPathFallsBackToHandleZeroAndNeverThrows) {
    // Describing fails once: the body's code is recorded under handle 0 instead.
    sampleTranslator().mode = SteeredTranslator::Mode::kThrowOnce;
    EXPECT_EQ(sample_Operation(vi_, koivitest::kStatusError), koivitest::kSampleStatusCode);
    EXPECT_EQ(ivistandin_LockDepth(vi_), 0);
    EXPECT_EQ(take(vi_).primary, 0);
    Recorded r = take(0);
    EXPECT_EQ(r.primary, koivitest::kSampleStatusCode);
    EXPECT_EQ(r.elaboration.rfind("D" + std::to_string(koivitest::kSampleStatusCode) + "/2|", 0), 0u);

    // Describing always fails, also with exceptions that are not standard ones.
    for (const auto mode :
         {SteeredTranslator::Mode::kThrowAlways, SteeredTranslator::Mode::kThrowNonStandard}) {
        sampleTranslator().mode = mode;
        EXPECT_EQ(sample_Operation(vi_, koivitest::kRuntimeError), static_cast<ViStatus>(0xBFFA0000u));
        EXPECT_EQ(ivistandin_LockDepth(vi_), 0);
        r = take(0);
        EXPECT_EQ(r.primary, static_cast<ViStatus>(0xBFFA0000u));
        EXPECT_EQ(r.elaboration, "Could not retrieve error description.");
    }
}

}  // namespace
