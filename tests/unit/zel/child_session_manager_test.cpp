/*
 * Runs the child session manager against a fake driver that logs its calls and can be scripted to
 * fail. Specifications are built from the devices and their channels, open() turns them into
 * sessions one after another, and closeAll() or the destructor ends them. Device operations go
 * through the same manager: the children are closed, one session per device is opened for the
 * operation, and the children are opened again. The tests compare the driver's call log, its count
 * of open sessions and the raised status, because a failure must not leave sessions behind.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/unit/qvslid/report_reading.h"
#include "tests/unit/zel/fake_library.h"
#include "tests/unit/zel/session_channels.h"
#include "zel/childSessionManager.h"
#include "zel/deviceOperations.h"

namespace {

using zeltest::ChildScript;
using zeltest::FakeDriver;
using zeltest::FakeIvi;
using Items = std::vector<std::pair<std::string, std::string>>;
using Manager = zel::ChildSessionManager<FakeDriver, FakeIvi>;
using Log = std::vector<std::pair<std::string, ViSession>>;

// The top bit is set, so as a signed status this is negative and an error, while kWarn is positive
// and a warning.
constexpr ViStatus kFail = static_cast<ViStatus>(0xBFFA4001u);
constexpr ViStatus kWarn = 0x3FFA4002;

// What a test needs to know of a raised exception; a code of 0 means that nothing was raised.
struct Raised {
    ViStatus code = 0;
    std::string constant;
    std::string file;
    Items items;
};

// Turns an exception into a value that can be compared. Exceptions of other types pass through and
// fail the test that called it.
template <typename F>
Raised raisedBy(F&& f) {
    try {
        f();
    } catch (const qverr::Exception& e) {
        return {e.status().code, qvtest::errorConstant(e.status()), qvtest::member(e.status().report, "file"),
                qvtest::usageItems(e.status())};
    }
    return {};
}

class ChildSessions : public ::testing::Test {
  protected:
    // Three children in a fixed order, A/0, A/1 and B/0, under parent handle 42. The indexes and
    // the counts of 3 in the tests rest on this.
    zel::ChildSessions specs() {
        return zel::buildChildSpecs(
            channels.devices,
            std::vector<const qvslid::iRepCapInfo*>{&channels.channelsA, &channels.channelsB}, 42,
            "A/0-1,B/0", "Simulate=1");
    }
    // The close calls in the order they were made.
    Log closes() const {
        Log out;
        for (const auto& c : driver.calls()) {
            // The two calls are kept together because their order matters: the automatic close by
            // the parent is disabled before a child is closed.
            if (c.function == "qvAmpora_close" || c.function == "qvAmpora_DisableParentSessionAutoClose") {
                out.emplace_back(c.function == "qvAmpora_close" ? "close" : "disable", c.vi);
            }
        }
        return out;
    }
    // Covers just the children the manager has recorded as open, so the list is shorter after a
    // failed open and empty after closeAll().
    std::vector<ViSession> handles(const zel::ChildSessionManagerInterface& m) const {
        std::vector<ViSession> out;
        for (auto c = m.begin(); c != m.end(); ++c) {
            out.push_back(c->handle);
        }
        return out;
    }

    zeltest::SessionChannels channels;
    // Declared before the driver, which is constructed from it; members are initialised in the
    // order of declaration.
    FakeIvi ivi;
    FakeDriver driver{ivi};
};

TEST_F(ChildSessions, SpecificationsFollowDevicesThenChannelsWithTheParentTags) {
    const zel::ChildSessions s = specs();
    ASSERT_EQ(s.size(), 3u);
    const std::string options = "Simulate=1,DriverSetup=ParentSession:42;ParentResource:A/0-1|B/0";
    const std::vector<std::pair<std::string, std::string>> expected = {{"A", "0"}, {"A", "1"}, {"B", "0"}};
    for (size_t i = 0; i < s.size(); ++i) {
        // A specification has handle 0 until the manager opens it.
        EXPECT_EQ(s[i].handle, 0u);
        EXPECT_EQ(std::make_pair(s[i].deviceName, s[i].channelName), expected[i]);
        EXPECT_EQ(s[i].optionString, options);
    }
}

// With a DriverSetup group per device, the children of each device get that device's group,
// also where the device before had an option string of its own.
TEST_F(ChildSessions, EachDeviceGetsTheOptionStringOfItsOwnGroup) {
    const std::vector<std::string> devices = {"A", "B", "C", "D"};
    // The list of B, with its single channel 0, serves for C and D too, so A gives two children
    // and the others one each, five in all.
    const std::vector<const qvslid::iRepCapInfo*> lists = {&channels.channelsA, &channels.channelsB,
                                                           &channels.channelsB, &channels.channelsB};
    const zel::ChildSessions s = zel::buildChildSpecs(
        devices, lists, 7, "A/0-1,B/0,C/0,D/0",
        "Simulate=1,DriverSetup=ResourceName:A;Model:x&ResourceName:B;Model:y&ResourceName:C;Model:y&"
        "ResourceName:D;Model:x");
    // The same tags follow every group, since they describe the parent and its whole resource and
    // not the single device.
    const std::string parentTags = ";ParentSession:7;ParentResource:A/0-1|B/0|C/0|D/0";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"A", "Simulate=1,DriverSetup=ResourceName:A;Model:x" + parentTags},
        {"A", "Simulate=1,DriverSetup=ResourceName:A;Model:x" + parentTags},
        {"B", "Simulate=1,DriverSetup=ResourceName:B;Model:y" + parentTags},
        {"C", "Simulate=1,DriverSetup=ResourceName:C;Model:y" + parentTags},
        {"D", "Simulate=1,DriverSetup=ResourceName:D;Model:x" + parentTags},
    };
    ASSERT_EQ(s.size(), expected.size());
    for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(std::make_pair(s[i].deviceName, s[i].optionString), expected[i]) << i;
    }
}

TEST_F(ChildSessions, OnlyVI_TRUEResetsTheChildrenAsTheyOpen) {
    // The value 2 is nonzero but not VI_TRUE, so it must not reset; a plain truth test would get
    // this wrong.
    for (ViBoolean reset : {ViBoolean{0}, ViBoolean{1}, ViBoolean{2}}) {
        SCOPED_TRACE(reset);
        // Also drops the close calls of the manager destroyed at the end of the round before.
        driver.clearCalls();
        auto m = zel::createChildSessionManager(
            driver, ivi, channels.devices,
            std::vector<const qvslid::iRepCapInfo*>{&channels.channelsA, &channels.channelsB}, 42,
            "A/0-1,B/0", "Simulate=1", reset);
        const auto opens = driver.calls("qvAmpora_InitializeWithChannels");
        ASSERT_EQ(opens.size(), 3u);
        const std::vector<std::string> order = {"A|", "A|", "B|"};
        for (size_t i = 0; i < opens.size(); ++i) {
            // rfind with position 0 can match only at the start, so this tests a prefix such as
            // "A|reset|".
            EXPECT_EQ(opens[i].text.rfind(order[i] + (reset == 1 ? "reset|" : "noreset|"), 0), 0u)
                << opens[i].text;
            // The children are opened on the calling thread, not on workers.
            EXPECT_EQ(opens[i].thread, std::this_thread::get_id());
        }
        EXPECT_EQ(opens[1].channel, "1");
        EXPECT_EQ(handles(*m).size(), 3u);
        EXPECT_EQ(std::distance(m->begin(), m->end()), 3);
        EXPECT_EQ(m->begin()->optionString, specs()[0].optionString);
    }
}

TEST_F(ChildSessions, AFailedOpenRaisesTheChildsStatusAndClosesWhatWasOpened) {
    struct Case {
        const char* name;
        int failAt;
        ViStatus status;
        size_t opensTried;
    };
    const std::vector<Case> cases = {
        {"second child fails", 2, kFail, 2},
        {"first child fails", 1, kFail, 1},
        {"a warning fails the open too", 3, kWarn, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver.clearCalls();
        // The position counts opens from this call on. With 2, A/0 opens, A/1 fails and B/0 is
        // never tried, so the log shows two opens.
        driver.failOpen(c.failAt, c.status, "no such instrument");
        const Raised r = raisedBy([&] {
            zel::createChildSessionManager(
                driver, ivi, channels.devices,
                std::vector<const qvslid::iRepCapInfo*>{&channels.channelsA, &channels.channelsB}, 42,
                "A/0-1,B/0", "", VI_TRUE);
        });
        EXPECT_EQ(r.code, c.status);
        EXPECT_EQ(r.constant, "errorCode");
        EXPECT_EQ(r.file, "zel/session/AutoSession");
        // The third child is the only one on device B.
        const std::string device = c.failAt == 3 ? "B" : "A";
        EXPECT_EQ(
            r.items,
            (Items{{"kUsageTypeDevice", device}, {"empty", ""}, {"elaboration", "no such instrument"}}));
        EXPECT_EQ(driver.calls("qvAmpora_InitializeWithChannels").size(), c.opensTried);
        EXPECT_EQ(driver.openSessions(), 0u);  // also the one a warning left open
    }
}

TEST_F(ChildSessions, CloseAllGoesLastToFirstAndReportsTheFirstFailureAfterClosingTheRest) {
    ChildScript failing;
    failing.statuses["qvAmpora_close"] = kFail;
    failing.elaboration = "close refused";
    // The failing child is the middle one, so there is a child closed before it and one closed
    // after it.
    driver.scriptOpen("A", "1", failing);
    Manager m(driver, ivi, specs());
    m.open(false);
    // Must be read before closeAll(), which empties the list.
    const std::vector<ViSession> h = handles(m);
    driver.clearCalls();
    const Raised r = raisedBy([&] { m.closeAll(); });
    EXPECT_EQ(r.code, kFail);
    EXPECT_EQ(r.items, (Items{{"kUsageTypeDevice", "A"}, {"empty", ""}, {"elaboration", "close refused"}}));
    EXPECT_EQ(closes(), (Log{{"disable", h[2]},
                             {"close", h[2]},
                             {"disable", h[1]},
                             {"close", h[1]},
                             {"disable", h[0]},
                             {"close", h[0]}}));
    // The list is emptied even though one close failed, so a second closeAll() does not try that
    // child again.
    EXPECT_EQ(m.begin(), m.end());
    EXPECT_FALSE(driver.isOpen(h[0]));

    // Nothing open: nothing called, nothing raised.
    driver.clearCalls();
    m.closeAll();
    EXPECT_TRUE(driver.calls().empty());
}

// A warning leaves its child closed, so it must not end the close of the others: an error of
// a child closed after it is the close's answer, whatever the order of the two.
TEST_F(ChildSessions, CloseAllAnswersAnyChildsErrorOverAnotherChildsWarning) {
    struct Case {
        const char* name;
        ViStatus atA1;
        ViStatus atB0;
        ViStatus answer;
        const char* device;
        const char* elaboration;
    };
    // Closing runs from last to first, so B/0 answers before A/1. In the first row B/0 warns and
    // A/1 then fails, and the error wins; with two warnings the one from B/0 is kept because it
    // came first.
    const std::vector<Case> cases = {
        {"warning closed first, then an error", kFail, kWarn, kFail, "A", "A/1 says"},
        {"error closed first, then a warning", kWarn, kFail, kFail, "B", "B/0 says"},
        {"two warnings: the first closed", kWarn, kWarn, kWarn, "B", "B/0 says"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new driver for each case, so that scripts of one case do not reach the next.
        FakeDriver local{ivi};
        ChildScript a1;
        a1.statuses["qvAmpora_close"] = c.atA1;
        a1.elaboration = "A/1 says";
        local.scriptOpen("A", "1", a1);
        ChildScript b0;
        b0.statuses["qvAmpora_close"] = c.atB0;
        b0.elaboration = "B/0 says";
        local.scriptOpen("B", "0", b0);
        zel::ChildSessionManager<FakeDriver, FakeIvi> m(local, ivi, specs());
        m.open(false);
        const Raised r = raisedBy([&] { m.closeAll(); });
        EXPECT_EQ(r.code, c.answer);
        EXPECT_EQ(r.items, (Items{{"kUsageTypeDevice", c.device}, {"empty", ""}, {"elaboration", c.elaboration}}));
        EXPECT_EQ(local.calls("qvAmpora_close").size(), 3u);
        EXPECT_EQ(local.openSessions(), 0u);
    }
}

TEST_F(ChildSessions, AWarningOfDisablingTheAutoCloseCountsAsAFailure) {
    ChildScript warning;
    // The close itself succeeds here, so the code raised can come only from the disabling call.
    warning.statuses["qvAmpora_DisableParentSessionAutoClose"] = kWarn;
    driver.scriptOpen("B", "0", warning);
    Manager m(driver, ivi, specs());
    m.open(false);
    EXPECT_EQ(raisedBy([&] { m.closeAll(); }).code, kWarn);
    EXPECT_EQ(driver.openSessions(), 0u);  // closed all the same
}

// The destructor closes first to last, the opposite of closeAll(). Both disable the automatic
// close of a child just before closing it.
TEST_F(ChildSessions, DestroyingClosesInOpeningOrderAndReopeningGivesNewHandles) {
    std::vector<ViSession> first;
    {
        Manager m(driver, ivi, specs());
        m.open(false);
        first = handles(m);
        m.closeAll();
        m.open(true);
        const std::vector<ViSession> second = handles(m);
        ASSERT_EQ(second.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_NE(second[i], first[i]);
        }
        // Keeps the handles of the second opening for the check after the scope, where the manager
        // is gone.
        first = second;
        // Leaves only the destructor's calls in the log.
        driver.clearCalls();
    }
    EXPECT_EQ(closes(), (Log{{"disable", first[0]},
                             {"close", first[0]},
                             {"disable", first[1]},
                             {"close", first[1]},
                             {"disable", first[2]},
                             {"close", first[2]}}));
    EXPECT_EQ(driver.openSessions(), 0u);
}

TEST_F(ChildSessions, AnAutoSessionClosesItsChildOnceWhereverItWasMovedTo) {
    ViSession vi = 0;
    // Opened directly on the driver, so that the AutoSession under test is the sole owner of the
    // handle.
    ASSERT_EQ(driver.qvAmpora_InitializeWithChannels("A", "0", VI_FALSE, "", &vi), 0);
    using Auto = zel::AutoSession<FakeDriver, FakeIvi>;
    {
        Auto first(driver, ivi, vi, "A");
        Auto second(std::move(first));
        // A moved-from session holds handle 0, which is what keeps its destructor from closing the
        // child a second time.
        EXPECT_EQ(first.handle(), 0u);
        std::vector<Auto> held;
        held.push_back(std::move(second));
        EXPECT_EQ(second.handle(), 0u);
        EXPECT_TRUE(driver.isOpen(vi));
        // Three session objects go out of scope after this, but only the one in the vector still
        // holds the handle, so exactly one disable and one close follow.
        driver.clearCalls();
    }
    EXPECT_EQ(closes(), (Log{{"disable", vi}, {"close", vi}}));
    EXPECT_FALSE(driver.isOpen(vi));
}

TEST_F(ChildSessions, AnOptionStringTheLocaleCannotHoldFailsBeforeAnyOpen) {
    zel::ChildSessions s = specs();
    // The text that cannot be converted is the channel name of the second child. Its open fails
    // before the driver is reached, so the log holds just the open of the first child.
    s[1].channelName = "\xff";
    Manager m(driver, ivi, s);
    EXPECT_EQ(raisedBy([&] { m.open(false); }).code, -52027);
    EXPECT_EQ(driver.calls("qvAmpora_InitializeWithChannels").size(), 1u);
    EXPECT_EQ(std::distance(m.begin(), m.end()), 1);  // the first stays recorded
}

TEST_F(ChildSessions, DeviceOperationsRunOnOneSessionPerDevice) {
    Manager m(driver, ivi, specs());
    m.open(false);
    // Children of the same device are merged and their channels joined: A/0 and A/1 become A with
    // "0,1", while B keeps "0". The option string is carried over.
    const zel::ChildSessions devices = qvamporazel::uniqueDevicesOfChildren(m.begin(), m.end());
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].channelName, "0,1");
    EXPECT_EQ(devices[1].channelName, "0");
    EXPECT_EQ(devices[1].optionString, specs()[2].optionString);

    const std::vector<ViSession> before = handles(m);
    std::vector<std::string> seen;
    qvamporazel::performDeviceOperation(driver, ivi, m, [&](const zel::ChildSessionInfo& d) {
        seen.push_back(d.deviceName + ":" + d.channelName);
        EXPECT_TRUE(driver.isOpen(d.handle));
        EXPECT_EQ(driver.openSessions(), 2u);  // only the device sessions are open
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"A:0,1", "B:0"}));
    const std::vector<ViSession> after = handles(m);
    ASSERT_EQ(after.size(), 3u);
    // The children were closed and opened again, so handles read before a device operation are
    // stale after it.
    EXPECT_NE(after, before);
    EXPECT_EQ(driver.openSessions(), 3u);
    const auto opens = driver.calls("qvAmpora_InitializeWithChannels");
    // Opens 0 to 2 are the children, so number 3 is the session of device A. It is opened without
    // a reset and with both channels.
    EXPECT_EQ(opens[3].text.rfind("A|noreset|", 0), 0u);
    EXPECT_EQ(opens[3].channel, "0,1");
}

TEST_F(ChildSessions, AFailingDeviceOperationStillReopensTheChildrenAndWins) {
    Manager m(driver, ivi, specs());
    m.open(false);
    std::vector<std::string> seen;
    EXPECT_THROW(qvamporazel::performDeviceOperation(driver, ivi, m,
                                                     [&](const zel::ChildSessionInfo& d) {
                                                         seen.push_back(d.deviceName);
                                                         // Thrown for device A, so B is not visited, and the
                                                         // caller gets this exception after the children are
                                                         // back.
                                                         throw std::runtime_error("refused");
                                                     }),
                 std::runtime_error);
    EXPECT_EQ(seen, (std::vector<std::string>{"A"}));
    EXPECT_EQ(driver.openSessions(), 3u);  // device sessions closed, children open again
    EXPECT_EQ(std::distance(m.begin(), m.end()), 3);

    // A reopening that fails at the second child after a good operation: raised, and the
    // first child stays open in the session.
    driver.failOpen(4, kFail, "gone");  // two device sessions, then the first child
    EXPECT_EQ(raisedBy([&] { qvamporazel::performDeviceOperation(driver, ivi, m, [](const auto&) {}); }).code,
              kFail);
    // Only the children opened before the failure are recorded, so a caller must expect a shorter
    // list after this error.
    EXPECT_EQ(std::distance(m.begin(), m.end()), 1);
    EXPECT_EQ(driver.openSessions(), 1u);

    // An empty operation is refused as the standard library does; the children come back.
    m.closeAll();
    m.open(false);
    EXPECT_THROW(qvamporazel::performDeviceOperation(driver, ivi, m, qvamporazel::DeviceOperation()),
                 std::bad_function_call);
    EXPECT_EQ(driver.openSessions(), 3u);
}

TEST_F(ChildSessions, ADeviceSessionThatFailsToOpenEndsTheCallAfterReopening) {
    Manager m(driver, ivi, specs());
    m.open(false);
    // The children are already open at this point, so the second open from here is the session of
    // device B.
    driver.failOpen(2, kFail, "busy");  // the second device session
    int calls = 0;
    const Raised r = raisedBy([&] {
        qvamporazel::performDeviceOperation(driver, ivi, m, [&](const zel::ChildSessionInfo&) { ++calls; });
    });
    EXPECT_EQ(r.code, kFail);
    // The sessions of all devices are opened before the operation runs for the first one, so a
    // failure on B means that A was not touched either.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(driver.openSessions(), 3u);
}

}  // namespace
