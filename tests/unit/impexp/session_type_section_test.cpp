// The "sessionType" section: written by kind, refused only into a synchronized session.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "impexp/importexport/errors.h"
#include "impexp/sections/SessionTypeSection.h"
#include "support/qvmxl_errors.h"
#include "tests/unit/impexp/impexp_raised.h"

namespace {

using qvtest::Items;
using qvtest::raisedBy;

// The renderer is called between startObject and endObject because its output is a key with its
// value, which needs an open object around it. The expected texts in the first test therefore
// include the braces as well as the member.
std::string rendered(int32_t type) {
    rapidjson::StringBuffer buffer;
    impexp::PrettyWriter pretty(buffer);
    impexp::configureDocumentWriter(pretty);
    impexp::WriterHelper writer(pretty);
    writer.startObject();
    qvamporasharedsource::SessionTypeConfigurationEntityFactory(type).createRenderer()->render(writer);
    writer.endObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Creating the parser and parsing both run inside raisedBy, so an error from either step is
// returned as data for the caller to compare. The result of Parse is not checked here, so callers
// must pass well-formed JSON. The one empty vector supplies all three iterators, which makes the
// range from begin to end empty.
qvtest::Raised imported(int32_t type, const std::string& text) {
    auto document = std::make_shared<impexp::JsonDocument>();
    document->Parse(text.c_str());
    const std::vector<std::string> none;
    return raisedBy([&] {
        qvamporasharedsource::SessionTypeConfigurationEntityFactory(type).createParser()->parse(
            document, {}, impexp::AttributeValueRetargeterMap(), none.begin(), none.end(), none.begin());
    });
}

TEST(SessionTypeSection, WritesTheSessionKind) {
    EXPECT_EQ(rendered(1), "{\n   \"sessionType\": \"IndependentChannels\"\n}");
    EXPECT_EQ(rendered(0), "{\n   \"sessionType\": \"SynchronizedChannels\"\n}");
    // Only 0 and 1 have a text, so 2 stands for a kind outside the known ones and has to raise
    // instead of writing a member.
    const auto r = raisedBy([] { rendered(2); });
    EXPECT_EQ(r.code, qvmxl::kErrorSoftwareFault);
    EXPECT_EQ(r.file, "impexp/SessionTypeJSONRenderer");
    EXPECT_EQ(r.line, 23);
    EXPECT_EQ(r.items, (Items{{"comment", "Unknown session type"}}));
}

// With type 0 only the exact text "IndependentChannels" is refused: the same text followed by "
// and more" passes, which rules out a prefix match, and so does a document without the member.
// Type 1 takes all three documents it is given.
TEST(SessionTypeSection, RefusesOnlyIndependentDocumentsIntoSynchronizedSessions) {
    const struct {
        int32_t type;
        const char* document;
        bool refused;
    } cases[] = {
        {0, R"({"sessionType": "IndependentChannels"})", true},
        {0, R"({"sessionType": "SynchronizedChannels"})", false},
        {0, R"({"sessionType": "IndependentChannels and more"})", false},
        {0, R"({})", false},
        {1, R"({"sessionType": "SynchronizedChannels"})", false},
        {1, R"({"sessionType": "IndependentChannels"})", false},
        {1, R"({})", false},
    };
    for (const auto& c : cases) {
        const auto r = imported(c.type, c.document);
        EXPECT_EQ(r.raised, c.refused) << c.type << c.document;
        if (c.refused) {
            EXPECT_EQ(r.code, impexp::errors::libraryOutOfDate);
            EXPECT_EQ(r.constant, "impexp::errors::libraryOutOfDate");
            EXPECT_EQ(r.file, "impexp/SessionTypeJSONParser");
            EXPECT_EQ(r.line, 33);
            EXPECT_EQ(r.items, (Items{{"comment", "Cannot import a Zel session into a non-Zel session"}}));
        }
    }
}

}  // namespace
