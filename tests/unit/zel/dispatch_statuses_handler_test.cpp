/*
 * Drives the status handler against a fake library holding three scripted children, and checks
 * which error is raised and what information stays behind. Each test plants error information per
 * session, passes a status list or a single status to the handler, then reads the resulting
 * exception and the information left on children and parent. The information lives in one shared
 * fake, so a handler call that clears it changes what a later call in the same test sees. The last
 * tests cover a dispatch that throws before giving statuses, and the reading of a pending warning.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "support/exception.h"
#include "tests/unit/qvslid/report_reading.h"
#include "tests/unit/zel/fake_library.h"
#include "zel/dispatchStatusesHandler.h"

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;
using zeltest::ChildScript;
using zeltest::FakeDriver;
using zeltest::FakeIvi;
using Handler = zel::DispatchStatusesHandler<FakeIvi, FakeDriver>;

constexpr ViSession kParent = 500;

// The defaults stand for "nothing was thrown", so a test that expects code 0 is checking that the
// handler returned normally.
struct Raised {
    int32_t code = 0;
    std::string constant;
    Items items;
};

class StatusesHandler : public ::testing::Test {
  protected:
    // Children devA/0, devA/1, devB/0.
    void SetUp() override {
        for (const auto& [device, channel] : std::vector<std::pair<std::string, std::string>>{
                 {"devA", "0"}, {"devA", "1"}, {"devB", "0"}}) {
            // Channel text and channel name stay empty in the target. A report that says "devB/0"
            // therefore has to get the channel from the driver, not from the target.
            ChildScript s;
            s.device = device;
            s.channel = channel;
            const ViSession vi = driver.addChild(s);
            targets.push_back({vi, device, "", ""});
        }
    }

    // Catches only the library's own exception type; anything else escapes and fails the test.
    template <typename F>
    Raised run(F&& f) {
        Raised r;
        try {
            f();
        } catch (const qverr::Exception& e) {
            r.code = e.status().code;
            r.constant = qvtest::errorConstant(e.status());
            r.items = qvtest::usageItems(e.status());
        }
        return r;
    }
    // Both forms raise on a negative status. They differ for positive ones: only
    // handleErrorsAndWarnings passes a warning on to the parent.
    Raised handleList(const zel::Statuses& statuses, bool warnings, bool channel = false) {
        return run([&] {
            if (warnings) {
                handler.handleErrorsAndWarnings(statuses.begin(), statuses.end(), targets.begin(), targets.end(), channel);
            } else {
                handler.handleErrors(statuses.begin(), statuses.end(), targets.begin(), targets.end(), channel);
            }
        });
    }
    ViSession child(int i) const { return targets[i].handle; }

    FakeIvi ivi;
    // Members are initialised in declaration order: the driver is built from ivi, and the handler
    // from both, so this order must stay.
    FakeDriver driver{ivi};
    Handler handler{ivi, driver, kParent};
    zel::DispatchTargets targets;
};

TEST_F(StatusesHandler, AllSuccessTouchesNothing) {
    EXPECT_EQ(handleList({0, 0, 0}, true).code, 0);
    // With no status other than 0 the handler must not query or clear anything in the library.
    EXPECT_TRUE(ivi.calls().empty());
}

TEST_F(StatusesHandler, WarningsAreClearedOnChildrenAndTheFirstStoredOnTheParentUnlessDropped) {
    struct Case {
        bool warnings;
        ViStatus parentBefore;
        ViStatus parentAfter;
    };
    // With statuses 11, 0, 12 a clean parent receives 11, the first warning and not the last. A
    // parent already holding -3 keeps it, and the form without warnings leaves the parent at 0.
    // The children are cleared in all three cases.
    for (const Case c : {Case{true, 0, 11}, Case{true, -3, -3}, Case{false, 0, 0}}) {
        SCOPED_TRACE(c.warnings);
        ivi.setInfo(kParent, c.parentBefore, "");
        ivi.setInfo(child(0), 11, "w1");
        ivi.setInfo(child(2), 12, "w2");
        EXPECT_EQ(handleList({11, 0, 12}, c.warnings).code, 0);
        EXPECT_FALSE(ivi.hasInfo(child(0)));
        EXPECT_FALSE(ivi.hasInfo(child(2)));
        EXPECT_EQ(ivi.info(kParent).primary, c.parentAfter);
        ivi.setInfo(kParent, 0, "");
    }
}

TEST_F(StatusesHandler, TheFirstChildWhoseOwnCallFailedIsRaisedAndTheOthersCleared) {
    ivi.setInfo(child(0), 11, "a warning");
    ivi.setInfo(child(1), -22, "second failed");
    ivi.setInfo(child(2), -33, "third failed");
    // The warning 11 comes first in the list but is passed over: -22 is the first negative status,
    // so child 1 is blamed and -33 is dropped.
    const Raised r = handleList({11, -22, -33}, true);
    EXPECT_EQ(r.code, -22);
    EXPECT_EQ(r.constant, "errorCode");
    EXPECT_EQ(r.items, (Items{{"kUsageTypeDevice", "devA"}, {"empty", ""}, {"elaboration", "second failed"}}));
    EXPECT_FALSE(ivi.hasInfo(child(0)));
    EXPECT_FALSE(ivi.hasInfo(child(2)));
    // Once an error is raised, the warning of child 0 is not stored on the parent, even in the
    // form that handles warnings.
    EXPECT_EQ(ivi.info(kParent).primary, 0);
}

TEST_F(StatusesHandler, StaleErrorInformationOfASucceedingChildIsNotBlamed) {
    ivi.setInfo(child(0), -99, "stale");
    ivi.setInfo(child(2), -33, "third failed");
    // Child 0 holds -99 but its status is 0, so the status list decides who is blamed, and the
    // search goes on to child 2.
    EXPECT_EQ(handleList({0, 0, -33}, false).code, -33);
}

// A failed child's information of another code than its call's status is older than the call (a
// call another thread was in when the process forked left it, in the child): the call's own
// status is raised, without the older text, and the information is gone.
TEST_F(StatusesHandler, OlderErrorInformationOfAnotherCodeGivesWayToTheCallsOwnStatus) {
    const auto holdsOlderText = [](const Items& items) {
        return std::any_of(items.begin(), items.end(), [](const auto& item) { return item.second == "older"; });
    };
    ivi.setInfo(child(1), -99, "older");
    Raised r = handleList({0, -22, 0}, true, true);
    EXPECT_EQ(r.code, -22);
    EXPECT_FALSE(holdsOlderText(r.items));
    EXPECT_FALSE(ivi.hasInfo(child(1)));

    // Planted again because the list form above cleared it; the form for a single status and
    // handle must follow the same rule.
    ivi.setInfo(child(1), -99, "older");
    r = run([&] { handler.handleErrors(-22, child(1), true); });
    EXPECT_EQ(r.code, -22);
    EXPECT_FALSE(holdsOlderText(r.items));
    EXPECT_FALSE(ivi.hasInfo(child(1)));
}

// The device item is added in front of the elaboration, unless that text already names the device.
// The flag asks for the channel as well, giving "devB/0"; if the name query fails, the device
// alone is used and the original -33 is still raised.
TEST_F(StatusesHandler, TheDeviceItemFollowsTheElaborationTheFlagAndTheHandle) {
    struct Case {
        const char* name;
        std::string elaboration;
        bool channelFlag;
        bool channelNameFails;
        Items items;
    };
    const std::vector<Case> cases = {
        {"named already", "devB: over range", false, false, {{"elaboration", "devB: over range"}}},
        {"with channel", "over range", true, false,
         {{"kUsageTypeDevice", "devB/0"}, {"empty", ""}, {"elaboration", "over range"}}},
        {"channel unreadable", "over range", true, true,
         {{"kUsageTypeDevice", "devB"}, {"empty", ""}, {"elaboration", "over range"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The child is shared by all the cases, so the query's status is set each time, 0
        // included, to keep one case's failure from reaching the next.
        driver.child(child(2)).statuses["qvAmpora_GetChannelName"] = c.channelNameFails ? -5 : 0;
        ivi.setInfo(child(2), -33, c.elaboration);
        const Raised r = handleList({0, 0, -33}, true, c.channelFlag);
        EXPECT_EQ(r.code, -33);
        EXPECT_EQ(r.items, c.items);
        EXPECT_FALSE(ivi.hasInfo(child(2)));  // the failed name query left nothing behind
    }
}

TEST_F(StatusesHandler, AChildWithoutHandleIsRaisedWithoutDevice) {
    // Session 0 can still hold information: its text is reported, but with no child behind it
    // there is no device item, although the channel flag is set.
    ivi.setInfo(0, -7, "no session");
    const Raised r = run([&] { handler.handleErrors(-7, 0, true); });
    EXPECT_EQ(r.code, -7);
    EXPECT_EQ(r.items, (Items{{"elaboration", "no session"}}));
}

TEST_F(StatusesHandler, UnreadableErrorInformationRaisesTheMergedCodeWithoutItems) {
    ivi.failReadingErrorInfo(child(1));
    const Raised r = handleList({0, -22, 0}, true);
    EXPECT_EQ(r.code, -22);
    // The constant tells the two paths apart: "errorCode" when the child's information was read,
    // "mergedErrorCode" when only the status is known.
    EXPECT_EQ(r.constant, "mergedErrorCode");
    EXPECT_TRUE(r.items.empty());
}

TEST_F(StatusesHandler, ChildListFormsRaiseTheFirstChildHoldingAnErrorOrClearEveryChild) {
    // These forms get bare handles and one merged status, so there is no status per child to go
    // by, and the stored information picks the child to blame.
    const zel::ChildHandles children = {child(0), child(1), child(2)};
    ivi.setInfo(child(1), -22, "second");
    ivi.setInfo(child(2), -33, "third");
    // The merged status -40 gives way to -22, the first error held by a child; the later -33 is
    // cleared without being raised.
    EXPECT_EQ(run([&] { handler.handleErrors(-40, children.begin(), children.end(), false); }).code, -22);
    EXPECT_FALSE(ivi.hasInfo(child(2)));

    ivi.setInfo(child(0), 4, "w");
    EXPECT_EQ(run([&] { handler.handleErrorsAndWarnings(4, children.begin(), children.end(), false); }).code, 0);
    for (ViSession c : children) {
        EXPECT_FALSE(ivi.hasInfo(c));
    }
    EXPECT_EQ(ivi.info(kParent).primary, 4);

    // No child holds an error: the given status is raised as the merged one.
    const Raised r = run([&] { handler.handleErrors(-40, children.begin(), children.end(), false); });
    // The calls above cleared all three children, which is what makes -40 itself the raised code
    // here.
    EXPECT_EQ(r.code, -40);
    EXPECT_EQ(r.constant, "mergedErrorCode");
}

// A call that leaves before its statuses are handled drops what each of its parts recorded,
// whether the target is a child as a whole or a channel of it: the next call on that child is
// described as itself.
TEST_F(StatusesHandler, ACallCutShortLeavesNoRecordOnAnyOfItsTargets) {
    // Targets 0 and 2 become single channels while target 1 stays a whole child, so both kinds are
    // covered in one call.
    targets[0].channelText = "0";
    targets[0].channelName = "devA/0";
    targets[2].channelText = "0";
    targets[2].channelName = "devB/0";
    for (int i = 0; i < 3; ++i) {
        ivi.setInfo(child(i), -20 - i, "left by the cut call");
    }
    // The callable throws in place of returning statuses. The caller must get that same exception,
    // not one built from the codes -20 to -22 planted on the children.
    EXPECT_THROW(zel::runParts(handler, targets, []() -> zel::Statuses { throw std::runtime_error("cut"); }),
                 std::runtime_error);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(ivi.hasInfo(child(i))) << i;
    }
}

TEST_F(StatusesHandler, WarningFromPrimaryErrorGivesOnlyAPendingWarning) {
    struct Case {
        ViStatus held;
        ViStatus returned;
    };
    // A held error such as -5 yields 0, not the error: errors are reported by raising, and this
    // value can serve as a successful call's return status.
    for (const Case c : {Case{0, 0}, Case{-5, 0}, Case{7, 7}}) {
        ivi.setInfo(kParent, c.held, "");
        EXPECT_EQ(zel::warningFromPrimaryError(ivi, kParent), c.returned);
    }
}

}  // namespace
