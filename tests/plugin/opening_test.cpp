// The opening core over the stand-in engine and a session factory of the test's own: what the
// parent IVI session carries before the factory runs, what a failure leaves behind, and the
// session language an option string chooses.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "catalogue/ivilibrary_table.h"
#include "catalogue/qvamporalibrary_table.h"
#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "koivi/languageaccessor.h"
#include "plugin/session/initializeWithIndependentChannels.h"
#include "support/ivierrors.h"
#include "support/messageLanguage.h"
#include "tests/unit/qvslid/report_reading.h"
#include "tests/unit/zel/session/session_fixture.h"

namespace {

using qvamporazel::Session;

// Keeps what create was given; throws when told to, else takes the wrapper as a session would.
class RecordingFactory : public qvamporazel::SessionFactoryInterface {
  public:
    void create(const qvamporazel::Library&, const qvamporazel::Engine&,
                std::unique_ptr<koivi::IviWrapperInterface>& wrapper, const std::string& resourceName,
                const std::string& optionString, ViBoolean reset, int32_t language,
                bool graphicalHost) override {
        parent = wrapper->getSession();
        this->resourceName = resourceName;
        this->optionString = optionString;
        this->reset = reset;
        this->language = language;
        this->graphicalHost = graphicalHost;
        char text[256] = {};
        Ivi_GetAttributeViString(parent, "", 1050007, 0, sizeof text, text);
        driverSetup = text;
        Ivi_GetAttributeViString(parent, "", 1050304, 0, sizeof text, text);
        resource = text;
        Ivi_GetAttributeViBoolean(parent, "", 1150111, 0, &openedWithIndependentChannels);
        if (fail) {
            throw std::runtime_error("the factory failed");
        }
        taken.reset(wrapper.release());
    }
    void destroy(koivi::IviWrapperInterface&, bool&) override {}

    bool fail = false;
    ViSession parent = 0;
    std::string resourceName, optionString, driverSetup, resource;
    ViBoolean reset = VI_FALSE;
    ViBoolean openedWithIndependentChannels = VI_FALSE;
    int32_t language = -1;
    bool graphicalHost = false;
    std::unique_ptr<koivi::IviWrapperInterface> taken;
};

struct Opening : public ::testing::Test {
    // What the last opening said its language was.
    int32_t spoken = -1;
    void open(const char* resourceName, const char* optionString, ViSession* vi) {
        spoken = qvamporazel::openingFallbackLanguage(true);
        qvamporazel::initializeWithIndependentChannelsCore(resourceName, VI_TRUE, optionString, true,
                                                           library(), engine(), wrappers, driverSetup,
                                                           factory, vi, spoken);
    }
    // The core hands the tables to the factory only; the recording factory never calls them.
    const qvamporazel::Library& library() { return fakeLibrary; }
    const qvamporazel::Engine& engine() { return idleEngine; }

    zeltest::FakeIvi fakeIvi;
    sessiontest::SessionChildren children{fakeIvi};
    sessiontest::FakeLibrary<sessiontest::SessionChildren> fakeLibrary{children};
    sessiontest::IdleEngine idleEngine;
    koivi::IviWrapperFactory wrappers;
    qvamporasharedsource::AmporaDriverSetupParser driverSetup;
    RecordingFactory factory;
};

TEST_F(Opening, TheParentCarriesItsResourceAndDriverSetupBeforeTheFactoryRuns) {
    const ViInt32 before = ivistandin_OpenSessionCount();
    ViSession vi = 77;
    open("SimA/0-1,SimB/0", "Simulate=1,DriverSetup=Model:K442", &vi);
    EXPECT_EQ(vi, factory.parent);
    EXPECT_EQ(factory.resourceName, "SimA/0-1,SimB/0");
    EXPECT_EQ(factory.optionString, "Simulate=1,DriverSetup=Model:K442");
    EXPECT_EQ(factory.driverSetup, "Model:K442");
    EXPECT_EQ(factory.resource, "SimA/0-1,SimB/0");
    EXPECT_EQ(factory.openedWithIndependentChannels, VI_TRUE);
    EXPECT_EQ(factory.reset, VI_TRUE);
    EXPECT_TRUE(factory.graphicalHost);
    EXPECT_EQ(ivistandin_OpenSessionCount(), before + 1);
    Ivi_Dispose(vi);
}

TEST_F(Opening, AFailureDisposesOfTheParentAndLeavesNoHandle) {
    const ViInt32 before = ivistandin_OpenSessionCount();
    factory.fail = true;
    ViSession vi = 77;
    EXPECT_THROW(open("SimA/0", "Simulate=1", &vi), std::runtime_error);
    EXPECT_EQ(vi, 0u);
    EXPECT_NE(factory.parent, 0u);
    EXPECT_EQ(ivistandin_OpenSessionCount(), before);

    // No place for the handle: refused before any IVI session exists.
    try {
        open("SimA/0", "Simulate=1", nullptr);
        ADD_FAILURE() << "opened";
    } catch (const qverr::Exception& e) {
        EXPECT_EQ(e.status().code, ivierrors::ERR_NULL_POINTER);
        EXPECT_EQ(qvtest::usageItems(e.status()),
                  (std::vector<std::pair<std::string, std::string>>{{"kUsageTypeParameterName", "newVi"}}));
    }
    EXPECT_EQ(ivistandin_OpenSessionCount(), before);
}

// An opening's language is its own: its tag, or else the language it came in with (for the
// graphical host's opening, the language the library began with), never one an earlier opening
// left as the default.
TEST_F(Opening, ALanguageTagBecomesTheDefaultAndNoTagTakesTheStartingLanguage) {
    koivi::LanguageAccessor<Session>& accessor = koivi::LanguageAccessor<Session>::instance();
    const koivi::IviWrapper none(0);
    const int32_t german = qvmxl::languageFromName("de", qvmxl::kTwoLetterCodes);
    const int32_t starting = accessor.startingLanguage();
    ASSERT_NE(german, starting);
    accessor.setDefaultLanguage(german);

    int32_t language = starting;
    qvamporazel::resolveSessionLanguage(driverSetup, "Simulate=1", language);
    EXPECT_EQ(language, starting);
    EXPECT_EQ(accessor.getLanguage(none), starting);

    qvamporazel::resolveSessionLanguage(driverSetup, "DriverSetup=Model:K442;Language:de", language);
    EXPECT_EQ(language, german);
    EXPECT_EQ(accessor.getLanguage(none), german);

    // A DriverSetup the tag cannot be read from: its refusal speaks the starting language.
    language = starting;
    EXPECT_THROW(qvamporazel::resolveSessionLanguage(driverSetup, "DriverSetup=Language", language),
                 qverr::Exception);
    EXPECT_EQ(accessor.getLanguage(none), starting);
    // Tags that cannot be read beside a language tag: the refusal speaks that language, unless
    // the string names two.
    const int32_t french = qvmxl::languageFromName("fr", qvmxl::kTwoLetterCodes);
    const struct {
        const char* options;
        int32_t spoken;
    } unreadable[] = {
        {"DriverSetup=Language:fr;Model", french},
        {"DriverSetup=Model:K442;Model:K442;language:DE", german},
        {"DriverSetup=Language:fr;Model:", french},
        {"DriverSetup=Language:fr;Language:de", starting},
        {"DriverSetup=Language:fr;Language:fr", french},
    };
    for (const auto& c : unreadable) {
        accessor.setDefaultLanguage(c.spoken == german ? french : german);
        language = starting;
        EXPECT_THROW(qvamporazel::resolveSessionLanguage(driverSetup, c.options, language), qverr::Exception)
            << c.options;
        EXPECT_EQ(accessor.getLanguage(none), c.spoken) << c.options;
    }

    // The opening itself runs the choice first, and a failing opening keeps the new default.
    factory.fail = true;
    ViSession vi = 0;
    EXPECT_THROW(open("SimA/0", "Simulate=1,DriverSetup=Language:de", &vi), std::runtime_error);
    EXPECT_EQ(factory.language, german);
    EXPECT_EQ(spoken, german);
    EXPECT_EQ(accessor.getLanguage(none), german);
    // A null handle address is refused in the opening's language too.
    EXPECT_THROW(open("SimA/0", "Simulate=1", nullptr), qverr::Exception);
    EXPECT_EQ(spoken, starting);
    EXPECT_EQ(accessor.getLanguage(none), starting);
    // The opening tells the language its refusal speaks, also where the tags cannot be read:
    // the caller describes the refusal in it, whatever the default is by then.
    for (const auto& c : unreadable) {
        spoken = -1;
        EXPECT_THROW(open("SimA/0", (std::string("Simulate=1,") + c.options).c_str(), &vi), qverr::Exception)
            << c.options;
        EXPECT_EQ(spoken, c.spoken) << c.options;
    }
}

}  // namespace
