// The "lcrCompensationData" section: Base64 blocks of the configured channels.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "impexp/importexport/errors.h"
#include "impexp/sections/LCRCompensationSection.h"
#include "tests/unit/impexp/impexp_raised.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qvtest::raisedBy;

// Stands in for the session and keeps its state in memory. An export reads names and blocks, while
// an import leaves its trace in configured, so a test can look at either direction without the
// other interfering.
class FakeAccessor : public qvamporasharedsource::LCRCompensationAccessorBase {
  public:
    // Appends in call order and leaves blocks alone, so the tests see the order of the calls, and
    // a channel configured twice would show up as two entries.
    void configureCompensation(const std::string& channel, const Bytes& data) override {
        configured.emplace_back(channel, data);
    }
    // Throws std::out_of_range for a channel without a block, so a renderer that skipped
    // isCompensationConfigured would fail the test instead of writing an empty text.
    Bytes getCompensationData(const std::string& channel) override { return blocks.at(channel); }
    // Goes by the key and not by the bytes: a channel with an empty block still counts as
    // configured.
    bool isCompensationConfigured(const std::string& channel) override { return blocks.count(channel) != 0; }
    const std::vector<std::string>& getChannelNames() override { return names; }

    // The order here is the session order that the export must follow. The import tests also
    // depend on what it holds: Dev5/0 is absent although kListed maps it, and Dev1/1 is present
    // although kListed lacks it.
    std::vector<std::string> names{"Dev1/0", "Dev1/1", "Dev2/0", "Dev9/3", "a", "b"};
    std::map<std::string, Bytes> blocks;
    std::vector<std::pair<std::string, Bytes>> configured;
};

// The renderer writes a member into an object that is already open, so the braces come from here.
// With nothing to write the result is "{}".
std::string exported(FakeAccessor& accessor) {
    rapidjson::StringBuffer buffer;
    impexp::PrettyWriter pretty(buffer);
    impexp::WriterHelper writer(pretty);
    writer.startObject();
    qvamporasharedsource::LCRCompensationFactory(accessor).createRenderer()->render(writer);
    writer.endObject();
    // Reading the pretty text back and writing it compactly keeps indentation out of the
    // comparisons; member and element order survive.
    rapidjson::Document document;
    document.Parse(buffer.GetString());
    rapidjson::StringBuffer compact;
    rapidjson::Writer<rapidjson::StringBuffer> out(compact);
    document.Accept(out);
    return compact.GetString();
}

// The document's list: Dev1/0 moves to Dev9/3, the others stay where they are.
const impexp::ChannelMap kListed{
    {"Dev1/0", "Dev9/3"}, {"Dev2/0", "Dev2/0"}, {"Dev5/0", "Dev5/0"}, {"a", "a"}, {"b", "b"}};

// Takes the section as a bare member and adds the braces around it. The text is parsed outside
// raisedBy, so a typo in a test's JSON is reported as such and not mistaken for a refusal by the
// section's parser.
qvtest::Raised imported(FakeAccessor& accessor, const std::string& section,
                        const impexp::ChannelMap& channels = kListed) {
    auto document = std::make_shared<impexp::JsonDocument>();
    document->Parse(("{" + section + "}").c_str());
    EXPECT_FALSE(document->HasParseError()) << section;
    // Gives the parser an empty range of names: begin and end are equal, and the third iterator,
    // which starts the other list, is then not to be dereferenced.
    const std::vector<std::string> none;
    return raisedBy([&] {
        qvamporasharedsource::LCRCompensationFactory(accessor).createParser()->parse(
            document, channels, impexp::AttributeValueRetargeterMap(), none.begin(), none.end(),
            none.begin());
    });
}

TEST(LCRCompensationSection, WritesConfiguredChannelsInSessionOrder) {
    FakeAccessor accessor;
    EXPECT_EQ(exported(accessor), "{}") << "no channel configured: no member at all";
    // The key exists with no bytes, so isCompensationConfigured answers true and the renderer has
    // to notice the empty block itself.
    accessor.blocks["Dev1/1"] = {};
    EXPECT_EQ(exported(accessor), "{}") << "an empty block cannot be imported, so it is left out";
    accessor.blocks["Dev2/0"] = {'a', 'b'};
    // Added after Dev2/0 but expected before it. The bytes 00 FF 10 split into the six-bit values
    // 0, 15, 60 and 16, which Base64 writes as AP8Q; the two bytes of "ab" need one padding sign,
    // YWI=.
    accessor.blocks["Dev1/0"] = {0, 0xFF, 0x10};
    EXPECT_EQ(
        exported(accessor),
        R"({"lcrCompensationData":[{"channel":"Dev1/0","data":"AP8Q"},{"channel":"Dev2/0","data":"YWI="}]})");
}

// Every element is checked before the first block is configured: a malformed one anywhere
// configures none.
TEST(LCRCompensationSection, AppliesNothingWhenAnElementIsMalformed) {
    // The malformed cases share one error code, so the reported line is what tells which check
    // refused: 48 for the array, 66 for an element's shape, 74 for empty texts and 93 for the
    // Base64 decoding.
    const struct {
        const char* name;
        std::string section;
        int line;  // 0: accepted
        size_t configured;
    } cases[] = {
        {"absent", R"("other": 1)", 0, 0},
        {"two elements, first mapped", R"("lcrCompensationData": [{"channel": "Dev1/0", "data": "AP8Q"},
                                          {"channel": "Dev2/0", "data": "YWI="}])",
         0, 2},
        {"empty array", R"("lcrCompensationData": [])", 48, 0},
        {"third member", R"("lcrCompensationData": [{"channel": "a", "data": "YWI=", "x": 1}])", 66, 0},
        {"not an object", R"("lcrCompensationData": ["YWI="])", 66, 0},
        {"empty data", R"("lcrCompensationData": [{"channel": "a", "data": ""}])", 74, 0},
        {"empty channel", R"("lcrCompensationData": [{"channel": "", "data": "YWI="}])", 74, 0},
        {"no padding", R"("lcrCompensationData": [{"channel": "a", "data": "YWI"}])", 93, 0},
        {"bad character", R"("lcrCompensationData": [{"channel": "a", "data": "Y*I="}])", 93, 0},
        {"second malformed", R"("lcrCompensationData": [{"channel": "a", "data": "YWI="},
                                {"channel": "b", "data": "!"}])",
         93, 0},
    };
    for (const auto& c : cases) {
        // A new accessor for each case, so the count holds this case's calls alone.
        FakeAccessor accessor;
        const auto r = imported(accessor, c.section);
        // Checked before the accepted cases leave the loop, so it covers both kinds. In "second
        // malformed" the first element is good, and the count must still be 0.
        EXPECT_EQ(accessor.configured.size(), c.configured) << c.name;
        if (c.line == 0) {
            EXPECT_FALSE(r.raised) << c.name;
            continue;
        }
        EXPECT_EQ(r.code, impexp::errors::malformedLcrCompensationBuffer) << c.name;
        EXPECT_EQ(r.constant, "qvamporaerrors::ERROR_MALFORMATTED_LCRCOMPENSATION_BUFFER") << c.name;
        EXPECT_EQ(r.file, "impexp/lcrCompensation/LCRCompensationJSONParser") << c.name;
        EXPECT_EQ(r.line, c.line) << c.name;
        EXPECT_TRUE(r.items.empty()) << c.name;
    }
    FakeAccessor accessor;
    ASSERT_FALSE(imported(accessor, R"("lcrCompensationData": [{"channel": "Dev1/0", "data": "AP8Q"},
                                       {"channel": "Dev2/0", "data": "YWI="}])")
                     .raised);
    // Dev1/0 arrives as Dev9/3 through kListed and Dev2/0 as itself, with the decoded bytes and in
    // the order of the document's elements.
    EXPECT_EQ(accessor.configured, (std::vector<std::pair<std::string, Bytes>>{{"Dev9/3", {0, 0xFF, 0x10}},
                                                                               {"Dev2/0", {'a', 'b'}}}));

    // A channel the session does not have, after the document's channels are mapped.
    FakeAccessor unknown;
    // The good Dev2/0 element comes first on purpose: were channels resolved one at a time while
    // configuring, it would already have been applied when Dev5/0 is refused.
    const auto r = imported(unknown, R"("lcrCompensationData": [{"channel": "Dev2/0", "data": "YWI="},
                                        {"channel": "Dev5/0", "data": "YWI="}])");
    EXPECT_EQ(static_cast<uint32_t>(r.code), 0xBFFA0020u);
    EXPECT_EQ(r.items, (qvtest::Items{{"kUsageTypeChannelName", "Dev5/0"}}));
    EXPECT_TRUE(unknown.configured.empty());

    // A channel the document's own list does not hold, though the session has one of that name.
    FakeAccessor outside;
    // Same code as for an unknown channel, but the elaboration item tells the two apart. Dev1/1 is
    // among the fake session's names, so only the lookup in kListed can refuse it.
    const auto o = imported(outside, R"("lcrCompensationData": [{"channel": "Dev2/0", "data": "YWI="},
                                        {"channel": "Dev1/1", "data": "YWI="}])");
    EXPECT_EQ(static_cast<uint32_t>(o.code), 0xBFFA0020u);
    EXPECT_EQ(o.line, 96);
    // The quoted list is empty although kListed has five entries: the document built by imported
    // holds just the section.
    EXPECT_EQ(o.items, (qvtest::Items{{"elaboration",
                                       "The compensation data names the channel Dev1/1, which the "
                                       "document's channel list \"\" does not hold: a document "
                                       "reaches the session's channels only through the positions of "
                                       "its own list. Nothing was changed."},
                                      {"kUsageTypeChannelName", "Dev1/1"},
                                      {"kUsageTypeChannelNames", ""}}));
    EXPECT_TRUE(outside.configured.empty());

    // A channel name holding U+0000, which the session would take as the text before it.
    FakeAccessor cut;
    // In a raw string the escape reaches the JSON parser as written, which decodes it to a real
    // NUL inside the name. Read as a C string, the name would be Dev2/0, a valid channel.
    const auto nul = imported(cut, R"("lcrCompensationData": [{"channel": "Dev2/0", "data": "YWI="},
                                     {"channel": "Dev2/0\u0000x", "data": "YWI="}])");
    EXPECT_EQ(static_cast<uint32_t>(nul.code), 0xBFFA0010u);
    // The refused value is reported with the NUL escaped again, so the message shows the whole
    // name.
    EXPECT_EQ(nul.items,
              (qvtest::Items{{"comment", "A name or text of the document cannot hold the character U+0000"},
                             {"kUsageTypeParameterName", "channel"},
                             {"kUsageTypeValue", "Dev2/0\\u0000x"}}));
    EXPECT_TRUE(cut.configured.empty());
}

// A document without a channel list names the session's channels themselves: its data reach
// the channels of those names, and only a name the session lacks is refused.
TEST(LCRCompensationSection, ADocumentWithoutAListReachesTheChannelsItNames) {
    // The empty map stands for a missing list. Dev1/1, refused above when kListed was given, is
    // accepted here under its own name.
    FakeAccessor accessor;
    ASSERT_FALSE(imported(accessor, R"("lcrCompensationData": [{"channel": "Dev1/1", "data": "AP8Q"},
                                       {"channel": "b", "data": "YWI="}])",
                          {})
                     .raised);
    EXPECT_EQ(accessor.configured,
              (std::vector<std::pair<std::string, Bytes>>{{"Dev1/1", {0, 0xFF, 0x10}}, {"b", {'a', 'b'}}}));

    // With no list to consult, the refusal carries just the channel name, and the good element
    // before it is not applied.
    FakeAccessor unknown;
    const auto r = imported(unknown, R"("lcrCompensationData": [{"channel": "b", "data": "YWI="},
                                        {"channel": "Dev5/0", "data": "YWI="}])",
                            {});
    EXPECT_EQ(static_cast<uint32_t>(r.code), 0xBFFA0020u);
    EXPECT_EQ(r.items, (qvtest::Items{{"kUsageTypeChannelName", "Dev5/0"}}));
    EXPECT_TRUE(unknown.configured.empty());
}

}  // namespace
