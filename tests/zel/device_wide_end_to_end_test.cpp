// The independent-channels session over the real public library, its children sessions of
// the simulated instrument plug-in: self test and fetches on real children, the device reset
// with the children reopened, the reopening of the children failing at each child in turn,
// operations the instrument refuses, and the plug-in's count of open sessions back at zero
// once the session is gone.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "koivi/ivilibrary.h"
#include "koivi/iviwrapper.h"
#include "koivi/qvamporalibrary.h"
#include "qvAmpora.h"
#include "support/exception.h"
#include "tests/support/bound_tables.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/unit/qvslid/report_reading.h"
#include "zel/session/session.h"

namespace {

using Library = qvampora_wrapper::QVAmporaLibraryInterface;
using Engine = ivi_wrapper::IVILibraryInterface;

using Tables = qvtest::BoundTables;

constexpr ViSession kParent = 4242;
constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K442";
constexpr ViStatus kOpenFailure = static_cast<ViStatus>(0xBFFA4321u);

struct NoRemote : nQVKORemote100::RemoteSessionManagerInterface {
    void allocate(bool, bool) override {}
    void applyRevocation() override {}
    void free() override {}
};

// Dev1 channels 0 and 1, Dev2 channel 3: three children, opened on the simulated plug-in.
struct SimulatedSession {
    explicit SimulatedSession(const Tables& tables, bool flagged = false) {
        const std::vector<std::string> devices = {"Dev1", "Dev2"};
        std::vector<const qvslid::iRepCapInfo*> lists;
        qvamporazel::Session::Capabilities caps;
        caps.push_back(std::make_unique<qvslid::RepCapInfo>("0,1", built));
        caps.push_back(std::make_unique<qvslid::RepCapInfo>("3", built));
        for (const auto& c : caps) {
            lists.push_back(c.get());
        }
        auto children = zel::createChildSessionManager(tables.library, tables.engine, devices, lists, kParent,
                                                       "Dev1/0-1,Dev2/3", kOptions, VI_FALSE);
        auto resolver = zel::makeFullyQualifiedChannelResolver(devices, lists);
        auto allResolver = zel::makeFullyQualifiedChannelResolver(devices, lists);
        qvamporazel::DispatchTargetSelectors selectors(*resolver, true);
        qvamporazel::Session::Parts parts(std::move(selectors));
        parts.parentWrapper = new koivi::IviWrapper(kParent);
        parts.children = std::move(children);
        parts.statusesHandler = std::make_unique<zel::DispatchStatusesHandler<Engine, Library>>(
            tables.engine, tables.library, kParent);
        parts.remoteSessionManager = std::make_unique<NoRemote>();
        parts.allChannelsResolver = std::move(allResolver);
        parts.deviceFlags = {{"Dev1", flagged}, {"Dev2", flagged}};
        parts.sessionChannelResolver = std::move(resolver);
        parts.channelNameGetter =
            std::make_unique<zel::ChannelNameGetter>(std::vector<std::string>{"Dev1/0", "Dev1/1", "Dev2/3"});
        parts.sessionChannelCapabilities = std::move(caps);
        session = std::make_unique<qvamporazel::Session>(tables.library, tables.engine, std::move(parts));
    }

    qverr::Status built;
    std::unique_ptr<qvamporazel::Session> session;
};

struct Failure {
    uint32_t code = 0;
    std::vector<std::pair<std::string, std::string>> items;
};

template <typename F>
Failure failureOf(F&& f) {
    Failure out;
    try {
        f();
    } catch (const qverr::Exception& e) {
        out.code = static_cast<uint32_t>(e.status().code);
        out.items = qvtest::usageItems(e.status());
    }
    return out;
}

TEST(DeviceWideEndToEnd, SelfTestOnTemporaryInstrumentSessionsThenFetchesOnTheReopenedChildren) {
    qvtest::runIsolated([] {
        qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        plugin.journalOn();
        ASSERT_TRUE(plugin.loaded());
        Tables tables;
        {
            SimulatedSession s(tables);
            ASSERT_EQ(plugin.sessionCount(), 3);
            plugin.clearJournal();
            ViInt16 result = -1;
            ViChar message[256] = {};
            s.session->self_test(&result, message);
            EXPECT_EQ(result, 0);
            EXPECT_NE(std::string(message).find("Self test passed"), std::string::npos) << message;
            EXPECT_EQ(plugin.calls("self_test").size(), 2u) << "one per instrument";
            const auto opens = plugin.calls("InitializeWithChannels");
            ASSERT_EQ(opens.size(), 5u) << "two instruments, then the three children again";
            EXPECT_NE(opens[0].find("channels=\"0,1\""), std::string::npos) << opens[0];
            EXPECT_EQ(plugin.sessionCount(), 3);

            // Count 0 asks the child for nothing and writes nothing.
            ViReal64 voltages[3] = {-7, -7, -7};
            ViInt32 actual = -1;
            s.session->FetchMultiple("Dev2/3", 1.0, 0, voltages, nullptr, nullptr, &actual);
            EXPECT_EQ(actual, 0);
            EXPECT_EQ(voltages[0], -7.0);
            // Two steps of a run measure twice.
            const ViReal64 levels[] = {1.0, 2.0};
            s.session->SetSequence("Dev2/3", levels, nullptr, 2);
            s.session->ConfigureSourceModeWithChannels("Dev2/3", QVAMPORA_VAL_SEQUENCE);
            s.session->InitiateWithChannels("Dev2/3");
            s.session->FetchMultiple("Dev2/3", 1.0, 2, voltages, nullptr, nullptr, &actual);
            EXPECT_EQ(actual, 2);
            EXPECT_EQ(voltages[0], 1.0);
            EXPECT_EQ(voltages[1], 2.0);
            EXPECT_EQ(voltages[2], -7.0);
            EXPECT_EQ(failureOf([&] {
                          s.session->FetchMultiple("", 1.0, 2, voltages, nullptr, nullptr, &actual);
                      }).code,
                      0xBFFA4086u);
        }
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

// The device reset reaches every child's instrument (another session on Dev2, opened on the
// plug-in directly, finds its configuration reset), then the children are closed and opened
// again and the session goes on with its three children.
TEST(DeviceWideEndToEnd, ResetDeviceResetsEachChildsInstrumentAndReopensTheChildren) {
    using Open = ViStatus (*)(ViConstString, ViConstString, ViBoolean, ViConstString, ViSession*);
    using SetLevel = ViStatus (*)(ViSession, ViConstString, ViReal64);
    using GetReal = ViStatus (*)(ViSession, ViConstString, ViAttr, ViReal64*);
    qvtest::runIsolated([] {
        qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        plugin.journalOn();
        Tables tables;
        ViSession bystander = 0;
        ASSERT_EQ(plugin.entry<Open>("InitializeWithChannels")("Dev2", "3", VI_FALSE, kOptions, &bystander),
                  0);
        ASSERT_EQ(plugin.entry<SetLevel>("ConfigureVoltageLevel")(bystander, "3", 2.0), 0);
        {
            SimulatedSession s(tables);
            plugin.clearJournal();
            s.session->ResetDevice();
            EXPECT_EQ(plugin.calls("ResetDevice").size(), 3u) << "once per child";
            EXPECT_EQ(plugin.calls("Gx_close").size(), 3u);
            EXPECT_EQ(plugin.calls("InitializeWithChannels").size(), 3u);
            EXPECT_EQ(plugin.sessionCount(), 4);
            ViReal64 level = -1.0;
            EXPECT_EQ(plugin.entry<GetReal>("GetAttributeViReal64")(bystander, "3",
                                                                    IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level),
                      0);
            EXPECT_EQ(level, 0.0);
        }
        EXPECT_EQ(plugin.sessionCount(), 1);
        EXPECT_EQ(plugin.entry<ViStatus (*)(ViSession)>("close")(bystander), 0);
    });
}

// Refused by the instrument before anything is closed: the children stay as they were.
TEST(DeviceWideEndToEnd, OperationsTheInstrumentRefusesLeaveTheChildrenOpen) {
    constexpr ViStatus kRefused = static_cast<ViStatus>(0xBFFA4777u);
    qvtest::runIsolated([] {
        qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        plugin.journalOn();
        Tables tables;
        {
            SimulatedSession s(tables, true);
            // The second instrument refuses its reset: the first was reset already, no child is
            // closed.
            plugin.injectFault("Dev2", nullptr, "ResetDevice", kRefused, 0, -1);
            plugin.clearJournal();
            EXPECT_EQ(failureOf([&] { s.session->ResetDevice(); }).code, static_cast<uint32_t>(kRefused));
            EXPECT_EQ(plugin.calls("ResetDevice").size(), 3u);
            // The instruments refuse to tell their self-calibration persistence, which is read
            // before any child is closed.
            plugin.injectFault(nullptr, nullptr, "GetAttributeWithOptionsViInt32", kRefused, 0, -1);
            EXPECT_EQ(failureOf([&] { s.session->CalSelfCalibrate(""); }).code,
                      static_cast<uint32_t>(kRefused));
            EXPECT_TRUE(plugin.calls("InitializeWithChannels").empty());
            EXPECT_TRUE(plugin.calls("Gx_close").empty());
            EXPECT_EQ(plugin.sessionCount(), 3);
            ViUInt32 count = 0;
            s.session->ParseChannelCount("", &count);
            EXPECT_EQ(count, 3u) << "nothing remembered against the session";
            EXPECT_TRUE(plugin.calls("ParseChannelCount").empty()) << "answered by the session itself";
        }
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

// The reopening of self test fails at child k (Dev1/0, Dev1/1, Dev2/3): the children before
// it stay open, every later operation refuses naming the device, and nothing is left open
// once the session is destroyed.
TEST(DeviceWideEndToEnd, AReopeningFailingAtTheKthChildIsRememberedAndLeavesNothingOpen) {
    struct Case {
        const char* device;
        int32_t opening;  // of that device, counted from the self test's first opening
        int32_t child;
    };
    for (const Case& c : {Case{"Dev1", 2, 1}, Case{"Dev1", 3, 2}, Case{"Dev2", 2, 3}}) {
        qvtest::runIsolated([&] {
            qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
            plugin.journalOn();
            Tables tables;
            {
                SimulatedSession s(tables);
                plugin.failOpen(c.device, c.opening, kOpenFailure);
                ViInt16 result = -1;
                ViChar message[256] = {};
                const Failure f = failureOf([&] { s.session->self_test(&result, message); });
                EXPECT_EQ(f.code, static_cast<uint32_t>(kOpenFailure)) << "child " << c.child;
                EXPECT_EQ(plugin.sessionCount(), c.child - 1);
                plugin.clearJournal();
                const Failure later = failureOf([&] { s.session->ConfigureVoltageLevel("", 1.0); });
                EXPECT_EQ(later.code, static_cast<uint32_t>(kOpenFailure));
                EXPECT_NE(std::find(later.items.begin(), later.items.end(),
                                    std::pair<std::string, std::string>{"kUsageTypeDevice", c.device}),
                          later.items.end());
                EXPECT_TRUE(plugin.journal().empty()) << "no instrument is called";
            }
            EXPECT_EQ(plugin.sessionCount(), 0);
        });
    }
}

}  // namespace
