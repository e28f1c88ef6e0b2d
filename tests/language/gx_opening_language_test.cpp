// The graphical host's openings take the host's language when the option string names none;
// the plain openings stay English in a host's process too.
// Built twice: as a graphical host that exports GetLangStr and PStrCmp, and as a plain
// program without them, where the language is English.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/dvl/grpcsessions.h"
#include "driver/dvl/opening.h"
#include "driver/dvl/session.h"
#include "driver/plugins/pluginresolver.h"
#include "ivi/ivistandin_hooks.h"
#include "koivi/iviwrapper.h"
#include "qvslid/AmporaDriverSetupParser.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/unit/devices/fake_toggles.h"

namespace {
// Opens simulated sessions through several driver entry points and checks the language index each
// settles on. Wrappers give the entry points one signature, so a table row can pair an opening
// with a host language and an option string; the session's language and the process default must
// both match the row. A second test, built only with the host functions, has an opening refused
// and reads the language from its out parameter instead of from a session. This string is the
// shared state: a test sets it before opening, and GetLangStr hands it out.
std::string hostLanguage = "English";
}  // namespace

#if defined(QV_HOST_LANGUAGE_FUNCTIONS)
// Writes one length byte and then the characters, with no terminating NUL: "French" becomes 6 and
// six letters. The name must stay within 255 characters, and the buffer needs one byte more than
// the name.
extern "C" __attribute__((visibility("default"))) void GetLangStr(unsigned char* buffer) {
    buffer[0] = static_cast<unsigned char>(hostLanguage.size());
    std::memcpy(buffer + 1, hostLanguage.data(), hostLanguage.size());
}

extern "C" __attribute__((visibility("default"))) int32_t PStrCmp(const unsigned char* a,
                                                                  const unsigned char* b) {
    // Texts of different length are ordered by length alone: "German" (6) against "English" (7)
    // gives -1, although G sorts after E. Zero still means equal, but the sign is not
    // alphabetical. Past this check the lengths agree, so a[0] bounds the memcmp for both texts.
    if (a[0] != b[0]) {
        return static_cast<int32_t>(a[0]) - static_cast<int32_t>(b[0]);
    }
    return std::memcmp(a + 1, b + 1, a[0]);
}
#endif

namespace {

// No device is ever looked up: every opening here names its model.
class NoDevices : public qvampora::HardwareSearchInterface {
  public:
    std::vector<std::unique_ptr<qvampora::HardwareItemInterface>> search(const std::string&) override {
        return {};
    }
};

using Opening = std::function<ViStatus(const char* options, ViSession* vi, koivi::IviWrapperFactory& factory,
                                       dvl::DriverSetupParser& parser, dvl::Resolver& resolver)>;

// `host` goes into hostLanguage, `options` to `open`, and `language` is the index expected from
// the session and the process default alike.
struct Case {
    const char* name;
    const char* host;
    const char* options;  // also the logical name's options for the openings without any
    Opening open;
    int32_t language;
};

// Error text shared by the openings that take a message buffer. It starts zeroed, so a failed
// assertion can stream it even when the opening wrote nothing.
char gMessage[256];

// Only the cases of a program with the host's functions open with init and InitExtCal.
[[maybe_unused]] ViStatus gxInit(const char* options, ViSession* vi, koivi::IviWrapperFactory& factory,
                                 dvl::DriverSetupParser& parser, dvl::Resolver& resolver) {
    // gxInitImpl takes no option string, so the options travel with the logical name, which has to
    // be registered before the opening uses it.
    ivistandin_AddLogicalName("SimDev", "Dev1", options);
    int32_t spoken = -1;
    return dvl::gxInitImpl("SimDev", VI_FALSE, VI_FALSE, vi, sizeof gMessage, gMessage, factory, parser,
                           resolver, spoken);
}

ViStatus gxInitWithOptions(const char* options, ViSession* vi, koivi::IviWrapperFactory& factory,
                           dvl::DriverSetupParser& parser, dvl::Resolver& resolver) {
    // Dropped on return: the table test asks the session and the accessor for the language
    // instead.
    int32_t spoken = -1;
    return dvl::gxInitWithOptionsImpl("Dev1", VI_FALSE, VI_FALSE, options, vi, sizeof gMessage, gMessage,
                                      factory, parser, resolver, spoken);
}

[[maybe_unused]] ViStatus gxInitExtCal(const char* options, ViSession* vi, koivi::IviWrapperFactory& factory,
                                       dvl::DriverSetupParser& parser, dvl::Resolver& resolver) {
    ivistandin_AddLogicalName("SimCal", "Dev1", options);
    int32_t spoken = -1;
    return dvl::gxInitExtCalImpl("SimCal", "secret", vi, sizeof gMessage, gMessage, factory, parser, resolver,
                                 spoken);
}

ViStatus gxInitializeWithChannels(const char* options, ViSession* vi, koivi::IviWrapperFactory& factory,
                                  dvl::DriverSetupParser& parser, dvl::Resolver& resolver) {
    int32_t spoken = -1;
    return dvl::gxInitializeWithChannelsImpl("Dev1", "", VI_FALSE, options, vi, sizeof gMessage, gMessage,
                                             factory, parser, resolver, spoken);
}

// The plain opening, beside the host's twins: the host's language is theirs alone.
[[maybe_unused]] ViStatus initWithOptions(const char* options, ViSession* vi,
                                          koivi::IviWrapperFactory& factory, dvl::DriverSetupParser& parser,
                                          dvl::Resolver& resolver) {
    int32_t spoken = -1;
    return dvl::initWithOptionsImpl("Dev1", VI_FALSE, VI_FALSE, options, vi, factory, parser, resolver,
                                    spoken);
}

// Names a model but no language, so a row using it shows what applies without a Language tag.
constexpr const char* kK411 = "Simulate=1,DriverSetup=Model:K411";

#if defined(QV_HOST_LANGUAGE_FUNCTIONS)
// The rows use 0 for English, 1 French, 2 German, 3 Japanese, 4 Korean and 5 ChineseS. A tagged
// row names a language other than the host's, so the winner shows: a French host with Language:de
// must give 2, not 1. The plain opening under a German host must give 0, not 2.
const Case kCases[] = {
    {"French host", "French", kK411, gxInitWithOptions, 1},
    {"German host", "German", kK411, gxInitWithOptions, 2},
    {"Japanese host", "Japanese", kK411, gxInitWithOptions, 3},
    {"Korean host", "Korean", kK411, gxInitWithOptions, 4},
    {"Simplified Chinese host", "ChineseS", kK411, gxInitWithOptions, 5},
    {"a host language the driver does not know is English", "Klingon", kK411, gxInitWithOptions, 0},
    {"the Language tag wins over the host", "French", "Simulate=1,DriverSetup=Model:K411;Language:de",
     gxInitWithOptions, 2},
    {"init (no option string of its own)", "Korean", kK411, gxInit, 4},
    {"InitExtCal (no option string of its own)", "Japanese", kK411, gxInitExtCal, 3},
    {"InitializeWithChannels", "ChineseS", kK411, gxInitializeWithChannels, 5},
    {"the plain InitWithOptions in a host's process: English", "German", kK411, initWithOptions, 0},
    {"the plain InitWithOptions: its Language tag", "German", "Simulate=1,DriverSetup=Model:K411;Language:fr",
     initWithOptions, 1},
};
#else
// No GetLangStr reads hostLanguage in this build. French would be 1, so the expected 0 and 3 also
// show that the host column has no effect.
const Case kCases[] = {
    {"without the host's functions: English", "French", kK411, gxInitWithOptions, 0},
    {"without the host's functions the Language tag still counts", "French",
     "Simulate=1,DriverSetup=Model:K411;Language:jp", gxInitializeWithChannels, 3},
};
#endif

TEST(GraphicalHostOpeningLanguage, TheSessionAndTheProcessDefaultTakeTheHostsLanguage) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The accessor's default and hostLanguage are process-wide, so each row sets both inside
        // its own isolated run. A failed ASSERT in here returns from the lambda, not from the
        // loop.
        qvtest::runIsolated([&] {
            // The registration pins the public library in the process.
            ASSERT_NE(dlopen(QV_LIBQVAMPORA_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
            const qvtest::SimulatedPlugin pal("pal");
            hostLanguage = c.host;
            // No row expects 6, so the last check below fails if the opening leaves the old
            // default in place.
            dvl::LanguageAccessor& accessor = dvl::LanguageAccessor::instance();
            // A default left by an earlier call never stands in for the host's language.
            accessor.setDefaultLanguage(6);
            qvtest::FakeToggles toggles;
            NoDevices devices;
            // The resolver is given toggles and devices, so they are declared first and destroyed
            // after it.
            qvampora::PluginResolver resolver(toggles, devices);
            qvamporasharedsource::AmporaDriverSetupParser parser;
            koivi::IviWrapperFactory factory;
            ViSession vi = 0;
            ASSERT_EQ(c.open(c.options, &vi, factory, parser, resolver), 0) << gMessage;
            const dvl::SessionPtr session = dvl::lookUpSession(vi);
            EXPECT_EQ(session->getLanguage(), c.language);
            EXPECT_TRUE(session->isGraphicalHostSession());
            // Session 0 makes the accessor answer with the process default. For the Korean row it
            // must have gone from 6 to 4.
            EXPECT_EQ(accessor.getLanguage(koivi::IviWrapper(0)), c.language);
        });
    }
}

#if defined(QV_HOST_LANGUAGE_FUNCTIONS)
using EarlyOpening =
    std::function<ViStatus(const char* options, ViSession* vi, koivi::IviWrapperFactory& factory,
                           dvl::DriverSetupParser& parser, dvl::Resolver& resolver, int32_t& spoken)>;

// Unlike the wrappers above, these pass `spoken` through to the caller, because a refused opening
// gives no session to ask.
const std::pair<const char*, EarlyOpening> kEarlyOpenings[] = {
    {"InitializeWithIndependentChannels",
     [](const char* options, ViSession* vi, koivi::IviWrapperFactory& factory, dvl::DriverSetupParser& parser,
        dvl::Resolver& resolver, int32_t& spoken) {
         return dvl::gxInitializeWithIndependentChannelsImpl("Dev1", VI_FALSE, options, vi, sizeof gMessage,
                                                             gMessage, factory, parser, resolver, spoken);
     }},
    {"InitializeForGrpcSession",
     [](const char* options, ViSession* vi, koivi::IviWrapperFactory& factory, dvl::DriverSetupParser& parser,
        dvl::Resolver& resolver, int32_t& spoken) {
         return dvl::initializeForGrpcSessionImpl("Dev1/0", VI_FALSE, options, "bench-8", "localhost", 1, vi,
                                                  sizeof gMessage, gMessage, factory, parser, resolver,
                                                  spoken);
     }},
};

// The independent-channels openings speak the host's language too, from before anything can fail:
// an option string refused before its tags are read leaves them in the host's language.
TEST(GraphicalHostOpeningLanguage, AnIndependentChannelsOpeningRefusedEarlySpeaksTheHostsLanguage) {
    for (const auto& [name, open] : kEarlyOpenings) {
        for (const auto& [host, language] : {std::pair<const char*, int32_t>{"German", 2}, {"Japanese", 3}}) {
            SCOPED_TRACE(std::string(name) + ", " + host);
            // Structured bindings cannot be captured directly before C++20, hence the init
            // captures. `open` may stay a reference because the table it points into is static.
            qvtest::runIsolated([host = host, language = language, &open = open] {
                ASSERT_NE(dlopen(QV_LIBQVAMPORA_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
                hostLanguage = host;
                dvl::LanguageAccessor::instance().setDefaultLanguage(6);
                qvtest::FakeToggles toggles;
                NoDevices devices;
                qvampora::PluginResolver resolver(toggles, devices);
                qvamporasharedsource::AmporaDriverSetupParser parser;
                koivi::IviWrapperFactory factory;
                ViSession vi = 0;
                int32_t spoken = -1;
                // The opening throws its refusal for the exported function to record.
                bool refused = false;
                try {
                    // This is kK411 plus two commas; that ending alone separates it from the
                    // string the table test opens with.
                    refused = open("Simulate=1,DriverSetup=Model:K411,,", &vi, factory, parser, resolver,
                                   spoken) != 0;
                } catch (...) {
                    refused = true;
                }
                EXPECT_TRUE(refused);
                // `spoken` is a reference argument, so it keeps its value when the opening throws.
                // A result of -1 would mean it was never written, and 6 that the old default was
                // taken.
                EXPECT_EQ(spoken, language);
            });
        }
    }
}
#endif

}  // namespace
