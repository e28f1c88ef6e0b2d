// The "advancedSequences" section: sequences read through the accessor and created again
// through the creator, step values written through the attribute setter.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "impexp/importexport/Retargeting.h"
#include "impexp/sections/AdvancedSequenceSection.h"
#include "support/ivierrors.h"
#include "support/qvmxl_errors.h"
#include "tests/unit/impexp/impexp_raised.h"

namespace {

using qvtest::Items;
using qvtest::raisedBy;
using Calls = std::vector<std::string>;

// One sequence as FakeSequences serves it. The tests fill it by position, as in {"Dev2/0", "seqB",
// {}, false, {}, 0}, so moving or inserting a member changes what those braces set.
struct Sequence {
    std::string channel;
    std::string name;
    std::vector<uint32_t> ids;
    // Says by itself whether the sequence has a commit step. An entry under -1 in `values` does
    // not turn it on, so a sequence with commit values needs both.
    bool commit = false;
    // step (-1 commit) -> id -> value; only authored values are present.
    std::map<int64_t, std::map<uint32_t, double>> values;
    // Counts the ordinary steps, the commit step not included. It may exceed the steps found in
    // `values`: with 3 steps and entries for 0 and 2, step 1 exists and is empty.
    uint64_t steps = 0;
};

// In-memory source for the section under test. An export reads `sequences` through it; an import
// starts with that list empty and has `channels` as its picture of the session.
class FakeSequences : public qvamporasharedsource::AdvancedSequenceAccessorInterface {
  public:
    // Says yes for each identifier, even 99 which has no row in the attribute table, so support by
    // the instrument never decides the outcome of these tests.
    bool isAttributeSupportedInAdvancedSequence(const std::string&, uint32_t) override { return true; }
    uint32_t getNumberOfAdvancedSequences() override { return static_cast<uint32_t>(sequences.size()); }
    // An index at or past the end throws std::out_of_range from at(), so a loop that runs too far
    // ends the test instead of reading a neighbour.
    std::string getSequenceChannel(uint64_t index) override { return sequences.at(index).channel; }
    std::string getSequenceName(uint64_t index) override { return sequences.at(index).name; }
    std::vector<uint32_t> getAttributeIds(const std::string& c, const std::string& n) override {
        return find(c, n).ids;
    }
    bool doesCommitStepExist(const std::string& c, const std::string& n) override {
        return find(c, n).commit;
    }
    uint64_t getNumberOfSteps(const std::string& c, const std::string& n) override {
        return find(c, n).steps;
    }
    // Looks up the step first and the identifier second, both without throwing, because a step
    // with no authored value has no entry in `values`. For seqA, step 1 gives false for each
    // identifier, and so does identifier 99 in step 0.
    bool isAttributeUserAuthored(const std::string& c, const std::string& n, int64_t step,
                                 uint32_t id) override {
        const auto& values = find(c, n).values;
        const auto s = values.find(step);
        return s != values.end() && s->second.count(id) != 0;
    }
    // Values are stored as double whatever their type and converted on the way out: 1006.0 is
    // returned as 1006. The double holds each 32-bit integer exactly. Both at() calls throw for a
    // value that was not authored, so a caller has to ask isAttributeUserAuthored first.
    int32_t getAttributeViInt32(const std::string& c, const std::string& n, int64_t s, uint32_t id) override {
        return static_cast<int32_t>(find(c, n).values.at(s).at(id));
    }
    double getAttributeViReal64(const std::string& c, const std::string& n, int64_t s, uint32_t id) override {
        return find(c, n).values.at(s).at(id);
    }
    // Booleans are stored as 1 and 0 in the same map of doubles, and come out in the export as
    // true and false.
    uint16_t getAttributeViBoolean(const std::string& c, const std::string& n, int64_t s,
                                   uint32_t id) override {
        return static_cast<uint16_t>(find(c, n).values.at(s).at(id));
    }
    // Gives the session's own spelling for a name that the map's comparison treats as equal, so "
    // dev9 / 0" becomes "Dev9/0". A name that matches no entry comes back as it was written.
    std::string sessionChannelName(const std::string& written) override {
        const auto found = channels.find(written);
        return found != channels.end() ? found->second : written;
    }

    // Filled directly by the tests; the order here is the index order of the getters and the order
    // of the sequences in the exported text.
    std::vector<Sequence> sequences;
    // The session's channels, by any spelling the session reads as theirs.
    std::map<std::string, std::string, impexp::ChannelNameLess> channels{
        {"Dev1/0", "Dev1/0"}, {"Dev2/0", "Dev2/0"}, {"Dev7/0", "Dev7/0"}, {"Dev9/0", "Dev9/0"}};

  private:
    // Compares both names character by character, unlike `channels`, so a caller has to pass back
    // what getSequenceChannel and getSequenceName returned. The reference points into `sequences`
    // and ends with the next push_back that reallocates.
    const Sequence& find(const std::string& channel, const std::string& name) {
        for (const auto& s : sequences) {
            if (s.channel == channel && s.name == name) {
                return s;
            }
        }
        // Throwing makes a request for an unknown pair visible; an empty Sequence returned here
        // could pass for a real one without attributes.
        throw std::out_of_range(name);
    }
};

// Records every creation and write in order.
class Recorder : public qvamporasharedsource::AdvancedSequenceCreatorInterface,
                 public hedron::AttributeSetterInterface {
  public:
    // Writes a semicolon after each identifier, so {1250001, 1250006} reads "[1250001;1250006;]"
    // and an empty list "[]". An inactive sequence would leave the text ending in "] " and thereby
    // differ from the expected "] active".
    int32_t create(const std::string& channel, const std::string& name, const std::vector<uint32_t>& ids,
                   bool active) override {
        std::string text = "create " + channel + " " + name + " [";
        for (uint32_t id : ids) {
            text += std::to_string(id) + ";";
        }
        calls.push_back(text + "] " + (active ? "active" : ""));
        return 0;
    }
    // The flag is not recorded, so the expected lists say nothing about it. That the step belongs
    // to the sequence created last on the channel shows from the order of the entries alone.
    int32_t createStep(const std::string& channel, bool) override { return record("step " + channel); }
    int32_t createCommitStep(const std::string& channel, bool) override {
        return record("commit " + channel);
    }
    // The prefix handed to set names the setter that was called, so a value of the right size sent
    // through the wrong setter still fails the comparison.
    int32_t setAttributeViInt32(const char* c, uint32_t id, int32_t v) override {
        return set("i32", c, id, v);
    }
    int32_t setAttributeViInt64(const char* c, uint32_t id, int64_t v) override {
        return set("i64", c, id, std::to_string(v));
    }
    // The stream's default format applies: 5.0 is recorded as "5" and 1.5 as "1.5". It keeps six
    // significant digits, so test values should need no more than that to be told apart.
    int32_t setAttributeViReal64(const char* c, uint32_t id, double v) override {
        return set("f64", c, id, v);
    }
    int32_t setAttributeViSession(const char*, uint32_t, uint32_t) override { return record("session"); }
    int32_t setAttributeViBoolean(const char* c, uint32_t id, uint16_t v) override {
        return set("bool", c, id, v);
    }
    // The quotes make an empty text visible: it is recorded as '' instead of as nothing after the
    // last blank.
    int32_t setAttributeViString(const char* c, uint32_t id, const char* v) override {
        return set("str", c, id, std::string("'") + v + "'");
    }
    // Creations and attribute writes share this one list on purpose, since the tests check how the
    // two interleave: a step has to be created before its values are written.
    Calls calls;

  private:
    // Returns 0, the success status, for each call, so an import under test is never cut short by
    // an error of the session.
    int32_t record(const std::string& call) {
        calls.push_back(call);
        return 0;
    }
    template <typename T>
    int32_t set(const char* type, const char* channel, uint32_t id, const T& value) {
        // An empty channel name leaves two blanks in a row, as in "i32  1150054 1020", which is
        // how a write to all channels is recognised in the expectations.
        std::ostringstream text;
        text << type << " " << channel << " " << id << " " << value;
        return record(text.str());
    }
};

// Shared by the export helper, the import helper and the attribute table test, so all three work
// from the same names, types and kinds.
const qvamporazel::IviAttributeInfo kInfo;

// Renders the section for the accessor's sequences and returns it as compact JSON, so that the
// expected texts do not depend on the indentation of the pretty writer.
std::string exported(FakeSequences& accessor) {
    Recorder recorder;
    // The factory takes a creator and a setter even for an export. One Recorder serves as both,
    // and what it records is not looked at here.
    qvamporasharedsource::AdvancedSequenceConfigurationEntityFactory factory(accessor, kInfo, recorder,
                                                                             recorder, 1);
    rapidjson::StringBuffer buffer;
    impexp::PrettyWriter pretty(buffer);
    impexp::WriterHelper writer(pretty);
    // The renderer adds a member, a key with its list, which is valid JSON only inside an object.
    // Without this pair the text could not be parsed again below.
    writer.startObject();
    factory.createRenderer()->render(writer);
    writer.endObject();
    // Parsing and writing again drops the whitespace and keeps the order of members, so
    // {"advancedSequences": [] } becomes {"advancedSequences":[]}. The order in which the renderer
    // writes members is therefore part of the expectation.
    rapidjson::Document document;
    document.Parse(buffer.GetString());
    rapidjson::StringBuffer compact;
    rapidjson::Writer<rapidjson::StringBuffer> out(compact);
    document.Accept(out);
    return compact.GetString();
}

// The document's list: Dev1/0 moves to Dev7/0, the others stay where they are.
const impexp::ChannelMap kListed{{"Dev1/0", "Dev7/0"}, {"Dev2/0", "Dev2/0"}, {"c", "c"}};

// Runs one import of the given list of sequences and returns what it raised. The calls stay in the
// caller's Recorder, so a test can check both the error and that nothing reached the session.
// Session type 1 is the default; 0 is the synchronized session.
qvtest::Raised imported(Recorder& recorder, const std::string& sequences, int32_t sessionType = 1,
                        const impexp::ChannelMap& channels = kListed) {
    FakeSequences accessor;
    qvamporasharedsource::AdvancedSequenceConfigurationEntityFactory factory(accessor, kInfo, recorder,
                                                                             recorder, sessionType);
    auto document = std::make_shared<impexp::JsonDocument>();
    // Wraps the list in the object that carries the section's key. This form of Parse copies its
    // strings into the document, so the temporary text may end with the statement.
    document->Parse(("{\"advancedSequences\": " + sequences + "}").c_str());
    // An EXPECT and not an ASSERT, because ASSERT macros return without a value and cannot be used
    // in a function that has a result. It tells a typing error in a test's JSON from a refusal by
    // the section.
    EXPECT_FALSE(document->HasParseError()) << sequences;
    // The iterator arguments below all come from this empty vector, so the parser is given empty
    // ranges. It has to live until parse returns.
    const std::vector<std::string> none;
    return raisedBy([&] {
        factory.createParser()->parse(document, channels, impexp::AttributeValueRetargeterMap(), none.begin(),
                                      none.end(), none.begin());
    });
}

// Voltage level (ViReal64), output function (ViInt32), output enabled (ViBoolean),
// merged channels (ViString: no step facade) and an identifier of no row.
constexpr uint32_t kLevel = 1250001;
constexpr uint32_t kFunction = 1150008;
constexpr uint32_t kEnabled = 1250006;
constexpr uint32_t kMerged = 1150249;

// Covers the export alone: an empty list, then one sequence with a commit step, an empty step and
// attributes without step items, then one with nothing in it.
TEST(AdvancedSequenceSection, WritesSequencesWithTheirAuthoredValues) {
    FakeSequences accessor;
    EXPECT_EQ(exported(accessor), R"({"advancedSequences":[]})");

    // Identifiers 1150249 and 99 are listed to show that "attributeIds" is written in full and in
    // order, while neither gives a step item in the expected text.
    Sequence first{"Dev1/0", "seqA", {kLevel, kFunction, kEnabled, kMerged, 99}, true, {}, 3};
    first.values[-1] = {{kEnabled, 1}};
    // The value for kMerged is authored, yet step 0 is expected to hold two items and not three: a
    // text attribute of this kind has no step form to write.
    first.values[0] = {{kLevel, 1.5}, {kFunction, 1006}, {kMerged, 1}};
    first.values[2] = {{kEnabled, 0}};
    accessor.sequences.push_back(first);
    // Without a commit step the "commitStep" member is absent from the output, which differs from
    // the empty list that a commit step without values would have.
    accessor.sequences.push_back(Sequence{"Dev2/0", "seqB", {}, false, {}, 0});
    EXPECT_EQ(
        exported(accessor),
        R"({"advancedSequences":[{"name":"seqA","channel":"Dev1/0","attributeIds":[1250001,1150008,1250006,)"
        R"(1150249,99],"commitStep":[{"id":1250006,"channel":"Dev1/0","name":"QVAMPORA_ATTR_OUTPUT_ENABLED",)"
        R"("value":true}],"steps":[[{"id":1250001,"channel":"Dev1/0","name":"QVAMPORA_ATTR_VOLTAGE_LEVEL",)"
        R"("value":1.5},{"id":1150008,"channel":"Dev1/0","name":"QVAMPORA_ATTR_OUTPUT_FUNCTION","value":1006}],)"
        R"([],[{"id":1250006,"channel":"Dev1/0","name":"QVAMPORA_ATTR_OUTPUT_ENABLED","value":false}]]},)"
        R"({"name":"seqB","channel":"Dev2/0","attributeIds":[],"steps":[]}]})");
}

// Follows one import from start to end. The sequences are made in document order, each with its
// commit step before its ordinary steps, and one group of writes follows for all touched channels
// together.
TEST(AdvancedSequenceSection, CreatesSequencesAndClosesOnTheTouchedChannels) {
    Recorder recorder;
    ASSERT_FALSE(imported(recorder, R"([
        {"name": "s1", "channel": "Dev2/0", "attributeIds": [1250001], "steps": [[]]},
        {"name": "s2", "channel": "Dev1/0", "attributeIds": [1250001, 1250006, 1150008, 1150075, 1150074],
         "commitStep": [],
         "steps": [[{"id": 1250001, "channel": "Dev1/0", "value": 5},
                    {"id": 1250006, "channel": "Dev1/0", "value": false},
                    {"id": 1150008, "channel": "Dev1/0", "value": 4294967295},
                    {"id": 1150075, "channel": "Dev1/0", "value": 3},
                    {"id": 1150074, "channel": "Dev1/0", "value": "x"}],
                   [{"id": 1250006, "channel": "Dev1/0", "value": true}]]},
        {"name": "s3", "channel": "Dev2/0", "attributeIds": [], "steps": []}])")
                     .raised);
    // Channel Dev1/0 of the document appears as Dev7/0 because of kListed. The unsigned 4294967295
    // is accepted for a 32-bit attribute and written as -1, the same 32 bits. Dev2/0 is used by s1
    // and s3 but named once in the closing writes, and the empty commit step of s2 is still
    // created.
    EXPECT_EQ(recorder.calls, (Calls{
                                  "create Dev2/0 s1 [1250001;] active",
                                  "step Dev2/0",
                                  "create Dev7/0 s2 [1250001;1250006;1150008;1150075;1150074;] active",
                                  "commit Dev7/0",
                                  "step Dev7/0",
                                  "f64 Dev7/0 1250001 5",
                                  "bool Dev7/0 1250006 0",
                                  "i32 Dev7/0 1150008 -1",
                                  "i64 Dev7/0 1150075 3",
                                  "str Dev7/0 1150074 'x'",
                                  "step Dev7/0",
                                  "bool Dev7/0 1250006 1",
                                  "create Dev2/0 s3 [] active",
                                  "i64 Dev2/0,Dev7/0 1150075 0",
                                  "str Dev2/0,Dev7/0 1150074 ''",
                                  "i32 Dev2/0,Dev7/0 1150054 1020",
                              }));

    // A synchronized session takes the closing write with an empty channel name, although the one
    // sequence touches a single channel.
    Recorder synchronized;
    ASSERT_FALSE(
        imported(synchronized, R"([{"name": "s", "channel": "Dev1/0", "attributeIds": [], "steps": []}])", 0)
            .raised);
    EXPECT_EQ(synchronized.calls.back(), "i32  1150054 1020") << "all channels of a synchronized session";

    Recorder none;
    ASSERT_FALSE(imported(none, "[]").raised);
    EXPECT_TRUE(none.calls.empty()) << "no sequence: the source mode is not touched";
}

// The rows of the first part each break the channel of a step item, the loop after them respells
// it harmlessly, and the last loop breaks the type of a value.
TEST(AdvancedSequenceSection, RefusesStepValuesOfAnotherChannelOrKind) {
    // The step item's channel member, the name it gives, what the text says of it, and whether
    // the document has no channel list (every channel is then the document's own).
    const struct {
        const char* member;
        const char* name;
        const char* said;
        // Selects an empty channel map. Dev2/0 is then still refused: it is a channel of the
        // session, but not the one the sequence is on.
        bool unlisted;
    } channels[] = {
        {R"("channel": "Dev7/0",)", "Dev7/0",
         "names the channel Dev7/0, which the document's channel list \"\" does not hold", false},
        {R"("channel": "Dev2/0",)", "Dev2/0",
         "names the channel Dev2/0, another than its sequence's channel Dev1/0 in the document's channel "
         "list \"\"",
         false},
        {R"("channel": "Dev2/0",)", "Dev2/0",
         "names the channel Dev2/0, another than its sequence's channel Dev1/0 in the document's channel "
         "list \"\"",
         true},
        {R"("channel": "Dev1/1",)", "Dev1/1",
         "names the channel Dev1/1, which the document's channel list \"\" does not hold", false},
        {R"("channel": 5,)", "", "names no channel", false},
        {"", "", "names no channel", false},
    };
    for (const auto& c : channels) {
        SCOPED_TRACE(std::string(c.member) + (c.unlisted ? " (no channel list)" : ""));
        Recorder recorder;
        // The first step item is correct and the second carries the row's channel, so the check
        // has to reach beyond the first item of a step. In the Dev7/0 row the name is the target
        // of Dev1/0 and not a name in the document's list, and so it is refused.
        const auto r = imported(recorder,
                                R"([{"name": "s", "channel": "Dev1/0", "attributeIds": [1250001],
            "steps": [[{"id": 1250001, "channel": "Dev1/0", "value": 1},
                       {"id": 1250001, )" +
                                    std::string(c.member) + R"( "value": 2}]]}])",
                                1, c.unlisted ? impexp::ChannelMap() : kListed);
        EXPECT_EQ(r.code, ivierrors::ERR_UNKNOWN_CHANNEL_NAME);
        EXPECT_EQ(r.file, "impexp/AdvancedSequenceJSONParser");
        // The reported file and line are compared with fixed literals, so they are part of what
        // the parser has to keep when its own code moves.
        EXPECT_EQ(r.line, 249);
        // The order of the items counts as well. When the channel member is missing or is a
        // number, the reported channel name is empty and the text says "names no channel".
        EXPECT_EQ(r.items,
                  (Items{{"comment", "Sequence Channel and Step Attribute Channel should be the same"},
                         {"elaboration", std::string("A step item of the advanced sequence 's' ") + c.said +
                                             ": each step item names the channel of its "
                                             "sequence. Nothing was changed."},
                         {"kUsageTypeChannelName", c.name},
                         {"kUsageTypeChannelNames", ""}}));
        EXPECT_TRUE(recorder.calls.empty())
            << "the whole section is checked before the first sequence is made";
    }
    // The sequence's channel as a session reads it (instrument in another case, blanks around
    // the name or its parts) is that channel: the value goes to the sequence's session channel.
    for (const char* same : {"dev1/0", " Dev1/0 ", "DEV1 / 0"}) {
        SCOPED_TRACE(same);
        Recorder recorder;
        // The odd spelling stands in the step item alone. For " Dev1/0 " the blanks are dropped,
        // the name matches the sequence's Dev1/0, and the value 2 is written to Dev7/0.
        const auto r = imported(recorder, R"([{"name": "s", "channel": "Dev1/0", "attributeIds": [1250001],
            "steps": [[{"id": 1250001, "channel": ")" +
                                              std::string(same) + R"(", "value": 2}]]}])");
        EXPECT_FALSE(r.raised) << r.code;
        EXPECT_NE(std::find(recorder.calls.begin(), recorder.calls.end(), "f64 Dev7/0 1250001 2"),
                  recorder.calls.end());
    }

    // Channel "c" is mapped to itself in kListed, so the channel passes and the value's type is
    // what gets refused: a text as identifier, a number as commit step item, 1.5 for a 32-bit
    // integer, and a number for a text.
    for (const char* bad :
         {R"([{"name": "s", "channel": "c", "attributeIds": ["1"], "steps": []}])",
          R"([{"name": "s", "channel": "c", "attributeIds": [], "commitStep": [1], "steps": []}])",
          R"([{"name": "s", "channel": "c", "attributeIds": [1150008], "steps": [[
                                {"id": 1150008, "channel": "c", "value": 1.5}]]}])",
          R"([{"name": "s", "channel": "c", "attributeIds": [1150074], "steps": [[
                                {"id": 1150074, "channel": "c", "value": 1}]]}])"}) {
        Recorder refused;
        EXPECT_EQ(imported(refused, bad).code, ivierrors::ERR_INVALID_VALUE) << bad;
        EXPECT_TRUE(refused.calls.empty()) << bad;
    }
}

// What the document alone decides about a sequence is refused before the first sequence is
// made: a sequence no channel can hold, attributes no sequence can hold, step values outside
// their sequence's attributes (which would otherwise reach the channel itself).
// The text that refuses an item whose "name" names another attribute than its "id".
std::string renamed(const std::string& name, const std::string& id, const std::string& idName) {
    // Builds the expected text from its three parts, so it has to match the parser's wording
    // character by character. With ("A", "1", "B") it begins: The item's "name" A names another
    // attribute than its "id" 1, which is B.
    return "The item's \"name\" " + name + " names another attribute than its \"id\" " + id + ", which is " +
           idName + ": give the id and the name of one attribute. Nothing was changed.";
}

// A sequence reaches the session only through the positions of the document's own channel list,
// and an identifier outside the attribute ids' range (0 to 2^32-1) names no attribute, whatever
// its low 32 bits name: both are refused before the first sequence is made, the id as written.
TEST(AdvancedSequenceSection, RefusesChannelsOutsideTheListAndIdsOutsideTheRange) {
    // Puts the same channel on the sequence and its step item, so the two never disagree here.
    // Identifiers are pasted in as text, which lets numbers too large for any C++ integer type
    // used here reach the parser unchanged.
    const auto sequence = [](const std::string& channel, const std::string& ids, const std::string& id) {
        return R"([{"name": "ramp", "channel": ")" + channel + R"(", "attributeIds": [)" + ids +
               R"(], "steps": [[{"id": )" + id + R"(, "channel": ")" + channel + R"(", "value": 1.5}]]}])";
    };
    // The expected items name Dev1/0, the channel as the document writes it, and not Dev7/0, the
    // channel it is mapped to.
    const auto beyond = [](const std::string& id) { return qvtest::idOutsideTheRange(id, "Dev1/0"); };
    // Dev9/0 in the first row is known to the fake session but absent from kListed, so it is the
    // list that refuses it. The other rows vary one identifier, in the step item or among the
    // sequence's attributes.
    const struct {
        const char* what;
        std::string sequences;
        int32_t code;
        const char* file;
        int line;
        Items items;
    } cases[] = {
        {"a channel outside the list", sequence("Dev9/0", "1250001", "1250001"),
         ivierrors::ERR_UNKNOWN_CHANNEL_NAME, "impexp/AdvancedSequenceJSONParser", 288,
         Items{{"elaboration",
                "The advanced sequence 'ramp' names the channel Dev9/0, which the document's "
                "channel list \"\" does not hold: a document reaches the session's channels only "
                "through the positions of its own list. Nothing was changed."},
               {"kUsageTypeChannelName", "Dev9/0"},
               {"kUsageTypeChannelNames", ""}}},
        {"a step id of 2^32 + 1250001", sequence("Dev1/0", "1250001", "4296217297"),
         ivierrors::ERR_INVALID_ATTRIBUTE, "impexp/parser/JsonValues", 44, beyond("4296217297")},
        {"a step id of -1", sequence("Dev1/0", "1250001", "-1"), ivierrors::ERR_INVALID_ATTRIBUTE,
         "impexp/parser/JsonValues", 44, beyond("-1")},
        {"a sequence attribute of 2^32 + 1250001", sequence("Dev1/0", "4296217297", "1250001"),
         ivierrors::ERR_INVALID_ATTRIBUTE, "impexp/parser/JsonValues", 44, beyond("4296217297")},
        {"a sequence attribute of -1", sequence("Dev1/0", "1250001,-1", "1250001"),
         ivierrors::ERR_INVALID_ATTRIBUTE, "impexp/parser/JsonValues", 44, beyond("-1")},
        {"a sequence attribute of 2^63", sequence("Dev1/0", "1250001,9223372036854775808", "1250001"),
         ivierrors::ERR_INVALID_ATTRIBUTE, "impexp/parser/JsonValues", 44, beyond("9223372036854775808")},
        {"a sequence attribute of 2^64 - 1", sequence("Dev1/0", "18446744073709551615", "1250001"),
         ivierrors::ERR_INVALID_ATTRIBUTE, "impexp/parser/JsonValues", 44, beyond("18446744073709551615")},
    };
    // 4296217297 is 4294967296 + 1250001, so cutting it to 32 bits would give the valid voltage
    // level identifier and the import would go through. Comparing the reported identifier as
    // written shows that no such cut happened before the check.
    for (const auto& c : cases) {
        Recorder recorder;
        const auto r = imported(recorder, c.sequences);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.file, c.file) << c.what;
        EXPECT_EQ(r.line, c.line) << c.what;
        EXPECT_EQ(r.items, c.items) << c.what;
        EXPECT_TRUE(recorder.calls.empty()) << c.what;
    }
}

// A document without a channel list names the session's channels themselves: its sequences
// are made on the channels of those names, read as the session reads names, so that two
// spellings of one channel are that one channel.
TEST(AdvancedSequenceSection, ADocumentWithoutAListMakesItsSequencesOnTheChannelsItNames) {
    // The empty channel map passed below stands for a document without a list. Names are then
    // resolved through the fake's `channels` instead of through kListed, so Dev1/0 stays Dev1/0.
    Recorder recorder;
    ASSERT_FALSE(imported(recorder, R"([
        {"name": "ramp", "channel": " dev9 / 0", "attributeIds": [1250001],
         "steps": [[{"id": 1250001, "channel": "Dev9/0", "value": 1.5}]]},
        {"name": "hold", "channel": "Dev1/0", "attributeIds": [], "steps": []}])",
                          1, {})
                     .raised);
    // The sequences keep the order of the document, Dev9/0 before Dev1/0, but the closing writes
    // name the channels in sorted order, "Dev1/0,Dev9/0". The step item's plain "Dev9/0" matches
    // the sequence's " dev9 / 0" because both resolve to the same channel.
    EXPECT_EQ(recorder.calls, (Calls{
                                  "create Dev9/0 ramp [1250001;] active",
                                  "step Dev9/0",
                                  "f64 Dev9/0 1250001 1.5",
                                  "create Dev1/0 hold [] active",
                                  "i64 Dev1/0,Dev9/0 1150075 0",
                                  "str Dev1/0,Dev9/0 1150074 ''",
                                  "i32 Dev1/0,Dev9/0 1150054 1020",
                              }));

    // "Dev1/0" and "DEV1/0 " differ as texts but are one channel, so the second "hold" is a
    // duplicate there. The message names the channel in the session's spelling, not in either
    // sequence's own.
    Recorder twice;
    const qvtest::Raised raised = imported(twice, R"([
        {"name": "hold", "channel": "Dev1/0", "attributeIds": [], "steps": []},
        {"name": "hold", "channel": "DEV1/0 ", "attributeIds": [], "steps": []}])",
                                           1, {});
    ASSERT_TRUE(raised.raised);
    EXPECT_EQ(raised.code, ivierrors::ERR_INVALID_VALUE);
    EXPECT_EQ(raised.items,
              (Items{{"elaboration",
                      "The document gives the advanced sequence 'hold' twice on the channel Dev1/0: a "
                      "channel holds one advanced sequence of a name."},
                     {"kUsageTypeValue", "hold"},
                     {"kUsageTypeChannelName", "Dev1/0"}}));
    EXPECT_TRUE(twice.calls.empty());
}

// Each row changes one thing in a sequence that is otherwise accepted and names the full error
// expected for it. The end of the test shows the accepted counterparts.
TEST(AdvancedSequenceSection, RefusesSequencesAndStepValuesNoChannelCanHold) {
    const auto sequence = [](const std::string& name, const std::string& ids, const std::string& items,
                             const std::string& commit = "") {
        return R"({"name": )" + name + R"(, "channel": "Dev1/0", "attributeIds": [)" + ids + "]" +
               (commit.empty() ? "" : R"(, "commitStep": [)" + commit + "]") + R"(, "steps": [[)" + items +
               "]]}";
    };
    const std::string level = R"({"id": 1250001, "channel": "Dev1/0", "value": 1.5})";
    // A correct value in itself. It is refused where used because 1250006 is missing from the
    // "attributeIds" of the sequence around it.
    const std::string enabledOff = R"({"id": 1250006, "channel": "Dev1/0", "value": false})";
    const std::string good = sequence(R"("ramp")", "1250001", level);
    const std::string kNul = "A name or text of the document cannot hold the character U+0000";
    const struct {
        const char* what;
        std::string sequences;
        int32_t code;
        // Tells the groups of refusals apart: 276 for names and channels, 262 for identifiers
        // without a row, 268 for an attribute or value that does not fit, 256 for a name that
        // contradicts its identifier. Rows of one group share the error code and the kinds of
        // items.
        int line;
        Items items;
    } cases[] = {
        {"an empty name", "[" + sequence(R"("")", "1250001", level) + "]", ivierrors::ERR_INVALID_VALUE, 276,
         Items{{"comment", "An advanced sequence needs a name"},
               {"kUsageTypeValue", ""},
               {"kUsageTypeChannelName", "Dev7/0"}}},
        {"one name twice on a channel", "[" + good + "," + good + "]", ivierrors::ERR_INVALID_VALUE, 276,
         Items{
             {"elaboration",
              "The document gives the advanced sequence 'ramp' twice on the channel Dev7/0: a channel holds "
              "one "
              "advanced sequence of a name."},
             {"kUsageTypeValue", "ramp"},
             {"kUsageTypeChannelName", "Dev7/0"}}},
        {"an identifier of no attribute", "[" + sequence(R"("ramp")", "1250001,1999999", level) + "]",
         ivierrors::ERR_INVALID_ATTRIBUTE, 262,
         Items{{"kUsageTypeAttributeId", "1999999"}, {"kUsageTypeChannelName", "Dev7/0"}}},
        {"a session-wide attribute", "[" + sequence(R"("ramp")", "1250001,1050002", level) + "]",
         ivierrors::ERR_INVALID_VALUE, 268,
         Items{{"comment", "Only an attribute of a channel can be part of an advanced sequence"},
               {"kUsageTypeAttributeId", "1050002"},
               {"kUsageTypeChannelName", "Dev7/0"}}},
        {"a step value of no attribute",
         "[" + sequence(R"("ramp")", "1250001", R"({"id": 1999999, "channel": "Dev1/0", "value": 1})") + "]",
         ivierrors::ERR_INVALID_ATTRIBUTE, 262,
         Items{{"kUsageTypeAttributeId", "1999999"}, {"kUsageTypeChannelName", "Dev7/0"}}},
        {"a step value without identifier",
         "[" + sequence(R"("ramp")", "1250001", R"({"channel": "Dev1/0", "value": 1})") + "]",
         ivierrors::ERR_INVALID_ATTRIBUTE, 262,
         Items{{"kUsageTypeAttributeId", "0"}, {"kUsageTypeChannelName", "Dev7/0"}}},
        {"a step value of another attribute",
         "[" + sequence(R"("ramp")", "1250001", level + "," + enabledOff) + "]", ivierrors::ERR_INVALID_VALUE,
         268,
         Items{{"elaboration",
                "A step of the advanced sequence 'ramp' holds a value of an attribute that is not among the "
                "sequence's \"attributeIds\": a step holds values of its sequence's attributes only."},
               {"kUsageTypeAttributeId", "1250006"},
               {"kUsageTypeChannelName", "Dev7/0"}}},
        {"a commit step value of another attribute",
         "[" + sequence(R"("ramp")", "1250001", level, enabledOff) + "]", ivierrors::ERR_INVALID_VALUE, 268,
         Items{{"elaboration",
                "A step of the advanced sequence 'ramp' holds a value of an attribute that is not among the "
                "sequence's \"attributeIds\": a step holds values of its sequence's attributes only."},
               {"kUsageTypeAttributeId", "1250006"},
               {"kUsageTypeChannelName", "Dev7/0"}}},
        // The session takes names as C strings: "ra\u0000a" and "ra\u0000b" would both be "ra" there.
        {"two names that differ after U+0000",
         "[" + sequence(R"("ra\u0000a")", "1250001", level) + "," +
             sequence(R"("ra\u0000b")", "1250001", level) + "]",
         ivierrors::ERR_INVALID_VALUE, 276,
         Items{{"comment", kNul}, {"kUsageTypeValue", "ra\\u0000a"}, {"kUsageTypeChannelName", "Dev7/0"}}},
        {"a name that is empty before U+0000", "[" + sequence(R"("\u0000ramp")", "1250001", level) + "]",
         ivierrors::ERR_INVALID_VALUE, 276,
         Items{{"comment", kNul}, {"kUsageTypeValue", "\\u0000ramp"}, {"kUsageTypeChannelName", "Dev7/0"}}},
        {"a channel holding U+0000",
         R"([{"name": "ramp", "channel": "Dev1/0\u0000", "attributeIds": [1250001], "steps": []}])",
         ivierrors::ERR_INVALID_VALUE, 276,
         Items{{"comment", kNul}, {"kUsageTypeValue", "ramp"}, {"kUsageTypeChannelName", "Dev1/0\\u0000"}}},
        {"a step channel holding U+0000",
         "[" + sequence(R"("ramp")", "1250001", R"({"id": 1250001, "channel": "Dev1/0\u0000", "value": 1})") +
             "]",
         ivierrors::ERR_INVALID_VALUE, 276,
         Items{{"comment", kNul}, {"kUsageTypeValue", "ramp"}, {"kUsageTypeChannelName", "Dev1/0\\u0000"}}},
        {"a step text holding U+0000",
         "[" +
             sequence(R"("ramp")", "1150074", R"({"id": 1150074, "channel": "Dev1/0", "value": "s\u0000"})") +
             "]",
         ivierrors::ERR_INVALID_VALUE, 268,
         Items{{"comment", kNul}, {"kUsageTypeAttributeId", "1150074"}, {"kUsageTypeChannelName", "Dev7/0"}}},
        // A boolean takes true or false only: 1 or "true" for "enabled" would otherwise be read as
        // false and switch the output off.
        {"a step boolean written 1",
         "[" + sequence(R"("ramp")", "1250006", R"({"id": 1250006, "channel": "Dev1/0", "value": 1})") + "]",
         ivierrors::ERR_INVALID_VALUE, 268,
         Items{{"comment", "Value must be true or false"},
               {"kUsageTypeAttributeId", "1250006"},
               {"kUsageTypeChannelName", "Dev7/0"}}},
        {"a step boolean written as a text",
         "[" + sequence(R"("ramp")", "1250006", R"({"id": 1250006, "channel": "Dev1/0", "value": "true"})") +
             "]",
         ivierrors::ERR_INVALID_VALUE, 268,
         Items{{"comment", "Value must be true or false"},
               {"kUsageTypeAttributeId", "1250006"},
               {"kUsageTypeChannelName", "Dev7/0"}}},
        // A step value renamed by hand to another attribute, its id left: which was meant nobody can
        // tell. The names a document writes and the header's count alike.
        {"a step value named as another attribute",
         "[" +
             sequence(
                 R"("ramp")", "1250001,1250005",
                 R"({"id": 1250001, "channel": "Dev1/0", "name": "QVAMPORA_ATTR_CURRENT_LIMIT", "value": 0.5})") +
             "]",
         ivierrors::ERR_INVALID_ATTRIBUTE, 256,
         Items{{"elaboration",
                renamed("QVAMPORA_ATTR_CURRENT_LIMIT", "1250001", "QVAMPORA_ATTR_VOLTAGE_LEVEL")},
               {"kUsageTypeChannelName", "Dev1/0"}}},
        {"a commit step value named by the header as another attribute",
         "[" +
             sequence(
                 R"("ramp")", "1250001", level,
                 R"({"id": 1250001, "channel": "Dev1/0", "name": "IVIDCPWR_ATTR_OVP_LIMIT", "value": 6.5})") +
             "]",
         ivierrors::ERR_INVALID_ATTRIBUTE, 256,
         Items{{"elaboration", renamed("IVIDCPWR_ATTR_OVP_LIMIT", "1250001", "QVAMPORA_ATTR_VOLTAGE_LEVEL")},
               {"kUsageTypeChannelName", "Dev1/0"}}},
        {"a step value named as an IVI inherent attribute",
         "[" +
             sequence(
                 R"("ramp")", "1250001",
                 R"({"id": 1250001, "channel": "Dev1/0", "name": "IVI_ATTR_RANGE_CHECK", "value": 6.5})") +
             "]",
         ivierrors::ERR_INVALID_ATTRIBUTE, 256,
         Items{{"elaboration", renamed("IVI_ATTR_RANGE_CHECK", "1250001", "QVAMPORA_ATTR_VOLTAGE_LEVEL")},
               {"kUsageTypeChannelName", "Dev1/0"}}},
        {"a commit step boolean written null",
         "[" +
             sequence(R"("ramp")", "1250006", R"({"id": 1250006, "channel": "Dev1/0", "value": true})",
                      R"({"id": 1250006, "channel": "Dev1/0", "value": null})") +
             "]",
         ivierrors::ERR_INVALID_VALUE, 268,
         Items{{"comment", "Value must be true or false"},
               {"kUsageTypeAttributeId", "1250006"},
               {"kUsageTypeChannelName", "Dev7/0"}}},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        // A good sequence first: nothing of it is made either.
        std::string sequences = c.sequences;
        // Position 1 is just behind the opening bracket, so "[X]" becomes "[first,X]". The name
        // "first" is used by no row, which keeps this extra sequence from causing a duplicate
        // itself.
        sequences.insert(1, sequence(R"("first")", "1250001", level) + ",");
        const auto r = imported(recorder, sequences);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.file, "impexp/AdvancedSequenceJSONParser") << c.what;
        EXPECT_EQ(r.line, c.line) << c.what;
        EXPECT_EQ(r.items, c.items) << c.what;
        // The correct sequence in front would have been created by now if checking and creating
        // went hand in hand. An empty list shows that the whole document is checked beforehand.
        EXPECT_TRUE(recorder.calls.empty()) << c.what;
    }
    // The counterpart to the rows above: the sequence they are built from is accepted when
    // unchanged, so each refusal is due to what its row altered.
    Recorder recorder;
    EXPECT_FALSE(imported(recorder, "[" + good + "]").raised);
    EXPECT_EQ(recorder.calls.front(), "create Dev7/0 ramp [1250001;] active");
    // A step value named as its own attribute in either form, by a name of no attribute (another
    // release's, or another attribute's name with more after a U+0000) or by no text goes by its id.
    const std::string named = sequence(
        R"("named")", "1250001",
        R"({"id": 1250001, "channel": "Dev1/0", "name": "IVIDCPWR_ATTR_VOLTAGE_LEVEL", "value": 1},)"
        R"({"id": 1250001, "channel": "Dev1/0", "name": "QVAMPORA_ATTR_RETIRED", "value": 2},)"
        R"({"id": 1250001, "channel": "Dev1/0", "name": "QVAMPORA_ATTR_CURRENT_LIMIT\u0000x", "value": 5},)"
        R"({"id": 1250001, "channel": "Dev1/0", "name": 1250005, "value": 3})",
        R"({"id": 1250001, "channel": "Dev1/0", "name": "QVAMPORA_ATTR_VOLTAGE_LEVEL", "value": 4})");
    // The five items carry the distinct values 1 to 5, so each expected write can be traced to one
    // way of naming: 4 is the commit step, 3 the item whose "name" is a number, 5 the one with
    // text after U+0000.
    Recorder namedRecorder;
    const auto r = imported(namedRecorder, "[" + named + "]");
    EXPECT_FALSE(r.raised) << r.code;
    for (const char* value : {"f64 Dev7/0 1250001 4", "f64 Dev7/0 1250001 1", "f64 Dev7/0 1250001 2",
                              "f64 Dev7/0 1250001 5", "f64 Dev7/0 1250001 3"}) {
        // Searches for each write on its own and so does not fix the order in which the five
        // arrive.
        EXPECT_NE(std::find(namedRecorder.calls.begin(), namedRecorder.calls.end(), value),
                  namedRecorder.calls.end())
            << value;
    }
}

// Guards the table that the section's names, types and channel checks rest on, first by counting
// its rows and then by looking up single identifiers.
TEST(AttributeTable, HoldsTheExportableAttributes) {
    std::map<int32_t, int> byType;
    std::map<int32_t, int> byKind;
    // The maps start each new key at 0, so a type or kind that occurs for the first time shows up
    // as an extra key and fails the comparison.
    for (size_t i = 0; i < qvamporazel::kIviAttributeCount; ++i) {
        ++byType[qvamporazel::kIviAttributes[i].iviType];
        ++byKind[qvamporazel::kIviAttributes[i].kind];
    }
    // The total and both counts describe the same rows: 65 + 1 + 90 + 19 + 20 and 6 + 1 + 188 each
    // give 195. Adding or removing a row therefore changes all three expectations.
    EXPECT_EQ(qvamporazel::kIviAttributeCount, 195u);
    EXPECT_EQ(byType, (std::map<int32_t, int>{{1, 65}, {2, 1}, {4, 90}, {5, 19}, {13, 20}}));
    EXPECT_EQ(byKind, (std::map<int32_t, int>{{0, 6}, {1, 1}, {2, 188}}));
    EXPECT_EQ(kInfo.getName(1150054), "QVAMPORA_ATTR_SOURCE_MODE");
    // This type is why the import test expects "i64" and not "i32" for the value 3 and for the
    // closing write of 1150075.
    EXPECT_EQ(kInfo.lookup(1150075), impexp::kViInt64);
    // An identifier without a row is answered with an empty name, the unknown type and false, and
    // not with an exception. The callers can therefore ask about any identifier and decide
    // themselves how to refuse it.
    EXPECT_EQ(kInfo.getName(1050007), "");
    EXPECT_EQ(kInfo.lookup(1050007), impexp::kUnknownType);
    EXPECT_TRUE(kInfo.isChannelAttribute(1250001));
    // The same identifier serves as the session-wide attribute that a sequence must not list, so
    // the refusal tested above depends on this answer.
    EXPECT_FALSE(kInfo.isChannelAttribute(1050002)) << "session-wide";
    EXPECT_FALSE(kInfo.isChannelAttribute(1150073)) << "one value per instrument";
    EXPECT_FALSE(kInfo.isChannelAttribute(1050007)) << "no row";
}

}  // namespace
