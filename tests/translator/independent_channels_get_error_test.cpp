// The description of an independent-channels session's error through the public library: the
// plug-in library holds no translator of its own, so the translator manager creates the public
// library's Lua translator, which describes the error in the session's language.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "xlator/qvxlator_standin_hooks.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The manager finds the public library as the provider of "mxlator_qvAmpora", with the build's
// staged explanation files as its share directory.
void registerProvider() {
    qvxlatorstandin_reset();
    static const std::string share = QV_STAGED_SHARE_DIR;
    static const std::string info =
        "{\"qvxlatorlua_xlator\":\"mxlator\",\"qvxlatorlua_settings\":{\"driverName\":\"qvAmpora\","
        "\"qvSharedErrorsDir\":\"" +
        share + "/errors\",\"KOErrorsDir\":\"" + share + "/koerrors\"}}";
    qvxlatorstandin_addProvider("mxlator_qvAmpora", QV_LIBQVAMPORA_PATH, info.c_str());
}

struct LanguageCase {
    const char* tag;  // appended to the DriverSetup group
    const char* parts[3];
};

TEST(IndependentChannelsGetError, ARefusalOfTheSessionIsDescribedInItsLanguage) {
    const LanguageCase cases[] = {
        {"", {"The function requires a single channel", "Channel Name", "SimA/0-1"}},
        {";Language:De", {"Die Funktion erfordert einen einzelnen Kanal", "Kanalname", "SimA/0-1"}},
        {";Language:jp", {"この関数には単一のチャンネルが必要です", "チャンネル名", "SimA/0-1"}},
    };
    for (const LanguageCase& c : cases) {
        qvtest::runIsolated([&c] {
            registerProvider();
            qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
            ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
            const std::string options = std::string("Simulate=1,DriverSetup=Model:K442") + c.tag;
            ViSession vi = 0;
            ASSERT_EQ(
                qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE, options.c_str(), &vi),
                0);
            ViBoolean inState = VI_FALSE;
            const ViStatus refused = qvAmpora_QueryOutputState(vi, "SimA/0-1", 0, &inState);
            EXPECT_EQ(refused, static_cast<ViStatus>(0xBFFA4086u));

            ViStatus code = 0;
            const ViStatus needed = qvAmpora_GetError(vi, &code, 0, nullptr);
            ASSERT_GT(needed, 1);
            std::string text(static_cast<size_t>(needed), '\0');
            EXPECT_EQ(qvAmpora_GetError(vi, &code, needed, text.data()), 0);
            EXPECT_EQ(code, refused);
            for (const char* part : c.parts) {
                EXPECT_TRUE(contains(text, part)) << c.tag << ": " << part << " in\n" << text;
            }
            EXPECT_GT(qvxlatorstandin_sessionCount(), 0) << "described through the manager";
            EXPECT_EQ(qvAmpora_close(vi), 0);
            qvxlatorstandin_reset();
        });
    }
}

// Two channels whose advanced sequences of one name list their attributes alike but for one
// position: the merged read of the list fails, and its description names the instrument of
// each channel with the position and its attribute there, also when only the last differs.
TEST(IndependentChannelsGetError, ArraysThatDifferAreDescribedWithBothChannelsAndTheIndex) {
    struct Case {
        const char* what;
        ViInt32 otherIds[3];  // SimB/0's list; SimA/0's is kIds
        int index;            // where the lists differ
    };
    constexpr ViInt32 kIds[3] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT,
                                 QVAMPORA_ATTR_SENSE};
    const Case cases[] = {
        {"the last element",
         {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT, QVAMPORA_ATTR_APERTURE_TIME},
         2},
        {"the first element",
         {QVAMPORA_ATTR_OUTPUT_FUNCTION, IVIDCPWR_ATTR_CURRENT_LIMIT, QVAMPORA_ATTR_SENSE},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::runIsolated([&c, &kIds] {
            registerProvider();
            qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
            ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
            ViSession vi = 0;
            ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0,SimB/0", VI_FALSE,
                                                                 "Simulate=1,DriverSetup=Model:K442", &vi),
                      0);
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "SimA/0", "ramp", 3, kIds, VI_FALSE),
                      0);
            ASSERT_EQ(
                qvAmpora_CreateAdvancedSequenceWithChannels(vi, "SimB/0", "ramp", 3, c.otherIds, VI_FALSE),
                0);

            EXPECT_EQ(qvAmpora_GetAdvancedSequenceAttributeIds(vi, "", "ramp", 0, nullptr), 3)
                << "the sizes agree";
            ViAttr ids[3] = {7, 7, 7};
            const ViStatus refused = qvAmpora_GetAdvancedSequenceAttributeIds(vi, "", "ramp", 3, ids);
            EXPECT_EQ(refused, static_cast<ViStatus>(0xBFFA9193u));
            EXPECT_EQ(ids[0], 7u) << "nothing is written";

            ViStatus code = 0;
            const ViStatus needed = qvAmpora_GetError(vi, &code, 0, nullptr);
            ASSERT_GT(needed, 1);
            std::string text(static_cast<size_t>(needed), '\0');
            EXPECT_EQ(qvAmpora_GetError(vi, &code, needed, text.data()), 0);
            EXPECT_EQ(code, refused);
            // Each channel's instrument, the position and its attribute there.
            const std::string index = "Index: " + std::to_string(c.index) + "\n";
            for (const std::string& part :
                 {"Device: SimA\n" + index + "Value: " + std::to_string(kIds[c.index]),
                  "Device: SimB\n" + index + "Value: " + std::to_string(c.otherIds[c.index])}) {
                EXPECT_TRUE(contains(text, part)) << part << " in\n" << text;
            }
            EXPECT_EQ(qvAmpora_close(vi), 0);
            qvxlatorstandin_reset();
        });
    }
}

// The graphical host's buffer speaks the language that held when its opening began, also
// when the option string's Language tag changes the process default on the way.
TEST(IndependentChannelsGetError, AGraphicalHostOpeningDescribesItsFailureInTheLanguageItBeganWith) {
    struct Case {
        const char* before;  // a Language tag of an opening made first, which sets the default
        const char* tag;     // the Language tag of the failing opening
        const char* expected;
        const char* absent;
    };
    const Case cases[] = {
        {"", ";Language:De", "Channel Name: 9", "Kanalname"},
        {";Language:De", ";Language:jp", "Kanalname: 9", "チャンネル名"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        qvtest::runIsolated([&c] {
            registerProvider();
            qvtest::SimulatedPlugin plugin("pal");
            ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
            ViSession vi = 0;
            if (c.before[0] != '\0') {
                const std::string options = std::string("Simulate=1,DriverSetup=Model:K411") + c.before;
                ASSERT_EQ(
                    qvAmpora_InitializeWithIndependentChannels("SimL/0", VI_FALSE, options.c_str(), &vi), 0);
                ASSERT_EQ(qvAmpora_close(vi), 0);
            }
            // Channel 9 is not a channel of the simulated K411: its child cannot open.
            const std::string options = std::string("Simulate=1,DriverSetup=Model:K411") + c.tag;
            char buffer[1024] = {};
            EXPECT_EQ(Gx_qvAmpora_InitializeWithIndependentChannels(
                          "SimL/0,SimL/9", VI_FALSE, options.c_str(), &vi, sizeof buffer, buffer),
                      static_cast<ViStatus>(0xBFFA0020u));
            EXPECT_EQ(vi, 0u);
            EXPECT_TRUE(contains(buffer, c.expected)) << buffer;
            EXPECT_FALSE(contains(buffer, c.absent)) << buffer;
            qvxlatorstandin_reset();
        });
    }
}

// key after which that value stands.
struct RefusedValueCase {
    const char* name;
    const char* section;
    void (*configure)(ViSession vi);
};

void plainLevel(ViSession vi) {
    ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "SimB/0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.25), 0);
}

void sequenceStepLevel(ViSession vi) {
    const ViInt32 ids[] = {static_cast<ViInt32>(IVIDCPWR_ATTR_VOLTAGE_LEVEL)};
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "SimB/0", "ramp", 1, ids, VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "SimB/0", VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "SimB/0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.25), 0);
}

// A value that passes every check of the document but that the instrument refuses while the
// document is applied: the description gives the instrument's reason and names the attribute,
// the channel and the value.
TEST(IndependentChannelsGetError, AnImportedValueTheInstrumentRefusesIsNamed) {
    const RefusedValueCase cases[] = {
        {"an attribute", "\"attributes\"", plainLevel},
        {"an advanced sequence step", "\"advancedSequences\"", sequenceStepLevel},
    };
    for (const RefusedValueCase& c : cases) {
        qvtest::runIsolated([&c] {
            registerProvider();
            qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
            ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
            ViSession vi = 0;
            ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0,SimB/0", VI_FALSE,
                                                                 "Simulate=1,DriverSetup=Model:K442", &vi),
                      0);
            c.configure(vi);
            const ViInt32 size = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
            ASSERT_GT(size, 1) << c.name;
            std::string document(static_cast<size_t>(size), '\0');
            ASSERT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(vi, size,
                                                                  reinterpret_cast<ViInt8*>(document.data())),
                      0);
            document.resize(document.size() - 1);
            // The simulated instrument sources -60 V to 60 V.
            const size_t section = document.find(c.section);
            ASSERT_NE(section, std::string::npos) << c.name << "\n" << document;
            const size_t at = document.find("1.25", section);
            ASSERT_NE(at, std::string::npos) << c.name << "\n" << document;
            document.replace(at, 4, "100.5");

            const ViStatus refused = qvAmpora_ImportAttributeConfigurationBuffer(
                vi, static_cast<ViInt32>(document.size()), reinterpret_cast<const ViInt8*>(document.data()));
            EXPECT_EQ(refused, static_cast<ViStatus>(0xBFFA0010u)) << c.name;
            ViStatus code = 0;
            char text[4096] = {};
            EXPECT_EQ(qvAmpora_GetError(vi, &code, sizeof text, text), 0);
            EXPECT_EQ(code, refused);
            for (const char* part : {"out of range", "Attribute Id: Voltage Level", "Channel Name: SimB/0",
                                     "Value: 100.5"}) {
                EXPECT_TRUE(contains(text, part)) << c.name << ": " << part << " in\n" << text;
            }
            EXPECT_EQ(qvAmpora_close(vi), 0);
            qvxlatorstandin_reset();
        });
    }
}

}  // namespace
