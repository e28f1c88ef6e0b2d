// The session's four attribute configuration operations: the checks before an import or export,
// one importer/exporter per call made by the session's factory and handed the caller's
// arguments unchanged, its result, and its deletion also when it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/unit/impexp/impexp_raised.h"
#include "tests/unit/zel/session/session_fixture.h"
#include "zel/session/ImporterExporterInterface.h"

namespace {

using sessiontest::SessionUnderTest;
using Devices = std::vector<std::pair<std::string, std::string>>;

// What the importers/exporters of one session did, in order.
struct Journal {
    std::vector<std::string> events;
    // Raised by the constructor and lowered by the destructor, so 0 after a call means that each
    // importer/exporter made was also deleted.
    int live = 0;
    // Checked by note and not cleared there: once set, each later operation raises until the test
    // resets it.
    bool failNext = false;
    // Run by an export while it holds its exporter, as the real exporter asks the session.
    std::function<void()> duringExport;
};

// Records its lifetime in live, the four import and export operations with their arguments in
// events, and its end in both. It opens no file and writes to no buffer, so the paths in the tests
// need not exist.
class ScriptedImporterExporter : public impexp::ImporterExporterInterface {
  public:
    explicit ScriptedImporterExporter(Journal& journal) : journal_(journal) { ++journal_.live; }
    ~ScriptedImporterExporter() override {
        --journal_.live;
        journal_.events.push_back("deleted");
    }
    void importFromBuffer(int32_t size, const char* configuration) override {
        // Appends the buffer as a C string, so it must end in a NUL; size is recorded but does not
        // limit the reading.
        note("importFromBuffer " + std::to_string(size) + " " + configuration);
    }
    int32_t exportToBuffer(int32_t size, char* configuration) override {
        // Recorded before duringExport runs, so events shows the export even when the callback
        // raises. Whether the pointer is null is kept rather than its value, which could differ
        // between runs.
        note("exportToBuffer " + std::to_string(size) + (configuration != nullptr ? " buffer" : " null"));
        if (journal_.duringExport) {
            journal_.duringExport();
        }
        return 1234;
    }
    void importFromFile(const char* path) override { note(std::string("importFromFile ") + path); }
    void exportToFile(const char* path) override { note(std::string("exportToFile ") + path); }
    void addAttributeValueRetargeter(int32_t, std::shared_ptr<impexp::StringRetargeter>) override {}

  private:
    void note(const std::string& event) {
        // Recorded before the raise, so a failed operation still shows between "create" and
        // "deleted".
        journal_.events.push_back(event);
        if (journal_.failNext) {
            qverr::Status status;
            status.setCode(static_cast<int32_t>(0xBFFA87B6u), QVERR_ERROR_SITE_("corrupted"));
            qverr::throwStatus(status);
        }
    }
    Journal& journal_;
};

class ScriptedFactory : public zel::ImporterExporterFactoryInterface<qvamporazel::Session> {
  public:
    explicit ScriptedFactory(Journal& journal) : journal_(journal) {}
    // Hands out a bare owning pointer: the caller has to delete it, and "deleted" in the journal
    // is the proof. The method is const, yet it can write to the journal because that is held by
    // reference.
    impexp::ImporterExporterInterface* create(qvamporazel::Session&) const override {
        journal_.events.push_back("create");
        return new ScriptedImporterExporter(journal_);
    }

  private:
    Journal& journal_;
};

struct Fixture {
    explicit Fixture(const Devices& devices) : t(devices, std::make_unique<ScriptedFactory>(journal)) {}
    // Must be declared before t: members are built in declaration order, and t's factory takes a
    // reference to the journal. Destruction runs the other way, so the session goes while the
    // journal still exists.
    Journal journal;
    SessionUnderTest t;

    // The children (by handle) that the operation asked with `function`, in order.
    std::vector<ViSession> asked(const std::string& function) const {
        std::vector<ViSession> children;
        for (const auto& call : t.children.calls()) {
            if (call.function == function) {
                children.push_back(call.vi);
            }
        }
        return children;
    }
    std::vector<ViSession> stateQueries() const { return asked("qvAmpora_GetSessionState"); }
};

const ViInt8 kDocument[] = {'{', '}', '\0'};

struct ImportCase {
    const char* name;
    std::function<void(qvamporazel::Session&)> run;
    const char* event;
};

const ImportCase kImports[] = {
    {"file", [](qvamporazel::Session& s) { s.ImportAttributeConfigurationFile("/tmp/config.json"); },
     "importFromFile /tmp/config.json"},
    {"buffer", [](qvamporazel::Session& s) { s.ImportAttributeConfigurationBuffer(3, kDocument); },
     "importFromBuffer 3 {}"},
};

// Handles follow the device and channel order: A/0 is 101, A/1 is 102 and B/0 is 103. After the
// second call the journal holds create, event and deleted twice, hence 6 entries; a reused
// importer would leave fewer.
TEST(SessionImportExport, AnImportAsksEveryChannelThenImportsThroughAFreshImporter) {
    for (const ImportCase& c : kImports) {
        Fixture f(Devices{{"A", "0,1"}, {"B", "0"}});
        c.run(*f.t.session);
        // Each channel's question reaches its own child, in session order.
        EXPECT_EQ(f.stateQueries(), (std::vector<ViSession>{101, 102, 103})) << c.name;
        EXPECT_EQ(f.journal.events, (std::vector<std::string>{"create", c.event, "deleted"})) << c.name;
        c.run(*f.t.session);
        EXPECT_EQ(f.journal.events.size(), 6u) << c.name << ": one importer per call";
        EXPECT_EQ(f.journal.live, 0) << c.name;
    }
}

TEST(SessionImportExport, ARunningChannelRefusesTheImportBeforeAnImporterIsMade) {
    for (const ImportCase& c : kImports) {
        Fixture f(Devices{{"A", "0,1"}, {"B", "0"}});
        // Children are indexed from 0, so 1 is A/1 with handle 102. That is why the queries end at
        // 102 and B/0, handle 103, is not asked.
        f.t.children.script("qvAmpora_GetSessionState", "state", 1, 8);
        const auto r = qvtest::raisedBy([&] { c.run(*f.t.session); });
        EXPECT_EQ(static_cast<uint32_t>(r.code), 0xBFFA4085u) << c.name;
        EXPECT_EQ(r.constant, "qvamporaerrors::ERROR_SESSION_IS_RUNNING") << c.name;
        EXPECT_EQ(r.file, "zel/session/import_export_checks") << c.name;
        EXPECT_EQ(r.line, 34) << c.name;
        EXPECT_TRUE(r.items.empty()) << c.name;
        EXPECT_EQ(f.stateQueries(), (std::vector<ViSession>{101, 102})) << c.name << ": stops at the first";
        EXPECT_TRUE(f.journal.events.empty()) << c.name << ": no importer made";
    }
}

// The second child, B/0, fails its query. Its status has to come out of the import as the raised
// code, with the journal empty because the check precedes the factory's create.
TEST(SessionImportExport, AFailingStateQueryEndsTheImport) {
    Fixture f(Devices{{"A", "0"}, {"B", "0"}});
    f.t.children.child(1).statuses["qvAmpora_GetSessionState"] = static_cast<ViStatus>(0xBFFA0012u);
    const auto r = qvtest::raisedBy([&] { f.t.session->ImportAttributeConfigurationFile("x.json"); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(static_cast<uint32_t>(r.code), 0xBFFA0012u);
    EXPECT_TRUE(f.journal.events.empty());
}

// The importer raises from inside the session's call, so "deleted" can appear in the journal only
// if the session releases it while the error passes through.
TEST(SessionImportExport, AnImporterThatFailsIsDeletedAndItsErrorPassesUnchanged) {
    for (const ImportCase& c : kImports) {
        Fixture f(Devices{{"A", "0"}});
        f.journal.failNext = true;
        const auto r = qvtest::raisedBy([&] { c.run(*f.t.session); });
        EXPECT_EQ(static_cast<uint32_t>(r.code), 0xBFFA87B6u) << c.name;
        EXPECT_EQ(f.journal.events, (std::vector<std::string>{"create", c.event, "deleted"})) << c.name;
        EXPECT_EQ(f.journal.live, 0) << c.name;
    }
}

struct ExportCase {
    const char* name;
    std::function<ViInt32(qvamporazel::Session&)> run;
    const char* event;
    ViInt32 result;
};

// Passed for its address and size alone: the scripted exporter records that the pointer is not
// null and writes nothing.
ViInt8 exportBuffer[16];

const ExportCase kExports[] = {
    {"file",
     [](qvamporazel::Session& s) {
         s.ExportAttributeConfigurationFile("/tmp/out.json");
         return 0;
     },
     "exportToFile /tmp/out.json", 0},
    {"buffer", [](qvamporazel::Session& s) { return s.ExportAttributeConfigurationBuffer(16, exportBuffer); },
     "exportToBuffer 16 buffer", 1234},
    {"size query", [](qvamporazel::Session& s) { return s.ExportAttributeConfigurationBuffer(0, nullptr); },
     "exportToBuffer 0 null", 1234},
};

// Each channel is asked once through the call with options and once through the plain one, the
// four children in session order both times. The script gives child index 2, B/0 with handle 103,
// its own value, and just that child is then asked for a string.
TEST(SessionImportExport, AnExportReadsEveryChannelsSourceModeTwiceThenExportsThroughAFreshExporter) {
    for (const ExportCase& c : kExports) {
        Fixture f(Devices{{"A", "0,1"}, {"B", "0,1"}});
        // A channel in sequence mode with a named active sequence does not stop the export.
        f.t.children.script("qvAmpora_GetAttributeWithOptionsViInt32", "attributeValue", 2, 1021);
        EXPECT_EQ(c.run(*f.t.session), c.result) << c.name;
        const std::vector<ViSession> all = {101, 102, 103, 104};
        EXPECT_EQ(f.asked("qvAmpora_GetAttributeWithOptionsViInt32"), all) << c.name;
        EXPECT_EQ(f.asked("qvAmpora_GetAttributeViInt32"), all) << c.name;
        EXPECT_EQ(f.asked("qvAmpora_GetAttributeWithOptionsViString"), (std::vector<ViSession>{103}))
            << c.name << ": the sequence name is asked of the sequence channel only";
        EXPECT_EQ(f.journal.events, (std::vector<std::string>{"create", c.event, "deleted"})) << c.name;
    }
}

// Fails each of the two reads in turn for each kind of export, six combinations. The fixture is
// rebuilt for each, so that every one starts with a single failing read and an empty journal.
TEST(SessionImportExport, AFailingSourceModeReadEndsTheExportBeforeAnExporterIsMade) {
    for (const char* function : {"qvAmpora_GetAttributeWithOptionsViInt32", "qvAmpora_GetAttributeViInt32"}) {
        for (const ExportCase& c : kExports) {
            Fixture f(Devices{{"A", "0"}, {"B", "0"}});
            f.t.children.child(1).statuses[function] = static_cast<ViStatus>(0xBFFA0012u);
            const auto r = qvtest::raisedBy([&] { c.run(*f.t.session); });
            EXPECT_EQ(static_cast<uint32_t>(r.code), 0xBFFA0012u) << function << " " << c.name;
            EXPECT_TRUE(f.journal.events.empty()) << function << " " << c.name;
        }
    }
}

// A question an exporter asks the session, answered as text: the value, or nothing when it
// raised.
struct Question {
    const char* name;
    std::function<std::string(qvamporazel::Session&)> ask;
};

template <typename T>
std::string text(T value) {
    // A ViReal64 comes out with six decimals, so 1.5 reads 1.500000 and smaller differences are
    // lost in the comparison.
    return std::to_string(value);
}

constexpr ViAttr kOutputFunction = 1150008;       // to the named channels
constexpr ViAttr kSelfCalPersistence = 1150073;   // to the first child of each named device
constexpr ViAttr kStartTriggerTerminal = 1150024;  // the text must name one channel
constexpr ViAttr kVoltageLevel = 1250001;

// The was-set question of one identifier on a channel text.
Question wasSet(const char* name, const char* channel, ViAttr id) {
    // The lambda keeps the channel pointer, not a copy of the text; the callers pass string
    // literals, which live as long as the program.
    return {name, [channel, id](qvamporazel::Session& s) {
                // Starts as 7, neither VI_TRUE nor VI_FALSE, so a call that returns without
                // writing its answer shows up as 7.
                ViBoolean v = 7;
                s.AttributeWasSetByUser(channel, id, &v);
                return text(v);
            }};
}

// The order matters. Questions on other channels, some of them meant to fail, sit between the
// first and the last, which are the same, so anything the earlier ones leave behind in the session
// can show in the last answer.
const Question kQuestions[] = {
    wasSet("was set, one channel", "A/1", kOutputFunction),
    wasSet("was set, an instrument", "A", kSelfCalPersistence),
    wasSet("was set, a one-channel text", "B/0", kStartTriggerTerminal),
    wasSet("was set, two channels that disagree", "A/0,B/0", kOutputFunction),
    wasSet("was set, two channels where one must be named", "A/0,A/1", kStartTriggerTerminal),
    wasSet("was set, no such channel", "C/0", kOutputFunction),
    wasSet("was set, a child that fails", "A/0", kVoltageLevel),
    {"was set, no address for the answer",
     [](qvamporazel::Session& s) {
         s.AttributeWasSetByUser("A/1", kOutputFunction, nullptr);
         return std::string("returned");
     }},
    {"read with options, a child that warns",
     [](qvamporazel::Session& s) {
         ViReal64 v = -1;
         // B/0 is child index 2, which the test below scripts with a positive status for this
         // call. In VISA terms that is a warning rather than an error.
         s.GetAttributeWithOptionsViReal64("B/0", kVoltageLevel, 1, &v);
         return text(v);
     }},
    {"read",
     [](qvamporazel::Session& s) {
         ViInt32 v = -1;
         s.GetAttributeViInt32("B/1", kOutputFunction, &v);
         return text(v);
     }},
    {"read, an instrument",
     [](qvamporazel::Session& s) {
         ViInt32 v = -1;
         s.GetAttributeWithOptionsViInt32("B", kSelfCalPersistence, 1, &v);
         return text(v);
     }},
    {"supported in sequences",
     [](qvamporazel::Session& s) {
         ViBoolean v = 7;
         s.IsAttributeSupportedInAdvancedSequence("A/1", kVoltageLevel, &v);
         return text(v);
     }},
    {"a step's value",
     [](qvamporazel::Session& s) {
         ViReal64 v = -1;
         s.GetAdvancedSequenceAttributeWithOptionsViReal64("B/1", "ramp", 2, kVoltageLevel, 1, &v);
         return text(v);
     }},
    wasSet("was set, one channel again", "A/1", kOutputFunction),
};

// Everything a question leaves to be seen: its answer or error, the parent's error
// information, and the calls of the children with their channel texts and inputs.
std::vector<std::string> askAll(Fixture& f) {
    std::vector<std::string> seen;
    for (const Question& q : kQuestions) {
        // Cleared so that the information read after the question is what this question left, not
        // a remnant of an earlier one.
        f.t.ivi.Ivi_ClearErrorInfo(sessiontest::kParent);
        // Calls from this index on belong to the question. Inside an export this also leaves out
        // the children's calls made by the export's own checks.
        const size_t before = f.t.children.calls().size();
        std::string answer;
        const auto r = qvtest::raisedBy([&] { answer = q.ask(*f.t.session); });
        std::string line = std::string(q.name) + ": ";
        if (r.raised) {
            line += "raised " + std::to_string(r.code) + " " + r.constant;
            for (const auto& item : r.items) {
                line += " " + item.first + "=" + item.second;
            }
        } else {
            line += answer;
        }
        const auto info = f.t.ivi.info(sessiontest::kParent);
        line += " | parent " + std::to_string(info.primary) + " " + info.elaboration;
        // Children asked together answer in any order.
        const auto calls = f.t.children.calls();
        std::vector<std::string> asked;
        for (size_t i = before; i < calls.size(); ++i) {
            std::string call = calls[i].function + " " + std::to_string(calls[i].vi) + " '" + calls[i].channel + "'";
            for (const auto& input : calls[i].inputs) {
                call += " " + input.first + "=" + input.second;
            }
            asked.push_back(call);
        }
        std::sort(asked.begin(), asked.end());
        for (const std::string& call : asked) {
            line += " | " + call;
        }
        seen.push_back(line);
    }
    return seen;
}

TEST(SessionImportExport, QuestionsDuringAnExportAnswerAsTheyDoOutsideIt) {
    // The same session twice, with the same failing and warning children: once asked
    // outside any export, once by the exporter while the export runs.
    const Devices devices{{"A", "0,1"}, {"B", "0,1"}};
    // Child index 0 is A/0, which fails the was-set call; index 2 is B/0, which warns on the
    // ViReal64 read. Both fixtures need the same script, or their answers could differ for that
    // reason alone.
    auto script = [](Fixture& f) {
        f.t.children.child(0).statuses["qvAmpora_AttributeWasSetByUser"] = static_cast<ViStatus>(0xBFFA0012u);
        f.t.children.child(2).statuses["qvAmpora_GetAttributeWithOptionsViReal64"] =
            static_cast<ViStatus>(0x3FFA0001);
    };
    Fixture outside(devices);
    script(outside);
    const std::vector<std::string> expected = askAll(outside);

    // A second session rather than the first again, because what the first has already resolved
    // could influence its answers.
    Fixture during(devices);
    script(during);
    std::vector<std::string> seen;
    during.journal.duringExport = [&] { seen = askAll(during); };
    EXPECT_EQ(during.t.session->ExportAttributeConfigurationBuffer(0, nullptr), 1234);
    // Stops here if the callback did not run: seen would be empty and the loop below would compare
    // nothing. It also keeps expected[i] in range.
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], expected[i]);
    }
    // Asked again after the export, the questions still answer the same.
    EXPECT_EQ(askAll(during), expected);
}

}  // namespace
