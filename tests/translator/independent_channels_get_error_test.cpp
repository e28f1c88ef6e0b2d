// The description of an independent-channels session's error through the public library: the
// plug-in library holds no translator of its own, so the translator manager creates the public
// library's Lua translator, which describes the error in the session's language.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/support/translator_provider.h"
#include "tests/support/utf8_text.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Opens "SimA/0-1,SimB/0" on simulated K442 instruments with `tag` after the model in the
// DriverSetup group, described through the manager; 0 when it cannot.
ViSession openSimAAndSimB(const std::string& tag) {
    qvtest::registerQvAmporaTranslator();
    const qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
    if (dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        ADD_FAILURE() << dlerror();
        return 0;
    }
    const std::string options = "Simulate=1,DriverSetup=Model:K442" + tag;
    ViSession vi = 0;
    EXPECT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE, options.c_str(), &vi),
              0);
    return vi;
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
            qvtest::registerQvAmporaTranslator();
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

// Reads the session's error with a buffer of every size from 1 to one byte more than the text
// needs, failing the same call again before each read (a read with a buffer consumes the
// record): each size gets valid UTF-8, the longest whole-character prefix of the text, and
// nothing beyond its size, and leaves no error behind.
void expectEveryCutIsAWholeCharacterPrefix(ViSession vi, ViStatus expectedCode,
                                           const std::function<ViStatus()>& fail) {
    ASSERT_EQ(fail(), expectedCode);
    ViStatus code = 0;
    const ViStatus needed = qvAmpora_GetError(vi, &code, 0, nullptr);
    ASSERT_GT(needed, 1);
    std::string whole(static_cast<size_t>(needed), '\0');
    ASSERT_EQ(qvAmpora_GetError(vi, &code, needed, whole.data()), 0);
    whole.resize(whole.size() - 1);
    ASSERT_EQ(whole.size() + 1, static_cast<size_t>(needed)) << "the size asked for is the whole text's";
    ASSERT_TRUE(qvtest::isValidUtf8(whole)) << whole;
    size_t cutInsideACharacter = 0;
    for (ViInt32 size = 1; size <= needed + 1; ++size) {
        ASSERT_EQ(fail(), expectedCode);
        std::string buffer(static_cast<size_t>(needed) + 8, '#');
        EXPECT_EQ(qvAmpora_GetError(vi, &code, size, buffer.data()), 0);
        EXPECT_EQ(code, expectedCode);
        const std::string got = buffer.c_str();
        EXPECT_EQ(got, qvtest::longestWholeCharacterPrefix(whole, static_cast<size_t>(size) - 1)) << size;
        EXPECT_EQ(buffer[static_cast<size_t>(size)], '#') << size;
        // However small its buffer, the read took the record.
        ViStatus left = -1;
        EXPECT_EQ(qvAmpora_GetError(vi, &left, 0, nullptr), 0) << size;
        EXPECT_EQ(left, 0) << size;
        if (got.size() + 1 < static_cast<size_t>(std::min(size, needed))) {
            ++cutInsideACharacter;
        }
    }
    EXPECT_GT(cutInsideACharacter, 0u) << "no size would have split a character:\n" << whole;
}

// A read over channels that disagree, described in Japanese, German and French: whatever
// the caller's buffer, it holds valid text. One case a language: each reads a few hundred sizes,
// every one after a read over both instruments.
class EveryCutOfADescription : public ::testing::TestWithParam<const char*> {};

TEST_P(EveryCutOfADescription, IsItsLongestWholeCharacterPrefix) {
    const char* const tag = GetParam();
    qvtest::runIsolated([tag] {
        qvtest::registerQvAmporaTranslator();
        qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        const std::string options = std::string("Simulate=1,DriverSetup=Model:K442") + tag;
        ViSession vi = 0;
        ASSERT_EQ(
            qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE, options.c_str(), &vi), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "", 2.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "SimB/0", 3.0), 0);
        expectEveryCutIsAWholeCharacterPrefix(vi, static_cast<ViStatus>(0xBFFA9193u), [vi] {
            ViReal64 level = 0.0;
            return qvAmpora_GetAttributeViReal64(vi, "", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level);
        });
        EXPECT_EQ(qvAmpora_close(vi), 0);
        qvxlatorstandin_reset();
    });
}

INSTANTIATE_TEST_SUITE_P(IndependentChannelsGetError, EveryCutOfADescription,
                         ::testing::Values(";Language:jp", ";Language:De", ";Language:fr"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param + std::strlen(";Language:"));
                         });

// A measurement on a channel named with 300 letters: the size query answers the whole
// description with the whole name, and every buffer size receives that text's prefix.
TEST(IndependentChannelsGetError, TheSizeQueryOfALongChannelNamesRefusalIsTheTextRead) {
    // Japanese descriptions, so that some sizes fall inside a character.
    qvtest::runIsolated([] {
        const ViSession vi = openSimAAndSimB(";Language:jp");
        ASSERT_NE(vi, 0u);
        const std::string channel(300, 'q');
        const auto measure = [vi, &channel] {
            ViReal64 value = 0.0;
            return qvAmpora_Measure(vi, channel.c_str(), 1, &value);
        };
        const ViStatus refused = measure();
        ASSERT_LT(refused, 0);
        ViStatus code = 0;
        const ViStatus needed = qvAmpora_GetError(vi, &code, 0, nullptr);
        ASSERT_GT(needed, 300);
        std::string whole(static_cast<size_t>(needed), '\0');
        ASSERT_EQ(qvAmpora_GetError(vi, &code, needed, whole.data()), 0);
        EXPECT_TRUE(contains(whole, channel)) << whole;
        expectEveryCutIsAWholeCharacterPrefix(vi, refused, measure);
        EXPECT_EQ(qvAmpora_close(vi), 0);
        qvxlatorstandin_reset();
    });
}

// error_message on the session describes the driver's codes in the session's language, also
// the one for channels whose values differ.
TEST(IndependentChannelsGetError, ErrorMessageDescribesTheDriversCodesInTheSessionsLanguage) {
    struct Case {
        const char* tag;
        ViStatus code;
        const char* expected;
    };
    const Case cases[] = {
        {";Language:fr", static_cast<ViStatus>(0xBFFA9193u),
         "L'attribut ne peut pas être lu comme une seule valeur"},
        {";Language:De", static_cast<ViStatus>(0xBFFA9193u),
         "Das Attribut kann nicht als ein Wert gelesen werden"},
        {";Language:jp", static_cast<ViStatus>(0xBFFA9193u), "セッションのチャンネルの値が異なるため"},
        {";Language:fr", static_cast<ViStatus>(0xBFFA4086u), "La fonction nécessite une seule voie"},
        {";Language:De", static_cast<ViStatus>(0xBFFA4086u), "Die Funktion erfordert einen einzelnen Kanal"},
        {";Language:jp", static_cast<ViStatus>(0xBFFA4086u), "この関数には単一のチャンネルが必要です"},
        // A code the driver does not describe keeps the instrument's text.
        {";Language:fr", static_cast<ViStatus>(0xBFFA7777u), "Error 0xBFFA7777."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.code));
        qvtest::runIsolated([&c] {
            const ViSession vi = openSimAAndSimB(c.tag);
            ASSERT_NE(vi, 0u);
            char message[256];
            std::memset(message, '#', sizeof message);
            ASSERT_EQ(qvAmpora_error_message(vi, c.code, message), 0);
            EXPECT_TRUE(contains(message, c.expected)) << message;
            EXPECT_TRUE(qvtest::isValidUtf8(message)) << message;
            EXPECT_EQ(qvAmpora_close(vi), 0);
            qvxlatorstandin_reset();
        });
    }
}

// The graphical host's opening describes its failure in the caller's buffer through the
// same composition: every size holds valid text.
TEST(IndependentChannelsGetError, EveryCutOfAGraphicalHostOpeningsBufferIsValidText) {
    qvtest::runIsolated([] {
        qvtest::registerQvAmporaTranslator();
        qvtest::SimulatedPlugin plugin("pal");
        ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        // The buffer speaks the process default language, which an opening in Japanese sets.
        ViSession first = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels(
                      "SimL/0", VI_FALSE, "Simulate=1,DriverSetup=Model:K411;Language:jp", &first),
                  0);
        ASSERT_EQ(qvAmpora_close(first), 0);
        const auto open = [](ViInt32 size, char* buffer) {
            ViSession vi = 0;
            return Gx_qvAmpora_InitializeWithIndependentChannels(
                "SimL/0,SimL/9", VI_FALSE, "Simulate=1,DriverSetup=Model:K411;Language:jp", &vi, size,
                buffer);
        };
        std::string whole(4096, '\0');
        ASSERT_EQ(open(static_cast<ViInt32>(whole.size()), whole.data()), static_cast<ViStatus>(0xBFFA0020u));
        whole.resize(std::strlen(whole.c_str()));
        ASSERT_TRUE(contains(whole, "チャンネル名")) << whole;
        for (size_t size = 1; size <= whole.size() + 1; ++size) {
            std::string buffer(whole.size() + 8, '#');
            EXPECT_EQ(open(static_cast<ViInt32>(size), buffer.data()), static_cast<ViStatus>(0xBFFA0020u));
            EXPECT_EQ(std::string(buffer.c_str()), qvtest::longestWholeCharacterPrefix(whole, size - 1))
                << size;
            EXPECT_EQ(buffer[size], '#') << size;
        }
        qvxlatorstandin_reset();
    });
}

// A description longer than the driver's limit is cut before a character, then marked with
// the dots: 400 kana in a channel name (in a UTF-8 locale) still give valid text.
TEST(IndependentChannelsGetError, TheElaborationLimitCutsBeforeACharacter) {
    qvtest::runIsolated([] {
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
        qvtest::registerQvAmporaTranslator();
        qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels(
                      "SimA/0-1,SimB/0", VI_FALSE, "Simulate=1,DriverSetup=Model:K442;Language:jp", &vi),
                  0);
        std::string channel;
        for (int i = 0; i < 400; ++i) {
            channel += "あ";
        }
        constexpr ViInt32 kMeasureVoltage = 1;
        ViReal64 value = 0.0;
        const ViStatus refused = qvAmpora_Measure(vi, channel.c_str(), kMeasureVoltage, &value);
        EXPECT_LT(refused, 0);
        ViStatus code = 0;
        std::string text(8192, '\0');
        ASSERT_EQ(qvAmpora_GetError(vi, &code, static_cast<ViInt32>(text.size()), text.data()), 0);
        EXPECT_EQ(code, refused);
        text.resize(std::strlen(text.c_str()));
        EXPECT_TRUE(qvtest::isValidUtf8(text)) << text;
        EXPECT_TRUE(contains(text, "チャンネル名: ああ")) << text;
        const std::string end = "ああ...";
        ASSERT_GT(text.size(), end.size());
        EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
        EXPECT_EQ(qvAmpora_close(vi), 0);
        qvxlatorstandin_reset();
    });
}

// A child's error whose elaboration the engine cut inside a character (its message buffer
// holds 255 bytes) is still the error the parent raises, with the elaboration's whole
// characters.
TEST(IndependentChannelsGetError, AChildsElaborationCutByTheEngineKeepsItsError) {
    qvtest::runIsolated([] {
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
        qvtest::registerQvAmporaTranslator();
        qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        // The simulated instrument names the device in its elaboration, whose 255th byte then
        // falls inside a character.
        std::string device = "xy";
        for (int i = 0; i < 70; ++i) {
            device += "計";
        }
        const std::string resource = device + "/0,SimB/0";
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels(resource.c_str(), VI_FALSE,
                                                             "Simulate=1,DriverSetup=Model:K442", &vi),
                  0);
        const auto inject =
            plugin.fn<void (*)(const char*, const char*, const char*, ViStatus, int32_t, int32_t)>(
                "simplugin_InjectFault");
        ASSERT_NE(inject, nullptr);
        const ViStatus injected = static_cast<ViStatus>(0xBFFA0010u);
        inject(device.c_str(), nullptr, "ConfigureVoltageLevel", injected, 0, 1);
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "", 2.0), injected);
        ViStatus code = 0;
        std::string text(4096, '\0');
        ASSERT_EQ(qvAmpora_GetError(vi, &code, static_cast<ViInt32>(text.size()), text.data()), 0);
        text.resize(std::strlen(text.c_str()));
        EXPECT_EQ(code, injected);
        EXPECT_TRUE(qvtest::isValidUtf8(text)) << text;
        EXPECT_TRUE(contains(text, "Fault injected by the test for ConfigureVoltageLevel on xy計計")) << text;
        EXPECT_EQ(qvAmpora_close(vi), 0);
        qvxlatorstandin_reset();
    });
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
            qvtest::registerQvAmporaTranslator();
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

// The graphical host's buffer speaks the failing opening's own language: its Language tag, or the
// default when it names none, never one an opening before it named (the buffer once spoke what
// the process default was when the call began).
TEST(IndependentChannelsGetError, AGraphicalHostOpeningDescribesItsFailureInItsOwnLanguage) {
    struct Case {
        const char* before;  // a Language tag of an opening made first, which sets the default
        const char* tag;     // the Language tag of the failing opening
        const char* expected;
        const char* absent;
    };
    const Case cases[] = {
        {"", ";Language:De", "Kanalname: 9", "Channel Name"},
        {";Language:De", ";Language:jp", "チャンネル名", "Kanalname"},
        {";Language:De", "", "Channel Name: 9", "Kanalname"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " then " + c.tag);
        qvtest::runIsolated([&c] {
            qvtest::registerQvAmporaTranslator();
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
            qvtest::registerQvAmporaTranslator();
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
            for (const char* part :
                 {"out of range", "Attribute Id: Voltage Level", "Channel Name: SimB/0", "Value: 100.5"}) {
                EXPECT_TRUE(contains(text, part)) << c.name << ": " << part << " in\n" << text;
            }
            EXPECT_EQ(qvAmpora_close(vi), 0);
            qvxlatorstandin_reset();
        });
    }
}

// The description of the session's last error, whole.
std::string describe(ViSession vi, ViStatus expected) {
    ViStatus code = 0;
    const ViStatus needed = qvAmpora_GetError(vi, &code, 0, nullptr);
    EXPECT_GT(needed, 1);
    std::string text(static_cast<size_t>(needed > 1 ? needed : 1), '\0');
    EXPECT_EQ(qvAmpora_GetError(vi, &code, needed, text.data()), 0);
    EXPECT_EQ(code, expected);
    return text.c_str();
}

// Opens "SimA/0-1,SimB/0" on simulated K442 instruments, described in English through the manager.
ViSession openDescribed() {
    qvtest::registerQvAmporaTranslator();
    static const qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
    EXPECT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    ViSession vi = 0;
    EXPECT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE,
                                                         "Simulate=1,DriverSetup=Model:K442", &vi),
              0);
    return vi;
}

// A boolean written by hand as 1, "true", "yes" or null is refused before the session changes,
// and the description names the attribute and the channel: read as false, it would switch the
// output off without a word.
TEST(IndependentChannelsGetError, ABooleanWrittenOtherThanTrueOrFalseIsRefusedNamingItsAttributeAndChannel) {
    qvtest::runIsolated([] {
        const ViSession vi = openDescribed();
        ASSERT_NE(vi, 0u);
        ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "SimB/0", IVIDCPWR_ATTR_OUTPUT_ENABLED, VI_FALSE), 0);
        const ViInt32 size = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
        ASSERT_GT(size, 1);
        std::string document(static_cast<size_t>(size), '\0');
        ASSERT_EQ(
            qvAmpora_ExportAttributeConfigurationBuffer(vi, size, reinterpret_cast<ViInt8*>(document.data())),
            0);
        document.resize(document.size() - 1);
        // SimB/0's item of OUTPUT_ENABLED, the one exported false.
        const std::string id = "\"id\": " + std::to_string(IVIDCPWR_ATTR_OUTPUT_ENABLED) + ",";
        size_t item = document.find(id);
        while (item != std::string::npos &&
               document.find("\"channel\": \"SimB/0\"", item) > document.find('}', item)) {
            item = document.find(id, item + 1);
        }
        ASSERT_NE(item, std::string::npos) << document;
        const size_t value = document.find("\"value\": false", item);
        ASSERT_LT(value, document.find('}', item)) << document;
        ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "SimB/0", IVIDCPWR_ATTR_OUTPUT_ENABLED, VI_TRUE), 0);
        for (const char* written : {"1", "0", "\"true\"", "\"yes\"", "null"}) {
            SCOPED_TRACE(written);
            std::string edited = document;
            edited.replace(value, std::strlen("\"value\": false"), std::string("\"value\": ") + written);
            const ViStatus refused = qvAmpora_ImportAttributeConfigurationBuffer(
                vi, static_cast<ViInt32>(edited.size()), reinterpret_cast<const ViInt8*>(edited.data()));
            EXPECT_EQ(refused, static_cast<ViStatus>(0xBFFA0010u));
            const std::string text = describe(vi, refused);
            for (const char* part :
                 {"The value is not valid.", "Attribute Id: Output Enabled", "Channel Name: SimB/0"}) {
                EXPECT_TRUE(contains(text, part)) << part << " in\n" << text;
            }
            ViBoolean enabled = VI_FALSE;
            EXPECT_EQ(qvAmpora_GetAttributeViBoolean(vi, "SimB/0", IVIDCPWR_ATTR_OUTPUT_ENABLED, &enabled),
                      0);
            EXPECT_EQ(enabled, VI_TRUE) << "the session is left as it was";
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
        qvxlatorstandin_reset();
    });
}

// A document reaches the session only through the positions of its own channel list; a refusal
// names what the document writes: the item, the channel and the list it lies outside of, the
// channel the list repeats, an id as written (never its low 32 bits).
TEST(IndependentChannelsGetError, ARefusedDocumentIsDescribedAsItIsWritten) {
    qvtest::runIsolated([] {
        const ViSession vi = openDescribed();
        ASSERT_NE(vi, 0u);
        ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "SimA/1", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.5), 0);
        const ViInt32 size = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
        ASSERT_GT(size, 1);
        std::string document(static_cast<size_t>(size), '\0');
        ASSERT_EQ(
            qvAmpora_ExportAttributeConfigurationBuffer(vi, size, reinterpret_cast<ViInt8*>(document.data())),
            0);
        document.resize(document.size() - 1);
        const auto edited = [&document](const std::string& list, const std::string& item) {
            std::string text = document;
            const std::string exported = "\"channels\": \"SimA/0,SimA/1,SimB/0\"";
            text.replace(text.find(exported), exported.size(), "\"channels\": \"" + list + "\"");
            const std::string items = "\"attributes\": [";
            return text.insert(text.find(items) + items.size(), item + ",");
        };
        const std::string persistence =
            "{\"id\": " + std::to_string(QVAMPORA_ATTR_SELF_CALIBRATION_PERSISTENCE) +
            ", \"channel\": \"SimB\", \"value\": " +
            std::to_string(QVAMPORA_VAL_SELF_CALIBRATION_WRITE_TO_EEPROM) + "}";
        const struct {
            const char* what;
            std::string document;
            ViStatus code;
            std::vector<std::string> said;
        } cases[] = {
            // The list moved SimA/1 out: by its name the item would reach the session's SimA/1.
            {"a channel item outside the list",
             edited("SimA/0,SimB/0,SimA/2", R"({"id": 1250001, "channel": "SimA/1", "value": 4.5})"),
             static_cast<ViStatus>(0xBFFA0020u),
             {"The item of attribute id 1250001 names the channel SimA/1, which the document's channel list "
              "\"SimA/0,SimB/0,SimA/2\" does not hold",
              "Channel Name: SimA/1", "Channel Names: SimA/0,SimB/0,SimA/2"}},
            {"an instrument item outside the list",
             edited("SimA/0,SimA/1,SimA/2", persistence),
             static_cast<ViStatus>(0xBFFA0020u),
             {"The item of attribute id " + std::to_string(QVAMPORA_ATTR_SELF_CALIBRATION_PERSISTENCE) +
              " names the channel SimB, which the document's channel list \"SimA/0,SimA/1,SimA/2\" "
              "does not hold"}},
            {"a channel the list names twice",
             edited("SimA/0,SimA/0,SimB/0", R"({"id": 1250001, "channel": "SimA/0", "value": 4.5})"),
             static_cast<ViStatus>(0xBFFA0010u),
             {"The document's channel list \"SimA/0,SimA/0,SimB/0\" names the channel SimA/0 twice",
              "Channel Name: SimA/0"}},
            {"an id of 2^32 + 1250001",
             edited("SimA/0,SimA/1,SimB/0", R"({"id": 4296217297, "channel": "SimA/1", "value": 4.5})"),
             static_cast<ViStatus>(0xBFFA000Cu),
             {"The item's \"id\" 4296217297 is no attribute id", "Invalid Value: 4296217297"}},
            {"an id of -1",
             edited("SimA/0,SimA/1,SimB/0", R"({"id": -1, "channel": "SimA/1", "value": 4.5})"),
             static_cast<ViStatus>(0xBFFA000Cu),
             {"The item's \"id\" -1 is no attribute id", "Invalid Value: -1"}},
            {"an id of 2^64",
             edited("SimA/0,SimA/1,SimB/0",
                    R"({"id": 18446744073709551616, "channel": "SimA/1", "value": 4.5})"),
             static_cast<ViStatus>(0xBFFA000Cu),
             {"The item's \"id\" 18446744073709551616 is no attribute id",
              "Invalid Value: 18446744073709551616", "Channel Name: SimA/1"}},
            {"a list naming a channel twice in another case",
             edited("SimA/0,sima/0,SimB/0", R"({"id": 1250001, "channel": "SimA/0", "value": 4.5})"),
             static_cast<ViStatus>(0xBFFA0010u),
             {"The document's channel list \"SimA/0,sima/0,SimB/0\" names the channel sima/0 (also as "
              "SimA/0) "
              "twice",
              "Channel Name: sima/0"}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const ViStatus refused = qvAmpora_ImportAttributeConfigurationBuffer(
                vi, static_cast<ViInt32>(c.document.size()),
                reinterpret_cast<const ViInt8*>(c.document.data()));
            EXPECT_EQ(refused, c.code);
            const std::string text = describe(vi, c.code);
            for (const std::string& part : c.said) {
                EXPECT_TRUE(contains(text, part)) << part << " in\n" << text;
            }
            ViReal64 level = 0;
            EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, "SimA/1", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
            EXPECT_EQ(level, 2.5) << "the session is left as it was";
            ViInt32 persisted = 0;
            EXPECT_EQ(qvAmpora_GetAttributeViInt32(vi, "SimB", QVAMPORA_ATTR_SELF_CALIBRATION_PERSISTENCE,
                                                   &persisted),
                      0);
            EXPECT_EQ(persisted, QVAMPORA_VAL_SELF_CALIBRATION_KEEP_IN_MEMORY)
                << "the session is left as it was";
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
        qvxlatorstandin_reset();
    });
}

// A file import refuses unread a file larger than any document the session could export,
// naming the path and the bound.
TEST(IndependentChannelsGetError, AFileLargerThanAnyDocumentIsRefusedNamingThePathAndTheBound) {
    qvtest::runIsolated([] {
        char folder[] = "/tmp/qv_large_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        const std::string path = std::string(folder) + "/large.json";
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, (off_t{1} << 30) + 1), 0);
        close(fd);
        const ViSession vi = openDescribed();
        ASSERT_NE(vi, 0u);
        const ViStatus refused = qvAmpora_ImportAttributeConfigurationFile(vi, path.c_str());
        EXPECT_EQ(refused, static_cast<ViStatus>(0xBFFA0003u));
        const std::string text = describe(vi, refused);
        for (const std::string& part : {"File Path: " + path, std::string(": 1073741824")}) {
            EXPECT_TRUE(contains(text, part)) << part << " in\n" << text;
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
        unlink(path.c_str());
        rmdir(folder);
        qvxlatorstandin_reset();
    });
}

// An advanced sequence on a channel the importing session does not have at all is refused before
// the session changes, on both kinds of session, with a text that names the channel, says that the
// session lacks it and gives the channels it has: a document without a channel list on an
// independent-channels session, a configuration block on an ordinary one. Each kind imports what
// it exported of a sequence on one of its channels, moved onto a channel it lacks.
TEST(IndependentChannelsGetError, ASequenceOnAChannelTheSessionLacksIsRefusedNamingTheChannel) {
    const auto exported = [](ViSession vi, const char* channel) {
        const ViInt32 ids[] = {static_cast<ViInt32>(IVIDCPWR_ATTR_VOLTAGE_LEVEL)};
        EXPECT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, channel, "ramp", 1, ids, VI_TRUE), 0);
        EXPECT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, channel, VI_TRUE), 0);
        EXPECT_EQ(qvAmpora_SetAttributeViReal64(vi, channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.5), 0);
        const ViInt32 size = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
        EXPECT_GT(size, 1);
        std::string document(static_cast<size_t>(size > 1 ? size : 1), '\0');
        EXPECT_EQ(
            qvAmpora_ExportAttributeConfigurationBuffer(vi, size, reinterpret_cast<ViInt8*>(document.data())),
            0);
        // A document ends with its NUL, a block without one.
        document.resize(strnlen(document.data(), document.size()));
        return document;
    };
    const auto openChannels = [](const char* resource, const char* channels) {
        ViSession vi = 0;
        EXPECT_EQ(qvAmpora_InitializeWithChannels(resource, channels, VI_FALSE,
                                                  "Simulate=1,DriverSetup=Model:K442", &vi),
                  0);
        return vi;
    };
    const struct {
        const char* kind;
        // The session that imports and the document it is handed; the channel whose level shows
        // that the session is left as it was.
        std::function<std::pair<ViSession, std::string>()> prepare;
        const char* kept;
        ViStatus code;
        std::vector<std::string> said;
    } cases[] = {
        {"independent channels, a document without a list",
         [&] {
             const ViSession vi = openDescribed();
             std::string document = exported(vi, "SimB/0");
             const std::string list = "\"channels\": \"SimA/0,SimA/1,SimB/0\"";
             document.replace(document.find(list), list.size(), "\"channels\": \"\"");
             const size_t sequences = document.find("\"advancedSequences\"");
             for (size_t at = document.find("\"SimB/0\"", sequences); at != std::string::npos;
                  at = document.find("\"SimB/0\"", at)) {
                 document.replace(at, 8, "\"SimC/0\"");
             }
             return std::make_pair(vi, document);
         },
         "SimB/0",
         static_cast<ViStatus>(0xBFFA0020u),
         {"The advanced sequence 'ramp' names the channel SimC/0, which this session does not have (its "
          "channels are SimA/0, SimA/1, SimB/0)",
          "Nothing was changed.", "Channel Name: SimC/0"}},
        {"ordinary, a block of channels 0 and 1 into a session of channels 0 and 2",
         [&] {
             const ViSession source = openChannels("Dev1", "0,1");
             const std::string block = exported(source, "1");
             EXPECT_EQ(qvAmpora_close(source), 0);
             return std::make_pair(openChannels("Dev2", "0,2"), block);
         },
         "2",
         static_cast<ViStatus>(0xBFFA87B0u),
         {"The configuration has channel 1, which this session does not have (its channels are 0, 2)."}},
        // The session has every channel of the block, at another place: the text says which one
        // stands where, not that a channel is missing.
        {"ordinary, a block of channels 0 and 1 into a session of channels 1 and 0",
         [&] {
             const ViSession source = openChannels("Dev1", "0,1");
             const std::string block = exported(source, "1");
             EXPECT_EQ(qvAmpora_close(source), 0);
             return std::make_pair(openChannels("Dev2", "1,0"), block);
         },
         "1",
         static_cast<ViStatus>(0xBFFA87B0u),
         {"The configuration has channel 0 where this session has 1."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        qvtest::runIsolated([&c] {
            (void)openDescribed();
            const auto [vi, document] = c.prepare();
            ASSERT_NE(vi, 0u);
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c.kept, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.5), 0);
            const ViStatus refused = qvAmpora_ImportAttributeConfigurationBuffer(
                vi, static_cast<ViInt32>(document.size()), reinterpret_cast<const ViInt8*>(document.data()));
            EXPECT_EQ(refused, c.code);
            const std::string text = describe(vi, c.code);
            for (const std::string& part : c.said) {
                EXPECT_TRUE(contains(text, part)) << part << " in\n" << text;
            }
            ViReal64 level = 0;
            EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, c.kept, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
            EXPECT_EQ(level, 2.5) << "the session is left as it was";
            EXPECT_EQ(qvAmpora_close(vi), 0);
            qvxlatorstandin_reset();
        });
    }
}

// Numbers in a description are written with the C decimal point whatever locale the program
// (setlocale) or the calling thread (uselocale) chose, in the report's engineering notation: a
// read over channels that disagree names each instrument's value.
TEST(IndependentChannelsGetError, NumbersOfADescriptionKeepTheDecimalPointUnderAnyLocale) {
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
        for (const bool perThread : {false, true}) {
            SCOPED_TRACE(std::string(name) + (perThread ? " by uselocale" : " by setlocale"));
            qvtest::runIsolated([name, perThread] {
                const locale_t chosen = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
                if (chosen == static_cast<locale_t>(nullptr)) {
                    GTEST_SKIP() << name << " is not installed (scripts/install-deps.sh installs it)";
                }
                const ViSession vi = openDescribed();
                ASSERT_NE(vi, 0u);
                ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "SimA/0-1", 1.25), 0);
                ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "SimB/0", 3.0), 0);
                if (perThread) {
                    ASSERT_NE(uselocale(chosen), static_cast<locale_t>(nullptr));
                } else {
                    ASSERT_NE(std::setlocale(LC_ALL, name), nullptr);
                }
                ViReal64 level = 0.0;
                const ViStatus refused =
                    qvAmpora_GetAttributeViReal64(vi, "", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level);
                EXPECT_EQ(refused, static_cast<ViStatus>(0xBFFA9193u));
                const std::string text = describe(vi, refused);
                for (const char* part : {"Device: SimA\nValue: 1.250000", "Device: SimB\nValue: 3.0"}) {
                    EXPECT_TRUE(contains(text, part)) << part << " in\n" << text;
                }
                EXPECT_FALSE(contains(text, "1,25")) << text;
                EXPECT_FALSE(contains(text, "3,0")) << text;
                EXPECT_EQ(qvAmpora_close(vi), 0);
                qvxlatorstandin_reset();
            });
        }
    }
}

}  // namespace
