// Option strings as people type them, read alike by every opening function: DriverSetup tags in
// any case, DriverSetup values longer than the engine keeps, odd commas and empty values; and the
// language in which an opening's refusal is described, and the refusal of a question about an
// instrument asked without a session.
// Built a second time as a graphical host's program, which links the host's language functions
// (standins/gxhost) and runs only the cases of a host's process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "qvAmpora.h"
#include "qvsysapi/standin_hooks.h"
#include "tests/support/isolated.h"
#include "tests/support/private_mounts.h"
#include "tests/support/session_kinds.h"
#include "tests/support/simulated_plugin.h"
#include "tests/support/test_files.h"
#include "tests/support/translator_provider.h"

#if defined(QV_HOST_LANGUAGE_FUNCTIONS)
#include "gxhost/gxhost_language_control.h"
#endif

namespace {

constexpr ViStatus kMissingName = static_cast<ViStatus>(0xBFFA0049u);
constexpr ViStatus kMissingValue = static_cast<ViStatus>(0xBFFA004Au);
constexpr ViStatus kUnknownName = static_cast<ViStatus>(0xBFFA004Bu);
constexpr ViStatus kBadValue = static_cast<ViStatus>(0xBFFA004Cu);
constexpr ViStatus kInvalidDriverSetup = static_cast<ViStatus>(0xBFFA8CF0u);
// A code whose explanation the files hold in German too.
constexpr ViStatus kUnknownDevice = static_cast<ViStatus>(0xBFFA4000u);

// Loads both plug-in libraries; the independent-channels plug-in describes its errors through the
// translator manager, which finds the public library's translator with the build's explanation
// files.
void loadPlugins() {
    qvtest::registerQvAmporaTranslator();
    (void)qvtest::openSession(qvtest::Kind::ordinary);
}

// The description a graphical-host opening handed back in its own buffer, per thread.
thread_local char gHandedBack[2048];

struct Opening {
    const char* name;
    std::function<ViStatus(const char* options, ViSession* vi)> open;
    const char* device;  // the channel name an instrument attribute is read with
    // A graphical-host twin hands its refusal's description back itself (into gHandedBack).
    bool graphicalHost = false;
    // Takes no bare DriverSetup value.
    bool independentChannels = false;
};

const Opening kOpenings[] = {
    {"InitWithOptions",
     [](const char* options, ViSession* vi) {
         return qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, options, vi);
     },
     ""},
    {"InitializeWithChannels",
     [](const char* options, ViSession* vi) {
         return qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, options, vi);
     },
     ""},
    {"InitializeWithIndependentChannels",
     [](const char* options, ViSession* vi) {
         return qvAmpora_InitializeWithIndependentChannels("SimA/0", VI_FALSE, options, vi);
     },
     "SimA", false, true},
    {"Gx_InitWithOptions",
     [](const char* options, ViSession* vi) {
         return Gx_qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, options, vi, sizeof gHandedBack,
                                            gHandedBack);
     },
     "", true},
    {"Gx_InitializeWithChannels",
     [](const char* options, ViSession* vi) {
         return Gx_qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, options, vi, sizeof gHandedBack,
                                                   gHandedBack);
     },
     "", true},
    {"Gx_InitializeWithIndependentChannels",
     [](const char* options, ViSession* vi) {
         return Gx_qvAmpora_InitializeWithIndependentChannels("SimA/0", VI_FALSE, options, vi,
                                                              sizeof gHandedBack, gHandedBack);
     },
     "SimA", true, true},
};

// What an opening answered: its status, and the model it opened with the text a session
// error is described with, or the description of its refusal.
struct Answer {
    ViStatus status = 0;
    std::string model;
    std::string text;

    bool operator==(const Answer& o) const {
        return status == o.status && model == o.model && text == o.text;
    }
};

std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << "status " << std::hex << a.status << std::dec << ", model '" << a.model << "', text '"
               << a.text << "'";
}

std::string sessionlessText() {
    char text[2048] = "";
    ViStatus code = 0;
    EXPECT_EQ(qvAmpora_GetError(0, &code, sizeof text, text), 0);
    return text;
}

Answer answerOf(const Opening& opening, const std::string& options) {
    Answer answer;
    ViSession vi = 0;
    gHandedBack[0] = '\0';
    answer.status = opening.open(options.c_str(), &vi);
    if (answer.status < 0) {
        answer.text = opening.graphicalHost ? std::string(gHandedBack) : sessionlessText();
        return answer;
    }
    char model[256] = "";
    EXPECT_EQ(
        qvAmpora_GetAttributeViString(vi, opening.device, IVI_ATTR_INSTRUMENT_MODEL, sizeof model, model), 0);
    answer.model = model;
    // In the session's language.
    char message[256] = "";
    EXPECT_EQ(qvAmpora_error_message(vi, kUnknownDevice, message), 0);
    answer.text = message;
    EXPECT_EQ(qvAmpora_close(vi), 0);
    return answer;
}

// Failures on a handle without a session: a closed handle and handle 0, in both libraries, read
// back from handle 0 or, for a graphical-host twin, from the buffer the call fills. Such a failure
// has no session whose language it could speak: the plain calls speak English, the twins the
// host's language, never the language an opening in another thread named.
struct SessionlessCall {
    const char* name;
    std::function<ViStatus(ViSession vi, char* handedBack, ViInt32 size)> call;
    bool graphicalHost = false;
    // The plug-in's closes record a failure on the handle they are given, which a closed handle
    // no longer is in the engine: only handle 0 shows their language.
    bool onHandleZeroOnly = false;
};

template <typename F>
F* independentChannelsEntry(const char* name) {
    static void* const library = dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL);
    EXPECT_NE(library, nullptr) << dlerror();
    auto* entry = reinterpret_cast<F*>(dlsym(library, name));
    EXPECT_NE(entry, nullptr) << name;
    return entry;
}

std::vector<SessionlessCall> sessionlessCalls() {
    using Configure = decltype(qvAmpora_ConfigureVoltageLevel);
    return {
        {"qvAmpora_close", [](ViSession vi, char*, ViInt32) { return qvAmpora_close(vi); }},
        {"qvAmpora_ConfigureVoltageLevel",
         [](ViSession vi, char*, ViInt32) { return qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0); }},
        {"qvAmporaZel_ConfigureVoltageLevel",
         [](ViSession vi, char*, ViInt32) {
             return independentChannelsEntry<Configure>("qvAmporaZel_ConfigureVoltageLevel")(vi, "0", 1.0);
         }},
        {"qvAmporaZel_close",
         [](ViSession vi, char*, ViInt32) {
             return independentChannelsEntry<decltype(qvAmpora_close)>("qvAmporaZel_close")(vi);
         },
         false, true},
        {"Gx_qvAmpora_close",
         [](ViSession vi, char* text, ViInt32 size) { return Gx_qvAmpora_close(vi, size, text); }, true},
        {"Gx_qvAmporaZel_close",
         [](ViSession vi, char* text, ViInt32 size) {
             return independentChannelsEntry<decltype(Gx_qvAmpora_close)>("Gx_qvAmporaZel_close")(vi, size,
                                                                                                  text);
         },
         true, true},
    };
}

// Where the language of such a failure shows: the engine's sentence for an invalid handle, which
// the staged files hold in English alone (the test adds it in German and French), and the name of
// the parameter whose negative size handle 0's GetError refuses.
struct Spoken {
    const char* english;
    const char* german;
    const char* french;
};
constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr Spoken kInvalidSessionSpoken = {"The session handle is not valid.",
                                          "Das Sitzungshandle ist nicht gueltig.",
                                          "Le handle de session n'est pas valide."};
constexpr Spoken kParameterNameSpoken = {"Parameter Name", "Parametername", "Nom du param"};

// The staged explanation texts with the invalid handle's sentence in German and French too, in
// `folder`, where the test installs them from.
void stageSessionHandleTexts(const std::string& folder) {
    std::filesystem::copy(QV_STAGED_SHARE_DIR, folder, std::filesystem::copy_options::recursive);
    const std::pair<const char*, const char*> texts[] = {{"German", kInvalidSessionSpoken.german},
                                                         {"French", kInvalidSessionSpoken.french}};
    for (const auto& [language, text] : texts) {
        const std::string dir = folder + "/errors/" + language;
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/ivi.err")
            << "<?xml version=\"1.0\">\n<qvdocument>\n<qverror code=\"0xBFFA1190\">\n"
            << text << "\n</qverror>\n</qvdocument>\n";
    }
}

// Runs every call on the closed handle `closed` and on handle 0, and handle 0's GetError with a
// negative size; answers a message for each whose text does not speak `plainLanguage`
// (`graphicalHostLanguage` for the twins) alone.
std::vector<std::string> sessionlessFailuresNotSpeaking(ViSession closed, const std::string& plainLanguage,
                                                        const std::string& graphicalHostLanguage) {
    std::vector<std::string> wrong;
    const auto check = [&](const std::string& name, ViStatus status, const std::string& text,
                           const std::string& language) {
        const Spoken& spoken = status == kInvalidSession ? kInvalidSessionSpoken : kParameterNameSpoken;
        const char* const expected = language == "de"   ? spoken.german
                                     : language == "fr" ? spoken.french
                                                        : spoken.english;
        bool right = status < 0 && text.find(expected) != std::string::npos;
        for (const char* other : {spoken.english, spoken.german, spoken.french}) {
            right = right && (other == expected || text.find(other) == std::string::npos);
        }
        if (!right) {
            wrong.push_back(name + ": status " + std::to_string(status) + ", text '" + text + "', not in '" +
                            language + "'");
        }
    };
    for (const SessionlessCall& c : sessionlessCalls()) {
        for (const ViSession vi : {closed, ViSession(0)}) {
            if (vi != 0 && c.onHandleZeroOnly) {
                continue;
            }
            char handedBack[1024] = "";
            const ViStatus status = c.call(vi, handedBack, sizeof handedBack);
            const std::string text = c.graphicalHost ? std::string(handedBack) : sessionlessText();
            check(std::string(c.name) + " on " + std::to_string(vi), status, text,
                  c.graphicalHost ? graphicalHostLanguage : plainLanguage);
        }
    }
    char text[64] = "";
    ViStatus code = 0;
    const ViStatus status = qvAmpora_GetError(0, &code, -1, text);
    check("qvAmpora_GetError on 0 with a negative size", status, sessionlessText(), plainLanguage);
    return wrong;
}

// The calls above on threads that never opened anything, after each opening in turn opened a
// session in `openedIn` on another thread, and on a thread after its own openings in `openedIn`;
// then for a few hundred rounds while another thread opens such sessions again and again
// (counted, not timed). `setUp` runs first in the test's
// process.
void expectSessionlessFailuresSpeak(const char* openedIn, const char* plainLanguage,
                                    const char* graphicalHostLanguage, const std::function<void()>& setUp) {
    const int kRounds = 300 / qvtest::kBuildSlowdown;
    const std::string other = std::string("Simulate=1,DriverSetup=Model:K411;Language:") + openedIn;
    qvtest::runBounded(std::chrono::seconds(300), [&] {
        setUp();
        // Both libraries read them: the public one where they are installed, the independent-channels
        // one through the translator manager.
        qvtest::TemporaryFolder folder;
        const std::string share = folder.path + "/share";
        stageSessionHandleTexts(share);
        ASSERT_TRUE(qvtest::installExplanationTexts(share.c_str()));
        qvtest::registerQvAmporaTranslator(share);
        (void)qvtest::openSession(qvtest::Kind::ordinary);
        ViSession closed = 0;
        ASSERT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, "Simulate=1", &closed), 0);
        ASSERT_EQ(qvAmpora_close(closed), 0);
        for (const Opening& opening : kOpenings) {
            SCOPED_TRACE(std::string(opening.name) + " in '" + openedIn + "' on another thread");
            std::thread([&] { EXPECT_EQ(answerOf(opening, other).status, 0); }).join();
            std::vector<std::string> wrong;
            std::thread([&] {
                wrong = sessionlessFailuresNotSpeaking(closed, plainLanguage, graphicalHostLanguage);
            }).join();
            for (const std::string& w : wrong) {
                ADD_FAILURE() << w;
            }
            // A thread's own openings, opened and refused, hold only while they run.
            std::thread([&] {
                EXPECT_EQ(answerOf(opening, other).status, 0);
                EXPECT_LT(answerOf(opening, other + ";Model:K411").status, 0);
                wrong = sessionlessFailuresNotSpeaking(closed, plainLanguage, graphicalHostLanguage);
            }).join();
            for (const std::string& w : wrong) {
                ADD_FAILURE() << "after its own openings: " << w;
            }
        }

        std::atomic<bool> openerDone{false};
        std::thread opener([&] {
            for (int i = 0; i < kRounds; ++i) {
                ViSession vi = 0;
                if (qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, other.c_str(), &vi) == 0) {
                    EXPECT_EQ(qvAmpora_close(vi), 0);
                }
            }
            openerDone = true;
        });
        int rounds = 0;
        std::vector<std::string> wrong;
        std::thread([&] {
            while (!openerDone.load() || rounds < kRounds) {
                const std::vector<std::string> more =
                    sessionlessFailuresNotSpeaking(closed, plainLanguage, graphicalHostLanguage);
                wrong.insert(wrong.end(), more.begin(), more.end());
                ++rounds;
            }
        }).join();
        opener.join();
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " in " << rounds << " rounds, the first: " << wrong[0];
    });
}

#if !defined(QV_HOST_LANGUAGE_FUNCTIONS)
struct Case {
    const char* name;
    std::string options;
    // Opened: the option string whose session it must equal (model and language). Refused:
    // the status and a part of the description that names the fault.
    std::string sameAs;
    ViStatus refusal = 0;
    const char* named = "";
};

const std::string kLongTagEcho = std::string(397, 'x') + "...";

// The models that open with the runtime feature toggles off, as they are here, in the driver's
// order: a refusal of a model lists them.
const std::string kOpenedModels =
    "K301, K302, K303, K321, K322A, K323, K401, K401 (40W), K402, K403, K403 (40W), K404, K405, "
    "K405 (40W), K411, K412, K412 (High Sense Resistance), K413, K414, K415, K416, K421, K433, K442, "
    "K442 (10pA), K443, K443 (10pA), K501, K501 (500kHz)";
const std::string kPossibleModels = "Possible Values: " + kOpenedModels;
const std::string kTurnedOffK207 =
    "The model K207 is turned off on this system: it opens only while the runtime feature toggle "
    "Sunspire is on.\n" +
    kPossibleModels;

std::vector<Case> cases() {
    const std::string k411 = "Simulate=1,DriverSetup=Model:K411";
    const std::string k411German = "Simulate=1,DriverSetup=Model:K411;Language:de";
    // Where the engine cuts a DriverSetup value: its first 511 bytes.
    const std::string pastTheCut =
        "Simulate=1,DriverSetup=Language:de;" + std::string(600, ' ') + "Model:K411";
    const std::string modelAcrossTheCut =
        "Simulate=1,DriverSetup=Language:de;" + std::string(490, ' ') + "Model:K411";
    return {
        {"a tag in lower case", "Simulate=1,DriverSetup=model:K411", k411},
        {"tags in upper case", "Simulate=1,DriverSetup=MODEL:K411;LANGUAGE:de", k411German},
        {"tags in mixed case with blanks", "Simulate=1,DriverSetup= mOdEl : K411 ; lAnGuAgE : de ",
         k411German},
        {"a board type in another case", "Simulate=1,DriverSetup=boardtype:PXIe;MODEL:K411", k411},
        {"a model past the engine's cut", pastTheCut, k411German},
        {"a model cut by the engine in its name", modelAcrossTheCut, k411German},
        {"a tag no reader knows", "Simulate=1,DriverSetup=Model:K411;Colour:red", "", kInvalidDriverSetup,
         "Colour"},
        {"a tag no reader knows, in upper case", "Simulate=1,DriverSetup=COLOUR:red", "", kInvalidDriverSetup,
         "COLOUR"},
        {"a tag no reader knows past the engine's cut",
         "Simulate=1,DriverSetup=Model:K411;" + std::string(600, ' ') + "Colour:red", "", kInvalidDriverSetup,
         "Colour"},
        {"a trailing comma", k411 + ",", "", kMissingName, "Simulate=1,DriverSetup=Model:K411,"},
        {"an empty item", "Simulate=1,,DriverSetup=Model:K411", "", kMissingName,
         "Simulate=1,,DriverSetup=Model:K411"},
        {"a leading comma", "," + k411, "", kMissingName, ",Simulate=1"},
        // The string, then the item on a line of its own.
        {"a blank item", "Simulate=1, ,DriverSetup=Model:K411", "", kMissingValue,
         "Simulate=1, ,DriverSetup=Model:K411\nThe item \" \" at position 11 (counted from 0)"},
        {"an empty DriverSetup", "Simulate=1,DriverSetup=", "", kMissingValue, "DriverSetup="},
        {"an empty DriverSetup before another option", "DriverSetup=,Simulate=1", "", kMissingValue,
         "DriverSetup="},
        {"an empty DriverSetup alone", "DriverSetup=", "", kMissingValue, "DriverSetup="},
        {"a model past the engine's cut, blanks around the option name",
         "Simulate=1, DriverSetup = Language:de;" + std::string(600, ' ') + "Model:K411", k411German},
        // Blanks alone are nothing after "=", however many.
        {"a DriverSetup of one blank", "Simulate=1,DriverSetup= ", "", kMissingValue, "DriverSetup= "},
        {"a DriverSetup of blanks", "Simulate=1,DriverSetup= \t ", "", kMissingValue, "DriverSetup= \t "},
        {"a DriverSetup of blanks before another option", "driversetup=  ,Simulate=1", "", kMissingValue,
         "driversetup=  "},
        {"an empty tag", "Simulate=1,DriverSetup=Model:K411;;", "", kInvalidDriverSetup,
         "DriverSetup tag is not specified"},
        {"an empty first tag", "Simulate=1,DriverSetup=;Model:K411", "", kInvalidDriverSetup,
         "DriverSetup tag is not specified"},
        // The engine would take an option of no value for a bad value: the rule names it first.
        {"an empty Simulate", "Simulate=,DriverSetup=Model:K411", "", kMissingValue, "Simulate="},
        {"an empty option after the DriverSetup", "DriverSetup=Model:K411,Cache=", "", kMissingValue,
         "Cache="},
        // A tag of 700 bytes is repeated as 400: 397 of it and "...".
        {"a long tag without a colon", "Simulate=1,DriverSetup=Model:K411;" + std::string(700, 'x'), "",
         kInvalidDriverSetup, kLongTagEcho.c_str()},
        {"a long unknown tag", "Simulate=1,DriverSetup=Model:K411;" + std::string(700, 'x') + ":1", "",
         kInvalidDriverSetup, kLongTagEcho.c_str()},
        // A Language value that names no language opens the session with texts of no language.
        {"an unknown language", "Simulate=1,DriverSetup=Model:K411;Language:xx", k411},
        {"a language named by its three letters", "Simulate=1,DriverSetup=LANGUAGE:deu;Model:K411", k411},
        {"a language code in another case", "Simulate=1,DriverSetup=Model:K411;Language:DE", k411German},
        // Codes the files hold no texts for read as English.
        {"Korean", "Simulate=1,DriverSetup=Model:K411;Language:ko", k411},
        {"Chinese", "Simulate=1,DriverSetup=Model:K411;Language:CH", k411},
        {"English by its code", "Simulate=1,DriverSetup=Model:K411;Language:en", k411},
        // Beside tags that cannot be read, such a value names no language of the refusal.
        {"an unknown language beside a repeated tag",
         "Simulate=1,DriverSetup=Language:xx;Model:K301;Model:K301", "", kInvalidDriverSetup,
         "Repeated DriverSetup tag"},
        {"a repeated tag in a German string", "Simulate=1,DriverSetup=Language:de;Model:K301;Model:K301", "",
         kInvalidDriverSetup, "Wiederholtes DriverSetup-Tag"},
        // The value is named, whatever language the string names.
        {"a value without an option name", "Simulate=1,=0", "", kMissingName, "\"0\""},
        {"a value without an option name in a German string", k411German + ",=0", "", kMissingName, "\"0\""},
        // White space around a tag's value, as a line read from a file or typed brings it, is
        // the value's own blanks; inside a value it belongs to the value.
        {"a model ended by a blank", k411 + " ", k411},
        {"a model ended by a line feed", k411 + "\n", k411},
        {"a model ended by CR LF", k411 + "\r\n", k411},
        {"a model ended by a tab", k411 + "\t", k411},
        {"a model ended by a vertical tab and a form feed", k411 + "\v\f", k411},
        {"a model ended by a line feed before another option", "DriverSetup=Model:K411\n,Simulate=1", k411},
        {"tags on lines of their own", "Simulate=1,DriverSetup=\r\nModel:\tK411\r\n;\r\nLanguage:de\r\n",
         k411German},
        {"a Simulate ended by a line feed", "Simulate=1\n,DriverSetup=Model:K411", k411},
        {"a line feed inside a tag", "Simulate=1,DriverSetup=Mo\ndel:K411", "", kInvalidDriverSetup,
         "Invalid DriverSetup tag"},
    };
}

TEST(OptionStringReading, EveryOpeningAnswersTheSameOptionStringAlike) {
    loadPlugins();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<Answer> answers;
        for (const Opening& opening : kOpenings) {
            SCOPED_TRACE(opening.name);
            const Answer answer = answerOf(opening, c.options);
            if (c.refusal == 0) {
                EXPECT_EQ(answer, answerOf(opening, c.sameAs));
            } else {
                EXPECT_EQ(answer.status, c.refusal);
                EXPECT_NE(answer.text.find(c.named), std::string::npos) << answer.text;
            }
            answers.push_back(answer);
        }
        for (size_t k = 1; k < answers.size(); ++k) {
            EXPECT_EQ(answers[k], answers[0]) << kOpenings[k].name << " and " << kOpenings[0].name;
        }
    }
}

// What a session reads back of its DriverSetup value, whole.
std::string driverSetupOf(const Opening& opening, const std::string& options) {
    ViSession vi = 0;
    const ViStatus opened = opening.open(options.c_str(), &vi);
    EXPECT_EQ(opened, 0) << (opened < 0 ? (opening.graphicalHost ? gHandedBack : sessionlessText()) : "");
    if (opened < 0) {
        return std::string();
    }
    char text[1024] = "";
    EXPECT_EQ(qvAmpora_GetAttributeViString(vi, "", IVI_ATTR_DRIVER_SETUP, sizeof text, text), 0);
    EXPECT_EQ(qvAmpora_close(vi), 0);
    return text;
}

// A DriverSetup value is taken as written, blanks included, and reads back the same wherever its
// entry stands in the option string: last, first or between others, on every opening.
TEST(OptionStringReading, ADriverSetupValueReadsBackAsWrittenWhereverItsEntryStands) {
    loadPlugins();
    const struct {
        const char* value;
        std::vector<std::string> options;
    } cases[] = {
        {"Model:K411   ",
         {"Simulate=1,DriverSetup=Model:K411   ", "DriverSetup=Model:K411   ,Simulate=1",
          "Simulate=1,DriverSetup=Model:K411   ,Cache=1", "  Simulate=1, DriverSetup=Model:K411   "}},
        {"  Model:K411;Language:de \t ",
         {"Simulate=1,DriverSetup=  Model:K411;Language:de \t ",
          "DriverSetup=  Model:K411;Language:de \t ,Simulate=1"}},
        {"Model:K411", {"Simulate=1,DriverSetup=Model:K411", "DriverSetup=Model:K411,Simulate=1"}},
        {"Model:K411\r\n",
         {"Simulate=1,DriverSetup=Model:K411\r\n", "DriverSetup=Model:K411\r\n,Simulate=1"}},
        {"\tModel:K411;Language:de\n", {"Simulate=1,DriverSetup=\tModel:K411;Language:de\n"}},
    };
    for (const auto& c : cases) {
        for (const std::string& options : c.options) {
            SCOPED_TRACE("[" + options + "]");
            for (const Opening& opening : kOpenings) {
                SCOPED_TRACE(opening.name);
                EXPECT_EQ(driverSetupOf(opening, options), c.value);
            }
        }
    }
}

bool validUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80         ? 1
                              : (lead >> 5) == 6  ? 2
                              : (lead >> 4) == 14 ? 3
                              : (lead >> 3) == 30 ? 4
                                                  : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// Refusals of option strings longer than a description keeps (1,022 bytes, then "..."): what the
// text repeats of the string is shortened, never the sentence or position that says what is wrong,
// and a text cut anywhere ends with "..." on whole characters. Faults near the end of a DriverSetup
// value of 1,100 bytes, and items, option names and values of 1,500 characters of one, two and
// three bytes. The engine refuses the last three with texts of its own, which repeat what was
// written whole: there the code's own sentence, first in the text, says what is wrong (checked
// where the machine lets the test lay out the explanation texts). Every opening answers alike.
TEST(OptionStringReading, ALongOptionStringsRefusalKeepsWhatSaysWhatIsWrong) {
    constexpr size_t kStoredDescription = 1023;
    const std::string longValue = "Simulate=1,DriverSetup=Model:K411;Language:" + std::string(1100, 'x');
    const std::string longJapanese =
        "Simulate=1,DriverSetup=Language:jp;Model:K411;Colour:" + std::string(1100, 'x');
    const std::string at = std::to_string(longValue.size());
    const std::string afterIt = std::to_string(longValue.size() + 1);
    const char* const noName = "The option string contains a value without an option name.";
    const char* const noValue = "The option string contains an option name without a value.";
    const char* const unknownName = "The option string contains an option name that is not known.";
    const char* const badValue = "The option string contains an option value that is not valid.";
    const char* const invalidDriverSetup = "The DriverSetup string is invalid.";
    struct LongCase {
        std::string name;
        std::string options;
        ViStatus status;
        const char* sentence;  // the code's own, which begins the text
        std::string named;
        std::string ending;  // of the whole text
    };
    std::vector<LongCase> cases = {
        {"an item without \"=\" near the end", longValue + ", ,Cache=1", kMissingValue, noValue,
         "\nThe item \" \" at position " + afterIt + " (counted from 0) names no option: it has no \"=\".",
         " names no option: it has no \"=\"."},
        {"an empty item near the end", longValue + ",,Cache=1", kMissingName, noName,
         "\nPosition of Invalid Character: " + at, "Position of Invalid Character: " + at},
        {"an empty tag near the end", longValue + ";;", kInvalidDriverSetup, invalidDriverSetup,
         "DriverSetup tag is not specified", "..."},
        {"an empty tag near the end, in Japanese", longJapanese + ";;", kInvalidDriverSetup,
         "ドライバセットアップ文字列が無効です。", "ドライバセットアップタグが指定されていません", "..."},
    };
    // Tags and values of 700 bytes, which a description would keep whole: the refusal repeats 400
    // bytes of each at most, as of any other part of the string it names.
    const std::string tag700(700, 'x');
    const std::string k411 = "Simulate=1,DriverSetup=Model:K411;";
    for (const auto& [what, setup, named] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"a tag without \":\"", tag700, "DriverSetup string cannot be parsed"},
             {"an unknown tag", tag700 + ":1", "Invalid DriverSetup tag"},
             {"a tag without a value", tag700 + ":", "entry with no value"},
             {"a repeated tag", tag700 + ":1;" + tag700 + ":2", "Repeated DriverSetup tag"},
         }) {
        cases.push_back(
            {"a long item: " + what, k411 + setup, kInvalidDriverSetup, invalidDriverSetup, named, "..."});
    }
    for (const char* unit : {"1", "\u00e9", "\u20ac"}) {
        std::string repeated;
        for (int i = 0; i < 1500; ++i) {
            repeated += unit;
        }
        const std::string start = repeated.substr(0, 24);
        const std::string of = std::string(" of ") + unit;
        cases.push_back({"an option of no value named" + of, "Simulate=1," + repeated + "=", kMissingValue,
                         noValue, start, "..."});
        cases.push_back({"an item without \"=\"" + of, "Simulate=1," + repeated + ",Cache=1", kMissingValue,
                         noValue, "The option \"" + start, "..."});
        cases.push_back({"an unknown option name" + of, "Simulate=1," + repeated + "=1", kUnknownName,
                         unknownName, "\"" + start, "..."});
        cases.push_back({"an option value" + of, "Simulate=1,Cache=" + repeated, kBadValue, badValue,
                         "The option \"Cache\" does not take the value \"" + start, "..."});
    }
    const bool withTexts = qvtest::whyNoPrivateMounts("/usr/local").empty();
    qvtest::runIsolated([&] {
        if (withTexts) {
            ASSERT_TRUE(qvtest::installExplanationTexts(QV_STAGED_SHARE_DIR));
        }
        loadPlugins();
        // Option strings with other characters than ASCII are read in the locale's encoding.
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
        for (const LongCase& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<Answer> answers;
            for (const Opening& opening : kOpenings) {
                SCOPED_TRACE(opening.name);
                const Answer answer = answerOf(opening, c.options);
                EXPECT_EQ(answer.status, c.status);
                EXPECT_NE(answer.text.find(c.named), std::string::npos) << answer.text;
                EXPECT_TRUE(validUtf8(answer.text)) << answer.text;
                // The stored description follows the code's own sentence.
                const size_t stored = answer.text.find("\n\n");
                ASSERT_NE(stored, std::string::npos) << answer.text;
                if (withTexts) {
                    EXPECT_EQ(answer.text.substr(0, stored), c.sentence);
                }
                EXPECT_LE(answer.text.size() - stored - 2, kStoredDescription) << answer.text;
                EXPECT_GE(answer.text.size(), c.ending.size());
                EXPECT_EQ(
                    answer.text.substr(answer.text.size() - std::min(answer.text.size(), c.ending.size())),
                    c.ending)
                    << answer.text;
                answers.push_back(answer);
            }
            for (size_t k = 1; k < answers.size(); ++k) {
                EXPECT_EQ(answers[k], answers[0]) << kOpenings[k].name << " and " << kOpenings[0].name;
            }
        }
    });
}

// The openings of a server's session: the server's own, of one instrument's channels and over
// independent channels, and the graphical host's of a gRPC server's session, which the gRPC kind
// of the simulated instrument serves.
const Opening kServerOpenings[] = {
    {"InitializeSessionForServer",
     [](const char* options, ViSession* vi) {
         return InitializeSessionForServer("Dev1", "", VI_FALSE, options, "", vi);
     },
     ""},
    {"InitializeSessionForServer over independent channels",
     [](const char* options, ViSession* vi) {
         return InitializeSessionForServer("SimA/0", "", VI_FALSE, options,
                                           "InitializeType:InitializeWithIndependentChannels", vi);
     },
     "SimA", false, true},
    {"Gx_InitializeWithIndependentChannelsForGrpcSession",
     [](const char* options, ViSession* vi) {
         return Gx_qvAmpora_InitializeWithIndependentChannelsForGrpcSession(
             "Dev1/0", VI_FALSE, options, "bench-8", "localhost", 1, vi, sizeof gHandedBack, gHandedBack);
     },
     "", true, true},
};

// The gRPC kind of the simulated instrument, which serves the graphical host's opening above.
void loadGrpcPlugin() {
    static const qvtest::SimulatedPlugin grpc("grpc", "libqvamporagrpc.so", "qvAmporaGRPC_");
}

// An opening of a server's session refuses what every other opening refuses, with the same text in
// the same language: the server's session adds nothing to what a caller wrote wrong.
TEST(OptionStringReading, AServersOpeningRefusesAsEveryOtherOpening) {
    loadPlugins();
    loadGrpcPlugin();
    for (const Case& c : cases()) {
        if (c.refusal == 0) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const Answer expected = answerOf(kOpenings[0], c.options);
        for (const Opening& opening : kServerOpenings) {
            EXPECT_EQ(answerOf(opening, c.options), expected) << opening.name;
        }
    }
}

// A text without "=" is a bare DriverSetup value: the ordinary openings read it as that
// DriverSetup, where the independent-channels opening, which takes none, refuses it as such,
// also where its tags cannot be read (a bare option name among them). Each graphical-host twin
// answers as its plain opening, and a server's opening as the opening its session goes to.
TEST(OptionStringReading, ABareDriverSetupValueIsReadAsTheDriverSetupItNames) {
    loadPlugins();
    loadGrpcPlugin();
    constexpr size_t kPlain = std::size(kOpenings) / 2;
    for (const std::string bare :
         {"Model:K411", "Model:K411;Language:de", "Model:K999", "Simulate", "simulate", "Colour:red",
          "Model:K411;;", "Simulate;Model:K411", "Simulate;Language:de"}) {
        SCOPED_TRACE(bare);
        const auto answerTo = [&bare](const Opening& opening) {
            SCOPED_TRACE(opening.name);
            const Answer answer = answerOf(opening, bare);
            if (opening.independentChannels) {
                EXPECT_EQ(answer.status, kMissingValue);
                EXPECT_NE(answer.text.find(bare + "\nThe item \"" + bare + "\" at position 0"),
                          std::string::npos)
                    << answer.text;
            } else {
                EXPECT_EQ(answer, answerOf(opening, "DriverSetup=" + bare));
            }
            return answer;
        };
        std::vector<Answer> answers;
        for (const Opening& opening : kOpenings) {
            answers.push_back(answerTo(opening));
        }
        for (size_t k = 0; k < kPlain; ++k) {
            EXPECT_EQ(answers[k + kPlain], answers[k])
                << kOpenings[k + kPlain].name << " and " << kOpenings[k].name;
        }
        for (const Opening& opening : kServerOpenings) {
            (void)answerTo(opening);
        }
    }
}

// A model that does not open is refused by every opening, a server's included, with the list of the
// models that open: one of no row, one whose runtime feature toggle is off (saying so), and a model
// with white space inside its name, which belongs to the name. The code's own sentence is left
// aside: where the explanation texts are not installed, a graphical host's twin has it from the
// host's translator.
TEST(OptionStringReading, EveryOpeningRefusesAModelThatDoesNotOpenWithTheModelsThatOpen) {
    loadPlugins();
    loadGrpcPlugin();
    std::vector<const Opening*> openings;
    const auto add = [&openings](const auto& table) {
        for (const Opening& opening : table) {
            openings.push_back(&opening);
        }
    };
    add(kOpenings);
    add(kServerOpenings);
    const struct {
        const char* name;
        std::string options;
        const std::string& said;
    } rows[] = {
        {"an unknown model", "Simulate=1,DriverSetup=Model:K999", kPossibleModels},
        {"a model turned off", "Simulate=1,DriverSetup=Model:K207", kTurnedOffK207},
        {"a line feed inside the model", "Simulate=1,DriverSetup=Model:K4\n11", kPossibleModels},
        {"CR LF inside the model", "Simulate=1,DriverSetup=Model:K4\r\n11", kPossibleModels},
        {"a tab inside the model", "Simulate=1,DriverSetup=Model:K4\t11", kPossibleModels},
        {"a blank inside the model", "Simulate=1,DriverSetup=Model:K4 11", kPossibleModels},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const Opening* opening : openings) {
            SCOPED_TRACE(opening->name);
            const Answer answer = answerOf(*opening, row.options);
            EXPECT_EQ(answer.status, kBadValue);
            EXPECT_EQ(answer.model, "");
            const size_t said = answer.text.find("\n\n");
            ASSERT_NE(said, std::string::npos) << answer.text;
            EXPECT_EQ(answer.text.substr(said + 2), row.said);
        }
    }
}

// The simulated instrument refuses a model it does not know with the list the driver gives for
// one: the models that open, never one that a runtime feature toggle keeps out.
TEST(OptionStringReading, TheSimulatedInstrumentListsTheModelsTheDriverOpens) {
    static const qvtest::SimulatedPlugin pal("pal");
    ASSERT_TRUE(pal.loaded());
    using OpenFn = ViStatus (*)(ViConstString, ViConstString, ViBoolean, ViConstString, ViSession*);
    using GetErrorFn = ViStatus (*)(ViSession, ViStatus*, ViInt32, ViChar*);
    const auto open = pal.entry<OpenFn>("InitializeWithChannels");
    const auto getError = pal.entry<GetErrorFn>("GetError");
    ASSERT_NE(open, nullptr);
    ASSERT_NE(getError, nullptr);
    ViSession vi = 0;
    ASSERT_EQ(open("Dev1", "", VI_FALSE, "Simulate=1,DriverSetup=Model:K999", &vi), kBadValue);
    ViStatus code = 0;
    char text[2048] = "";
    getError(0, &code, sizeof text, text);
    EXPECT_NE(std::string(text).find(
                  "The simulated instrument knows no model 'K999'. Models: " + kOpenedModels + "."),
              std::string::npos)
        << text;
}

// The fixture's own strings must tell the languages and the models apart, or the comparisons
// above would prove nothing.
TEST(OptionStringReading, TheReferenceSessionsDiffer) {
    loadPlugins();
    for (const Opening& opening : kOpenings) {
        SCOPED_TRACE(opening.name);
        const Answer english = answerOf(opening, "Simulate=1,DriverSetup=Model:K411");
        const Answer german = answerOf(opening, "Simulate=1,DriverSetup=Model:K411;Language:de");
        const Answer k301 = answerOf(opening, "Simulate=1");
        EXPECT_EQ(english.model, "K411");
        EXPECT_EQ(k301.model, "K301");
        EXPECT_NE(english.text, german.text);
    }
}

// A refusal, in the language its own option string names and in no other: as a marker of its
// description in each language.
struct LanguageCase {
    const char* name;
    // The refused option string, naming the language with the code, or none for "".
    std::function<std::string(const std::string& code)> refused;
    ViStatus status;
    const char* english;
    const char* german;
    const char* french;
    const char* japanese;
};

std::string languageTag(const std::string& code) {
    return code.empty() ? std::string() : "Language:" + code + ";";
}

const LanguageCase kLanguageCases[] = {
    {"an unknown model",
     [](const std::string& code) {
         return "Simulate=1,DriverSetup=Model:K999" + (code.empty() ? std::string() : ";Language:" + code);
     },
     kBadValue, "Possible Values", "Mögliche Werte", "Valeurs possibles", "可能な値"},
    // Tags that cannot be read: the language tag before them is still the refusal's.
    {"a repeated tag",
     [](const std::string& code) {
         return "Simulate=1,DriverSetup=" + languageTag(code) + "Model:K301;Model:K301";
     },
     kInvalidDriverSetup, "Repeated DriverSetup tag", "Wiederholtes DriverSetup-Tag",
     "Tag DriverSetup répété", "ドライバセットアップタグが繰り返されています"},
    {"a tag without a colon",
     [](const std::string& code) { return "Simulate=1,DriverSetup=" + languageTag(code) + "Model"; },
     kInvalidDriverSetup, "cannot be parsed", "kann nicht analysiert werden", "ne peut pas être analysée",
     "ドライバセットアップ文字列を解析できません"},
    {"a tag without a value",
     [](const std::string& code) { return "Simulate=1,DriverSetup=" + languageTag(code) + "Model:"; },
     kInvalidDriverSetup, "entry with no value", "ohne Wert", "sans valeur", "値のないエントリ"},
};

// A session or a refusal that named a language leaves no trace in the refusals of later
// openings: each speaks what its own string names, or the default when it names none.
TEST(OptionStringReading, ARefusalSpeaksItsOwnOpeningsLanguageNotAnEarlierSessions) {
    for (const LanguageCase& c : kLanguageCases) {
        SCOPED_TRACE(c.name);
        for (const Opening& opening : kOpenings) {
            SCOPED_TRACE(opening.name);
            qvtest::runIsolated([&] {
                loadPlugins();
                const Answer before = answerOf(opening, c.refused(""));
                ASSERT_EQ(before.status, c.status);
                EXPECT_NE(before.text.find(c.english), std::string::npos) << before.text;

                // Each named language in turn, one the driver does not know (no language), then none.
                const std::pair<const char*, const char*> spoken[] = {{"de", c.german},
                                                                      {"fr", c.french},
                                                                      {"jp", c.japanese},
                                                                      {"ja", c.english},
                                                                      {"", c.english}};
                for (const auto& [code, marker] : spoken) {
                    SCOPED_TRACE(code);
                    const Answer answer = answerOf(opening, c.refused(code));
                    EXPECT_EQ(answer.status, c.status);
                    EXPECT_NE(answer.text.find(marker), std::string::npos) << answer.text;
                }
                EXPECT_EQ(answerOf(opening, c.refused("")), before);

                const Answer german = answerOf(opening, "Simulate=1,DriverSetup=Model:K411;Language:de");
                ASSERT_EQ(german.status, 0);
                EXPECT_EQ(answerOf(opening, c.refused("")), before);
                // Its own tag still speaks.
                const Answer refusedInGerman = answerOf(opening, c.refused("de"));
                EXPECT_NE(refusedInGerman.text.find(c.german), std::string::npos) << refusedInGerman.text;
                EXPECT_EQ(answerOf(opening, c.refused("")), before);

                // A refusal whose tags were read, in Japanese, is no default for the next.
                ASSERT_EQ(answerOf(opening, "Simulate=1,DriverSetup=Model:K999;Language:jp").status,
                          kBadValue);
                EXPECT_EQ(answerOf(opening, c.refused("")), before);
            });
        }
    }
}

// A refused opening whose description is read after other openings, in this thread or in another,
// named another language: its whole text, the code's own sentence included, is the one it had
// when read at once, in its own opening's language (that sentence was made at the reading, in
// the language the latest opening had made the process default), and so is the code's sentence
// that qvAmpora_error_message gives on handle 0. The front end refuses the repeated tag itself;
// the instrument's plug-in refuses an opening of an option string the front end passed, when the
// test asks it to. A graphical-host opening clears this thread's record as it begins, so only the
// ordinary ones open on the same thread. The code's sentence comes from the build's explanation
// texts, laid out where an installation keeps them.
TEST(OptionStringReading, ARefusalReadLaterKeepsItsOwnLanguageAfterAnotherOpening) {
    if (const std::string why = qvtest::whyNoPrivateMounts("/usr/local"); !why.empty()) {
        GTEST_SKIP() << why;
    }
    // The code's own sentence is the marker of the plug-in's refusal: its elaboration is the
    // plug-in's, in English whatever the opening named.
    const LanguageCase byPlugIn = {"the plug-in's refusal",
                                   [](const std::string& code) {
                                       return "Simulate=1,DriverSetup=Model:K411" +
                                              (code.empty() ? std::string() : ";Language:" + code);
                                   },
                                   kUnknownDevice,
                                   "The device is unknown",
                                   "Das Gerät ist unbekannt",
                                   "Le périphérique est inconnu",
                                   "デバイスが不明"};
    for (const LanguageCase* c : {&kLanguageCases[1], &byPlugIn}) {
        const bool refusedByPlugIn = c == &byPlugIn;
        const std::pair<const char*, const char*> spoken[] = {{"fr", c->french}, {"", c->english}};
        for (const Opening& refused : kOpenings) {
            if (refused.graphicalHost) {
                continue;
            }
            // The next opening of the refused opening's instrument fails in the plug-in.
            const auto arm = [&refused, refusedByPlugIn] {
                if (refusedByPlugIn) {
                    static const qvtest::SimulatedPlugin pal("pal");
                    pal.failOpen(refused.independentChannels ? "SimA" : "Dev1", 1, kUnknownDevice);
                }
            };
            for (const Opening& other : kOpenings) {
                for (const bool sameThread : {false, true}) {
                    // A successful independent-channels opening reads its own warning off the record.
                    if (sameThread && (other.graphicalHost || other.independentChannels)) {
                        continue;
                    }
                    for (const auto& [code, marker] : spoken) {
                        SCOPED_TRACE(std::string(c->name) + ": " + refused.name + " in '" + code +
                                     "', then " + other.name + " in German" +
                                     (sameThread ? " on the same thread" : " on another thread"));
                        qvtest::runIsolated([&, code = code, marker = marker] {
                            ASSERT_TRUE(qvtest::installExplanationTexts(QV_STAGED_SHARE_DIR));
                            loadPlugins();
                            arm();
                            const Answer alone = answerOf(refused, c->refused(code));
                            ASSERT_EQ(alone.status, c->status);
                            ASSERT_NE(alone.text.find(marker), std::string::npos) << alone.text;
                            ASSERT_EQ(alone.text.find("not found"), std::string::npos) << alone.text;

                            ViSession vi = 0;
                            arm();
                            ASSERT_EQ(refused.open(c->refused(code).c_str(), &vi), c->status);
                            Answer german;
                            const auto openGerman = [&] {
                                german = answerOf(other, "Simulate=1,DriverSetup=Model:K411;Language:de");
                            };
                            if (sameThread) {
                                openGerman();
                            } else {
                                std::thread(openGerman).join();
                            }
                            ASSERT_EQ(german.status, 0);
                            // The code's sentence alone is that text's first, in the same language.
                            char message[256] = "";
                            EXPECT_EQ(qvAmpora_error_message(0, c->status, message), 0);
                            EXPECT_EQ(message, alone.text.substr(0, alone.text.find("\n\n")));
                            EXPECT_EQ(sessionlessText(), alone.text);
                        });
                    }
                }
            }
        }
    }
}

// A refused opening whose description is read after this thread's call on a session in another
// language was refused: the session's record is the session's own, and the refusal still reads
// in its own opening's language, the code's own sentence included.
TEST(OptionStringReading, ARefusalReadLaterKeepsItsOwnLanguageAfterARefusedCallOnASession) {
    if (const std::string why = qvtest::whyNoPrivateMounts("/usr/local"); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const LanguageCase& c = kLanguageCases[1];
    for (const Opening& refused : kOpenings) {
        if (refused.graphicalHost) {
            continue;
        }
        for (const char* code : {"fr", ""}) {
            SCOPED_TRACE(std::string(refused.name) + " in '" + code + "'");
            qvtest::runIsolated([&] {
                ASSERT_TRUE(qvtest::installExplanationTexts(QV_STAGED_SHARE_DIR));
                loadPlugins();
                const Answer alone = answerOf(refused, c.refused(code));
                ASSERT_EQ(alone.status, c.status);

                ViSession vi = 0;
                ASSERT_EQ(refused.open(c.refused(code).c_str(), &vi), c.status);
                ViSession german = 0;
                ASSERT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE,
                                                   "Simulate=1,DriverSetup=Model:K411;Language:de", &german),
                          0);
                // Refused by the driver itself, which records the refusal on the session.
                char name[64] = "";
                EXPECT_EQ(qvAmpora_GetAttributeName(german, IVI_ATTR_INSTRUMENT_MODEL, name, -1),
                          static_cast<ViStatus>(0xBFFA0010u));
                EXPECT_EQ(qvAmpora_close(german), 0);
                EXPECT_EQ(sessionlessText(), alone.text);
            });
        }
    }
}

// A thread with no refusal of its own has no language on handle 0 but the default: a code's
// sentence from qvAmpora_error_message there is English whatever another thread, or this
// thread's own session, opened in since, also after an error recorded on its own English session.
// Then one thread opens German sessions while another describes a code on handle 0 all along:
// the language of the latest opening in the process never shows through. The describing thread is
// a new one: the test program's main thread keeps the refusals the tests before read.
TEST(OptionStringReading, ACodeDescribedOnHandleZeroWithoutARefusalSpeaksTheDefault) {
    if (const std::string why = qvtest::whyNoPrivateMounts("/usr/local"); !why.empty()) {
        GTEST_SKIP() << why;
    }
    constexpr int kRounds = qvtest::kSanitized ? 60 : 300;
    const std::string englishOptions = "Simulate=1,DriverSetup=Model:K411";
    const std::string germanOptions = englishOptions + ";Language:de";
    const auto onHandleZero = [] {
        char message[256] = "";
        EXPECT_EQ(qvAmpora_error_message(VI_NULL, kUnknownDevice, message), 0);
        return std::string(message);
    };
    const auto withoutARefusal = [&] {
        // A session's own texts, as references.
        std::string english;
        std::string german;
        std::thread([&] {
            english = answerOf(kOpenings[0], englishOptions).text;
            german = answerOf(kOpenings[0], germanOptions).text;
        }).join();
        ASSERT_NE(english, german);
        EXPECT_EQ(onHandleZero(), english);

        ViSession mine = 0;
        ASSERT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, englishOptions.c_str(), &mine), 0);
        for (const Opening& other : kOpenings) {
            SCOPED_TRACE(std::string(other.name) + " in German on another thread");
            Answer opened;
            std::thread([&] { opened = answerOf(other, germanOptions); }).join();
            ASSERT_EQ(opened.status, 0);
            EXPECT_EQ(opened.text, german);
            EXPECT_EQ(onHandleZero(), english);
        }
        {
            SCOPED_TRACE("an error on its own English session, then a German session on another thread");
            char name[64] = "";
            EXPECT_EQ(qvAmpora_GetAttributeName(mine, IVI_ATTR_INSTRUMENT_MODEL, name, -1),
                      static_cast<ViStatus>(0xBFFA0010u));
            std::thread([&] { EXPECT_EQ(answerOf(kOpenings[0], germanOptions).status, 0); }).join();
            EXPECT_EQ(onHandleZero(), english);
        }
        {
            SCOPED_TRACE("its own German session");
            EXPECT_EQ(answerOf(kOpenings[0], germanOptions).status, 0);
            EXPECT_EQ(onHandleZero(), english);
        }
        EXPECT_EQ(qvAmpora_close(mine), 0);

        // The race alone: the latest opening is English as it begins.
        ASSERT_EQ(answerOf(kOpenings[0], englishOptions).status, 0);
        std::atomic<bool> openerDone{false};
        std::thread opener([&] {
            for (int i = 0; i < kRounds; ++i) {
                ViSession vi = 0;
                if (qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, germanOptions.c_str(), &vi) == 0) {
                    EXPECT_EQ(qvAmpora_close(vi), 0);
                }
            }
            openerDone = true;
        });
        int described = 0;
        int wrong = 0;
        while (!openerDone.load() || described < kRounds) {
            wrong += onHandleZero() != english ? 1 : 0;
            ++described;
        }
        opener.join();
        EXPECT_EQ(wrong, 0) << "of " << described;
    };
    qvtest::runBounded(std::chrono::seconds(300), [&] {
        ASSERT_TRUE(qvtest::installExplanationTexts(QV_STAGED_SHARE_DIR));
        loadPlugins();
        std::thread(withoutARefusal).join();
    });
}

// A question about an instrument without a session is asked in the host's language, as an
// opening without option string would choose its plug-in. A refusal the plug-in itself records
// for it is read in that language whenever it is read: after this thread read a refusal in
// another language, or after another thread opened a session in another language. A warning
// another driver of the engine left in the record after such a refusal is no error the plug-in's
// refusal leaves in place: the refusal takes the record, in the host's language.
TEST(OptionStringReading, APlugInsRefusalOfADeviceQueryKeepsTheHostsLanguage) {
    enum class Before { germanOpenedAfter, frenchRead, frenchReadThenAWarning };
    const std::pair<Before, const char*> kBefore[] = {
        {Before::germanOpenedAfter, "a session in German opened after it"},
        {Before::frenchRead, "a refusal in French read before it"},
        {Before::frenchReadThenAWarning, "a refusal in French read and another driver's warning before it"},
    };
    constexpr ViStatus kWarning = 0x3FFA0001;
    if (const std::string why = qvtest::whyNoPrivateMounts("/usr/local"); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const struct {
        const char* call;  // the plug-in's name of the entry
        std::function<ViStatus(const char* device, void* buffer, ViInt32* size)> ask;
    } queries[] = {
        {"GetReservedResourcesForDevice",
         [](const char* device, void* buffer, ViInt32* size) {
             return qvAmpora_GetReservedResourcesForDevice(device, buffer, size, nullptr);
         }},
        {"GetOpenSessionsInformation",
         [](const char* device, void* buffer, ViInt32* size) {
             return qvAmpora_GetOpenSessionsInformation(device, buffer, size, nullptr);
         }},
        {"Gx_GetReservedResourcesForDevice",
         [](const char* device, void* buffer, ViInt32* size) {
             return Gx_qvAmpora_GetReservedResourcesForDevice(device, buffer, size);
         }},
    };
    const LanguageCase& frontEnd = kLanguageCases[1];
    for (const auto& q : queries) {
        for (const auto& [when, named] : kBefore) {
            const Before before = when;
            const bool frenchReadBefore = before != Before::germanOpenedAfter;
            SCOPED_TRACE(std::string(q.call) + ", " + named);
            qvtest::runIsolated([&] {
                ASSERT_TRUE(qvtest::installExplanationTexts(QV_STAGED_SHARE_DIR));
                loadPlugins();
                char error[256] = "";
                ASSERT_EQ(qvsysStandin_LoadInventoryText("[item]\nname = Dev4\nproduct = K411\n", error,
                                                         sizeof error),
                          0)
                    << error;
                // The simulated instrument's own refusals of a question name codes the files hold
                // in English alone: the test gives it one they hold in every language.
                static const qvtest::SimulatedPlugin pal("pal");
                const auto refusedQuery = [&] {
                    pal.script(q.call, kUnknownDevice);
                    char buffer[256] = "";
                    ViInt32 size = sizeof buffer;
                    return q.ask("Dev4", buffer, &size);
                };
                ASSERT_EQ(refusedQuery(), kUnknownDevice);
                const std::string alone = sessionlessText();
                ASSERT_NE(alone.find("The device is unknown"), std::string::npos) << alone;

                if (frenchReadBefore) {
                    const Answer french = answerOf(kOpenings[0], frontEnd.refused("fr"));
                    ASSERT_NE(french.text.find(frontEnd.french), std::string::npos) << french.text;
                    if (before == Before::frenchReadThenAWarning) {
                        ASSERT_EQ(qvAmpora_ClearError(0), 0);
                        ASSERT_EQ(
                            Ivi_SetErrorInfo(VI_NULL, VI_FALSE, kWarning, 0, "Another driver's warning."), 0);
                    }
                    ASSERT_EQ(refusedQuery(), kUnknownDevice);
                } else {
                    ASSERT_EQ(refusedQuery(), kUnknownDevice);
                    Answer german;
                    std::thread([&] {
                        german = answerOf(kOpenings[0], "Simulate=1,DriverSetup=Model:K411;Language:de");
                    }).join();
                    ASSERT_EQ(german.status, 0);
                }
                EXPECT_EQ(sessionlessText(), alone);
            });
        }
    }
}

// Openings in two threads at once, one naming German and one naming no language, or French and
// Japanese: each refusal is described in its own opening's language, the code's own sentence
// included, never in one the other thread's opening named meanwhile (the language of a refusal
// was read back from the process default when the refusal was described). The German thread
// opens a session in German as well each round.
// Every pair of openings takes its rounds: a refusal and a pair of languages is about a tenth of
// a minute of processor time in the plain tree, which a busy machine can triple, so each is a test
// of its own. The sanitizers look for memory and thread faults in the same calls, not for more
// rounds.
struct TwoThreadsCase {
    size_t refusal;  // of kLanguageCases
    const char* firstCode;
    const char* secondCode;
};

class OpeningsInTwoThreads : public ::testing::TestWithParam<TwoThreadsCase> {};

TEST_P(OpeningsInTwoThreads, EachRefusesInItsOwnLanguage) {
    constexpr int kRounds = qvtest::kSanitized ? 15 : 60;
    const LanguageCase& c = kLanguageCases[GetParam().refusal];
    const std::string firstCode = GetParam().firstCode;
    const std::string secondCode = GetParam().secondCode;
    const bool withTexts = qvtest::whyNoPrivateMounts("/usr/local").empty();
    qvtest::runBounded(std::chrono::seconds(600), [&] {
        // Where the machine lets it, with the code's own sentence in each language.
        if (withTexts) {
            ASSERT_TRUE(qvtest::installExplanationTexts(QV_STAGED_SHARE_DIR));
        }
        loadPlugins();
        for (const Opening& first : kOpenings) {
            for (const Opening& second : kOpenings) {
                SCOPED_TRACE(std::string(first.name) + " in '" + firstCode + "' beside " + second.name +
                             " in '" + secondCode + "'");
                // Each refusal as it reads alone.
                const std::string firstAlone = answerOf(first, c.refused(firstCode)).text;
                const std::string secondAlone = answerOf(second, c.refused(secondCode)).text;
                ASSERT_NE(firstAlone, secondAlone);
                ASSERT_FALSE(firstAlone.empty());
                std::atomic<int> firstWrong{0};
                std::atomic<int> secondWrong{0};
                std::thread other([&] {
                    for (int i = 0; i < kRounds; ++i) {
                        if (answerOf(second, c.refused(secondCode)).text != secondAlone) {
                            ++secondWrong;
                        }
                    }
                });
                const std::string opened = "Simulate=1,DriverSetup=Model:K411;Language:" + firstCode;
                for (int i = 0; i < kRounds; ++i) {
                    if (answerOf(first, c.refused(firstCode)).text != firstAlone) {
                        ++firstWrong;
                    }
                    EXPECT_EQ(answerOf(first, opened).status, 0);
                }
                other.join();
                EXPECT_EQ(firstWrong.load(), 0) << firstAlone;
                EXPECT_EQ(secondWrong.load(), 0) << secondAlone;
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(OptionStringReading, OpeningsInTwoThreads,
                         ::testing::Values(TwoThreadsCase{0, "de", ""}, TwoThreadsCase{0, "fr", "jp"},
                                           TwoThreadsCase{1, "de", ""}, TwoThreadsCase{1, "fr", "jp"}),
                         [](const ::testing::TestParamInfo<TwoThreadsCase>& info) {
                             return "Refusal" + std::to_string(info.param.refusal) + "_" +
                                    info.param.firstCode + "_beside_" +
                                    (info.param.secondCode[0] != '\0' ? info.param.secondCode : "none");
                         });

// Failures without a session on threads that never opened anything, while and after another thread
// opens German sessions: English, the graphical-host twins' too in a program that is no graphical
// host.
TEST(OptionStringReading, AFailureWithoutASessionSpeaksEnglishWhateverAnotherThreadOpenedIn) {
    if (const std::string why = qvtest::whyNoPrivateMounts("/usr/local"); !why.empty()) {
        GTEST_SKIP() << why;
    }
    expectSessionlessFailuresSpeak("de", "en", "en", [] {});
}

#else
// The graphical-host twins of both kinds alike: bit for bit where the front end finds the code's
// own sentence as the independent-channels plug-in does (the explanation texts installed), else
// the rest of the text.
void expectTwinsAlike(const Answer& independent, const Answer& ordinary, bool withTexts) {
    EXPECT_EQ(independent.status, ordinary.status);
    if (withTexts) {
        EXPECT_EQ(independent, ordinary);
    } else {
        EXPECT_EQ(independent.text.substr(independent.text.find("\n\n")),
                  ordinary.text.substr(ordinary.text.find("\n\n")));
    }
}

// Runs `body(withTexts)` in a child process of a host whose language is German, with the plug-ins
// loaded and, where the machine lets the test lay them out, the explanation texts (withTexts).
template <typename Body>
void inAGermanHostsProcess(Body&& body) {
    const bool withTexts = qvtest::whyNoPrivateMounts("/usr/local").empty();
    qvtest::runIsolated([&] {
        if (withTexts) {
            ASSERT_TRUE(qvtest::installExplanationTexts(QV_STAGED_SHARE_DIR));
        }
        gxhostLanguage_SetLanguage("German");
        loadPlugins();
        body(withTexts);
    });
}

// In a graphical host's process the plain independent-channels opening answers bit for bit as the
// plain ordinary one, opened or refused (by the front end, or by the independent-channels plug-in
// for a model that the ordinary opening's front end refuses), with and without a Language tag: the
// host's language is the graphical-host twins' alone. The twins still speak it, alike.
TEST(OptionStringReading, InAGraphicalHostsProcessThePlainOpeningsSpeakAlike) {
    const struct {
        const char* name;
        const char* options;
        ViStatus status;
    } cases[] = {
        {"opened", "Simulate=1,DriverSetup=Model:K411", 0},
        {"opened with a Language tag", "Simulate=1,DriverSetup=Model:K411;Language:fr", 0},
        {"refused by the front end", "Simulate=1,DriverSetup=Model:K411,,", kMissingName},
        {"refused by the front end, with a Language tag", "Simulate=1,DriverSetup=Model:K411;Language:fr,,",
         kMissingName},
        {"an unknown model", "Simulate=1,DriverSetup=Model:K999", kBadValue},
        {"an unknown model, with a Language tag", "Simulate=1,DriverSetup=Model:K999;Language:fr", kBadValue},
    };
    const Opening& ordinary = kOpenings[0];
    const Opening& independent = kOpenings[2];
    const Opening& gxOrdinary = kOpenings[3];
    const Opening& gxIndependent = kOpenings[5];
    inAGermanHostsProcess([&](bool withTexts) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const Answer plain = answerOf(ordinary, c.options);
            EXPECT_EQ(plain.status, c.status);
            EXPECT_EQ(answerOf(independent, c.options), plain);
            if (c.status == 0) {
                continue;
            }
            const Answer gx = answerOf(gxOrdinary, c.options);
            EXPECT_EQ(gx.status, c.status);
            expectTwinsAlike(answerOf(gxIndependent, c.options), gx, withTexts);
            // Without a tag the twins speak German, which tells the host's language from the plain one.
            if (std::strstr(c.options, "Language") == nullptr) {
                EXPECT_NE(gx.text, plain.text);
            } else {
                EXPECT_EQ(gx.text, plain.text);
            }
        }
    });
}

// A host whose language changes while it runs: each twin's refusal speaks the language the host
// names when it opens, the independent-channels twin's as the ordinary twin's, whoever refuses
// (the front end for an empty item, the independent-channels plug-in for a model it does not
// know), and the plain openings stay English.
TEST(OptionStringReading, AHostsLanguageChangedAfterTheFirstOpeningIsEveryTwinsLanguage) {
    inAGermanHostsProcess([&](bool withTexts) {
        const char* const refused[] = {"Simulate=1,DriverSetup=Model:K411,,",
                                       "Simulate=1,DriverSetup=Model:K999"};
        for (const char* options : refused) {
            ASSERT_LT(answerOf(kOpenings[5], options).status, 0);
        }
        gxhostLanguage_SetLanguage("French");
        for (const char* options : refused) {
            SCOPED_TRACE(options);
            const Answer gx = answerOf(kOpenings[3], options);
            expectTwinsAlike(answerOf(kOpenings[5], options), gx, withTexts);
            const Answer plain = answerOf(kOpenings[0], options);
            EXPECT_EQ(answerOf(kOpenings[2], options), plain);
            EXPECT_NE(gx.text, plain.text);
        }
        // French it is: an unknown model's values are named in it.
        EXPECT_NE(answerOf(kOpenings[5], refused[1]).text.find("Valeurs possibles"), std::string::npos);
    });
}

// In a German host every graphical-host twin speaks German where its option string names no
// language, else the one it names, as its plain opening naming that language does: its session's
// texts, the buffer of its opening that the instrument refuses, and the code's sentence on handle 0
// after that refusal, whatever the thread's refusal before it spoke.
TEST(OptionStringReading, InAGermanHostEachTwinsSessionAndRefusalSpeakOneLanguage) {
    const struct {
        const char* named;   // the twin's Language tag
        const char* spoken;  // the tag its plain opening names to speak alike
        const char* marker;  // the code's sentence in that language
    } cases[] = {
        {"", "de", "Das Gerät ist unbekannt"},
        {"fr", "fr", "Le périphérique est inconnu"},
    };
    constexpr size_t kPlainOpenings = std::size(kOpenings) / 2;
    const std::string k411 = "Simulate=1,DriverSetup=Model:K411";
    inAGermanHostsProcess([&](bool withTexts) {
        static const qvtest::SimulatedPlugin pal("pal");
        for (const auto& c : cases) {
            const std::string options =
                k411 + (c.named[0] != '\0' ? std::string(";Language:") + c.named : "");
            const std::string asPlain = k411 + ";Language:" + c.spoken;
            for (size_t k = 0; k < kPlainOpenings; ++k) {
                const Opening& plain = kOpenings[k];
                const Opening& twin = kOpenings[k + kPlainOpenings];
                SCOPED_TRACE(std::string(twin.name) + " in '" + c.named + "'");
                const char* device = twin.independentChannels ? "SimA" : "Dev1";

                const Answer opened = answerOf(twin, options);
                ASSERT_EQ(opened.status, 0);
                EXPECT_NE(opened.text.find(c.marker), std::string::npos) << opened.text;
                EXPECT_EQ(opened, answerOf(plain, asPlain));

                pal.failOpen(device, 1, kUnknownDevice);
                const Answer plainRefusal = answerOf(plain, asPlain);
                ASSERT_EQ(plainRefusal.status, kUnknownDevice);
                // The thread's latest refusal before the twin's speaks yet another language.
                pal.failOpen(device, 1, kUnknownDevice);
                ASSERT_EQ(answerOf(plain, k411 + ";Language:jp").status, kUnknownDevice);

                pal.failOpen(device, 1, kUnknownDevice);
                const Answer refused = answerOf(twin, options);
                ASSERT_EQ(refused.status, kUnknownDevice);
                if (!withTexts) {
                    EXPECT_EQ(refused.text.substr(refused.text.find("\n\n")),
                              plainRefusal.text.substr(plainRefusal.text.find("\n\n")));
                    continue;
                }
                EXPECT_NE(refused.text.find(c.marker), std::string::npos) << refused.text;
                EXPECT_EQ(refused, plainRefusal);
                char message[256] = "";
                EXPECT_EQ(qvAmpora_error_message(0, kUnknownDevice, message), 0);
                EXPECT_EQ(message, refused.text.substr(0, refused.text.find("\n\n")));
            }
        }

        // The twins without an option string of their own, on a logical name whose options name no
        // language: the host's alike.
        ivistandin_AddLogicalName("SimDev", "Dev1", k411.c_str());
        const std::string german = answerOf(kOpenings[0], k411 + ";Language:de").text;
        const struct {
            const char* name;
            std::function<ViStatus(ViSession* vi)> open;
            std::function<ViStatus(ViSession vi)> close;
        } withoutOptions[] = {
            {"Gx_init",
             [](ViSession* vi) {
                 return Gx_qvAmpora_init("SimDev", VI_FALSE, VI_FALSE, vi, sizeof gHandedBack, gHandedBack);
             },
             [](ViSession vi) { return qvAmpora_close(vi); }},
            {"Gx_InitExtCal",
             [](ViSession* vi) {
                 return Gx_qvAmpora_InitExtCal("SimDev", "secret", vi, sizeof gHandedBack, gHandedBack);
             },
             [](ViSession vi) { return qvAmpora_CloseExtCal(vi, 1); }},
        };
        for (const auto& twin : withoutOptions) {
            SCOPED_TRACE(twin.name);
            ViSession vi = 0;
            ASSERT_EQ(twin.open(&vi), 0) << gHandedBack;
            char message[256] = "";
            EXPECT_EQ(qvAmpora_error_message(vi, kUnknownDevice, message), 0);
            EXPECT_EQ(message, german);
            EXPECT_EQ(twin.close(vi), 0);

            pal.failOpen("SimDev", 1, kUnknownDevice);
            ASSERT_EQ(twin.open(&vi), kUnknownDevice);
            const std::string refused = gHandedBack;
            EXPECT_EQ(refused.rfind(german + "\n\n", 0), 0u) << refused;
            if (withTexts) {
                EXPECT_EQ(qvAmpora_error_message(0, kUnknownDevice, message), 0);
                EXPECT_EQ(message, german);
            }
        }
    });
}

// The sessions of a refused close in a German host's process: opened by the twin or the plain
// opening, with a Language tag or none, the host's language changed before the close or not.
struct RefusedCloseCase {
    const char* name;
    bool twin;                // opened by the graphical-host twin, else by the plain opening
    const char* tag;          // the option string's Language tag
    const char* hostAtClose;  // the host's language once the session is open
    const char* sentence;     // the code's sentence in the session's language
    const char* device;       // the instrument, as an independent-channels close names it
};

std::vector<RefusedCloseCase> refusedCloseCases() {
    constexpr const char* kGerman = "Das Gerät ist unbekannt oder wird von diesem Treiber nicht unterstützt.";
    return {
        {"the twin without a tag", true, "", "German", kGerman, "Gerät: SimA"},
        {"the twin without a tag, the host English by the close", true, "", "English", kGerman,
         "Gerät: SimA"},
        {"the twin with a French tag", true, "fr", "German",
         "Le périphérique est inconnu ou n'est pas pris en charge par ce driver.", "Périphérique: SimA"},
        {"the plain opening without a tag", false, "", "German",
         "The device is unknown or not supported by this driver.", "Device: SimA"},
        {"the plain opening with a German tag", false, "de", "English", kGerman, "Gerät: SimA"},
    };
}

// A close that a child refuses still takes an independent-channels session apart, so the refusal is
// recorded on handle 0, in the language the session was opened in: the host's for a twin without a
// Language tag, also where the host names another by the close, the tag's where there is one, and
// English for a plain opening without one: the whole text, the code's sentence that the public
// library puts first when handle 0 is read included, and so does qvAmpora_error_message on
// handle 0. The graphical-host close hands the whole text back in that language instead, and
// leaves nothing on handle 0.
TEST(OptionStringReading, InAGraphicalHostsProcessARefusedIndependentChannelsCloseSpeaksTheSessionsLanguage) {
    inAGermanHostsProcess([&](bool withTexts) {
        static const qvtest::SimulatedPlugin pal("pal");
        for (const RefusedCloseCase& c : refusedCloseCases()) {
            SCOPED_TRACE(c.name);
            const std::string options = std::string("Simulate=1,DriverSetup=Model:K411") +
                                        (c.tag[0] != '\0' ? std::string(";Language:") + c.tag : "");
            // Opened in a German host; the parent closes its child through the graphical-host
            // close whichever close it is given, and the child refuses there.
            const auto openRefusing = [&] {
                gxhostLanguage_SetLanguage("German");
                ViSession vi = 0;
                EXPECT_EQ(kOpenings[c.twin ? 5 : 2].open(options.c_str(), &vi), 0) << gHandedBack;
                gxhostLanguage_SetLanguage(c.hostAtClose);
                pal.injectFault("SimA", nullptr, "Gx_close", kUnknownDevice);
                return vi;
            };

            ASSERT_EQ(qvAmpora_close(openRefusing()), kUnknownDevice);
            // Handle 0's first sentence is made by the public library when the record is read, in
            // the language the close told it; what follows it is what the close recorded.
            const std::string recorded = sessionlessText();
            const size_t recordedTail = recorded.find("\n\n");
            ASSERT_NE(recordedTail, std::string::npos) << recorded;
            EXPECT_EQ(recorded.substr(recordedTail + 2), c.device);
            if (withTexts) {
                EXPECT_EQ(recorded.substr(0, recordedTail), c.sentence);
                char message[256] = "";
                EXPECT_EQ(qvAmpora_error_message(0, kUnknownDevice, message), 0);
                EXPECT_STREQ(message, c.sentence);
            }

            char handedBack[1024] = "";
            ASSERT_EQ(Gx_qvAmpora_close(openRefusing(), sizeof handedBack, handedBack), kUnknownDevice);
            const std::string whole = std::string(c.sentence) + "\n\n" + c.device;
            if (withTexts) {
                EXPECT_EQ(handedBack, whole);
            } else {
                EXPECT_EQ(std::string(handedBack).substr(std::string(handedBack).find("\n\n")),
                          whole.substr(whole.find("\n\n")));
            }
            ViStatus left = 0;
            (void)qvAmpora_GetError(0, &left, 0, nullptr);
            EXPECT_EQ(left, 0) << "nothing left on handle 0";
        }
    });
}

// The same refused close on an ordinary session and on an independent-channels session over the
// same instrument: either ends the session, leaves no simulated session open, answers the
// instrument's code and is described in the session's language, on handle 0 after the plain
// close, in the buffer of the graphical-host close, which leaves nothing on handle 0. Both texts
// begin with the code's sentence; what follows it differs by kind: an ordinary session passes on
// the instrument's own sentences (in English, naming the entry refused), an independent-channels
// session names the instrument that refused (of the several it may hold), in the session's
// language.
TEST(OptionStringReading, InAGraphicalHostsProcessARefusedCloseSpeaksAlikeOnBothKindsOfSession) {
    // What one kind of session made of the refused closes.
    struct Refused {
        ViStatus plain = 0;
        ViStatus graphicalHost = 0;
        std::string recorded;    // handle 0 after the plain close
        std::string message;     // qvAmpora_error_message on handle 0 then
        std::string handedBack;  // the graphical-host close's buffer
    };
    const auto head = [](const std::string& text) { return text.substr(0, text.find("\n\n")); };
    const auto tail = [](const std::string& text) {
        const size_t end = text.find("\n\n");
        return end == std::string::npos ? std::string("(nothing after the first sentence)") : text.substr(end + 2);
    };
    inAGermanHostsProcess([&](bool withTexts) {
        static const qvtest::SimulatedPlugin pal("pal");
        // The session the plug-ins were loaded with stays open.
        const int32_t openBefore = pal.sessionCount();
        for (const RefusedCloseCase& c : refusedCloseCases()) {
            SCOPED_TRACE(c.name);
            const std::string options = std::string("Simulate=1,DriverSetup=Model:K411") +
                                        (c.tag[0] != '\0' ? std::string(";Language:") + c.tag : "");
            const auto refusedCloses = [&](bool independentChannels) {
                SCOPED_TRACE(independentChannels ? "independent channels" : "ordinary");
                // Opened in a German host; the instrument refuses the close it is given, which for
                // the child of an independent-channels session is always the graphical-host close.
                const auto open = [&](ViSession* vi) {
                    if (independentChannels) {
                        return kOpenings[c.twin ? 5 : 2].open(options.c_str(), vi);
                    }
                    return c.twin
                               ? Gx_qvAmpora_InitializeWithChannels("SimA", "", VI_FALSE, options.c_str(), vi,
                                                                    sizeof gHandedBack, gHandedBack)
                               : qvAmpora_InitializeWithChannels("SimA", "", VI_FALSE, options.c_str(), vi);
                };
                const auto openRefusing = [&](const char* refusedEntry) {
                    gxhostLanguage_SetLanguage("German");
                    ViSession vi = 0;
                    const ViStatus opened = open(&vi);
                    EXPECT_EQ(opened, 0) << gHandedBack;
                    EXPECT_EQ(pal.sessionCountOf("SimA"), 1);
                    gxhostLanguage_SetLanguage(c.hostAtClose);
                    pal.injectFault("SimA", nullptr, independentChannels ? "Gx_close" : refusedEntry,
                                    kUnknownDevice);
                    return vi;
                };
                Refused refused;
                refused.plain = qvAmpora_close(openRefusing("close"));
                EXPECT_EQ(pal.sessionCountOf("SimA"), 0) << "the plain close ended the instrument's session";
                char message[256] = "";
                EXPECT_EQ(qvAmpora_error_message(0, refused.plain, message), 0);
                refused.message = message;
                refused.recorded = sessionlessText();

                char handedBack[1024] = "";
                refused.graphicalHost =
                    Gx_qvAmpora_close(openRefusing("Gx_close"), sizeof handedBack, handedBack);
                EXPECT_EQ(pal.sessionCountOf("SimA"), 0)
                    << "the graphical-host close ended the instrument's session";
                refused.handedBack = handedBack;
                ViStatus left = 0;
                (void)qvAmpora_GetError(0, &left, 0, nullptr);
                EXPECT_EQ(left, 0) << "nothing left on handle 0";
                pal.clearFaults();
                return refused;
            };
            const Refused ordinary = refusedCloses(false);
            const Refused independent = refusedCloses(true);

            for (const Refused* r : {&ordinary, &independent}) {
                EXPECT_EQ(r->plain, kUnknownDevice);
                EXPECT_EQ(r->graphicalHost, kUnknownDevice);
            }
            // The public library makes handle 0's first sentence alike for both kinds.
            EXPECT_EQ(head(ordinary.recorded), head(independent.recorded));
            EXPECT_EQ(ordinary.message, independent.message);
            if (withTexts) {
                for (const Refused* r : {&ordinary, &independent}) {
                    EXPECT_EQ(head(r->recorded), c.sentence);
                    EXPECT_EQ(r->message, c.sentence);
                    EXPECT_EQ(head(r->handedBack), c.sentence);
                }
            }
            EXPECT_EQ(tail(ordinary.recorded), "Fault injected by the test for close on SimA.");
            EXPECT_EQ(tail(ordinary.handedBack), "Fault injected by the test for Gx_close on SimA.");
            EXPECT_EQ(tail(independent.recorded), c.device);
            EXPECT_EQ(tail(independent.handedBack), c.device);
        }
        EXPECT_EQ(pal.sessionCount(), openBefore);
    });
}

// In a German host's process, while and after another thread opens French sessions: the plain
// calls' failures without a session speak English, the graphical-host twins' German.
TEST(OptionStringReading, InAGraphicalHostsProcessAFailureWithoutASessionSpeaksTheCallsDefault) {
    if (const std::string why = qvtest::whyNoPrivateMounts("/usr/local"); !why.empty()) {
        GTEST_SKIP() << why;
    }
    expectSessionlessFailuresSpeak("fr", "en", "de", [] { gxhostLanguage_SetLanguage("German"); });
}
#endif

}  // namespace
