// The inner steps of the gRPC sessions: with the gRPC_Device_Support toggle off the openings
// fail with 0xBFFA0011 before any plug-in is loaded or called, after the steps that come first
// (language, option string); a session the plug-in opened but that cannot be registered is
// given up again.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/dvl/grpcsessions.h"
#include "driver/dvl/session.h"
#include "koivi/iviwrapper.h"
#include "koivi/translateexception.h"
#include "support/exception.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/unit/devices/fake_toggles.h"

namespace {

constexpr int32_t kNotSupported = static_cast<int32_t>(0xBFFA0011u);
constexpr int32_t kMissingOptionName = static_cast<int32_t>(0xBFFA0049u);

// A hardware search that finds nothing, so the resolver can be built without real devices and
// cannot learn of any instrument from it.
class NoDevices : public qvampora::HardwareSearchInterface {
  public:
    std::vector<std::unique_ptr<qvampora::HardwareItemInterface>> search(const std::string&) override {
        return {};
    }
};

// What a refused opening left behind. Together the fields show how far it got: the language step,
// the option check or the toggle.
struct Outcome {
    int32_t code = 0;
    // Starts at -1, a value that no case expects, so a field that was never filled cannot pass.
    int32_t defaultLanguage = -1;
    int togglesAsked = 0;
};

// Runs an opening with the toggle off; the plug-in must stay untouched.
template <typename Open>
Outcome withToggleOff(Open&& open) {
    const qvtest::SimulatedPlugin grpc("grpc", "libqvamporagrpc.so", "qvAmporaGRPC_");
    grpc.journalOn();
    dvl::LanguageAccessor& accessor = dvl::LanguageAccessor::instance();
    // Neither expected language, 0 or 2, is 5, so a default still at 5 afterwards means that the
    // opening never reached its language step.
    accessor.setDefaultLanguage(5);
    // Built without names, so gRPC_Device_Support is off; it also counts how often each toggle is
    // asked.
    qvtest::FakeToggles off;
    NoDevices devices;
    qvampora::PluginResolver resolver(off, devices);
    qvamporasharedsource::AmporaDriverSetupParser parser;
    koivi::IviWrapperFactory factory;
    Outcome out;
    qverr::Status caught;
    try {
        (void)open(factory, parser, resolver);
        ADD_FAILURE() << "the opening went through";
    } catch (...) {
        // Only the status to fill is passed, so this has to run inside the handler, where the
        // current exception can still be examined.
        opor::translateException(caught);
    }
    out.code = caught.code;
    // Session 0 stands for no session, so this reads the default language that the opening left
    // behind.
    out.defaultLanguage = accessor.getLanguage(koivi::IviWrapper(0));
    out.togglesAsked = off.asked("gRPC_Device_Support");
    EXPECT_TRUE(grpc.journal().empty()) << "the gRPC plug-in was loaded or called";
    return out;
}

TEST(GrpcToggle, OffRefusesTheAttachBeforeThePluginIsLoaded) {
    qvtest::runIsolated([] {
        ViSession vi = 0;
        char message[64] = {};
        // The attach takes no option string, so the parser that withToggleOff offers is left
        // unnamed.
        const Outcome out = withToggleOff([&](auto& factory, auto&, auto& resolver) {
            return dvl::attachGrpcSessionImpl("bench-7", "localhost", 1, &vi, sizeof message, message,
                                              factory, resolver);
        });
        EXPECT_EQ(out.code, kNotSupported);
        // One query shows that the refusal came from the toggle and not from a step before it.
        EXPECT_EQ(out.togglesAsked, 1);
        EXPECT_EQ(vi, 0u);
    });
}

TEST(GrpcToggle, OffTheOpeningStillSetsTheLanguageAndChecksTheOptionStringFirst) {
    struct Case {
        const char* options;
        int32_t code;
        int32_t defaultLanguage;
        int togglesAsked;
    };
    // The rows fix the order of the steps. "Simulate=1,=0" ends with language 0 and no toggle
    // query: the language was set first, then the option string failed, and the toggle was never
    // reached. The other two pass the option check and are stopped by the toggle, the null string
    // being treated as having no options.
    const Case cases[] = {
        {"DriverSetup=Language:de", kNotSupported, 2, 1},
        {"Simulate=1,=0", kMissingOptionName, 0, 0},
        {nullptr, kNotSupported, 0, 1},
    };
    for (const Case& c : cases) {
        // A null option string cannot be streamed as text, so the trace gets a placeholder.
        SCOPED_TRACE(c.options != nullptr ? c.options : "(null)");
        qvtest::runIsolated([&] {
            ViSession vi = 0;
            char message[64] = {};
            int32_t language = -1;
            const Outcome out = withToggleOff([&](auto& factory, auto& parser, auto& resolver) {
                return dvl::initializeForGrpcSessionImpl("Dev1/0", VI_FALSE, c.options, "bench-8",
                                                         "localhost", 1, &vi, sizeof message, message,
                                                         factory, parser, resolver, language);
            });
            EXPECT_EQ(out.code, c.code);
            // Without a Language tag: the host's language, English for this program.
            EXPECT_EQ(out.defaultLanguage, c.defaultLanguage);
            EXPECT_EQ(out.togglesAsked, c.togglesAsked);
        });
    }
}

// Covers the gap between the plug-in's success and the library's own record: if the record fails,
// the caller gets no handle, so the new session has to be ended here or nobody could end it.
TEST(GrpcSessionRegistration, ASessionThatCannotBeRegisteredIsDetachedAgain) {
    struct Case {
        const char* name;
        std::function<ViStatus(ViSession*, koivi::IviWrapperFactory&, dvl::DriverSetupParser&,
                               dvl::Resolver&)>
            open;
    };
    char message[64] = {};
    int32_t language = -1;
    const Case cases[] = {
        {"attach",
         [&](ViSession* vi, auto& factory, auto&, auto& resolver) {
             return dvl::attachGrpcSessionImpl("bench-7", "localhost", 1, vi, sizeof message, message,
                                               factory, resolver);
         }},
        {"independent-channels opening",
         [&](ViSession* vi, auto& factory, auto& parser, auto& resolver) {
             return dvl::initializeForGrpcSessionImpl("Dev1/0", VI_FALSE, "Simulate=1", "bench-8",
                                                      "localhost", 1, vi, sizeof message, message, factory,
                                                      parser, resolver, language);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::runIsolated([&] {
            // This process cannot load the public library by name, so no record can be made.
            const qvtest::SimulatedPlugin grpc("grpc", "libqvamporagrpc.so", "qvAmporaGRPC_");
            grpc.journalOn();
            // With the toggle on, the opening gets past that check and reaches the plug-in, so the
            // failure comes at registration.
            qvtest::FakeToggles on({"gRPC_Device_Support"});
            NoDevices devices;
            qvampora::PluginResolver resolver(on, devices);
            qvamporasharedsource::AmporaDriverSetupParser parser;
            koivi::IviWrapperFactory factory;
            ViSession vi = 0;
            // Stays 0 if the opening returns normally, which the expectation below then reports as
            // a wrong code.
            int32_t code = 0;
            try {
                (void)c.open(&vi, factory, parser, resolver);
            } catch (const qverr::ExceptionBase& e) {
                code = e.status().code;
            }
            EXPECT_EQ(code, -52005);
            // The caller's handle must stay 0, because the session it would name has already been
            // given up.
            EXPECT_EQ(vi, 0u);
            // Exactly one detach: none would leave the plug-in's session open, and a second would
            // go to a session that has already ended.
            EXPECT_EQ(grpc.calls("Gx_DetachGrpcSession").size(), 1u);
            EXPECT_EQ(grpc.sessionCount(), 0);
        });
    }
}

}  // namespace
