#include "koivi/iviwrapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ivi/ivistandin_hooks.h"
#include "support/exception.h"
#include "tests/support/simulated_session.h"

namespace {

constexpr ViStatus kEngineError = static_cast<ViStatus>(0xBFFA1234u);
constexpr ViStatus kEngineWarning = 0x3FFA5678;
constexpr ViStatus kEarlierError = static_cast<ViStatus>(0xBFFA0042u);

using qvtest::ErrorInfo;
using qvtest::takeErrorInfo;

class IviWrapperTest : public qvtest::SimulatedSessionTest {
  protected:
    void SetUp() override {
        qvtest::SimulatedSessionTest::SetUp();
        wrapper_ = std::make_unique<koivi::IviWrapper>(vi_);
    }

    // Runs the operation, expecting it to raise; gives the raised code and report.
    template <typename Op>
    std::pair<ViStatus, std::string> raised(Op&& op) {
        try {
            op();
        } catch (const qverr::Exception& e) {
            return {e.status().code, e.what()};
        }
        ADD_FAILURE() << "nothing was raised";
        return {0, std::string()};
    }

    std::unique_ptr<koivi::IviWrapper> wrapper_;
};

TEST_F(IviWrapperTest, GuardedErrorIsRaisedWithTheEngineCodeAndTheWrapperRaiseSite) {
    ASSERT_EQ(ivistandin_InjectResult("Ivi_ApplyDefaultSetup", kEngineError), 0);
    const auto [code, report] = raised([&] { wrapper_->ApplyDefaultSetup(0); });
    EXPECT_EQ(code, kEngineError);
    EXPECT_NE(report.find("\"error_constant\":\"error\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"file\":\"koivigen/includes/koivi/iviwrapper/IviWrapper\""), std::string::npos)
        << report;
    EXPECT_NE(report.find("\"component\":\"qvamporazel\""), std::string::npos) << report;
    EXPECT_NE(report.find("mxlator_qvAmpora"), std::string::npos) << report;
    // An error is left to the caller's catch path, not recorded by the wrapper.
    EXPECT_EQ(ivistandin_CallCount("Ivi_SetErrorInfo"), 0);
}

TEST_F(IviWrapperTest, EachOperationRaisesFromItsOwnLine) {
    ivistandin_InjectResult("Ivi_ApplyDefaultSetup", kEngineError);
    ivistandin_InjectResult("Ivi_ClearInstrSpecificErrorQueue", kEngineError);
    ivistandin_InjectResult("Ivi_GetAttributeViString", kEngineError);
    const std::string first = raised([&] { wrapper_->ApplyDefaultSetup(0); }).second;
    const std::string second = raised([&] { wrapper_->ClearInstrSpecificErrorQueue(0); }).second;
    const std::string third = raised([&] { wrapper_->GetAttributeViString("", 1, 0, 0, nullptr, 0); }).second;
    const auto line = [](const std::string& report) {
        const size_t at = report.find("\"line\":");
        return at == std::string::npos ? std::string() : report.substr(at, report.find(',', at) - at);
    };
    ASSERT_FALSE(line(first).empty()) << first;
    EXPECT_NE(line(first), line(second));
    EXPECT_NE(line(first), line(third));
    EXPECT_NE(line(second), line(third));
}

TEST_F(IviWrapperTest, RawStatusReturnsEveryEngineStatusUnchangedAndRecordsNothing) {
    for (ViStatus injected : {kEngineError, kEngineWarning}) {
        SCOPED_TRACE(injected);
        ivistandin_InjectResult("Ivi_ApplyDefaultSetup", injected);
        ivistandin_InjectResult("Ivi_GetAttributeViString", injected);
        EXPECT_EQ(wrapper_->ApplyDefaultSetup(1), injected);
        EXPECT_EQ(wrapper_->GetAttributeViString("", IVI_ATTR_DRIVER_SETUP, 0, 0, nullptr, 1), injected);
    }
    EXPECT_EQ(ivistandin_CallCount("Ivi_SetErrorInfo"), 0);
    EXPECT_EQ(takeErrorInfo(vi_).primary, 0);
}

TEST_F(IviWrapperTest, GuardedWarningIsRecordedOnTheSessionAndReturned) {
    ivistandin_InjectResult("Ivi_ClearInstrSpecificErrorQueue", kEngineWarning);
    EXPECT_EQ(wrapper_->ClearInstrSpecificErrorQueue(0), kEngineWarning);
    const ErrorInfo info = takeErrorInfo(vi_);
    EXPECT_EQ(info.primary, kEngineWarning);
    EXPECT_EQ(info.secondary, 0);
    EXPECT_EQ(info.elaboration, "");
}

TEST_F(IviWrapperTest, GuardedWarningDoesNotReplaceAnEarlierError) {
    ASSERT_EQ(Ivi_SetErrorInfo(vi_, VI_FALSE, kEarlierError, 7, "first"), VI_SUCCESS);
    ivistandin_InjectResult("Ivi_ClearInstrSpecificErrorQueue", kEngineWarning);
    EXPECT_EQ(wrapper_->ClearInstrSpecificErrorQueue(0), kEngineWarning);
    const ErrorInfo info = takeErrorInfo(vi_);
    EXPECT_EQ(info.primary, kEarlierError);
    EXPECT_EQ(info.secondary, 7);
    EXPECT_EQ(info.elaboration, "first");
}

TEST_F(IviWrapperTest, WarningOfAnOperationWithoutSessionIsRecordedUnderTheWrappersHandle) {
    koivi::IviWrapperFactory factory;
    std::unique_ptr<koivi::IviWrapperInterface> none(factory.create(0));
    ivistandin_InjectResult("Ivi_SpecificDriverNew", kEngineWarning);
    ViSession created = 0;
    EXPECT_EQ(none->SpecificDriverNew("qvAmpora", "", &created, 0), kEngineWarning);
    EXPECT_EQ(takeErrorInfo(0).primary, kEngineWarning);
    EXPECT_EQ(takeErrorInfo(vi_).primary, 0);
}

TEST_F(IviWrapperTest, StringSizeReturnsTheNeededSizeWithoutRecordingIt) {
    ASSERT_EQ(Ivi_SetAttributeViString(vi_, "", IVI_ATTR_DRIVER_SETUP, 0, "Model:4135"), VI_SUCCESS);
    EXPECT_EQ(wrapper_->GetAttributeViString("", IVI_ATTR_DRIVER_SETUP, 0, 0, nullptr, 0), 11);
    ViChar small[5];
    EXPECT_EQ(wrapper_->GetAttributeViString("", IVI_ATTR_DRIVER_SETUP, 0, sizeof small, small, 0), 11);
    EXPECT_STREQ(small, "Mode");
    EXPECT_EQ(ivistandin_CallCount("Ivi_SetErrorInfo"), 0);
    EXPECT_EQ(takeErrorInfo(vi_).primary, 0);
}

TEST_F(IviWrapperTest, StringSizeErrorIsRaised) {
    const auto [code, report] = raised([&] { wrapper_->GetAttributeViString("", 424242, 0, 0, nullptr, 0); });
    EXPECT_EQ(code, IVI_ERROR_INVALID_ATTRIBUTE);
    EXPECT_NE(report.find("koivigen/includes/koivi/iviwrapper/IviWrapper"), std::string::npos);
}

TEST_F(IviWrapperTest, PlainForwardsReturnTheEngineResultWhateverItsSign) {
    EXPECT_EQ(wrapper_->Simulating(), VI_TRUE);
    ivistandin_InjectResult("Ivi_Simulating", 0x1234);
    EXPECT_EQ(wrapper_->Simulating(), 0x1234);
    ivistandin_InjectResult("IviDCPwr_InterchangeCheck", kEngineError);
    EXPECT_EQ(wrapper_->IviDCPwr_InterchangeCheck("f"), kEngineError);
    ivistandin_InjectResult("Ivi_DisposeLogicalNamesList", kEngineWarning);
    EXPECT_EQ(wrapper_->DisposeLogicalNamesList(nullptr), kEngineWarning);
    EXPECT_EQ(ivistandin_CallCount("Ivi_SetErrorInfo"), 0);
}

TEST_F(IviWrapperTest, ParamPositionErrorWithRawStatusGivesTheCodeToCompareWith) {
    koivi::IviWrapper none(0);
    const ViStatus third = none.ParamPositionError(3, 1);
    EXPECT_LT(third, 0);
    EXPECT_EQ(third, Ivi_ParamPositionError(3));
    EXPECT_NE(third, none.ParamPositionError(4, 1));
}

TEST_F(IviWrapperTest, OperationsPassTheWrappedHandleAndTheCallersArguments) {
    ASSERT_EQ(wrapper_->AddAttributeViInt32(1150001, "ATTR", 5, 0, nullptr, nullptr, nullptr, 0), VI_SUCCESS);
    EXPECT_EQ(wrapper_->SetAttributeViInt32(nullptr, 1150001, 0, 42, 0), VI_SUCCESS);
    ViInt32 value = 0;
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi_, nullptr, 1150001, 0, &value), VI_SUCCESS);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(wrapper_->getSession(), vi_);
}

TEST_F(IviWrapperTest, DeletingAFactoryWrapperLeavesItsSessionOpenAndLockedAsItWas) {
    koivi::IviWrapperFactory factory;
    std::unique_ptr<koivi::IviWrapperInterface> wrapper(factory.create(vi_));
    EXPECT_EQ(wrapper->getSession(), vi_);
    wrapper->LockSession(nullptr, 0);
    wrapper.reset();
    EXPECT_EQ(Ivi_ValidateSession(vi_), VI_SUCCESS);
    EXPECT_EQ(ivistandin_LockDepth(vi_), 1);
    EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
}

TEST_F(IviWrapperTest, SessionDisposerDisposesAndIgnoresAFailure) {
    ViSession other = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &other), VI_SUCCESS);
    {
        koivi::IviWrapper wrapper(other);
        koivi::IviSessionDisposer disposer(wrapper);
    }
    EXPECT_EQ(Ivi_ValidateSession(other), IVI_ERROR_INVALID_SESSION_HANDLE);

    ivistandin_InjectResult("Ivi_Dispose", kEngineError);
    EXPECT_NO_THROW({
        koivi::IviWrapper wrapper(vi_);
        koivi::IviSessionDisposer disposer(wrapper);
    });
}

class ScopedIviSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ivistandin_Reset();
        openBefore_ = ivistandin_OpenSessionCount();
    }
    void TearDown() override { ivistandin_Reset(); }

    ViInt32 opened() const { return ivistandin_OpenSessionCount() - openBefore_; }

    koivi::IviWrapperFactory factory_;
    ViInt32 openBefore_ = 0;
};

TEST_F(ScopedIviSessionTest, DisposesOfItsSessionWhenDestroyed) {
    ViSession held = 0;
    {
        koivi::ScopedIviSession scoped("qvAmpora", "Simulate=1", factory_);
        held = scoped.get();
        EXPECT_NE(held, 0u);
        EXPECT_EQ(Ivi_Simulating(held), VI_TRUE);
        EXPECT_EQ(opened(), 1);
    }
    EXPECT_EQ(opened(), 0);
    EXPECT_EQ(Ivi_ValidateSession(held), IVI_ERROR_INVALID_SESSION_HANDLE);
}

TEST_F(ScopedIviSessionTest, ReleasedSessionStaysOpen) {
    ViSession released = 0;
    {
        koivi::ScopedIviSession scoped("qvAmpora", "", factory_);
        released = scoped.release();
        EXPECT_EQ(scoped.get(), 0u);
    }
    EXPECT_EQ(Ivi_ValidateSession(released), VI_SUCCESS);
    EXPECT_EQ(ivistandin_CallCount("Ivi_Dispose"), 0);
    Ivi_Dispose(released);
}

TEST_F(ScopedIviSessionTest, ResetDisposesOfTheHeldSessionAndHoldsTheNewOne) {
    ViSession other = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &other), VI_SUCCESS);
    {
        koivi::ScopedIviSession scoped("qvAmpora", "", factory_);
        const ViSession first = scoped.get();
        scoped.reset(other);
        EXPECT_EQ(Ivi_ValidateSession(first), IVI_ERROR_INVALID_SESSION_HANDLE);
        EXPECT_EQ(scoped.get(), other);
        EXPECT_EQ(Ivi_ValidateSession(other), VI_SUCCESS);
    }
    EXPECT_EQ(Ivi_ValidateSession(other), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(opened(), 0);
}

TEST_F(ScopedIviSessionTest, CreationFailureIsRaisedAndNothingIsHeld) {
    try {
        koivi::ScopedIviSession scoped("qvAmpora", "NoSuchOption=1", factory_);
        ADD_FAILURE() << "nothing was raised";
    } catch (const qverr::Exception& e) {
        EXPECT_EQ(e.status().code, IVI_ERROR_BAD_OPTION_NAME);
    }
    EXPECT_EQ(opened(), 0);
    EXPECT_EQ(ivistandin_CallCount("Ivi_Dispose"), 0);
}

TEST_F(ScopedIviSessionTest, FailedDisposalIsNotReported) {
    ViSession held = 0;
    EXPECT_NO_THROW({
        koivi::ScopedIviSession scoped("qvAmpora", "", factory_);
        held = scoped.get();
        ivistandin_InjectResult("Ivi_Dispose", kEngineError);
    });
    EXPECT_EQ(ivistandin_CallCount("Ivi_Dispose"), 1);
    ivistandin_ClearInjection("Ivi_Dispose");
    EXPECT_EQ(Ivi_Dispose(held), VI_SUCCESS);
}

}  // namespace
