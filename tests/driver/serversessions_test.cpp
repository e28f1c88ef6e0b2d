// Sessions for a server: the server-session option text read into a map, and the texts the
// opening refuses before it opens anything.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/dvl/serversessions.h"
#include "koivi/iviwrapper.h"
#include "koivi/translateexception.h"
#include "support/exception.h"
#include "tests/support/report_text.h"
#include "tests/unit/devices/fake_toggles.h"

namespace {

struct Case {
    const char* text;
    std::map<std::string, std::string> expected;
};

TEST(ServerSessionOptions, ItemsOfKeyAndValue) {
    const Case cases[] = {
        {"", {}},
        {"InitializeType:InitializeWithIndependentChannels",
         {{"InitializeType", "InitializeWithIndependentChannels"}}},
        {"InitializeType:InitializeWithIndependentChannels;Channels:0,1",
         {{"InitializeType", "InitializeWithIndependentChannels"}, {"Channels", "0,1"}}},
        {" \tInitializeType : InitializeWithIndependentChannels\r\n; Channels :\v0,1\f",
         {{"InitializeType", "InitializeWithIndependentChannels"}, {"Channels", "0,1"}}},
        // The last occurrence of a key wins.
        {"Channels:0;Channels:1", {{"Channels", "1"}}},
        // Key and last field of the item; the fields between are dropped.
        {"Channels:0:3", {{"Channels", "3"}}},
        {"Channels:0:", {{"Channels", ""}}},
        // An item without ":" is its own key and value.
        {"Channels", {{"Channels", "Channels"}}},
        {":value", {{"", "value"}}},
        // Keys and values keep their case; blanks inside stay.
        {"initializetype:Initialize With", {{"initializetype", "Initialize With"}}},
        // Empty and blank items are skipped and change nothing else.
        {";Channels:0;;InitializeType:x; ;", {{"Channels", "0"}, {"InitializeType", "x"}}},
        {";", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dvl::parseServerSessionOptions(c.text), c.expected);
    }
}

TEST(ServerSessionOptions, LookUpIsExactAndCaseSensitive) {
    const dvl::ServerSessionOptions options = dvl::parseServerSessionOptions("Channels:0,1;Empty:");
    EXPECT_EQ(dvl::findServerSessionOption(options, "Channels"), std::optional<std::string>("0,1"));
    EXPECT_EQ(dvl::findServerSessionOption(options, "Empty"), std::optional<std::string>(""));
    EXPECT_EQ(dvl::findServerSessionOption(options, "channels"), std::nullopt);
    EXPECT_EQ(dvl::findServerSessionOption(options, "Channels "), std::nullopt);
}

class NoDevices : public qvampora::HardwareSearchInterface {
  public:
    std::vector<std::unique_ptr<qvampora::HardwareItemInterface>> search(const std::string&) override {
        return {};
    }
};

// What a server session's opening is handed besides its texts: no device is ever looked up.
struct OpeningParts {
    qvtest::FakeToggles toggles;
    NoDevices devices;
    qvampora::PluginResolver resolver{toggles, devices};
    qvamporasharedsource::AmporaDriverSetupParser parser;
    koivi::IviWrapperFactory factory;

    ViStatus open(const char* options, const char* serverOptions, ViSession* vi, int32_t& language) {
        return dvl::initializeSessionForServerImpl("Dev1", VI_FALSE, options, serverOptions, vi, factory,
                                                   parser, resolver, language);
    }
};

TEST(ServerSessionOpening, NullTextsAreRefusedWithAClearTextBeforeAnythingIsRead) {
    struct Case {
        const char* options;
        const char* serverOptions;
        const char* text;
    };
    const Case cases[] = {
        {nullptr, "",
         "The option string of a server session is a null pointer; pass an empty text for none."},
        {"", nullptr,
         "The server-session option text is a null pointer; pass an empty text for a channel opening."},
        {nullptr, nullptr,
         "The option string of a server session is a null pointer; pass an empty text for none."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        OpeningParts parts;
        ViSession vi = 0;
        qverr::Status caught;
        try {
            int32_t language = -1;
            (void)parts.open(c.options, c.serverOptions, &vi, language);
            ADD_FAILURE() << "refused nothing";
        } catch (...) {
            opor::translateException(caught);
        }
        EXPECT_EQ(caught.code, static_cast<int32_t>(0xBFFA0000u));
        ASSERT_NE(caught.report, nullptr);
        EXPECT_EQ(qvtest::reportMember(caught.report, "std_exception_what"), c.text) << caught.report;
    }
}

// A server session's opening is refused in the language its own Language tag names, whichever
// opening the server options choose, also where the string itself is refused (the server's tag is
// added to a string read as every opening reads it): the caller describes the refusal in the
// language the opening hands back.
TEST(ServerSessionOpening, ARefusalSpeaksTheLanguageTheOptionStringNames) {
    for (const char* serverOptions : {"Channels:9", "InitializeType:InitializeWithIndependentChannels"}) {
        for (const auto& [options, language] :
             {std::pair<const char*, int32_t>{"Simulate=1,DriverSetup=Model:K411;Language:de", 2},
              {"Simulate=1,DriverSetup=Model:K411;Language:jp", 3},
              {"Simulate=1,DriverSetup=Model:K411;Language:de,=0", 2},
              {"Simulate=1,DriverSetup=Language:de;Model:K301;Model:K301", 2},
              {"Simulate=1,DriverSetup=Language:jp;Model", 3}}) {
            SCOPED_TRACE(std::string(serverOptions) + " / " + options);
            OpeningParts parts;
            ViSession vi = 0;
            int32_t spoken = -1;
            bool refused = false;
            try {
                refused = parts.open(options, serverOptions, &vi, spoken) != 0;
            } catch (...) {
                refused = true;
            }
            EXPECT_TRUE(refused) << "no plug-in can serve this process's sessions";
            EXPECT_EQ(spoken, language);
        }
    }
}

}  // namespace
