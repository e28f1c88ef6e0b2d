// The entry frame over the stand-in engine: what a caller gets back and what error
// information is recorded for each way an operation can end, for an unknown handle and for
// a lock that cannot be taken; the parent's lock held around the operation only.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "plugin/frame/entryFrame.h"
#include "support/ivierrors.h"
#include "tests/unit/zel/session/session_fixture.h"

namespace {

using qvamporazel::EntryResult;
using qvamporazel::Session;

// Positive as a signed ViStatus, so it counts as a warning; errors are negative.
constexpr ViStatus kWarning = 0x3FFA0042;

struct Recorded {
    ViStatus primary = 0;
    std::string elaboration;
};

// Both fields come from one Ivi_GetErrorInfo call; the secondary code is read only because the
// call has a place for it, and is dropped. The call's own status is not looked at: the zeroed
// start values stand for whatever it leaves unwritten.
Recorded recordedOn(ViSession vi) {
    Recorded r;
    ViStatus secondary = 0;
    char text[1024] = {};
    Ivi_GetErrorInfo(vi, &r.primary, &secondary, text);
    r.elaboration = text;
    return r;
}

// A parent IVI session with an independent-channels session registered under it.
class EntryFrame : public ::testing::Test {
  protected:
    // The parent comes first because its handle is the key the session is registered under. A
    // failed assertion here keeps the test body from running.
    void SetUp() override {
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &vi_), 0);
        session_ = std::make_unique<sessiontest::SessionUnderTest>(
            std::vector<std::pair<std::string, std::string>>{{"A", "0"}});
        qverr::Status status;
        // release() gives the session up to the SessionPtr that goes into the registry, so
        // session_ no longer owns it and only keeps the rest of the fixture alive. The status goes
        // to the SessionPtr constructor, not to add.
        qvamporazel::sessionRegistry().add(
            vi_, koivi::SessionPtr<Session>(static_cast<Session*>(session_->session.release()), status));
        ASSERT_FALSE(status.isError());
    }
    void TearDown() override {
        // The entry goes while its handle still names a live parent; session_ is destroyed later,
        // with the fixture object.
        qvamporazel::sessionRegistry().remove(vi_);
        Ivi_Dispose(vi_);
    }

    ViSession vi_ = 0;
    std::unique_ptr<sessiontest::SessionUnderTest> session_;
};

struct Thrown {
    const char* what;
    // A plain function pointer, so the lambdas in the table can capture nothing.
    void (*raise)();
    ViStatus code;
    const char* errorConstant;
};

[[noreturn]] void raiseOwnCode() {
    qverr::Status status;
    QVERR_SET_CODE(status, ivierrors::ERR_INVALID_VALUE);
    qverr::throwStatus(status);
}

TEST_F(EntryFrame, WhatAnOperationThrowsIsReturnedAndRecordedOnTheSession) {
    const std::vector<Thrown> cases = {
        {"its own error", [] { raiseOwnCode(); }, ivierrors::ERR_INVALID_VALUE,
         "ivierrors::ERR_INVALID_VALUE"},
        {"memory", [] { throw std::bad_alloc(); }, ivierrors::ERR_OUT_OF_MEMORY, "Errors::outOfMemoryError"},
        {"another standard exception", [] { throw std::runtime_error("broken"); }, ivierrors::ERR_GENERAL,
         "Errors::internalSoftwareError"},
        {"something no standard exception", [] { throw 42; }, ivierrors::ERR_GENERAL, nullptr},
    };
    for (const Thrown& c : cases) {
        SCOPED_TRACE(c.what);
        // The last two cases both expect ERR_GENERAL, so without this the fourth could pass on
        // what the third left recorded.
        Ivi_ClearErrorInfo(vi_);
        const ViStatus result =
            qvamporazel::runEntry(vi_, EntryResult::pendingWarning, [&](Session&) -> ViStatus {
                c.raise();
                // Not reached, since every raise in the table throws.
                return 0;
            });
        EXPECT_EQ(result, c.code);
        const Recorded r = recordedOn(vi_);
        EXPECT_EQ(r.primary, c.code);
        EXPECT_EQ(ivistandin_LockDepth(vi_), 0) << "the lock is released on the error path";
    }
}

TEST_F(EntryFrame, AnUnknownHandleIsRecordedOnThatHandleAndALockFailureWithNoSession) {
    // A live IVI session that is never added to the registry: its lock can be taken, but no driver
    // session is found for it.
    ViSession other = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &other), 0);
    // Shared by both refused calls and checked once at the end, so it shows that neither reached
    // the operation.
    bool ran = false;
    const auto operation = [&](Session&) -> ViStatus {
        ran = true;
        return 0;
    };
    EXPECT_EQ(qvamporazel::runEntry(other, EntryResult::pendingWarning, operation),
              ivierrors::ERR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(recordedOn(other).primary, ivierrors::ERR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(ivistandin_LockDepth(other), 0);
    Ivi_Dispose(other);

    // No IVI session at all: the engine refuses the lock.
    Ivi_ClearErrorInfo(0);
    const ViStatus refused = qvamporazel::runEntry(0, EntryResult::pendingWarning, operation);
    // Which error the engine gives is left open; it must be negative, and the same code must be
    // recorded on handle 0.
    EXPECT_LT(refused, 0);
    EXPECT_EQ(recordedOn(0).primary, refused);
    EXPECT_FALSE(ran);
}

TEST_F(EntryFrame, ASuccessReturnsThePendingWarningOrTheOperationsOwnValue) {
    // 17 stands for a size: pendingWarning turns it into 0 when nothing is pending, while
    // operation hands it through.
    const auto sized = [](Session&) -> ViStatus { return 17; };
    EXPECT_EQ(qvamporazel::runEntry(vi_, EntryResult::pendingWarning, sized), 0);
    EXPECT_EQ(qvamporazel::runEntry(vi_, EntryResult::operation, sized), 17);

    Ivi_SetErrorInfo(vi_, VI_FALSE, kWarning, 0, "pending");
    EXPECT_EQ(qvamporazel::runEntry(vi_, EntryResult::pendingWarning, sized), kWarning);
    EXPECT_EQ(qvamporazel::runEntry(vi_, EntryResult::operation, sized), 17) << "a size is not replaced";

    // An error left on the parent is no warning.
    Ivi_ClearErrorInfo(vi_);
    Ivi_SetErrorInfo(vi_, VI_FALSE, ivierrors::ERR_INVALID_VALUE, 0, "old error");
    // The negative code left on the parent is not returned, and neither is the 17: the call still
    // ends in plain success.
    EXPECT_EQ(qvamporazel::runEntry(vi_, EntryResult::pendingWarning, sized), 0);
}

TEST_F(EntryFrame, TheParentsLockIsHeldAroundTheOperationOnly) {
    // Starts at -1 so that an operation that never ran can't be mistaken for one that ran unlocked
    // at depth 0.
    ViInt32 depth = -1;
    EXPECT_EQ(qvamporazel::runEntry(vi_, EntryResult::pendingWarning,
                                    [&](Session&) -> ViStatus {
                                        depth = ivistandin_LockDepth(vi_);
                                        return 0;
                                    }),
              0);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(ivistandin_LockDepth(vi_), 0);

    // A failing unlock changes nothing of the result.
    ASSERT_EQ(ivistandin_InjectResult("Ivi_UnlockSession", ivierrors::ERR_GENERAL), 0);
    // The 5 must come back although the unlock reports ERR_GENERAL.
    EXPECT_EQ(qvamporazel::runEntry(vi_, EntryResult::operation, [](Session&) -> ViStatus { return 5; }), 5);
    // The injection has to go first, or the unlock below would meet it too. That unlock gives back
    // the lock the entry frame took and could not release, before TearDown disposes of the parent.
    ivistandin_ClearInjection("Ivi_UnlockSession");
    Ivi_UnlockSession(vi_, nullptr);
}

}  // namespace
