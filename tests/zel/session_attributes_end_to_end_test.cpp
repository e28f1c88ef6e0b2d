// The typed attribute operations of an independent-channels session whose children are real
// sessions of the public library on simulated instruments: values written per channel and
// read back, merged over channels and devices, the channel count and the merged channels
// answered at the parent, refusals that reach no instrument, and every child closed after.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "koivi/ivilibrary.h"
#include "koivi/qvamporalibrary.h"
#include "tests/support/bound_tables.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/unit/zel/session/session_fixture.h"

namespace {

using Library = qvampora_wrapper::QVAmporaLibraryInterface;
using Engine = ivi_wrapper::IVILibraryInterface;

using Tables = qvtest::BoundTables;

constexpr ViSession kParent = 4343;
constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K442";

// A session over Dev1/0-1 and Dev2/3, built from its parts as the plug-in's factory does.
struct RealSession {
    explicit RealSession(const Tables& tables) {
        const std::vector<std::string> devices = {"Dev1", "Dev2"};
        qverr::Status built;
        qvamporazel::Session::Capabilities caps;
        caps.push_back(std::make_unique<qvslid::RepCapInfo>("0,1", built));
        caps.push_back(std::make_unique<qvslid::RepCapInfo>("3", built));
        const std::vector<const qvslid::iRepCapInfo*> lists = {caps[0].get(), caps[1].get()};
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
        parts.remoteSessionManager = std::make_unique<sessiontest::CountingRemote>(remoteLog);
        parts.allChannelsResolver = std::move(allResolver);
        parts.deviceFlags = {{"Dev1", true}, {"Dev2", true}};
        parts.sessionChannelResolver = std::move(resolver);
        parts.channelNameGetter =
            std::make_unique<zel::ChannelNameGetter>(std::vector<std::string>{"Dev1/0", "Dev1/1", "Dev2/3"});
        parts.sessionChannelCapabilities = std::move(caps);
        session = std::make_unique<qvamporazel::Session>(tables.library, tables.engine, std::move(parts));
    }
    std::vector<std::string> remoteLog;
    std::unique_ptr<qvamporazel::Session> session;
};

uint32_t codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const qverr::Exception& e) {
        return static_cast<uint32_t>(e.status().code);
    }
    return 0;
}

constexpr ViAttr kVoltageLevel = 1250001;

TEST(SessionAttributesEndToEnd, TypedValuesPerChannelAndAtTheParent) {
    qvtest::runIsolated([] {
        qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        plugin.journalOn();
        ASSERT_TRUE(plugin.loaded());
        Tables tables;
        {
            RealSession s(tables);
            qvamporazel::Session& session = *s.session;
            ASSERT_EQ(plugin.sessionCount(), 3);

            // Written on one channel, read back there; the channels then disagree.
            session.SetAttributeViReal64("Dev1/1", kVoltageLevel, 2.5);
            ViReal64 level = 0;
            session.GetAttributeViReal64("Dev1/1", kVoltageLevel, &level);
            EXPECT_EQ(level, 2.5);
            level = -1;
            EXPECT_EQ(codeOf([&] { session.GetAttributeViReal64("", kVoltageLevel, &level); }), 0xBFFA9193u);
            EXPECT_EQ(level, -1);
            session.SetAttributeViReal64("", kVoltageLevel, 1.25);
            session.GetAttributeViReal64("", kVoltageLevel, &level);
            EXPECT_EQ(level, 1.25);

            // The instruments' model, per device and over both.
            char model[64] = {};
            EXPECT_EQ(session.GetAttributeViString("Dev2", 1050512, sizeof model, model), 0);
            EXPECT_STREQ(model, "K442");
            EXPECT_EQ(session.GetAttributeViString("", 1050512, 0, nullptr), 5);

            ViInt32 count = 0;
            session.GetAttributeViInt32("", 1050203, &count);
            EXPECT_EQ(count, 3);

            // Merged channels: the child of Dev1/0 holds its own names, the parent shows Dev1's.
            session.SetAttributeViString("Dev1/0", 1150249, "Dev1/1");
            char merged[64] = {};
            EXPECT_EQ(session.GetAttributeViString("Dev1/0", 1150249, sizeof merged, merged), 0);
            EXPECT_STREQ(merged, "Dev1/1");

            // Refused without reaching an instrument.
            plugin.clearJournal();
            EXPECT_EQ(codeOf([&] { session.SetAttributeViInt32("", 1150056, 1); }), 0xBFFA000Du);
            EXPECT_EQ(codeOf([&] { session.GetAttributeViInt32("", kVoltageLevel, &count); }), 0xBFFA000Cu);
            EXPECT_EQ(codeOf([&] { session.SetAttributeViString("Dev1/0", 1150249, "Dev2/3"); }),
                      0xBFFA40ABu);
            EXPECT_TRUE(plugin.journal().empty());
        }
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

}  // namespace
