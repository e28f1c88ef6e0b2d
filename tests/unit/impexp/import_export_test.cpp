// Whole imports and exports of a session: a configured session written to a buffer and a
// file and loaded into another session over other instruments, and the refusals that
// must leave the session or the target file as they were.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "impexp/importexport/errors.h"
#include "support/ivierrors.h"
#include "tests/unit/impexp/fake_session.h"
#include "tests/unit/impexp/impexp_raised.h"
#include "zel/session/import_export_operations.h"

namespace {

using qvtest::FakeSession;
using qvtest::raisedBy;
using Names = std::vector<std::string>;

// These ids cover the value types the tests need: the level is set as a double, the output enable,
// output function and persistence as integers, and the two triggers as strings. The level's number
// is also spelled out as text in the "unknown id" case of the last test, so the two must change
// together.
constexpr uint32_t kVoltageLevel = 1250001;
constexpr uint32_t kOutputEnabled = 1250006;
constexpr uint32_t kOutputFunction = 1150008;
constexpr uint32_t kStartTrigger = 1150023;
constexpr uint32_t kShutdownTrigger = 1150277;
constexpr uint32_t kSelfCalPersistence = 1150073;
constexpr uint32_t kCableLength = qvamporazel::kAttrCableLength;

// A session with its import/export factory, as the session factory builds it.
struct Session {
    // Joins the channels into one comma-separated list and derives the devices from the part
    // before the slash: Dev1/0, Dev1/1, Dev2/0 gives "Dev1/0,Dev1/1,Dev2/0" and the devices Dev1
    // and Dev2. Without LCR the header gets 3 in place of 4, and the factory is told the same
    // through its last argument.
    Session(const Names& channels, bool lcr = true) : fake(channels) {
        std::string joined;
        std::vector<impexp::DeviceEntry> devices;
        for (const auto& c : channels) {
            joined += (joined.empty() ? "" : ",") + c;
            const std::string device = c.substr(0, c.find('/'));
            // Only the last device is compared, so the channels of one device must stand next to
            // each other. Dev1/0, Dev2/0, Dev1/1 would list Dev1 twice.
            if (devices.empty() || devices.back().alias != device) {
                devices.push_back({device, 4139});
            }
        }
        factory = qvtest::makeFakeSessionFactory(
            fake,
            std::make_unique<impexp::ConfigurationHeader>(joined.c_str(), joined.c_str(), "Simulate=1",
                                                          devices, lcr ? 4 : 3, 3),
            lcr);
    }
    // Exports in two calls: size 0 with a null pointer answers the bytes needed, the terminating
    // NUL included, and the second call fills a buffer of exactly that size and answers 0. A
    // refusal in either call leaves as an exception, which callers catch with raisedBy.
    std::string exportBuffer() {
        const int32_t size =
            qvamporazel::exportAttributeConfigurationBuffer(fake, fake, *factory, 0, nullptr);
        std::string text(static_cast<size_t>(size), '\0');
        EXPECT_EQ(qvamporazel::exportAttributeConfigurationBuffer(fake, fake, *factory, size, &text[0]), 0);
        // Drops the terminating NUL, so that tests can search, cut and append to the bare document
        // text.
        text.resize(text.size() - 1);
        return text;
    }
    // Passes the text length without a NUL. A refusal leaves as an exception, so a test that calls
    // this without raisedBy also fails when the import is refused.
    void importBuffer(const std::string& text) {
        qvamporazel::importAttributeConfigurationBuffer(fake, fake, *factory,
                                                        static_cast<int32_t>(text.size()), text.c_str());
    }
    // Declared before the factory that is built over it, so it is constructed first and destroyed
    // last. Keep this order.
    FakeSession fake;
    std::unique_ptr<qvtest::FakeSessionFactory> factory;
};

// Channels Dev1/0, Dev1/1, Dev2/0 with attributes, an instrument attribute, an advanced
// sequence with a commit step and LCR compensation data.
void configure(FakeSession& s) {
    // The order of the calls below matters: what is set after a step is created belongs to that
    // step. The level of Dev1/1 is therefore -0.1 as a plain attribute, 0.5 in the first step and
    // 1.5 in the second.
    s.set("Dev1/0", kVoltageLevel, 1.25);
    s.set("Dev1/1", kVoltageLevel, -0.1);
    s.set("Dev2/0", kOutputEnabled, 1);
    s.set("Dev1/0", kOutputFunction, 1007);
    // The list on a Dev1 channel names terminals of both instruments, so an import has to map each
    // name by its own device and not by the channel that holds the attribute.
    s.set("Dev1/0", kStartTrigger, std::string("/Dev2/PXI_Trig0,/Dev1/Engine1/SourceDone"));
    s.set("Dev1/1", kShutdownTrigger, std::string("/Dev1/PXI_Trig1"));
    s.set("Dev1/1", qvamporazel::kAttrMergedChannels, std::string("Dev1/1"));
    // Set on the instrument name rather than on a channel, so comparisons by name must know "Dev1"
    // as well as "Dev1/0".
    s.set("Dev1", kSelfCalPersistence, 1);
    s.set("Dev2/0", kCableLength, 1126);
    // The data contains a zero byte, which is why its length of 4 is passed along: code that
    // treated it as a C string would lose everything from that byte on.
    s.ConfigureLCRCompensation("Dev2/0", 4, "\x01\x00\xff\x7f");

    const uint32_t ids[] = {kVoltageLevel, kOutputEnabled};
    s.CreateAdvancedSequenceWithChannels("Dev1/1", "ramp", 2, ids, 1);
    s.CreateAdvancedSequenceCommitStepWithChannels("Dev1/1", 1);
    // Lands in the commit step just created, not among the steps that follow.
    s.set("Dev1/1", kOutputEnabled, 1);
    s.CreateAdvancedSequenceStepWithChannels("Dev1/1", 1);
    s.set("Dev1/1", kVoltageLevel, 0.5);
    s.CreateAdvancedSequenceStepWithChannels("Dev1/1", 1);
    s.set("Dev1/1", kVoltageLevel, 1.5);
    // The mode is switched once the sequence exists, because an export refuses a channel in
    // sequence mode that has no sequence name.
    s.set("Dev1/1", qvamporazel::kAttrSourceMode, qvamporazel::kSourceModeSequence);
    s.SetAttributeViInt64("Dev1/1", qvamporazel::kAttrActiveAdvancedSequenceStep, 0);
}

// Maps a name of the exporting session to its counterpart in the importing one. A name outside the
// five in the table makes at() throw, so a test with other channels or instruments has to extend
// the table first.
std::string renamed(const std::string& name) {
    static const std::map<std::string, std::string> map = {
        {"Dev1/0", "Dev7/0"}, {"Dev1/1", "Dev7/1"}, {"Dev2/0", "Dev8/0"}, {"Dev1", "Dev7"}, {"Dev2", "Dev8"}};
    return map.at(name);
}

// Compares what the source holds with the renamed entries of the target. It fits only sessions
// filled by configure() and imported onto Dev7 and Dev8, since the checks at its end spell out the
// resulting strings.
void expectSameConfiguration(FakeSession& from, FakeSession& to) {
    for (const auto& [name, source] : from.channels_) {
        const qvtest::ChannelData& target = to.channels_.at(renamed(name));
        // Comparing the whole sets finds attributes left over in the target as well as lost ones.
        // Values are then compared only for ids the source has set.
        EXPECT_EQ(target.userSet, source.userSet) << name;
        for (const uint32_t id : source.userSet) {
            const qvtest::Value a = source.values.at(id);
            const qvtest::Value b = target.values.at(id);
            EXPECT_EQ(b.i, a.i) << name << " " << id;
            // Exact equality is intended: a level such as -0.1 has no exact binary form, so it
            // must be written with enough digits to read back as the same double.
            EXPECT_EQ(b.d, a.d) << name << " " << id;
            // The import rewrites these two strings for the new instruments, so they differ by
            // design and are checked literally below. The shutdown trigger is not exempt, because
            // it must arrive unchanged.
            if (id != kStartTrigger && id != qvamporazel::kAttrMergedChannels) {
                EXPECT_EQ(b.s, a.s) << name << " " << id;
            }
        }
        // ASSERT rather than EXPECT, because the loop below indexes the target's sequences by the
        // source's count. It leaves only this helper; the calling test goes on.
        ASSERT_EQ(target.sequences.size(), source.sequences.size()) << name;
        for (size_t i = 0; i < source.sequences.size(); ++i) {
            EXPECT_EQ(target.sequences[i].name, source.sequences[i].name);
            EXPECT_EQ(target.sequences[i].ids, source.sequences[i].ids);
            EXPECT_EQ(target.sequences[i].hasCommit, source.sequences[i].hasCommit);
            EXPECT_EQ(target.sequences[i].commit, source.sequences[i].commit);
            EXPECT_EQ(target.sequences[i].steps, source.sequences[i].steps);
        }
        EXPECT_EQ(target.lcr, source.lcr) << name;
    }
    // Terminal and channel names moved onto the importing session's instruments; the
    // shutdown trigger terminal has no retargeter and stays.
    EXPECT_EQ(to.channels_.at("Dev7/0").values.at(kStartTrigger).s,
              "/Dev8/PXI_Trig0,/Dev7/Engine1/SourceDone");
    EXPECT_EQ(to.channels_.at("Dev7/1").values.at(qvamporazel::kAttrMergedChannels).s, "Dev7/1");
    EXPECT_EQ(to.channels_.at("Dev7/1").values.at(kShutdownTrigger).s, "/Dev1/PXI_Trig1");
}

TEST(ImportExport, RoundTripsThroughABufferOntoOtherInstruments) {
    Session source({"Dev1/0", "Dev1/1", "Dev2/0"});
    configure(source.fake);
    const std::string text = source.exportBuffer();
    // Offset 5 leaves room for the opening brace and the white space before the key, so this pins
    // both the version as the first member and the layout in front of it. The 4 is what Session
    // passes for a session with LCR data.
    EXPECT_EQ(text.find("\"formatVersion\": 4"), 5u) << text.substr(0, 40);
    EXPECT_LT(text.find("\"attributes\""), text.find("\"advancedSequences\""));
    EXPECT_LT(text.find("\"advancedSequences\""), text.find("\"sessionType\""));
    EXPECT_LT(text.find("\"sessionType\""), text.find("\"lcrCompensationData\""));

    Session target({"Dev7/0", "Dev7/1", "Dev8/0"});
    target.fake.set("Dev8/0", kOutputFunction, 1006);  // reset by the import
    target.importBuffer(text);
    EXPECT_EQ(target.fake.resets, 1);
    expectSameConfiguration(source.fake, target.fake);
    EXPECT_EQ(target.fake.channels_.at("Dev8/0").userSet.count(kOutputFunction), 0u);

    // The importing session exports the same configuration again.
    const std::string again = target.exportBuffer();
    // Uses the first session's names again, so channels can be matched without renamed(). This
    // second trip compares which attributes are set, not their values.
    Session third({"Dev1/0", "Dev1/1", "Dev2/0"});
    third.importBuffer(again);
    for (const auto& [name, channel] : source.fake.channels_) {
        EXPECT_EQ(third.fake.channels_.at(name).userSet, channel.userSet) << name;
    }
}

TEST(ImportExport, RoundTripsThroughAFile) {
    Session source({"Dev1/0", "Dev1/1", "Dev2/0"});
    configure(source.fake);
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char folder[] = "/tmp/qv_impexp_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/config.json";
    qvamporazel::exportAttributeConfigurationFile(source.fake, source.fake, *source.factory, path.c_str());
    std::ifstream in(path, std::ios::binary);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str().back(), '}') << "no line end after the document";

    Session target({"Dev7/0", "Dev7/1", "Dev8/0"});
    qvamporazel::importAttributeConfigurationFile(target.fake, target.fake, *target.factory, path.c_str());
    expectSameConfiguration(source.fake, target.fake);
    // The file goes first, since rmdir removes only an empty folder.
    std::remove(path.c_str());
    rmdir(folder);
}

// What an import answers: the refusal's code (0 when it was taken) and, when taken, every
// channel's user-set attributes.
struct ImportOutcome {
    int32_t code = 0;
    std::map<std::string, std::set<uint32_t>> userSet;
    // Both parts must match: two refusals with the same code still differ if they left different
    // attributes set.
    bool operator==(const ImportOutcome& other) const {
        return code == other.code && userSet == other.userSet;
    }
};

// Builds a new target for each call, so outcomes do not depend on earlier imports and those from
// before and during exit can be compared directly. The attributes are recorded after a refusal
// too.
ImportOutcome importOutcome(const std::string& document) {
    Session target({"Dev7/0", "Dev7/1", "Dev8/0"});
    ImportOutcome outcome;
    // raisedBy leaves the code at 0 when nothing was thrown, which is how an accepted import is
    // told from a refused one.
    outcome.code = raisedBy([&] { target.importBuffer(document); }).code;
    for (const auto& [name, channel] : target.fake.channels_) {
        outcome.userSet[name] = channel.userSet;
    }
    return outcome;
}

// The documents of the exit-time import and what they answered before the program ended.
std::vector<std::string>& exitDocuments = *new std::vector<std::string>;
// Allocated and never deleted, so no destructor empties the vectors while the process ends and the
// exit handler can still read them.
std::vector<ImportOutcome>& exitOutcomes = *new std::vector<ImportOutcome>;

// A program may import from its own exit handler, registered before its first import: the names
// the import judges an item by are still all there, so every document answers as it did before.
// The end of the process runs in a child of its own; the test runs as a process of its own, so
// that the child's first import is the process's first.
TEST(ImportExport, AnImportFromAnExitHandlerAnswersAsBefore) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Must be registered before the first import. Exit handlers and the destructors of static
        // objects run in reverse order, so any static an import creates later is destroyed before
        // this handler runs, which is exactly the state the test wants to import in.
        std::atexit([] {
            for (size_t i = 0; i < exitDocuments.size(); ++i) {
                if (!(importOutcome(exitDocuments[i]) == exitOutcomes[i])) {
                    std::fprintf(stderr, "document %zu answered otherwise at exit\n", i);
                    std::fflush(stderr);
                    // _exit ends the child at once with the code the parent reads, running no
                    // further handlers and flushing no streams. Hence the explicit flush before
                    // it.
                    _exit(3);
                }
            }
            // Ends the child here with success, so neither the remaining handlers nor static
            // destructors can change the exit code.
            _exit(0);
        });
        Session source({"Dev1/0", "Dev1/1", "Dev2/0"});
        configure(source.fake);
        const std::string good = source.exportBuffer();
        // An attribute item renamed by hand to another attribute, its id left: refused by name.
        std::string renamed = good;
        const std::string name = "\"QVAMPORA_ATTR_VOLTAGE_LEVEL\"";
        // Finds the first item of that name only. The id beside it stays that of the voltage
        // level, so name and id contradict each other, which the import must answer with
        // ERR_INVALID_ATTRIBUTE.
        const size_t at = renamed.find(name);
        if (at == std::string::npos) {
            std::fprintf(stderr, "no voltage level item in the document\n");
            _exit(4);
        }
        renamed.replace(at, name.size(), "\"QVAMPORA_ATTR_OUTPUT_ENABLED\"");
        // The order counts: index 0 is the document to be accepted and index 1 the one to be
        // refused, as the check below expects. The handler pairs documents and outcomes by index.
        exitDocuments = {good, renamed};
        for (const std::string& document : exitDocuments) {
            exitOutcomes.push_back(importOutcome(document));
        }
        // Makes sure the outcomes are the wanted ones before they serve as the reference.
        // Otherwise two equally wrong answers, before and during exit, would pass.
        if (exitOutcomes[0].code != 0 || exitOutcomes[1].code != ivierrors::ERR_INVALID_ATTRIBUTE) {
            std::fprintf(stderr, "before exit: %d, %d\n", exitOutcomes[0].code, exitOutcomes[1].code);
            _exit(5);
        }
        // std::exit runs the registered handler, which _exit would skip. Returning instead would
        // let the child carry on with the test run of its parent.
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the child ended by itself and not by a signal. Code 3
    // stands for a different answer at exit, 4 for a missing item and 5 for a wrong answer
    // beforehand.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended abnormally";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's messages are above";
}

TEST(ImportExport, RefusedImportsLeaveTheSessionUntouched) {
    Session source({"Dev1/0", "Dev1/1", "Dev2/0"});
    configure(source.fake);
    const std::string good = source.exportBuffer();
    std::string otherModel = good;
    // Changes the first occurrence in a copy, so that the other cases still use the unchanged
    // document.
    otherModel.replace(otherModel.find("4139"), 4, "4140");

    const struct {
        const char* name;
        std::function<void(Session&)> run;
        int32_t code;
    } cases[] = {
        {"missing file",
         [](Session& s) {
             qvamporazel::importAttributeConfigurationFile(s.fake, s.fake, *s.factory,
                                                           "/nonexistent/qv/config.json");
         },
         ivierrors::ERR_READING_FILE},
        {"malformed JSON", [&](Session& s) { s.importBuffer(good.substr(0, good.size() / 2)); },
         impexp::errors::corruptedFormat},
        {"wrong model", [&](Session& s) { s.importBuffer(otherModel); },
         impexp::errors::incompatibleModelNumber},
        {"null buffer",
         [](Session& s) {
             // The size claims five bytes while the pointer is null, so the import has to refuse
             // the pointer before reading.
             qvamporazel::importAttributeConfigurationBuffer(s.fake, s.fake, *s.factory, 5, nullptr);
         },
         ivierrors::ERR_INVALID_VALUE},
        {"running channel",
         [&](Session& s) {
             // Only one of the three channels is in this state, and not the first one, yet the
             // whole import must be refused before the reset.
             s.fake.channels_.at("Dev7/1").state = 8;
             s.importBuffer(good);
         },
         static_cast<int32_t>(0xBFFA4085u)},
    };
    for (const auto& c : cases) {
        Session target({"Dev7/0", "Dev7/1", "Dev8/0"});
        // The document holds 1.25 for this channel, so a remaining 3.0 shows that neither a reset
        // nor a write reached it.
        target.fake.set("Dev7/0", kVoltageLevel, 3.0);
        const auto r = raisedBy([&] { c.run(target); });
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(target.fake.resets, 0) << c.name;
        EXPECT_EQ(target.fake.channels_.at("Dev7/0").values.at(kVoltageLevel).d, 3.0) << c.name;
    }
}

// A file whose document NULs end imports (a saved buffer's terminator); one where any text
// follows a NUL is refused naming the path, before the session changes: that text would go unread.
TEST(ImportExport, AFileWithTextAfterANulIsRefusedNamingItsPath) {
    Session source({"Dev1/0", "Dev1/1", "Dev2/0"});
    configure(source.fake);
    const std::string good = source.exportBuffer();
    const struct {
        const char* what;
        // The tails are built with an explicit length, because a string made from a plain literal
        // would end at its first NUL.
        std::string tail;
        bool refused;
        // Counted from the end of the document: with "\0x" the text is at 1, and with one NUL,
        // 70000 more and a brace it is at 70001.
        size_t strayAt;  // after the document
    } cases[] = {
        {"a NUL and more text", std::string("\0x", 2), true, 1},
        {"a saved buffer an editor ended with a line end", std::string("\0\n", 2), true, 1},
        {"NULs and a blank", std::string("\0\0 ", 3), true, 2},
        {"a NUL and text far behind it", std::string("\0", 1) + std::string(70000, '\0') + "}", true, 70001},
        {"one NUL", std::string("\0", 1), false, 0},
        {"NULs only", std::string(70000, '\0'), false, 0},
    };
    char folder[] = "/tmp/qv_impexp_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/config.json";
    for (const auto& c : cases) {
        // The temporary stream is closed at the end of this statement, so the import reads a
        // complete file. Truncating removes the tail of the case before.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << good << c.tail;
        Session target({"Dev7/0", "Dev7/1", "Dev8/0"});
        target.fake.set("Dev7/0", kVoltageLevel, 3.0);
        const auto r = raisedBy([&] {
            qvamporazel::importAttributeConfigurationFile(target.fake, target.fake, *target.factory,
                                                          path.c_str());
        });
        if (!c.refused) {
            EXPECT_FALSE(r.raised) << c.what << ": " << r.code;
            expectSameConfiguration(source.fake, target.fake);
            continue;
        }
        EXPECT_EQ(r.code, impexp::errors::corruptedFormat) << c.what;
        // Positions count from 0, so the document's length is the position of the first NUL. For a
        // document of 1000 bytes followed by "\0x", the message names byte 1000 for the NUL and
        // byte 1001 for the text.
        const std::string said = "The document ends with a NUL character at byte " +
                                 std::to_string(good.size()) + ", but text follows it from byte " +
                                 std::to_string(good.size() + c.strayAt) +
                                 ": only NULs may follow the document";
        EXPECT_EQ(r.items, (qvtest::Items{{"elaboration", said}, {"kUsageTypeFilePath", path}})) << c.what;
        EXPECT_EQ(target.fake.resets, 0) << c.what;
        EXPECT_EQ(target.fake.channels_.at("Dev7/0").values.at(kVoltageLevel).d, 3.0) << c.what;
    }
    std::remove(path.c_str());
    rmdir(folder);
}

// A file that holds no JSON document (a byte order mark an editor put first, a trailing comma)
// is refused naming its path, before the session changes.
TEST(ImportExport, AFileThatIsNoJsonDocumentIsRefusedNamingItsPath) {
    Session source({"Dev1/0", "Dev1/1", "Dev2/0"});
    configure(source.fake);
    const std::string good = source.exportBuffer();
    // The last brace closes the whole document, so a comma put before it follows the final member
    // of the outermost object.
    const size_t lastBrace = good.rfind('}');
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a byte order mark first", "\xEF\xBB\xBF" + good},
        {"a trailing comma", good.substr(0, lastBrace) + ",}" + good.substr(lastBrace + 1)},
        {"an empty file", ""},
    };
    char folder[] = "/tmp/qv_impexp_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/config.json";
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        Session target({"Dev7/0", "Dev7/1", "Dev8/0"});
        target.fake.set("Dev7/0", kVoltageLevel, 3.0);
        const auto r = raisedBy([&] {
            qvamporazel::importAttributeConfigurationFile(target.fake, target.fake, *target.factory,
                                                          path.c_str());
        });
        EXPECT_EQ(r.code, impexp::errors::corruptedFormat) << c.what;
        // Only the path is required among the items; the rest of the report is left open, as the
        // three texts fail in different ways.
        EXPECT_NE(std::find(r.items.begin(), r.items.end(),
                            std::make_pair(std::string("kUsageTypeFilePath"), path)),
                  r.items.end())
            << c.what;
        EXPECT_EQ(target.fake.resets, 0) << c.what;
        EXPECT_EQ(target.fake.channels_.at("Dev7/0").values.at(kVoltageLevel).d, 3.0) << c.what;
    }
    std::remove(path.c_str());
    rmdir(folder);
}

TEST(ImportExport, FailedExportsLeaveTheTargetFile) {
    char folder[] = "/tmp/qv_impexp_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/config.json";
    const std::string before = "previous contents\n";
    std::ofstream(path, std::ios::binary) << before;

    Session failing({"Dev1/0"});
    // JSON has no number for infinity, so the export fails while it renders the document.
    failing.fake.set("Dev1/0", kVoltageLevel, std::numeric_limits<double>::infinity());
    const auto r = raisedBy([&] {
        qvamporazel::exportAttributeConfigurationFile(failing.fake, failing.fake, *failing.factory,
                                                      path.c_str());
    });
    EXPECT_EQ(r.code, ivierrors::ERR_INVALID_VALUE) << "a non-finite value is refused";
    std::ifstream in(path, std::ios::binary);
    std::stringstream after;
    after << in.rdbuf();
    EXPECT_EQ(after.str(), before);
    std::remove(path.c_str());
    // rmdir succeeds only on an empty folder, so this also proves that the failed export left
    // nothing beside the target.
    EXPECT_EQ(rmdir(folder), 0) << "no temporary file left behind";
}

TEST(ImportExport, BufferRules) {
    Session source({"Dev1/0"});
    source.fake.set("Dev1/0", kVoltageLevel, 2.0);
    auto& s = source.fake;
    const int32_t needed = qvamporazel::exportAttributeConfigurationBuffer(s, s, *source.factory, 0, nullptr);
    // Filled with a visible character, so that any byte written by a refused export shows up.
    std::string buffer(static_cast<size_t>(needed), 'x');
    const auto small = raisedBy([&] {
        // One byte short: the text itself would fit, but not its NUL. The export must refuse
        // rather than write an unterminated text.
        qvamporazel::exportAttributeConfigurationBuffer(s, s, *source.factory, needed - 1, &buffer[0]);
    });
    EXPECT_EQ(small.code, impexp::errors::bufferTooSmall);
    EXPECT_EQ(small.items, (qvtest::Items{{"kUsageTypeInvalidValue", std::to_string(needed - 1)},
                                          {"kUsageTypeMinValue", std::to_string(needed)}}));
    EXPECT_EQ(buffer, std::string(static_cast<size_t>(needed), 'x')) << "nothing written";
    const auto negative = raisedBy(
        [&] { qvamporazel::exportAttributeConfigurationBuffer(s, s, *source.factory, -1, &buffer[0]); });
    EXPECT_EQ(negative.code, ivierrors::ERR_INVALID_VALUE);
    EXPECT_EQ(negative.items, (qvtest::Items{{"kUsageTypeParameterName", "size"}}));
    EXPECT_EQ(qvamporazel::exportAttributeConfigurationBuffer(s, s, *source.factory, needed, &buffer[0]), 0);
    EXPECT_EQ(buffer.back(), '\0');

    // The text length and the length with its NUL import alike; what lies beyond the size is
    // not read, NUL or not.
    const std::string followed = buffer.substr(0, static_cast<size_t>(needed - 1)) + "]}trailing";
    // The rows point into buffer and followed, so neither string may change while the loop runs.
    const std::pair<const char*, int32_t> rows[] = {
        {buffer.c_str(), needed - 1}, {buffer.c_str(), needed}, {followed.c_str(), needed - 1}};
    for (const auto& [text, size] : rows) {
        Session target({"Dev1/0"});
        qvamporazel::importAttributeConfigurationBuffer(target.fake, target.fake, *target.factory, size, text);
        EXPECT_EQ(target.fake.channels_.at("Dev1/0").values.at(kVoltageLevel).d, 2.0) << size;
    }
}

// A session whose every double read fails.
class FailingReads : public FakeSession {
  public:
    using FakeSession::FakeSession;
    // Raises before it touches the output pointer, so an export fails at the first double it
    // reads.
    ViStatus GetAttributeWithOptionsViReal64(const char*, uint32_t, int32_t, ViReal64*) override {
        const qverr::ErrorSite site = IMPEXP_SITE("fake", 7, "read");
        impexp::ErrorReport(ivierrors::ERR_ATTRIBUTE_NOT_SUPPORTED, site).raise();
    }
};

TEST(ImportExport, ExportRendersBeforeLookingAtTheBuffer) {
    FailingReads session({"Dev1/0"});
    session.set("Dev1/0", kVoltageLevel, 1.0);
    // The factory is built by hand because Session holds a plain FakeSession. The arguments match
    // what Session passes for one channel without LCR data, apart from the model number and the
    // empty option string.
    const auto factory = qvtest::makeFakeSessionFactory(
        session,
        std::make_unique<impexp::ConfigurationHeader>("Dev1/0", "Dev1/0", "",
                                                      std::vector<impexp::DeviceEntry>{{"Dev1", 1}}, 3, 3),
        false);
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // Each size has an answer of its own: -1 is invalid, 0 asks for the length and 4 is too small.
    // Getting the read error for all three proves that the document is rendered before the size is
    // judged.
    for (const int32_t size : {-1, 0, 4}) {
        const auto r = raisedBy([&] {
            // The template argument is given so that the export works on the base type; the
            // failing read is still reached, because it overrides a virtual method.
            qvamporazel::exportAttributeConfigurationBuffer<FakeSession>(session, session, *factory, size,
                                                                         buffer);
        });
        EXPECT_EQ(r.code, ivierrors::ERR_ATTRIBUTE_NOT_SUPPORTED)
            << "the session's error, not the size's: " << size;
    }
    EXPECT_EQ(std::string(buffer, 4), "xxxx");
}

TEST(ImportExport, ExportChecksTheChannelsFirst) {
    Session source({"Dev1/0", "Dev1/1"});
    // Switches to sequence mode without creating a sequence, so the channel has no sequence name
    // to export.
    source.fake.set("Dev1/1", qvamporazel::kAttrSourceMode, qvamporazel::kSourceModeSequence);
    const auto r = raisedBy([&] { source.exportBuffer(); });
    EXPECT_EQ(r.code, static_cast<int32_t>(0xBFFA4093u)) << "a sequence without a name cannot be exported";

    Session plain({"Dev1/0", "Dev1/1", "Dev2/0", "Dev2/1"});
    // One size query instead of exportBuffer(), which exports twice and would add the reads of its
    // second call. Four channels with two reads each make the 8 expected below.
    qvamporazel::exportAttributeConfigurationBuffer(plain.fake, plain.fake, *plain.factory, 0, nullptr);
    EXPECT_EQ(plain.fake.sourceModeReads, 8) << "two reads per channel before the document is built";
}

TEST(ImportExport, WithoutLcrDataTheSectionIsNeitherWrittenNorRead) {
    Session source({"Dev1/0", "Dev1/1", "Dev2/0"});
    configure(source.fake);
    const std::string withLcr = source.exportBuffer();
    Session noLcr({"Dev7/0", "Dev7/1", "Dev8/0"}, false);
    // The section is present in this document, yet the import must accept it and pass over the
    // data rather than refuse.
    noLcr.importBuffer(withLcr);
    EXPECT_EQ(noLcr.fake.channels_.at("Dev8/0").lcr, "");
    EXPECT_EQ(noLcr.exportBuffer().find("lcrCompensationData"), std::string::npos);
}

// Only the session can refuse once the document passed its checks; the error then names
// what it refused, and the session is reset again: nothing of the sections applied before the
// refusal stays.
TEST(ImportExport, AValueTheSessionRefusesIsNamedInTheError) {
    Session source({"Dev1/0", "Dev1/1", "Dev2/0"});
    configure(source.fake);
    const std::string text = source.exportBuffer();
    Session target({"Dev7/0", "Dev7/1", "Dev8/0"});
    // The document does not set this attribute on the matching channel, so it can disappear only
    // through a reset.
    target.fake.set("Dev7/0", kOutputEnabled, 1);
    target.fake.refused.insert(kVoltageLevel);
    const auto r = raisedBy([&] { target.importBuffer(text); });
    EXPECT_EQ(r.code, ivierrors::ERR_INVALID_VALUE);
    // The value 0.5 tells the order of the sections: had the attributes been applied first, the
    // refused level would have been one of the plain values, 1.25 or -0.1.
    EXPECT_EQ(r.items,
              (qvtest::Items{{"comment", "The session refused a value of the imported configuration"},
                             {"kUsageTypeAttributeId", std::to_string(kVoltageLevel)},
                             {"kUsageTypeChannelName", "Dev7/1"},
                             {"kUsageTypeValue", "0.5"}}))
        << "the first write of the level: a step of the sequence, applied before the attributes";
    // One reset comes before the sections are applied and the second after the refusal.
    EXPECT_EQ(target.fake.resets, 2);
    EXPECT_EQ(target.fake.channels_.at("Dev7/0").userSet.count(kOutputEnabled), 0u) << "reset";
    for (const auto& [name, channel] : target.fake.channels_) {
        EXPECT_TRUE(channel.userSet.empty()) << name << ": the sequence's source mode and commit step values";
    }
}

// Every refusal the document alone decides comes before the reset: nothing of the session
// changes, sequences included.
TEST(ImportExport, DocumentRefusalsInsideSectionsLeaveTheSessionUntouched) {
    Session source({"Dev1/0", "Dev1/1", "Dev2/0"});
    configure(source.fake);
    const std::string good = source.exportBuffer();
    // Replaces the first match behind an anchor, in a copy of the good document. The anchor
    // selects the section: a channel entry for Dev1/1 can already occur among the attributes, so
    // the step case starts its search at "steps". If the text is missing, the check reports it and
    // replace() then throws.
    const auto replace = [&](const std::string& after, const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from, text.find(after));
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const struct {
        const char* name;
        std::string document;
        int32_t code;
    } cases[] = {
        {"unknown id", replace("\"attributes\"", "\"id\": 1250001", "\"id\": 1999999"),
         ivierrors::ERR_INVALID_ATTRIBUTE},
        {"string for a real", replace("\"attributes\"", "\"value\": 1.25", "\"value\": \"x\""),
         ivierrors::ERR_INVALID_VALUE},
        {"unknown channel", replace("\"attributes\"", "\"channel\": \"Dev2/0\"", "\"channel\": \"Dev2/5\""),
         ivierrors::ERR_UNKNOWN_CHANNEL_NAME},
        {"step of another channel",
         replace("\"steps\"", "\"channel\": \"Dev1/1\"", "\"channel\": \"Dev1/0\""),
         ivierrors::ERR_UNKNOWN_CHANNEL_NAME},
        {"empty LCR section",
         good.substr(0, good.find("\"lcrCompensationData\"")) + "\"lcrCompensationData\": []}",
         impexp::errors::malformedLcrCompensationBuffer},
    };
    for (const auto& c : cases) {
        Session target({"Dev1/0", "Dev1/1", "Dev2/0"});
        // Gives the target a full configuration of its own, sequences and LCR data included, so
        // that a loss in any of these parts would be noticed.
        configure(target.fake);
        // A copy, not a reference, since a reference would follow every change and compare equal
        // to itself.
        const auto before = target.fake.channels_;
        const auto r = raisedBy([&] { target.importBuffer(c.document); });
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(target.fake.resets, 0) << c.name;
        for (const auto& [name, channel] : before) {
            const qvtest::ChannelData& now = target.fake.channels_.at(name);
            EXPECT_EQ(now.values, channel.values) << c.name << " " << name;
            EXPECT_EQ(now.userSet, channel.userSet) << c.name << " " << name;
            EXPECT_EQ(now.sequences.size(), channel.sequences.size()) << c.name << " " << name;
            EXPECT_EQ(now.lcr, channel.lcr) << c.name << " " << name;
        }
    }
}

}  // namespace
