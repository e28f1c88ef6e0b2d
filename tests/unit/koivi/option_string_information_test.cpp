#include "koivi/optionstringinformation.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>

#include "ivi/ivistandin_hooks.h"
#include "support/exception.h"
#include "support/json_report.h"
#include "tests/support/report_text.h"

namespace {

class OptionStringInformationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ivistandin_Reset();
        // Read after the reset, so that teardown compares against the state this test really
        // started from.
        openBefore_ = ivistandin_OpenSessionCount();
    }
    void TearDown() override {
        // No temporary engine session outlives the constructor, whatever happened.
        EXPECT_EQ(ivistandin_OpenSessionCount(), openBefore_);
        // Comes after the comparison above, so that the reset cannot influence the count being
        // checked.
        ivistandin_Reset();
        Ivi_ClearErrorInfo(0);
    }

    std::unique_ptr<koivi::OptionStringInformationInterface> make(const char* resource, const char* options) {
        koivi::OptionStringInformationFactory factory;
        return std::unique_ptr<koivi::OptionStringInformationInterface>(
            factory.create(resource, options, wrappers_, "qvAmpora"));
    }

    // The code and report of what constructing raised.
    std::pair<ViStatus, std::string> raised(const char* resource, const char* options) {
        // The object is dropped at once, since only the exception matters here. If construction
        // succeeds, the test is marked as failed and the returned 0 is just a filler.
        try {
            make(resource, options);
        } catch (const qverr::Exception& e) {
            return {e.status().code, e.what()};
        }
        ADD_FAILURE() << "nothing was raised";
        return {0, ""};
    }

    koivi::IviWrapperFactory wrappers_;
    ViInt32 openBefore_ = 0;
};

TEST_F(OptionStringInformationTest, PlainResourceKeepsTheCallersTexts) {
    const auto info = make("PXI1Slot2", "Simulate=1,DriverSetup=Model:4135");
    EXPECT_EQ(info->getResourceName(), "PXI1Slot2");
    EXPECT_EQ(info->getOptionString(), "Simulate=1,DriverSetup=Model:4135");
    EXPECT_FALSE(info->isLogicalName());
    EXPECT_TRUE(info->isSimulated());
    EXPECT_EQ(info->getDriverSetup(), "Model:4135");
    // Both counts are already 1 while info is still alive: the session was opened and disposed of
    // during construction, and the getters work without it.
    EXPECT_EQ(ivistandin_CallCount("Ivi_SpecificDriverNew"), 1);
    EXPECT_EQ(ivistandin_CallCount("Ivi_Dispose"), 1);
}

TEST_F(OptionStringInformationTest, LogicalNameGivesTheEnginesResourceAndOptions) {
    ASSERT_EQ(ivistandin_AddLogicalName("bench", "PXI1Slot7", "Simulate=0,DriverSetup=Model:4137"), 0);
    // The name was stored as "bench" and is asked for as "BENCH", so the lookup ignores case. The
    // stored Simulate=0 also wins over the caller's Simulate=1.
    const auto info = make("BENCH", "Simulate=1");
    EXPECT_EQ(info->getResourceName(), "PXI1Slot7");
    EXPECT_EQ(info->getOptionString(), "Simulate=0,DriverSetup=Model:4137");
    EXPECT_TRUE(info->isLogicalName());
    EXPECT_FALSE(info->isSimulated());
    EXPECT_EQ(info->getDriverSetup(), "Model:4137");
}

// The engine keeps 511 bytes of a DriverSetup value, fewer where the cut would split a character:
// the caller's own value, which goes on from what the engine kept, is read whole.
TEST_F(OptionStringInformationTest, DriverSetupCutByTheEngineIsCompletedOnlyFromTheSameText) {
    const auto letters = [](size_t length) {
        std::string value;
        for (size_t i = 0; i < length; ++i) {
            value += static_cast<char>('a' + i % 26);
        }
        return value;
    };
    const std::string e = "\xC3\xA9";              // 2 bytes
    const std::string smile = "\xF0\x9F\x98\x80";  // 4 bytes
    // With 510 letters and a 2-byte character, a cut at 511 would split the character, so the
    // engine keeps 510 bytes. With 509 letters the same character ends exactly at byte 511 and is
    // kept. With 508 letters and the 4-byte character, 508 bytes remain.
    for (const std::string& value :
         {letters(510), letters(511), letters(512), letters(900), letters(510) + e + letters(20),
          letters(509) + e + letters(20), letters(508) + smile + letters(20), letters(510) + smile}) {
        const std::string options = "Simulate=1,DriverSetup=" + value;
        const auto info = make("PXI1Slot2", options.c_str());
        EXPECT_EQ(info->getDriverSetup(), value) << "length " << value.size();
    }
}

TEST_F(OptionStringInformationTest, EngineFailuresAreRaisedAndNothingStaysOpen) {
    // Session creation refused: nothing to dispose of.
    EXPECT_EQ(raised("PXI1Slot2", "Bogus=1").first, IVI_ERROR_BAD_OPTION_NAME);
    EXPECT_EQ(ivistandin_CallCount("Ivi_Dispose"), 0);

    // A failure after the session was made disposes of it.
    ASSERT_EQ(ivistandin_InjectResult("Ivi_GetAttributeViString", -4321), 0);
    EXPECT_EQ(raised("PXI1Slot2", "Simulate=1").first, -4321);
    EXPECT_EQ(ivistandin_CallCount("Ivi_Dispose"), 1);
    // Without this the injected -4321 would still be in force for the next case.
    ivistandin_ClearInjection(nullptr);

    ivistandin_ResetCallCounts();
    // This call fails before a session is requested, hence the expected count of 0 for session
    // creation. The counts were reset above because the earlier cases did create sessions.
    ASSERT_EQ(ivistandin_InjectResult("Ivi_GetInfoFromResourceName", -77), 0);
    EXPECT_EQ(raised("PXI1Slot2", "Simulate=1").first, -77);
    EXPECT_EQ(ivistandin_CallCount("Ivi_SpecificDriverNew"), 0);
}

TEST_F(OptionStringInformationTest, ResourceNameThatIsNotTextOfTheLocaleIsRefused) {
    // Fixes the character set, so that the outcome for byte 0xFF, which is not ASCII, does not
    // depend on the environment of the test run.
    std::setlocale(LC_CTYPE, "C");
    const auto [code, report] = raised("PXI\xff", "Simulate=1");
    EXPECT_EQ(code, -52027);
    EXPECT_EQ(qvtest::reportMember(report.c_str(), "file"), "qvsstutf8/includes/qvsstutf8/mbsToUtf8");
    EXPECT_EQ(qvtest::reportMember(report.c_str(), "error_constant"), "err");
}

}  // namespace
