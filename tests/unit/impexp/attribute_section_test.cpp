// The "attributes" section: items written per user-set value, read back through the
// channel and instrument maps, applied only once the whole section was read.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "impexp/importexport/errors.h"
#include "impexp/sections/AttributeSection.h"
#include "support/ivierrors.h"
#include "support/qvmxl_errors.h"
#include "tests/unit/impexp/impexp_raised.h"

namespace {

using impexp::AttributeKey;
using qvtest::Items;
using qvtest::raisedBy;
using Names = std::vector<std::string>;

// A session whose attributes live in a container of their own; records what is applied.
class FakeSession : public impexp::AttributeInformationInterface {
  public:
    // The entries are raw pointers that the store reaches through &entries_, and the vector's own
    // destructor would release only the pointers, so they are deleted here.
    ~FakeSession() override {
        for (auto* e : entries_) {
            delete e;
        }
    }
    // Makes an attribute known to the session: type, value and a name derived from the id, so id
    // 1250001 is named ATTR_1250001 whatever its channel. The key has to be added before its value
    // can be set. T must be the C++ type that belongs to the given type code. With userSet false
    // the attribute can still be looked up and imported to, but copyTo leaves it out.
    template <typename T>
    void define(const AttributeKey& key, int32_t type, const T& value, bool userSet = true) {
        store_.add(key, type, "ATTR_" + std::to_string(key.id));
        store_.setValue(key, value);
        if (userSet) {
            userSet_.push_back(key);
        }
    }
    int32_t getIviType(const AttributeKey& key) override { return store_.getIviType(key); }
    // Scans the store and returns the id of the first entry of that name. Names depend on the id
    // alone, so an attribute defined on several channels gives the same answer whichever entry
    // matches. An empty result means the session does not know the name, which differs from a name
    // that belongs to another id: only the second is a contradiction for the import.
    std::optional<uint32_t> idNamed(const std::string& name) override {
        for (size_t i = 0; i < store_.size(); ++i) {
            if (store_.getName(store_.getKey(i)) == name) {
                return store_.getKey(i).id;
            }
        }
        return std::nullopt;
    }
    // Returns an empty text for an id the session never defined. The refusal expected for such an
    // id, 99 in the tests below, then reads "no attribute of this driver" where the name would
    // stand.
    std::string nameOf(uint32_t id) override {
        for (size_t i = 0; i < store_.size(); ++i) {
            if (store_.getKey(i).id == id) {
                return store_.getName(store_.getKey(i));
            }
        }
        return "";
    }
    // What a reset would leave, whatever the session holds now.
    void getDefaultValue(const AttributeKey& key, int32_t& value) override {
        store_.getIviType(key);
        // One number answers for every key, independent of what the store holds, so a test can
        // make the value after a reset differ from the current one.
        value = afterReset;
    }
    // Walks the user-set keys in the order they were defined, which becomes the order of the items
    // in the written section. The entry, with its type and name, is added to the container before
    // the factory is asked for the facade that the value is copied into.
    void copyTo(impexp::AttributeFacadeFactoryInterface& factory,
                impexp::JSONAttributeContainerInterface& container) override {
        for (const auto& key : userSet_) {
            const int32_t type = store_.getIviType(key);
            container.add(key, type, store_.getName(key));
            auto target = factory.create(key);
            auto source = facades_.create(key);
            impexp::copyAttributeValue(type, *source, *target);
        }
    }
    // Walks the items in the container's order and writes each through a facade of the session's
    // own store. The passed factory is not needed, since a facade factory over the container is
    // built here. The type used for the copy is the session's, taken from the target. An item is
    // recorded only after its copy returned, so applied never lists one whose copy threw.
    void copyFrom(impexp::AttributeFacadeFactoryInterface&,
                  impexp::JSONAttributeContainerInterface& container) override {
        impexp::JSONAttributeFacadeFactory documentSide(container);
        for (auto it = impexp::JSONAttributeIterator::begin(container, documentSide),
                  end = impexp::JSONAttributeIterator::end(container, documentSide);
             it != end; ++it) {
            auto from = *it;
            auto to = facades_.create(from->getKey());
            impexp::copyAttributeValue(to->getIviType(), *from, *to);
            // An item is recorded as channel, # and id, with the session's channel name: id 2 on
            // Dev7/0 gives "Dev7/0#2", and id 3 on the empty channel gives "#3".
            applied.push_back(from->getKey().channel + "#" + std::to_string(from->getKey().id));
            appliedNames.push_back(container.getName(from->getKey()));
        }
    }
    template <typename T>
    T value(const AttributeKey& key) {
        // T has to be the C++ type the attribute is stored as, the same one that was given to
        // define.
        T v{};
        store_.getValue(key, v);
        return v;
    }
    std::vector<std::string> applied;
    // The name each applied item was read under, in the order applied.
    std::vector<std::string> appliedNames;
    int32_t afterReset = 0;

  private:
    // The order of these members matters: store_ is built on the address of entries_ and facades_
    // on store_, and members are constructed in the order they are declared.
    std::vector<impexp::IviAttributeBaseInterface*> entries_;
    impexp::JSONAttributeContainer store_{&entries_};
    impexp::JSONAttributeFacadeFactory facades_{store_};
    // Keys in the order of their define calls. Only copyTo reads them; an import neither consults
    // nor changes them.
    std::vector<AttributeKey> userSet_;
};

// Renders the section as the only member of an object. The renderer writes a member, so the object
// has to be opened before it and closed after it. The writer is configured before its first
// output, because the tests compare the result character by character, indentation included.
std::string exported(FakeSession& session) {
    impexp::AttributeConfigurationEntityFactory factory(session, false);
    rapidjson::StringBuffer buffer;
    impexp::PrettyWriter pretty(buffer);
    impexp::configureDocumentWriter(pretty);
    impexp::WriterHelper writer(pretty);
    writer.startObject();
    factory.createRenderer()->render(writer);
    writer.endObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

struct Import {
    impexp::ChannelMap channels;
    // Document and session instruments are paired by position: {"Dev1", "Dev2", "Dev3"} with
    // {"Dev7", "Dev7", "Dev8"} makes Dev1 and Dev2 both stand for Dev7. The parser gets an end
    // only for the document names, so sessionNames must be at least as long.
    Names documentNames;
    Names sessionNames;
    impexp::AttributeValueRetargeterMap retargeters;
};

// Reads and applies the items, or only reads them (what is refused then comes before the
// session is reset).
// `list` is the document's "session" "channels" text; the document has none when it is empty.
qvtest::Raised imported(FakeSession& session, const std::string& items, const Import& with = Import(),
                        bool readOnly = false, const std::string& list = "") {
    auto document = std::make_shared<impexp::JsonDocument>();
    // The list is pasted in without escaping, so it must not hold a quote or a backslash.
    // "Dev1/0,Dev2/0" puts a "session" object with that "channels" text in front of the
    // attributes.
    const std::string header = list.empty() ? "" : R"("session": {"channels": ")" + list + "\"}, ";
    // The text passes through c_str(), which would end at a real NUL. The tests for U+0000
    // therefore write it as a JSON escape inside raw strings, and the character comes into being
    // only when the document is parsed.
    document->Parse(("{" + header + "\"attributes\": " + items + "}").c_str());
    // An ASSERT cannot be used here, as it returns without a value and this function has to return
    // one. A typing error in a test's items still shows up as a failure naming them.
    EXPECT_FALSE(document->HasParseError()) << items;
    impexp::AttributeConfigurationEntityFactory factory(session, true);
    // Reading and applying share one lambda, so an error thrown by read leaves before apply is
    // reached. That is why the tests can take an empty applied list as proof that a refusal came
    // while the section was read.
    return raisedBy([&] {
        const auto parser = factory.createParser();
        parser->read(document, with.channels, with.retargeters, with.documentNames.begin(),
                     with.documentNames.end(), with.sessionNames.begin());
        if (!readOnly) {
            parser->apply();
        }
    });
}

TEST(AttributeSection, WritesOneItemPerUserSetValue) {
    FakeSession session;
    // A session without user-set values still writes the member, with an empty array, rather than
    // leaving it out.
    EXPECT_EQ(exported(session), "{\n   \"attributes\": []\n}");

    // The values sit where a type could be written wrongly. The real 1.0 keeps its decimal point,
    // the boolean 2 comes out as true like any set flag would, the 64-bit -5 keeps its sign, and
    // the ViSession value stays 4294967295 instead of turning into -1. The key Dev1 shows that an
    // instrument is written in the same form as a channel.
    session.define({1250001, "Dev1/0"}, impexp::kViReal64, 1.0);
    session.define({1250006, "Dev1/0"}, impexp::kViBoolean, static_cast<unsigned short>(2));
    session.define({1150023, "Dev1/0"}, impexp::kViString, std::string("/Dev1/PXI_Trig0"));
    session.define({1150075, "Dev1/0"}, impexp::kViInt64, static_cast<long>(-5));
    session.define({1150073, "Dev1"}, impexp::kViInt32, -1);
    session.define({9, "Dev1/0"}, impexp::kViSession, 4294967295u);
    // Defined but not user-set, so the text expected below has no item for 1150054.
    session.define({1150054, "Dev1/0"}, impexp::kViInt32, 7, false);
    EXPECT_EQ(exported(session), R"({
   "attributes": [
      {
         "id": 1250001,
         "name": "ATTR_1250001",
         "channel": "Dev1/0",
         "value": 1.0
      },
      {
         "id": 1250006,
         "name": "ATTR_1250006",
         "channel": "Dev1/0",
         "value": true
      },
      {
         "id": 1150023,
         "name": "ATTR_1150023",
         "channel": "Dev1/0",
         "value": "/Dev1/PXI_Trig0"
      },
      {
         "id": 1150075,
         "name": "ATTR_1150075",
         "channel": "Dev1/0",
         "value": -5
      },
      {
         "id": 1150073,
         "name": "ATTR_1150073",
         "channel": "Dev1",
         "value": -1
      },
      {
         "id": 9,
         "name": "ATTR_9",
         "channel": "Dev1/0",
         "value": 4294967295
      }
   ]
})");
}

TEST(AttributeSection, ReadsValuesByTheSessionsType) {
    // The session's type decides how a number is read. A ViInt32 takes anything from -2^31 to
    // 2^32-1 and the upper half wraps, so 4294967295 becomes -1 while 4294967296 is refused. A
    // ViSession wraps the other way, -1 giving 4294967295, and a ViInt64 turns 2^64-1 into -1. An
    // integer is good for a real, but a fraction is not good for an integer, and a quoted number
    // is no number.
    const struct {
        int32_t type;
        const char* value;
        const char* expected;  // read back as text; "" when refused
    } cases[] = {
        {impexp::kViInt32, "4294967295", "-1"},
        {impexp::kViInt32, "-0", "0"},
        {impexp::kViInt32, "-2147483648", "-2147483648"},
        {impexp::kViInt32, "4294967296", ""},
        {impexp::kViInt32, "-2147483649", ""},
        {impexp::kViInt32, "1.5", ""},
        {impexp::kViInt32, "\"1\"", ""},
        {impexp::kViSession, "-1", "4294967295"},
        {impexp::kViSession, "8589934592", ""},
        {impexp::kViInt64, "18446744073709551615", "-1"},
        {impexp::kViInt64, "true", ""},
        {impexp::kViReal64, "5", "5.000000"},
        {impexp::kViReal64, "{}", ""},
        {impexp::kViBoolean, "true", "1"},
        {impexp::kViBoolean, "false", "0"},
        {impexp::kViBoolean, "1", ""},
        {impexp::kViBoolean, "0", ""},
        {impexp::kViBoolean, "\"true\"", ""},
        {impexp::kViBoolean, "\"yes\"", ""},
        {impexp::kViBoolean, "null", ""},
        {impexp::kViString, "\"x\"", "x"},
        {impexp::kViString, "3", ""},
        {impexp::kViString, "\"x\\u0000\"", ""},
    };
    for (const auto& c : cases) {
        FakeSession session;
        const AttributeKey key{42, "Dev1/0"};
        // The type of the literal picks the template argument of define, so each type code needs a
        // branch of its own with a value of the matching C++ type: 0, 0u, 0L, 0.0, unsigned short
        // or string.
        switch (c.type) {
            case impexp::kViInt32:
                session.define(key, c.type, 0);
                break;
            case impexp::kViSession:
                session.define(key, c.type, 0u);
                break;
            case impexp::kViInt64:
                session.define(key, c.type, 0L);
                break;
            case impexp::kViReal64:
                session.define(key, c.type, 0.0);
                break;
            case impexp::kViBoolean:
                // Starts at 7, which is neither result, so that true read as 1 and false read as 0
                // both show as a change.
                session.define(key, c.type, static_cast<unsigned short>(7));
                break;
            default:
                session.define(key, c.type, std::string("old"));
                break;
        }
        const auto r =
            imported(session, std::string(R"([{"id": 42, "channel": "Dev1/0", "value": )") + c.value + "}]");
        const std::string label = std::to_string(c.type) + " " + c.value;
        // An empty expected text marks a refusal, so this table cannot hold a row that
        // successfully reads an empty string.
        if (*c.expected == '\0') {
            EXPECT_EQ(r.code, ivierrors::ERR_INVALID_VALUE) << label;
            EXPECT_TRUE(session.applied.empty()) << label << ": nothing applied after a refusal";
            continue;
        }
        ASSERT_FALSE(r.raised) << label;
        std::string read;
        switch (c.type) {
            case impexp::kViInt32:
                read = std::to_string(session.value<int>(key));
                break;
            case impexp::kViSession:
                read = std::to_string(session.value<unsigned int>(key));
                break;
            case impexp::kViInt64:
                read = std::to_string(session.value<long>(key));
                break;
            case impexp::kViReal64:
                // std::to_string prints a double with six decimals, hence the expected "5.000000"
                // for the document's 5.
                read = std::to_string(session.value<double>(key));
                break;
            case impexp::kViBoolean:
                read = std::to_string(session.value<unsigned short>(key));
                break;
            default:
                read = session.value<std::string>(key);
                break;
        }
        EXPECT_EQ(read, c.expected) << label;
    }
}

// The session takes channels and texts as C strings, which would end at U+0000: such an item is
// refused, naming its attribute and channel as the document writes them, before any is applied.
TEST(AttributeSection, RefusesTextsHoldingNulBeforeApplyingAny) {
    const struct {
        const char* what;
        const char* item;
        // The channel as the refusal reports it. The doubled backslash makes this the six
        // characters of the JSON escape, so the reported text shows where the U+0000 stood without
        // holding one.
        const char* channel;
    } cases[] = {
        {"a channel", R"({"id": 42, "channel": "Dev1/0\u0000x", "value": "/Dev1/PXI_Trig0"})",
         "Dev1/0\\u0000x"},
        {"a device", R"({"id": 42, "channel": "Dev1\u0000", "value": "/Dev1/PXI_Trig0"})", "Dev1\\u0000"},
        // Named as another attribute too: the U+0000, which no session could take, is refused first.
        {"a channel, the item named as another attribute",
         R"({"id": 42, "name": "ATTR_7", "channel": "Dev1/0\u0000x", "value": "/Dev1/PXI_Trig0"})",
         "Dev1/0\\u0000x"},
        {"a device, the item named as another attribute",
         R"({"id": 42, "name": "ATTR_7", "channel": "Dev1\u0000", "value": "/Dev1/PXI_Trig0"})",
         "Dev1\\u0000"},
        {"a text value", R"({"id": 42, "channel": "Dev1/0", "value": "/Dev1/PXI_Trig0\u0000/Dev1/0"})",
         "Dev1/0"},
    };
    for (const auto& c : cases) {
        FakeSession session;
        session.define({42, "Dev1/0"}, impexp::kViString, std::string("old"));
        // Serves two purposes: it is the target of the valid first item of every document below,
        // and it makes ATTR_7 a name the session knows, so the rows that use that name for id 42
        // really contradict themselves.
        session.define({7, "Dev1/0"}, impexp::kViReal64, 0.0);
        // The item with U+0000 comes second, after one that could be applied, so an empty applied
        // list shows that the good item was held back too. Dev1 is listed as an instrument, so a
        // device name cut off at its U+0000 would have matched it.
        const auto r =
            imported(session, std::string(R"([{"id": 7, "channel": "Dev1/0", "value": 1}, )") + c.item + "]",
                     Import{{}, {"Dev1"}, {"Dev1"}, {}});
        EXPECT_EQ(r.code, ivierrors::ERR_INVALID_VALUE) << c.what;
        EXPECT_EQ(r.file, "impexp/parser/AttributeJSONParser") << c.what;
        EXPECT_EQ(r.items,
                  (Items{{"comment", "A name or text of the document cannot hold the character U+0000"},
                         {"kUsageTypeAttributeId", "42"},
                         {"kUsageTypeChannelName", c.channel}}))
            << c.what;
        EXPECT_TRUE(session.applied.empty()) << c.what;
        EXPECT_EQ(session.value<std::string>({42, "Dev1/0"}), "old") << c.what;
    }
}

// A boolean written any other way than true or false (1 or "true" for "enabled", null) is refused
// naming its attribute and channel, before any item is applied.
TEST(AttributeSection, RefusesBooleansWrittenOtherwiseNamingAttributeAndChannel) {
    // The values cover the numbers and texts that might pass for a boolean, and also null and an
    // array. Each goes into a fresh session, so no earlier row can influence the next.
    for (const char* value : {"1", "0", "\"true\"", "\"false\"", "\"yes\"", "null", "[]"}) {
        FakeSession session;
        session.define({7, "Dev1/0"}, impexp::kViReal64, 0.0);
        // The boolean sits on Dev1/1 while the valid first item uses Dev1/0, so the channel in the
        // refusal shows which item was meant. It starts at 1, and the check at the end of the loop
        // would notice a refused 0 that was written all the same.
        session.define({1250006, "Dev1/1"}, impexp::kViBoolean, static_cast<unsigned short>(1));
        const auto r =
            imported(session, std::string(R"([{"id": 7, "channel": "Dev1/0", "value": 1}, )") +
                                  R"({"id": 1250006, "channel": "Dev1/1", "value": )" + value + "}]");
        EXPECT_EQ(r.code, ivierrors::ERR_INVALID_VALUE) << value;
        EXPECT_EQ(r.items, (Items{{"comment", "Value must be true or false"},
                                  {"kUsageTypeAttributeId", "1250006"},
                                  {"kUsageTypeChannelName", "Dev1/1"}}))
            << value;
        EXPECT_TRUE(session.applied.empty()) << value;
        EXPECT_EQ(session.value<unsigned short>({1250006, "Dev1/1"}), 1) << value;
    }
    // Without a value at all, too.
    FakeSession session;
    session.define({1250006, "Dev1/1"}, impexp::kViBoolean, static_cast<unsigned short>(1));
    // An item that lacks the member altogether gets the same error code as one with a wrong value;
    // it is neither skipped nor taken as false.
    EXPECT_EQ(imported(session, R"([{"id": 1250006, "channel": "Dev1/1"}])").code,
              ivierrors::ERR_INVALID_VALUE);
}

TEST(AttributeSection, MapsChannelsAndAppliesInDocumentOrder) {
    FakeSession session;
    session.define({1, "Dev7/0"}, impexp::kViInt32, 0);
    session.define({2, "Dev7/0"}, impexp::kViInt32, 0);
    session.define({3, ""}, impexp::kViInt32, 0);
    Import with;
    // Only Dev1/0 is in the map. The item with the empty channel is accepted although the map does
    // not list it.
    with.channels = {{"Dev1/0", "Dev7/0"}};
    const auto r = imported(session, R"([
        {"id": 2, "channel": "Dev1/0", "value": 5},
        {"id": 1, "channel": "Dev1/0", "value": 6},
        {"id": 3, "channel": "", "value": 7},
        {"id": 2, "channel": "Dev1/0", "value": 8}])",
                            with);
    ASSERT_FALSE(r.raised);
    EXPECT_EQ(session.value<int>({2, "Dev7/0"}), 8) << "the last of repeated items wins";
    EXPECT_EQ(session.value<int>({1, "Dev7/0"}), 6);
    EXPECT_EQ(session.value<int>({3, ""}), 7) << "no channel addresses the whole session";
    // The record follows the document and not the ids or the order of definition. The repeated
    // item for id 2 is applied twice, 5 and then 8, rather than merged into one.
    EXPECT_EQ(session.applied, (Names{"Dev7/0#2", "Dev7/0#1", "#3", "Dev7/0#2"}));

    // A channel the session does not have stops the import before anything is applied.
    FakeSession other;
    other.define({1, "Dev7/0"}, impexp::kViInt32, 0);
    // Without a channel map the names are taken as they stand, so Dev9/0 gets as far as the
    // session's attributes and fails as an invalid attribute. With a map that lacks the channel
    // the error would be ERR_UNKNOWN_CHANNEL_NAME instead.
    const auto refused = imported(other, R"([{"id": 1, "channel": "Dev7/0", "value": 1},
                                             {"id": 1, "channel": "Dev9/0", "value": 2}])");
    EXPECT_EQ(refused.code, ivierrors::ERR_INVALID_ATTRIBUTE);
    EXPECT_TRUE(other.applied.empty());
}

// The channel after the one mapped last is tried before the map is searched: whatever order the
// items name the channels in (the map's, backwards, skipping, repeating, unmapped between mapped,
// and past the map's last channel), every item reaches the channel the map gives it; a channel
// the map does not hold is refused while the section is read, before anything is applied.
// Dev3's channels map onto each other rotated: the session channel of the map's entry after the
// one mapped last names a document channel too, and is no reason to take that entry.
TEST(AttributeSection, EveryChannelIsMappedAsTheMapGivesItInAnyOrder) {
    const impexp::ChannelMap map = {{"Dev1/0", "Dev7/2"}, {"Dev1/1", "Dev7/0"}, {"Dev1/2", "Dev7/1"},
                                    {"Dev2/0", "Dev8/0"}, {"Dev3/0", "Dev3/1"}, {"Dev3/1", "Dev3/2"},
                                    {"Dev3/2", "Dev3/0"}};
    // The first order follows the map and starts over, the second runs backwards, the third skips
    // and repeats, the fourth and fifth put the unmapped x between or before mapped channels, and
    // the last one goes through the rotated Dev3 channels. There, Dev3/0 followed by Dev3/2 must
    // give Dev3/1 and then Dev3/0.
    const std::vector<Names> orders = {
        {"Dev1/0", "Dev1/1", "Dev1/2", "Dev2/0", "Dev1/0", "Dev1/1", "Dev1/2", "Dev2/0"},
        {"Dev2/0", "Dev1/2", "Dev1/1", "Dev1/0"},
        {"Dev1/0", "Dev1/2", "Dev1/1", "Dev1/1", "Dev2/0", "Dev1/0"},
        {"Dev1/0", "x", "Dev1/1", "Dev2/0", "x", "Dev1/0", "Dev1/2"},
        {"x", "Dev1/0", "Dev2/0", "Dev1/1"},
        {"Dev3/0", "Dev3/2", "Dev3/1", "Dev3/0", "Dev3/1", "Dev3/2"},
    };
    for (const Names& order : orders) {
        FakeSession session;
        for (const char* channel :
             {"Dev7/0", "Dev7/1", "Dev7/2", "Dev8/0", "x", "Dev3/0", "Dev3/1", "Dev3/2"}) {
            // The session has x as well, so an order containing x can only be refused because the
            // map does not hold it, not because the attribute is unknown.
            session.define({1, channel}, impexp::kViInt32, 0);
        }
        Import with;
        with.channels = map;
        std::string items = "[";
        Names expected;
        int value = 0;
        bool outside = false;
        for (const std::string& channel : order) {
            // The text starts as "[", one character long, so a size above 1 means an item is
            // already there and a comma is due. The counter gives the items the values 1, 2, 3 and
            // so on.
            items += (items.size() > 1 ? ", " : "") + std::string(R"({"id": 1, "channel": ")") + channel +
                     R"(", "value": )" + std::to_string(++value) + "}";
            const auto mapped = map.find(channel);
            // Once one channel is outside the map this stays true for the rest of the order, as a
            // single such item refuses the whole section.
            outside = outside || mapped == map.end();
            // For the order starting Dev1/0, Dev1/1 this collects "Dev7/2#1", "Dev7/0#1". An order
            // holding x collects its entries too, but they go unused, because nothing may be
            // applied then.
            expected.push_back((mapped != map.end() ? mapped->second : channel) + "#1");
        }
        const auto r = imported(session, items + "]", with);
        ASSERT_EQ(r.raised, outside) << items;
        EXPECT_EQ(r.code, outside ? ivierrors::ERR_UNKNOWN_CHANNEL_NAME : 0) << items;
        EXPECT_EQ(session.applied, outside ? Names{} : expected) << items;
    }
}

// A document whose item writes a member twice never reaches the section on an import (its parse
// refuses it); the section itself reads the first of each name.
TEST(AttributeSection, ReadsAnItemsMembersInAnyOrderTheFirstOfEachName) {
    // Only the item's own members count: the id 2 inside "extra" is passed over, and "identifier"
    // and "channels" are not mistaken for "id" and "channel". With "id" written as 2 and then 1
    // the first one holds, so the 6 lands in attribute 2. A "name" that is a number is ignored.
    const struct {
        const char* item;
        int applied;  // value of {1, "Dev1/0"}
        int other;    // value of {2, "Dev1/0"}
    } cases[] = {
        {R"({"id": 1, "channel": "Dev1/0", "name": "n", "value": 5})", 5, 0},
        {R"({"value": 5, "name": "n", "channel": "Dev1/0", "id": 1})", 5, 0},
        {R"({"value": 5, "extra": {"id": 2, "value": 9}, "channel": "Dev1/0", "id": 1})", 5, 0},
        {R"({"id": 1, "value": 5, "channel": "Dev1/0", "value": 9, "channel": "Dev9/0"})", 5, 0},
        {R"({"channel": "Dev1/0", "id": 2, "id": 1, "value": 6})", 0, 6},
        {R"({"id": 1, "channel": "Dev1/0", "name": 3, "value": 7})", 7, 0},
        {R"({"identifier": 2, "id": 1, "channels": "Dev9/0", "channel": "Dev1/0", "value": 8})", 8, 0},
    };
    for (const auto& c : cases) {
        FakeSession session;
        // Both ids exist on Dev1/0, so picking the wrong "id" would show as a value in the other
        // attribute rather than as an error. Dev9/0 is not defined, so taking the wrong channel
        // would be refused.
        session.define({1, "Dev1/0"}, impexp::kViInt32, 0);
        session.define({2, "Dev1/0"}, impexp::kViInt32, 0);
        const auto r = imported(session, std::string("[") + c.item + "]");
        ASSERT_FALSE(r.raised) << c.item;
        EXPECT_EQ(session.value<int>({1, "Dev1/0"}), c.applied) << c.item;
        EXPECT_EQ(session.value<int>({2, "Dev1/0"}), c.other) << c.item;
        EXPECT_EQ(session.applied.size(), 1u) << c.item;
    }
}

TEST(AttributeSection, RetargetsTextsOnlyWithDocumentInstruments) {
    // The retargeter is registered in both rounds and the only difference is the instrument names,
    // so the first round shows that a registered retargeter changes nothing without them.
    for (const bool withNames : {false, true}) {
        FakeSession session;
        session.define({1150023, "Dev7/0"}, impexp::kViString, std::string());
        session.define({1150277, "Dev7/0"}, impexp::kViString, std::string());
        Import with;
        with.channels = {{"Dev1/0", "Dev7/0"}};
        if (withNames) {
            with.documentNames = {"Dev1"};
            with.sessionNames = {"Dev7"};
        }
        with.retargeters.addRetargeter(1150023,
                                       std::make_shared<impexp::FullyQualifiedAttributeValueRetargeter>(0));
        ASSERT_FALSE(imported(session, R"([{"id": 1150023, "channel": "Dev1/0", "value": "/Dev1/PXI_Trig0"},
                                           {"id": 1150277, "channel": "Dev1/0", "value": "/Dev1/PXI_Trig1"}])",
                              with)
                         .raised);
        // The item reaches Dev7/0 in both rounds, because the channel map works without instrument
        // names. Only the device inside the text depends on them: /Dev1/PXI_Trig0 becomes
        // /Dev7/PXI_Trig0 or stays as it is.
        EXPECT_EQ(session.value<std::string>({1150023, "Dev7/0"}),
                  withNames ? "/Dev7/PXI_Trig0" : "/Dev1/PXI_Trig0");
        EXPECT_EQ(session.value<std::string>({1150277, "Dev7/0"}), "/Dev1/PXI_Trig1")
            << "no retargeter registered";
    }
}

// A session with the instruments Dev7 and Dev8, and a document in which two instruments share one
// of them. An item whose channel is a document instrument's name, such as Dev1, sets an attribute
// of the paired session instrument, so the items of Dev1 and Dev2 have to agree on Dev7.
class DeviceItems : public ::testing::Test {
  protected:
    DeviceItems() {
        session.define({1150073, "Dev7"}, impexp::kViInt32, 5);
        session.define({1150073, "Dev8"}, impexp::kViInt32, 5);
        session.define({1250001, "Dev7"}, impexp::kViReal64, 0.0);
        // Differs from the 5 that both instruments hold now, so the tests can tell whether a
        // missing item is judged by the current value or by the one after a reset.
        session.afterReset = 3;
        // Documents Dev1 and Dev2 both stand for Dev7; Dev3 for Dev8.
        with.channels = {{"Dev1/0", "Dev7/0"}, {"Dev2/0", "Dev7/1"}, {"Dev3/0", "Dev8/0"}};
        with.documentNames = {"Dev1", "Dev2", "Dev3"};
        with.sessionNames = {"Dev7", "Dev7", "Dev8"};
    }
    FakeSession session;
    Import with;
};

// An item whose "name" is the session's name of another attribute than its "id" contradicts
// itself and is refused while the section is read, naming both; a name the session does not know
// (another release's) or no name leaves the item to its id. Channel and instrument items alike.
TEST(AttributeSection, AnItemNamingAnotherAttributeThanItsIdIsRefused) {
    // Builds the expected message. idName is the session's name for the id, or the words used when
    // the session has no attribute of that id.
    const auto refusal = [](const std::string& name, const std::string& id, const std::string& idName) {
        return "The item's \"name\" " + name + " names another attribute than its \"id\" " + id +
               ", which is " + idName + ": give the id and the name of one attribute. Nothing was changed.";
    };
    const struct {
        const char* what;
        const char* item;
        std::string text;  // empty: imported by its id
        // The refusal reports the channel as the document writes it, Dev1/0, and not the Dev7/0 it
        // is mapped to. Rows that are imported leave it empty, as nothing reads it for them.
        const char* channel;
    } cases[] = {
        {"a channel item named as another attribute",
         R"({"id": 1250001, "name": "ATTR_1250003", "channel": "Dev1/0", "value": 6.5})",
         refusal("ATTR_1250003", "1250001", "ATTR_1250001"), "Dev1/0"},
        {"an instrument item named as another attribute",
         R"({"id": 1150073, "name": "ATTR_1250001", "channel": "Dev1", "value": 3})",
         refusal("ATTR_1250001", "1150073", "ATTR_1150073"), "Dev1"},
        {"an item whose id the session does not know",
         R"({"id": 99, "name": "ATTR_1250003", "channel": "Dev1/0", "value": 6.5})",
         refusal("ATTR_1250003", "99", "no attribute of this driver"), "Dev1/0"},
        {"an item named as its own attribute",
         R"({"id": 1250001, "name": "ATTR_1250001", "channel": "Dev1/0", "value": 6.5})", "", ""},
        {"an item without a name", R"({"id": 1250001, "channel": "Dev1/0", "value": 6.5})", "", ""},
        {"an item of an empty name", R"({"id": 1250001, "name": "", "channel": "Dev1/0", "value": 6.5})", "",
         ""},
        {"an item whose name the session does not know",
         R"({"id": 1250001, "name": "QVAMPORA_ATTR_RETIRED", "channel": "Dev1/0", "value": 6.5})", "", ""},
        {"an item whose name is no text",
         R"({"id": 1250001, "name": 1250003, "channel": "Dev1/0", "value": 6.5})", "", ""},
    };
    for (const auto& c : cases) {
        FakeSession session;
        session.define({1250001, "Dev7/0"}, impexp::kViReal64, 0.0);
        session.define({1250003, "Dev7/0"}, impexp::kViReal64, 0.0);
        session.define({1150073, "Dev7"}, impexp::kViInt32, 5);
        const Import with{{{"Dev1/0", "Dev7/0"}}, {"Dev1"}, {"Dev7"}, {}};
        const auto r = imported(session, std::string("[") + c.item + "]", with);
        // The accepted rows share one set of expectations, so a new row with an empty text has to
        // use id 1250001, channel Dev1/0 and the value 6.5.
        if (c.text.empty()) {
            ASSERT_FALSE(r.raised) << c.what << ": " << r.code;
            EXPECT_EQ(session.applied, (Names{"Dev7/0#1250001"})) << c.what;
            EXPECT_EQ(session.value<double>({1250001, "Dev7/0"}), 6.5) << c.what;
            continue;
        }
        EXPECT_EQ(r.code, ivierrors::ERR_INVALID_ATTRIBUTE) << c.what;
        EXPECT_EQ(r.file, "impexp/parser/AttributeJSONParser") << c.what;
        EXPECT_EQ(r.items, (Items{{"elaboration", c.text}, {"kUsageTypeChannelName", c.channel}})) << c.what;
        EXPECT_TRUE(session.applied.empty()) << c.what << ": refused before anything is applied";
        EXPECT_EQ(session.value<double>({1250001, "Dev7/0"}), 0.0) << c.what;
        EXPECT_EQ(session.value<double>({1250003, "Dev7/0"}), 0.0) << c.what;
    }
}

// Items of one attribute come one after the other under one name. Whatever item comes first, the
// item after it is judged as it is alone: a pair is refused as its first refused item alone is,
// and taken whole where both are taken alone (same id, same name, or either changed).
TEST(AttributeSection, AnItemIsJudgedAsItIsAloneWhateverComesBefore) {
    // Items 0 and 1 agree with themselves, 2 and 3 carry each other's name, 4 and 5 have a name
    // the session does not know, and 6 has none. Items 7 and 8 use id 0, which together with an
    // empty name equals a zero-initialised id and name; they would expose a first item being
    // compared with one that was never read.
    const std::vector<std::string> items = {
        R"({"id": 1250001, "name": "ATTR_1250001", "channel": "Dev1/0", "value": 1.5})",
        R"({"id": 1250003, "name": "ATTR_1250003", "channel": "Dev1/0", "value": 2.5})",
        R"({"id": 1250003, "name": "ATTR_1250001", "channel": "Dev1/0", "value": 3.5})",
        R"({"id": 1250001, "name": "ATTR_1250003", "channel": "Dev1/0", "value": 4.5})",
        R"({"id": 1250001, "name": "QVAMPORA_ATTR_RETIRED", "channel": "Dev1/0", "value": 5.5})",
        R"({"id": 1250003, "name": "QVAMPORA_ATTR_RETIRED", "channel": "Dev1/0", "value": 6.5})",
        R"({"id": 1250003, "channel": "Dev1/0", "value": 7.5})",
        R"({"id": 0, "name": "", "channel": "Dev1/0", "value": 8.5})",
        R"({"id": 0, "name": "ATTR_1250001", "channel": "Dev1/0", "value": 9.5})",
    };
    struct Outcome {
        qvtest::Raised refusal;
        Names applied;
    };
    // Every list runs in a session of its own, so an outcome depends on nothing but the items
    // given. Id 0 is defined like the others; item 7 can therefore be applied, and item 8 is
    // refused for its name alone.
    const auto outcome = [](const std::string& list) {
        FakeSession session;
        session.define({1250001, "Dev1/0"}, impexp::kViReal64, 0.0);
        session.define({1250003, "Dev1/0"}, impexp::kViReal64, 0.0);
        session.define({0, "Dev1/0"}, impexp::kViReal64, 0.0);
        Outcome o;
        o.refusal = imported(session, "[" + list + "]");
        o.applied = session.applied;
        return o;
    };
    std::vector<Outcome> alone;
    for (const std::string& item : items) {
        alone.push_back(outcome(item));
    }
    // Guards the comparison below: if the single items were all accepted or all refused, the pairs
    // would prove little. The indices are positions in the list above, so an item inserted there
    // shifts them.
    ASSERT_TRUE(alone[2].refusal.raised && alone[3].refusal.raised && alone[8].refusal.raised);
    ASSERT_FALSE(alone[0].refusal.raised || alone[4].refusal.raised || alone[7].refusal.raised);
    for (size_t first = 0; first < items.size(); ++first) {
        for (size_t second = 0; second < items.size(); ++second) {
            const Outcome both = outcome(items[first] + ", " + items[second]);
            const std::string what = std::to_string(first) + " then " + std::to_string(second);
            // The first item decides when it is refused alone; otherwise the second does, and it
            // may turn out to be accepted. So 2 then 3 must give the refusal of 2, 0 then 2 also
            // that of 2, and 0 then 4 goes on to the check that both were applied.
            const Outcome& refused = alone[first].refusal.raised ? alone[first] : alone[second];
            if (refused.refusal.raised) {
                EXPECT_TRUE(both.refusal.raised) << what;
                EXPECT_EQ(both.refusal.code, refused.refusal.code) << what;
                EXPECT_EQ(both.refusal.items, refused.refusal.items) << what;
                EXPECT_TRUE(both.applied.empty()) << what;
                continue;
            }
            EXPECT_FALSE(both.refusal.raised) << what << ": " << both.refusal.code;
            // Both items accepted means both applied in order, even for the same attribute and
            // channel: 0 then 4 gives "Dev1/0#1250001" twice.
            Names applied = alone[first].applied;
            applied.insert(applied.end(), alone[second].applied.begin(), alone[second].applied.end());
            EXPECT_EQ(both.applied, applied) << what;
        }
    }
}

// Each item read keeps the name it was written with, whether its name was looked up (the first
// of an id and name, and one of a new id) or taken as agreed with the item before.
TEST(AttributeSection, EveryItemReadKeepsItsWrittenName) {
    FakeSession session;
    session.define({1250001, "Dev1/0"}, impexp::kViReal64, 0.0);
    session.define({1250001, "Dev1/1"}, impexp::kViReal64, 0.0);
    session.define({1250003, "Dev1/0"}, impexp::kViReal64, 0.0);
    // The second item repeats the id and name of the first on another channel, and the third
    // changes both. That covers a first lookup, a name taken as agreed, and a new lookup.
    ASSERT_FALSE(imported(session, R"([
        {"id": 1250001, "name": "ATTR_1250001", "channel": "Dev1/0", "value": 1.5},
        {"id": 1250001, "name": "ATTR_1250001", "channel": "Dev1/1", "value": 2.5},
        {"id": 1250003, "name": "ATTR_1250003", "channel": "Dev1/0", "value": 3.5}])")
                     .raised);
    EXPECT_EQ(session.applied, (Names{"Dev1/0#1250001", "Dev1/1#1250001", "Dev1/0#1250003"}));
    EXPECT_EQ(session.appliedNames, (Names{"ATTR_1250001", "ATTR_1250001", "ATTR_1250003"}));
}

// Two items for one attribute and channel: the later one's value is the one the session keeps.
TEST(AttributeSection, TheLastOfTwoItemsForOneAttributeAndChannelWins) {
    FakeSession session;
    session.define({1250001, "Dev1/0"}, impexp::kViReal64, 0.0);
    ASSERT_FALSE(imported(session, R"([{"id": 1250001, "channel": "Dev1/0", "value": 1.5},
                                       {"id": 1250001, "channel": "Dev1/0", "value": 2.5}])")
                     .raised);
    // Both items are applied in document order, so 1.5 is written first and then overwritten by
    // 2.5.
    EXPECT_EQ(session.value<double>({1250001, "Dev1/0"}), 2.5);
}

TEST_F(DeviceItems, AgreeingInstrumentsSetTheSessionInstrument) {
    // Dev1 and Dev2 share Dev7. Dev2 says 3, and Dev1, having no item, stands for the 3 after a
    // reset, so they agree. Dev3 is the only one behind Dev8, so its 9 has nothing to agree with,
    // although it differs from the value after a reset.
    ASSERT_FALSE(imported(session, R"([{"id": 1150073, "channel": "Dev2", "value": 3},
                                       {"id": 1150073, "channel": "Dev3", "value": 9}])",
                          with)
                     .raised);
    EXPECT_EQ(session.value<int>({1150073, "Dev7"}), 3)
        << "Dev1 has no item and the value after a reset agrees";
    EXPECT_EQ(session.value<int>({1150073, "Dev8"}), 9);
    // One entry for each session instrument, under its session name, not one for each document
    // instrument.
    EXPECT_EQ(session.applied, (Names{"Dev7#1150073", "Dev8#1150073"}));
}

TEST_F(DeviceItems, DisagreeingInstrumentsStopTheImport) {
    const auto r = imported(session, R"([{"id": 1150073, "channel": "Dev1", "value": 1},
                                         {"id": 1150073, "channel": "Dev2", "value": 2}])",
                            with);
    EXPECT_EQ(r.code, impexp::errors::conflictingDeviceValues);
    EXPECT_FALSE(r.hasConstant);
    EXPECT_EQ(r.file, "impexp/parser/AttributeJSONParser");
    EXPECT_EQ(r.line, 387);
    // The refusal lists each document instrument with its attribute, name and value, closed by an
    // empty entry, in the order of the document's instruments. The session instrument they both
    // stand for comes once, at the end.
    EXPECT_EQ(r.items, (Items{{"kUsageTypeAttributeId", "1150073"},
                              {"impexp_kUsageTypeAttributeConfigurationSessionInstruments", "Dev1"},
                              {"kUsageTypeValue", "1"},
                              {"empty", ""},
                              {"kUsageTypeAttributeId", "1150073"},
                              {"impexp_kUsageTypeAttributeConfigurationSessionInstruments", "Dev2"},
                              {"kUsageTypeValue", "2"},
                              {"empty", ""},
                              {"impexp_kUsageTypeAttributeImportingInstrument", "Dev7"}}));
    EXPECT_TRUE(session.applied.empty());
}

// The session is reset between reading and applying: a document instrument without the item
// stands for the value after a reset, not for what the session holds while the document is read,
// and instruments that disagree are refused while the section is read.
TEST_F(DeviceItems, AnInstrumentWithoutTheItemStandsForTheValueAfterAReset) {
    const struct {
        const char* what;
        const char* items;
        Items refused;  // empty: the items agree
    } cases[] = {
        {"only the current value agrees", R"([{"id": 1150073, "channel": "Dev2", "value": 5}])",
         Items{{"kUsageTypeAttributeId", "1150073"},
               {"impexp_kUsageTypeAttributeConfigurationSessionInstruments", "Dev1"},
               {"kUsageTypeValue", "3"},
               {"empty", ""},
               {"kUsageTypeAttributeId", "1150073"},
               {"impexp_kUsageTypeAttributeConfigurationSessionInstruments", "Dev2"},
               {"kUsageTypeValue", "5"},
               {"empty", ""},
               {"impexp_kUsageTypeAttributeImportingInstrument", "Dev7"}}},
        {"the value after a reset agrees", R"([{"id": 1150073, "channel": "Dev1", "value": 3}])", Items{}},
    };
    for (const auto& c : cases) {
        // Reads without applying, so a disagreement found only by apply would not be raised here.
        // With Dev2 at 5 the absent Dev1 counts as 3 and the two conflict, though the session
        // holds 5 at that moment; with Dev1 at 3 the absent Dev2 counts as 3 and nothing is
        // raised.
        const auto r = imported(session, c.items, with, true);
        EXPECT_EQ(r.raised, !c.refused.empty()) << c.what;
        if (r.raised) {
            EXPECT_EQ(r.code, impexp::errors::conflictingDeviceValues) << c.what;
            EXPECT_EQ(r.items, c.refused) << c.what;
        }
    }
    EXPECT_TRUE(session.applied.empty()) << "nothing is applied while the section is read";
}

TEST_F(DeviceItems, OnlyThirtyTwoBitInstrumentAttributes) {
    // The attribute exists on Dev7 and the value suits its type, so it is the 64-bit real type
    // that is turned down for an instrument item. The refusal names the session's instrument Dev7,
    // not the document's Dev1.
    const auto r = imported(session, R"([{"id": 1250001, "channel": "Dev1", "value": 1.5}])", with);
    EXPECT_EQ(r.code, qvmxl::kErrorSoftwareFault);
    EXPECT_EQ(r.line, 313);
    EXPECT_EQ(r.items, (Items{{"comment", "Unsupported device attribute type"},
                              {"impexp_kUsageTypeAttributeImportingInstrument", "Dev7"}}));
}

TEST_F(DeviceItems, EmptyChannelIsAlwaysAChannelItem) {
    session.define({5, ""}, impexp::kViInt32, 0);
    // An empty name among the instruments would match the item's empty channel, yet the item still
    // has to be taken as a channel item. Both lists get the entry, because they are paired by
    // position.
    with.documentNames.push_back("");
    with.sessionNames.push_back("");
    ASSERT_FALSE(imported(session, R"([{"id": 5, "channel": "", "value": 4}])", with).raised);
    EXPECT_EQ(session.value<int>({5, ""}), 4);
}

// A document reaches the session only through the positions of its own channel list: an item for a
// channel or instrument the list does not hold is refused while the section is read, though the
// session has one of that name, naming the item, the channel and the list; an item of no channel
// addresses every channel. An id outside the attribute ids' range (0 to 2^32-1) is refused as the
// document writes it: its low 32 bits would name another attribute.
TEST_F(DeviceItems, ItemsOutsideTheDocumentsListOrTheIdsRangeAreRefused) {
    for (const char* channel : {"Dev7/0", "Dev7/1", "Dev8/0"}) {
        session.define({1250001, channel}, impexp::kViReal64, 0.0);
    }
    session.define({1250001, ""}, impexp::kViReal64, 0.0);
    // The two ends of the id range exist as attributes, so the rows with ids 0 and 4294967295 can
    // be applied and not merely get past the range check.
    session.define({0, "Dev7/0"}, impexp::kViInt32, 0);
    session.define({4294967295u, "Dev7/0"}, impexp::kViInt32, 0);
    // The channel appears as the document spells it, so "dev7" stays in lower case in both places.
    // The list is quoted whole and must be the same text that is passed to imported below.
    const auto outside = [](const std::string& what, const std::string& channel) {
        return Items{
            {"elaboration", what + " names the channel " + channel +
                                ", which the document's channel list \"Dev1/0,Dev2/0,Dev3/0\" does not "
                                "hold: a document reaches the session's channels only through the "
                                "positions of its own list. Nothing was changed."},
            {"kUsageTypeChannelName", channel},
            {"kUsageTypeChannelNames", "Dev1/0,Dev2/0,Dev3/0"}};
    };
    const auto beyond = [](const std::string& id) { return qvtest::idOutsideTheRange(id, "Dev1/0"); };
    // The case and blank rows show names being matched loosely: " Dev1 / 0\t" finds Dev1/0 and is
    // applied to Dev7/0. The id 4296217297 is 2^32 + 1250001, whose low 32 bits are an attribute
    // that exists on Dev7/0, so a cut id would have been applied without any error.
    const struct {
        const char* what;
        const char* item;
        int32_t code;  // 0: applied
        // For an applied row the first text of the only pair holds the expected entry of the
        // applied list, and the second text is unused.
        Items items;   // of the refusal, or the item applied
    } cases[] = {
        {"a session channel outside the list", R"({"id": 1250001, "channel": "Dev7/0", "value": 4.5})",
         ivierrors::ERR_UNKNOWN_CHANNEL_NAME, outside("The item of attribute id 1250001", "Dev7/0")},
        {"another channel of a listed instrument", R"({"id": 1250001, "channel": "Dev1/1", "value": 4.5})",
         ivierrors::ERR_UNKNOWN_CHANNEL_NAME, outside("The item of attribute id 1250001", "Dev1/1")},
        {"a session instrument outside the list", R"({"id": 1150073, "channel": "Dev7", "value": 4})",
         ivierrors::ERR_UNKNOWN_CHANNEL_NAME, outside("The item of attribute id 1150073", "Dev7")},
        // A name the session reads as a listed one is that one.
        {"a listed channel in another case", R"({"id": 1250001, "channel": "dev1/0", "value": 4.5})", 0,
         Items{{"Dev7/0#1250001", ""}}},
        {"a listed channel with blanks", R"({"id": 1250001, "channel": " Dev1 / 0\t", "value": 4.5})", 0,
         Items{{"Dev7/0#1250001", ""}}},
        {"a listed instrument in another case with blanks",
         R"({"id": 1150073, "channel": " dev3", "value": 4})", 0, Items{{"Dev8#1150073", ""}}},
        {"a session instrument outside the list in another case",
         R"({"id": 1150073, "channel": "dev7", "value": 4})", ivierrors::ERR_UNKNOWN_CHANNEL_NAME,
         outside("The item of attribute id 1150073", "dev7")},
        {"another channel of a listed instrument in another case",
         R"({"id": 1250001, "channel": "dev1/1", "value": 4.5})", ivierrors::ERR_UNKNOWN_CHANNEL_NAME,
         outside("The item of attribute id 1250001", "dev1/1")},
        {"an id of 2^32 + 1250001", R"({"id": 4296217297, "channel": "Dev1/0", "value": 4.5})",
         ivierrors::ERR_INVALID_ATTRIBUTE, beyond("4296217297")},
        {"an id of 2^32", R"({"id": 4294967296, "channel": "Dev1/0", "value": 4.5})",
         ivierrors::ERR_INVALID_ATTRIBUTE, beyond("4294967296")},
        {"the largest integer", R"({"id": 18446744073709551615, "channel": "Dev1/0", "value": 4.5})",
         ivierrors::ERR_INVALID_ATTRIBUTE, beyond("18446744073709551615")},
        {"an id of -1", R"({"id": -1, "channel": "Dev1/0", "value": 4.5})", ivierrors::ERR_INVALID_ATTRIBUTE,
         beyond("-1")},
        {"an id of -2^31", R"({"id": -2147483648, "channel": "Dev1/0", "value": 4.5})",
         ivierrors::ERR_INVALID_ATTRIBUTE, beyond("-2147483648")},
        {"an id of -2^63", R"({"id": -9223372036854775808, "channel": "Dev1/0", "value": 4.5})",
         ivierrors::ERR_INVALID_ATTRIBUTE, beyond("-9223372036854775808")},
        {"no channel", R"({"id": 1250001, "channel": "", "value": 4.5})", 0, Items{{"#1250001", ""}}},
        {"the smallest id", R"({"id": 0, "channel": "Dev1/0", "value": 4})", 0, Items{{"Dev7/0#0", ""}}},
        {"the largest id", R"({"id": 4294967295, "channel": "Dev1/0", "value": 4})", 0,
         Items{{"Dev7/0#4294967295", ""}}},
    };
    for (const auto& c : cases) {
        // All rows share the fixture's session, so the record is cleared before each one. The
        // values are kept from row to row, and the checks after the loop rely on that.
        session.applied.clear();
        // A valid item for Dev2/0 goes ahead of the row's item. It shows up as "Dev7/1#1250001" in
        // the applied rows, and in the refused rows it has to be held back along with the bad one.
        const auto r = imported(
            session, std::string(R"([{"id": 1250001, "channel": "Dev2/0", "value": 1.5}, )") + c.item + "]",
            with, false, "Dev1/0,Dev2/0,Dev3/0");
        EXPECT_EQ(r.code, c.code) << c.what;
        if (c.code != 0) {
            EXPECT_EQ(r.items, c.items) << c.what;
            EXPECT_TRUE(session.applied.empty()) << c.what << ": refused before anything is applied";
            continue;
        }
        EXPECT_EQ(session.applied, (Names{"Dev7/1#1250001", c.items.front().first})) << c.what;
    }
    // Only the rows applied through Dev1/0 reached Dev7/0; no refused one reached a channel.
    EXPECT_EQ(session.value<double>({1250001, "Dev7/0"}), 4.5);
    EXPECT_EQ(session.value<double>({1250001, "Dev8/0"}), 0.0);
    // Still the 5 set by the fixture, though two refused rows carried a 4 for Dev7 and dev7. Dev8
    // has its 4 from the row that names dev3 in lower case with a blank.
    EXPECT_EQ(session.value<int>({1150073, "Dev7"}), 5);
    EXPECT_EQ(session.value<int>({1150073, "Dev8"}), 4);
}

}  // namespace
