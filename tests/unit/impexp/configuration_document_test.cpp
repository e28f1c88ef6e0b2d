// The document as a whole: the header that is written, and the rules that decide whether
// a document may be loaded into a session.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "impexp/importexport/ConfigurationBufferRenderer.h"
#include "impexp/importexport/ImporterExporter.h"
#include "impexp/importexport/errors.h"
#include "impexp/parser/JSONDocumentParser.h"
#include "support/ivierrors.h"
#include "tests/unit/impexp/impexp_raised.h"

namespace {

using impexp::ConfigurationHeader;
using impexp::DeviceEntry;
using qvtest::Items;
using qvtest::raisedBy;
using Names = std::vector<std::string>;

// A fixed time lets the rendered document be compared character by character: this string must
// come out again as the "timeStamp" member.
class FixedClock : public impexp::UTCTimeGetterInterface {
  public:
    std::string getUTCTime() override { return "2027-02-01T09:05:07"; }
};

// Plays one section of an export by writing a single string member into the object the buffer
// renderer holds open. The length of the value is free, which is how the buffer test steers the
// size of a whole document.
class KeyRenderer : public impexp::ExportableConfigurationEntityRendererInterface {
  public:
    explicit KeyRenderer(std::string key, std::string value = "v")
        : key_(std::move(key)), value_(std::move(value)) {}
    void render(impexp::WriterHelper& writer) override { writer.writeString(key_.c_str(), value_); }

  private:
    std::string key_;
    std::string value_;
};

// Records what a section receives.
class RecordingParser : public impexp::ImportableConfigurationEntityParserInterface {
  public:
    void read(const impexp::JsonDocumentPtr&, impexp::ChannelMap channelMap,
              const impexp::AttributeValueRetargeterMap&, impexp::NameIterator documentBegin,
              impexp::NameIterator documentEnd, impexp::NameIterator sessionBegin) override {
        ++calls;
        channels = channelMap;
        documentNames.assign(documentBegin, documentEnd);
        // The session names come without an end of their own, so their number is taken from the
        // document's: three names between documentBegin and documentEnd mean three are read from
        // sessionBegin. This relies on the caller passing at least as many session names as
        // document names.
        sessionNames.assign(sessionBegin, sessionBegin + (documentEnd - documentBegin));
    }
    void apply() override { ++applied; }
    int calls = 0;
    int applied = 0;
    impexp::ChannelMap channels;
    Names documentNames;
    Names sessionNames;
};

TEST(ConfigurationBufferRenderer, WritesTheHeaderThenTheSections) {
    // The fourth argument becomes the "devices" array in the order given here, and the last two
    // become the format version and the oldest compatible one.
    const ConfigurationHeader header("Dev1/0,Dev2/1", "Dev1/0,Dev2/1", "Simulate=1",
                                     {{"Dev1", 4139}, {"Dev2", 4140}}, 3, 3);
    FixedClock clock;
    impexp::ConfigurationBufferRenderer renderer(header, clock);
    const std::string text(
        renderer.render({std::make_shared<KeyRenderer>("first"), std::make_shared<KeyRenderer>("second")}));
    // Comparing the whole text pins the order of the members, the indentation by three blanks and
    // the place of the sections, which follow the header's members in the order they were passed.
    EXPECT_EQ(text, R"({
   "formatVersion": 3,
   "oldestCompatibleFormatVersion": 3,
   "timeStamp": "2027-02-01T09:05:07",
   "session": {
      "resourceName": "Dev1/0,Dev2/1",
      "channels": "Dev1/0,Dev2/1",
      "optionString": "Simulate=1"
   },
   "generatedBy": {
      "name": "libqvamporazel.so.23.0.0",
      "version": "23.0.0f526"
   },
   "devices": [
      {
         "alias": "Dev1",
         "modelNumber": 4139
      },
      {
         "alias": "Dev2",
         "modelNumber": 4140
      }
   ],
   "first": "v",
   "second": "v"
})");
}

// A session's exports share one buffer: each document stands alone, and a large one gives
// its memory back once its renderer is done.
TEST(ConfigurationBufferRenderer, ABufferKeptAcrossRenderersHoldsEachDocumentAlone) {
    const ConfigurationHeader header("Dev1/0", "Dev1/0", "", {{"Dev1", 4139}}, 3, 3);
    FixedClock clock;
    // Each call makes a renderer of its own over the buffer passed in. The result becomes a
    // std::string while that renderer still exists, because its end may empty the buffer; whatever
    // the buffer holds after the call is what the renderer left there.
    const auto render = [&](rapidjson::StringBuffer& buffer, const impexp::Renderers& sections) {
        impexp::ConfigurationBufferRenderer renderer(header, clock, buffer);
        return std::string(renderer.render(sections));
    };
    // The reference text comes from a buffer that served no other export, so equality with it
    // proves that nothing of an earlier document is left over.
    rapidjson::StringBuffer own;
    const std::string alone = render(own, {std::make_shared<KeyRenderer>("second")});

    rapidjson::StringBuffer kept;
    const std::string first = render(kept, {std::make_shared<KeyRenderer>("first", std::string(1000, 'x'))});
    // The document before this one carried a value of 1000 characters and is therefore the longer
    // one. If the new text were appended to it, or only overwrote its beginning, the two strings
    // would differ.
    EXPECT_EQ(render(kept, {std::make_shared<KeyRenderer>("second")}), alone);
    EXPECT_EQ(kept.GetSize(), alone.size()) << "a small document stays for the next export";

    // The value alone already has kLargestKeptDocument characters, so with the header around it
    // the document is certain to be above the limit, and the test does not depend on how the limit
    // itself is treated.
    const std::string large(impexp::kLargestKeptDocument, 'y');
    const std::string text = render(kept, {std::make_shared<KeyRenderer>("large", large)});
    EXPECT_NE(text.find(large), std::string::npos);
    EXPECT_EQ(kept.GetSize(), 0U) << "a large document is not kept";
    // Emptied is not enough: the memory itself goes back, not only the text in it.
    EXPECT_LT(kept.stack_.GetCapacity(), impexp::kLargestKeptDocument) << "a large document's memory is kept";
    // A buffer that gave its memory back must still serve the next export like a fresh one.
    EXPECT_EQ(render(kept, {std::make_shared<KeyRenderer>("second")}), alone);
}

// Reads the text twice, as the real parser does (its nesting bound, then the parse), with
// whatever `between` does to the caller's buffer in between: another thread of the caller's.
class RereadingParser : public impexp::JSONStringParserInterface {
  public:
    explicit RereadingParser(std::function<void()> between) : between_(std::move(between)) {}
    // Takes one copy of the text before between_ runs and one after it. If the pointer led
    // straight into the caller's buffer, the change made in between would show in the second copy
    // only. Both copies end at the first NUL, as for a reader of C strings.
    impexp::JsonDocumentPtr parse(const char* text) override {
        first = text;
        between_();
        second = text;
        return std::make_shared<impexp::JsonDocument>();
    }
    std::string first;
    std::string second;

  private:
    std::function<void()> between_;
};

// Ends the import once its text was read: the empty document that RereadingParser returns needs no
// header, because nothing looks into it.
class NoSections : public impexp::JSONDocumentParserInterface {
  public:
    void parse(const impexp::JsonDocumentPtr&, const impexp::Parsers&) override {}
    void addAttributeValueRetargeter(int32_t, std::shared_ptr<impexp::StringRetargeter>) override {}
};

// A caller's buffer that changes while the import reads it is the caller's fault, but what
// the import reads must still be the first size bytes as they were once: every pass of the
// parser the same text, and nothing beyond the size (the next page may not be mapped).
TEST(ImporterExporterImplementation, AnImportReadsOneTextOfTheSizeGivenWhateverTheCallerDoesMeanwhile) {
    // In the first case the size covers "{}" and the NUL at index 2. Replacing that NUL by a blank
    // turns the caller's bytes into "{} ]}", so a second pass over them would run on to the
    // bracket and brace behind the size. In the last case the size is 2 and no NUL lies within it,
    // so reading the caller's buffer as a C string would give "{}]}" in the very first pass.
    const struct {
        const char* name;
        std::string buffer;  // the caller's bytes, the given size and more
        int32_t size;
        size_t overwritten;  // the byte another thread changes during the import
    } cases[] = {
        {"NUL as the last byte", std::string("{}\0]}", 5), 3, 2},
        {"NUL inside the size", std::string("{}\0 ]}", 6), 4, 2},
        {"no NUL inside the size", std::string("{}]}"), 2, 2},
    };
    const ConfigurationHeader header("Dev1/0", "Dev1/0", "", {{"Dev1", 4139}}, 3, 3);
    FixedClock clock;
    // The case is copied because the table is const and the lambda has to write into the buffer.
    for (auto c : cases) {
        RereadingParser strings([&] { c.buffer[c.overwritten] = ' '; });
        NoSections documents;
        impexp::ConfigurationBufferRenderer renderer(header, clock);
        impexp::ImporterExporterImplementation engine(strings, documents, renderer);
        // The pointer leads to the same bytes that the lambda changes; assigning one character
        // does not move the string's storage, so it stays valid for the whole import.
        engine.importFromBuffer({}, c.size, c.buffer.c_str());
        EXPECT_EQ(strings.first, "{}") << c.name;
        EXPECT_EQ(strings.second, strings.first) << c.name;
    }
}

// A document with the given header members; the rest as an export writes it.
struct Doc {
    // The two versions are JSON text put in without quotes, so a test can also give a number that
    // no int32_t holds.
    std::string format = "3";
    std::string oldest = "3";
    // This text and the version are placed between quotes in the JSON, so a backslash escape in
    // them is resolved by the JSON parser and not by C++.
    std::string channels = "Dev1/0,Dev1/1";
    std::string version = "23.0.0f526";
    // The whole array is replaced as JSON text, which lets a test leave out members or give no
    // device at all.
    std::string devices = R"([{"alias": "Dev1", "modelNumber": 4139}])";

    impexp::JsonDocumentPtr parsed() const {
        const std::string text = R"({"formatVersion": )" + format + R"(, "oldestCompatibleFormatVersion": )" +
                                 oldest + R"(, "timeStamp": "t", "session": {"channels": ")" + channels +
                                 R"(", "optionString": ""}, "generatedBy": {"name": "n", "version": ")" +
                                 version + R"("}, "devices": )" + devices + R"(, "attributes": []})";
        auto document = std::make_shared<impexp::JsonDocument>();
        document->Parse(text.c_str());
        // A slip in a test's own JSON is reported here together with the text, so that it is not
        // mistaken for a refusal by the parser under test.
        EXPECT_FALSE(document->HasParseError()) << text;
        return document;
    }
};

// Runs a complete import of the document against the header and returns what was raised; a code of
// 0 means that the document was accepted. Without a recorder the list of sections is empty and
// only the rules about the header are at work.
qvtest::Raised importInto(const ConfigurationHeader& header, const Doc& doc,
                          RecordingParser* recorder = nullptr) {
    impexp::JSONDocumentParser parser(header);
    impexp::Parsers parsers;
    // The recorder belongs to the test, usually on its stack, while the parser wants shared
    // pointers. The empty deleter keeps the last of them from deleting an object it does not own.
    std::shared_ptr<RecordingParser> owned(recorder, [](RecordingParser*) {});
    if (recorder != nullptr) {
        parsers.push_back(owned);
    }
    return raisedBy([&] { parser.parse(doc.parsed(), parsers); });
}

// The session that fits an unchanged Doc: same channels, same model 4139, same format 3. A test
// that changes one member of Doc therefore sees the effect of that member alone.
const ConfigurationHeader kOneDevice("Dev1", "Dev1/0,Dev1/1", "", {{"Dev1", 4139}}, 3, 3);

// A section that logs its two steps and may refuse in one of them.
class LoggingParser : public impexp::ImportableConfigurationEntityParserInterface {
  public:
    enum Refuse { kNever, kWhenRead, kWhenApplied };
    // The log is held by reference, so that several sections and the reset hook write into one
    // list and their order among each other can be checked. It has to outlive the parser.
    LoggingParser(std::string name, std::vector<std::string>& log, Refuse refuse)
        : name_(std::move(name)), log_(log), refuse_(refuse) {}
    void read(const impexp::JsonDocumentPtr&, impexp::ChannelMap, const impexp::AttributeValueRetargeterMap&,
              impexp::NameIterator, impexp::NameIterator, impexp::NameIterator) override {
        step("read", kWhenRead);
    }
    void apply() override { step("apply", kWhenApplied); }

  private:
    void step(const std::string& what, Refuse when) {
        // Logging comes before the refusal, so a step that refuses still appears: with kWhenRead
        // the last entry is "read second".
        log_.push_back(what + " " + name_);
        if (refuse_ == when) {
            qverr::Status status;
            // The code is written unsigned and cast because it lies above 0x7FFFFFFF; as int32_t
            // it is negative, and the tests compare it in that form.
            status.setCode(static_cast<int32_t>(0xBFFA0010u), QVERR_ERROR_SITE_("refused"));
            qverr::throwStatus(status);
        }
    }

    std::string name_;
    std::vector<std::string>& log_;
    Refuse refuse_;
};

// Every section reads and checks its part before the session is reset; a refusal in any of
// them comes before the reset and before anything is applied. A section that the session
// refuses while it is applied leaves the session reset again, with the refusal reported.
TEST(JSONDocumentParser, ResetsOnlyOnceEverySectionWasReadAndAgainAfterARefusal) {
    // The expected logs show the two phases: both sections are read before the first "reset", and
    // only then is either applied. When the second refuses while it is read, neither "reset" nor
    // "apply first" appears. When it refuses while it is applied, "apply second" is followed by
    // another "reset".
    const struct {
        LoggingParser::Refuse second;
        Names log;
    } cases[] = {
        {LoggingParser::kNever, {"read first", "read second", "reset", "apply first", "apply second"}},
        {LoggingParser::kWhenRead, {"read first", "read second"}},
        {LoggingParser::kWhenApplied,
         {"read first", "read second", "reset", "apply first", "apply second", "reset"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> log;
        // The parser is built here and not through importInto, since the reset hook has to be set
        // before parse runs.
        impexp::JSONDocumentParser parser(kOneDevice);
        parser.setReset([&] { log.push_back("reset"); });
        const impexp::Parsers parsers{std::make_shared<LoggingParser>("first", log, LoggingParser::kNever),
                                      std::make_shared<LoggingParser>("second", log, c.second)};
        const auto r = raisedBy([&] { parser.parse(Doc().parsed(), parsers); });
        EXPECT_EQ(r.raised, c.second != LoggingParser::kNever) << c.second;
        EXPECT_EQ(r.code, c.second != LoggingParser::kNever ? static_cast<int32_t>(0xBFFA0010u) : 0)
            << c.second;
        EXPECT_EQ(log, c.log) << c.second;
    }
}

// When the reset after a refusal fails too, the session holds what the sections applied before
// the refusal: the caller still learns the refusal, and its report says that the session could
// not be reset; exports taken afterwards show that part of the document as a whole state.
TEST(JSONDocumentParser, ARefusalWhoseResetFailsSaysTheSessionWasNotReset) {
    // Differs from the code the section refuses with, 0xBFFA0010, so the check of r.code tells
    // which of the two failures reached the caller. The reset's code may appear only in the
    // comment, as hexadecimal text.
    const int32_t kResetCode = static_cast<int32_t>(0xBFFA1190u);
    const struct {
        const char* what;
        std::function<void()> secondReset;
        Items comments;
    } cases[] = {
        {"the reset succeeds", [] {}, {}},
        {"the reset raises a report",
         [kResetCode] {
             qverr::Status status;
             status.setCode(kResetCode, QVERR_ERROR_SITE_("reset refused"));
             qverr::throwStatus(status);
         },
         {{"comment",
           "The session could not be reset after the refusal (0xBFFA1190): it keeps what the import "
           "applied before it"}}},
        {"the reset raises something else",
         [] { throw std::runtime_error("no thread"); },
         {{"comment",
           "The session could not be reset after the refusal: it keeps what the import applied "
           "before it"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> log;
        int resets = 0;
        impexp::JSONDocumentParser parser(kOneDevice);
        parser.setReset([&] {
            // The first reset comes before anything is applied and has to succeed, or the section
            // would never get to refuse. Only the second, which answers the refusal, runs the
            // action of the case.
            if (++resets == 2) {
                c.secondReset();
            }
        });
        const impexp::Parsers parsers{
            std::make_shared<LoggingParser>("first", log, LoggingParser::kWhenApplied)};
        const auto r = raisedBy([&] { parser.parse(Doc().parsed(), parsers); });
        EXPECT_EQ(resets, 2) << c.what;
        EXPECT_EQ(r.code, static_cast<int32_t>(0xBFFA0010u)) << c.what;
        // Only the comments are compared: whatever else the refusal carries is no matter of this
        // test, and a reset that succeeds must add no comment.
        Items comments;
        for (const auto& item : r.items) {
            if (item.first == "comment") {
                comments.push_back(item);
            }
        }
        EXPECT_EQ(comments, c.comments) << c.what;
    }
}

TEST(JSONDocumentParser, AppliesTheVersionRules) {
    // A document loads when its oldest compatible version is not above the library's format: 5
    // with oldest 3 is accepted by a library at 3, whereas 4 with oldest 4 is refused. Format 2
    // with oldest 3 contradicts itself and counts as corrupted. The last value is 2 to the power
    // of 32 plus 3; cut to 32 bits it would read as 3 and pass.
    const struct {
        const char* format;
        const char* oldest;
        int32_t libraryFormat;
        int32_t code;
        // The source line that the report gives as its origin. It is compared for refusals only,
        // so the 0 of the accepted cases is not looked at. Moving the code that raises the refusal
        // changes this number.
        int line;
        Items items;
    } cases[] = {
        {"3", "3", 3, 0, 0, {}},
        {"5", "3", 3, 0, 0, {}},
        {"4", "4", 4, 0, 0, {}},
        {"2", "3", 3, impexp::errors::corruptedFormat, 52, {}},
        {"4",
         "4",
         3,
         impexp::errors::libraryOutOfDate,
         63,
         {{"impexp_kUsageTypeAttributeConfigurationOldestCompatibleVersion", "3"},
          {"impexp_kUsageTypeAttributeConfigurationExpectedVersion", "4"}}},
        // Values beyond 32 bits are refused rather than cut.
        {"4294967299",
         "3",
         3,
         ivierrors::ERR_INVALID_VALUE,
         22,
         {{"comment", "Value must be an integer from -2147483648 to 2147483647"},
          {"kUsageTypeParameterName", "formatVersion"}}},
    };
    for (const auto& c : cases) {
        // Only the format that the library itself writes varies; its oldest compatible version
        // stays 3 in each case.
        const ConfigurationHeader header("Dev1", "Dev1/0,Dev1/1", "", {{"Dev1", 4139}}, c.libraryFormat, 3);
        Doc doc;
        doc.format = c.format;
        doc.oldest = c.oldest;
        RecordingParser recorder;
        const auto r = importInto(header, doc, &recorder);
        EXPECT_EQ(r.code, c.code) << c.format << "/" << c.oldest;
        EXPECT_EQ(r.items, c.items) << c.format << "/" << c.oldest;
        if (c.code != 0) {
            EXPECT_EQ(r.line, c.line) << c.format << "/" << c.oldest;
            EXPECT_EQ(recorder.calls, 0) << "no section runs after a refusal";
            EXPECT_EQ(recorder.applied, 0);
        } else {
            // Read once and applied once: acceptance means that the section went through both
            // steps.
            EXPECT_EQ(recorder.calls, 1);
            EXPECT_EQ(recorder.applied, 1);
        }
    }
}

TEST(JSONDocumentParser, AcceptsOnlyWellFormedVersionTexts) {
    // The first number is tried at its upper end of 255, the second at 15 and the last at 16383,
    // and the letters a, b, d and f may stand before the last number. Text that follows the last
    // number, such as "-extra", does not spoil the version.
    for (const char* good : {"23.0.0f526", "0.0.0a0", "255.15.15d16383", "1.2.3b4-extra"}) {
        Doc doc;
        doc.version = good;
        EXPECT_EQ(importInto(kOneDevice, doc).code, 0) << good;
    }
    // The counterparts lie just beyond those ends: 256, 16 and 16384. Also refused are leading
    // zeros, as in "01" and "f01", the letter c, a missing last number, too few parts, an empty
    // text, and a number too large for 32 bits.
    for (const char* bad : {"256.0.0f1", "1.16.0f1", "01.0.0f1", "1.0.0f01", "1.0.0c1", "1.0.0f", "1.0", "",
                            "1.0.0f16384", "99999999999.0.0f1"}) {
        Doc doc;
        doc.version = bad;
        const auto r = importInto(kOneDevice, doc);
        EXPECT_EQ(r.code, impexp::errors::invalidVersionFormat) << bad;
        EXPECT_EQ(r.constant, "errors::invalidVersionFormat") << bad;
        EXPECT_EQ(r.file, "impexp/parser/JSONDocumentParser") << bad;
        // The same line for each bad text means that the refusal is raised in one place, whichever
        // part of the version is malformed.
        EXPECT_EQ(r.line, 230) << bad;
        // The report repeats the whole text as the document gives it, even when it is empty.
        EXPECT_EQ(r.items, (Items{{"impexp_kUsageTypeAttributeConfigurationVersion", bad}})) << bad;
    }
}

// Instrument and channel names of the header become the names the session is retargeted by: one
// holding U+0000 is refused before any section runs, with the member and the text as written.
TEST(JSONDocumentParser, RefusesNamesHoldingNul) {
    const std::string kNul = "A name or text of the document cannot hold the character U+0000";
    Doc alias;
    // In a raw string the escape reaches the JSON parser untouched and becomes a real NUL inside
    // the alias. The ordinary string for the channels below needs the doubled backslash for the
    // same effect.
    alias.devices = R"([{"alias": "Dev1\u0000", "modelNumber": 4139}])";
    Doc channels;
    channels.channels = "Dev1/0,Dev1/1\\u0000";
    const struct {
        const char* what;
        // References are enough because both documents are declared before the table and live as
        // long as it does.
        const Doc& doc;
        Items items;
    } cases[] = {
        {"an instrument",
         alias,
         {{"comment", kNul}, {"kUsageTypeParameterName", "alias"}, {"kUsageTypeValue", "Dev1\\u0000"}}},
        {"a channel list",
         channels,
         {{"comment", kNul},
          {"kUsageTypeParameterName", "channels"},
          {"kUsageTypeValue", "Dev1/0,Dev1/1\\u0000"}}},
    };
    for (const auto& c : cases) {
        RecordingParser recorder;
        const auto r = importInto(kOneDevice, c.doc, &recorder);
        EXPECT_EQ(r.code, ivierrors::ERR_INVALID_VALUE) << c.what;
        // The report shows the NUL as the six characters of its escape, so a name does not seem to
        // end early when the value is read as a C string.
        EXPECT_EQ(r.items, c.items) << c.what;
        EXPECT_EQ(recorder.calls, 0) << c.what;
    }
}

TEST(JSONDocumentParser, ChecksModelNumbers) {
    // Upper and lower case are mixed on purpose, so the cases below match only if names are
    // compared without regard to case.
    const ConfigurationHeader twoDevices("DEV1/0,dev2/0", "DEV1/0,dev2/0", "",
                                         {{"DEV1", 4139}, {"dev2", 4140}}, 3, 3);
    // The device with the document's model 4139 stands second, behind one of model 7. Both
    // channels belong to Dev9, which keeps the channel list as long as the document's, so the
    // refusal can only come from the models.
    const ConfigurationHeader otherFirst("X", "Dev9/0,Dev9/1", "", {{"Dev9", 7}, {"Dev1", 4139}}, 3, 3);
    // With a single document device, its model is compared with that of the session's first
    // device: 4139 against 7 is refused. With two, channels pair by position and the models of
    // their instruments are compared: "DEV2/0" meets "dev2/0", and 1 against 4140 is refused with
    // both channel names. Names are reported as the list writes them, so " DEV2/0" keeps its blank
    // although the comparison ignores it.
    const struct {
        const char* name;
        const ConfigurationHeader& header;
        std::string channels;
        std::string devices;
        // The value -1 is a mark for this loop only: such a case expects incompatibleModelNumber
        // and leaves items, line and constant unchecked.
        int32_t code;
        int line;
        Items items;
    } cases[] = {
        {"one device, same model",
         kOneDevice,
         "Dev1/0,Dev1/1",
         R"([{"alias": "Dev1", "modelNumber": 4139}])",
         0,
         0,
         {}},
        {"one device, other model",
         kOneDevice,
         "Dev1/0,Dev1/1",
         R"([{"alias": "Dev1", "modelNumber": 4140}])",
         impexp::errors::incompatibleModelNumber,
         85,
         {}},
        {"one device compares with the session's first only",
         otherFirst,
         "Dev1/0,Dev1/1",
         R"([{"alias": "Dev1", "modelNumber": 4139}])",
         impexp::errors::incompatibleModelNumber,
         85,
         {}},
        {"one device without model reads 0",
         kOneDevice,
         "Dev1/0,Dev1/1",
         R"([{"alias": "Dev1"}])",
         -1,
         0,
         {}},
        {"no devices reads 0",
         kOneDevice,
         "Dev1/0,Dev1/1",
         "[]",
         impexp::errors::incompatibleModelNumber,
         85,
         {}},
        {"two devices, names match without case",
         twoDevices,
         "dev1/0,DEV2/0",
         R"([{"alias": "dev1", "modelNumber": 4139}, {"alias": "Dev2", "modelNumber": 4140}])",
         0,
         0,
         {}},
        {"two devices, a channel's models differ",
         twoDevices,
         "dev1/0,DEV2/0",
         R"([{"alias": "dev1", "modelNumber": 4139}, {"alias": "Dev2", "modelNumber": 1}])",
         impexp::errors::incompatibleModelNumber,
         165,
         {{"kUsageTypeChannelName", "DEV2/0"}, {"kUsageTypeChannelName", "dev2/0"}}},
        {"two devices, a channel without document device",
         twoDevices,
         "dev1/0,Dev3/0",
         R"([{"alias": "dev1", "modelNumber": 4139}, {"alias": "Dev2", "modelNumber": 4140}])",
         impexp::errors::incompatibleModelNumber,
         120,
         {{"elaboration",
           "The document's channel list names the channel Dev3/0, whose instrument \"Dev3\" is none of the "
           "document's devices."},
          {"kUsageTypeChannelName", "Dev3/0"}}},
        // Blanks around a name and around its parts count for nothing, as a session reads names.
        {"two devices, blanks before the names",
         twoDevices,
         "dev1/0, DEV2/0",
         R"([{"alias": "dev1", "modelNumber": 4139}, {"alias": "Dev2", "modelNumber": 4140}])",
         0,
         0,
         {}},
        {"two devices, blanks and tabs around the names and their parts",
         twoDevices,
         " dev1/0 ,\\t DEV2 / 0\\t",
         R"([{"alias": "dev1", "modelNumber": 4139}, {"alias": "Dev2", "modelNumber": 4140}])",
         0,
         0,
         {}},
        {"two devices, a blank before a name whose models differ",
         twoDevices,
         "dev1/0, DEV2/0",
         R"([{"alias": "dev1", "modelNumber": 4139}, {"alias": "Dev2", "modelNumber": 1}])",
         impexp::errors::incompatibleModelNumber,
         165,
         {{"kUsageTypeChannelName", " DEV2/0"}, {"kUsageTypeChannelName", "dev2/0"}}},
        {"a device without alias cannot match",
         twoDevices,
         "dev1/0,DEV2/0",
         R"([{"modelNumber": 4140}, {"alias": "dev1", "modelNumber": 4139}, {"alias": "Dev2", "modelNumber": 4140}])",
         0,
         0,
         {}},
    };
    for (const auto& c : cases) {
        Doc doc;
        doc.channels = c.channels;
        doc.devices = c.devices;
        const auto r = importInto(c.header, doc);
        if (c.code == -1) {
            EXPECT_EQ(r.code, impexp::errors::incompatibleModelNumber) << c.name;
            continue;
        }
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.items, c.items) << c.name;
        if (c.code != 0) {
            EXPECT_EQ(r.line, c.line) << c.name;
            EXPECT_EQ(r.constant, "errors::incompatibleModelNumber") << c.name;
        }
    }
}

TEST(JSONDocumentParser, RefusesChannelListsOfDifferentLengthBeforeModels) {
    Doc doc;
    // The document breaks two rules at once, with three channels against the session's two and
    // model 1 against 4139. The code that comes back tells which rule is checked first.
    doc.channels = "Dev1/0,Dev1/1,Dev1/2";
    doc.devices = R"([{"alias": "Dev1", "modelNumber": 1}])";
    const auto r = importInto(kOneDevice, doc);
    EXPECT_EQ(r.code, impexp::errors::incompatibleSessionChannels);
}

TEST(JSONDocumentParser, HandsEverySectionTheMapsAndPairedNames) {
    // The session spreads its two channels over two instruments while the document has both on
    // one, so a mapping that merely exchanged instrument names would give wrong channels.
    const ConfigurationHeader header("R", "Dev7/2,Dev8/0", "", {{"Dev7", 4139}, {"Dev8", 4139}}, 3, 3);
    {
        Doc doc;
        doc.channels = "Dev1/0,Dev1/1";
        doc.devices = R"([{"alias": "Dev1", "modelNumber": 4139}])";
        RecordingParser recorder;
        ASSERT_EQ(importInto(header, doc, &recorder).code, 0);
        // Channels pair by their place in the two lists, whatever their numbers: the document's
        // second, "Dev1/1", goes to the session's second, "Dev8/0".
        EXPECT_EQ(recorder.channels, (impexp::ChannelMap{{"Dev1/0", "Dev7/2"}, {"Dev1/1", "Dev8/0"}}));
        // The device map's names, in its order.
        EXPECT_EQ(recorder.documentNames, (Names{"Dev1", "Dev1/Engine0", "Dev1/Engine1"}));
        // Each entry belongs to the document name at the same index. "Dev1" goes with "Dev7", the
        // instrument of its first channel, while "Dev1/Engine1" goes with "Dev8/Engine0", because
        // the engine names follow the channels and not the instrument.
        EXPECT_EQ(recorder.sessionNames, (Names{"Dev7", "Dev7/Engine2", "Dev8/Engine0"}));
    }
    {
        // Without channel lists there is no device map: the aliases pair by position, and
        // a device without "alias" is not in the list. Document instruments beyond the
        // session's pair with themselves.
        Doc doc;
        // An empty list is accepted although the session has two channels; the rule about lists of
        // different length does not refuse it.
        doc.channels = "";
        doc.devices = R"([{"alias": "Dev1", "modelNumber": 4139}, {"modelNumber": 4139},
                          {"alias": "Dev2", "modelNumber": 4139}, {"alias": "Dev3", "modelNumber": 4139}])";
        RecordingParser recorder;
        ASSERT_EQ(importInto(header, doc, &recorder).code, 0);
        EXPECT_TRUE(recorder.channels.empty());
        EXPECT_EQ(recorder.documentNames, (Names{"Dev1", "Dev2", "Dev3"}));
        // The entry without an alias takes no place, so "Dev2" is second and meets "Dev8". "Dev3"
        // is third, finds no session device left and keeps its own name.
        EXPECT_EQ(recorder.sessionNames, (Names{"Dev7", "Dev8", "Dev3"}));
    }
}

}  // namespace
