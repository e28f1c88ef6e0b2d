// The session side of import and export: which attribute and channel pairs take part,
// the order of their facades, how document keys find them, and the session adaptors.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "impexp/session/SessionAdaptors.h"
#include "impexp/session/SessionAttributes.h"
#include "support/ivierrors.h"
#include "tests/unit/impexp/fake_session.h"
#include "tests/unit/impexp/impexp_raised.h"

namespace {

using impexp::AttributeKey;
using qvtest::FakeSession;
using qvtest::Items;
using qvtest::raisedBy;
using Names = std::vector<std::string>;

// In these tests this attribute is addressed by an instrument name such as Dev1 and the voltage
// level by a channel such as Dev1/0, so the two between them cover both kinds of key.
constexpr uint32_t kSelfCalPersistence = 1150073;
constexpr uint32_t kVoltageLevel = 1250001;

// A query where each child has its own channel count and attributes can be missing on one
// child only.
class Engine : public qvamporazel::ChildAttributeQueryInterface {
  public:
    // The child is recorded before the answer is worked out, so a child that lacks the attribute
    // still counts as asked. The method is const, hence the mutable set.
    bool isAttributeAvailable(ViSession child, uint32_t id) const override {
        asked.insert(child);
        return !(child == missingOn && id == missing);
    }
    mutable std::set<ViSession> asked;
    // Handles count from 1, so handle 1 reads counts[0]. The checked at() turns a handle without a
    // configured count into an exception instead of a stray read, so counts has to be filled
    // before the pairs are collected.
    int32_t channelCount(ViSession child) const override { return counts.at(static_cast<size_t>(child - 1)); }
    std::vector<int32_t> counts;
    // The tests that use this query hand out handles 1 to 3, so 0 matches none of them and nothing
    // is missing until a test sets both fields.
    ViSession missingOn = 0;
    uint32_t missing = 0;
};

// A session of two channels on one instrument with the facade factory over it, and its
// exportable pairs.
struct TwoChannels {
    // The session stands in twice here: as the query that says which attributes exist and as the
    // last argument. The tests with an Engine pass a separate query for the first role and keep
    // the session for the last.
    std::vector<AttributeKey> exportablePairs() {
        return qvamporazel::getExportableAttributeChannels(session, session.begin(), session.end(), session);
    }
    // Members are initialised in the order they are declared. The accessor is built from the
    // session and the factory from both, so this order must stay, or a constructor would receive
    // an object that does not exist yet.
    FakeSession session{Names{"Dev1/0", "Dev1/1"}};
    qvamporazel::AdvancedSequenceAccessor accessor{session, session};
    const qvamporazel::AttributeFacadeFactory factory{session, accessor};
};

// Keeps the order of the pairs and any repeats, so a comparison with an expected list checks the
// order and the absence of duplicates as well as the names.
Names channelsOf(const std::vector<AttributeKey>& pairs, uint32_t id) {
    Names names;
    for (const auto& p : pairs) {
        if (p.id == id) {
            names.push_back(p.channel);
        }
    }
    return names;
}

TEST(ExportablePairs, FollowTheSessionsChannelsAndInstruments) {
    // Children in session order: dev2 (two channels), Dev1, dev2 again.
    FakeSession session({"dev2/0", "dev2/1", "Dev1/0", "dev2/2"});
    // With the counts 2, 1 and 1 below, the four channels are dealt out in session order: dev2/0
    // and dev2/1 to child 1, Dev1/0 to child 2 and dev2/2 to child 3.
    session.children = {{1, "dev2", "0-1", ""}, {2, "Dev1", "0", ""}, {3, "dev2", "2", ""}};
    Engine engine;
    engine.counts = {2, 1, 1};
    engine.missingOn = 2;
    engine.missing = kVoltageLevel;
    const auto pairs =
        qvamporazel::getExportableAttributeChannels(engine, session.begin(), session.end(), session);

    EXPECT_EQ(channelsOf(pairs, 1150008), (Names{"dev2/0", "dev2/1", "Dev1/0", "dev2/2"}));
    // Child 2 lacks the attribute, so index 2, Dev1/0, is passed over and child 3 starts at index
    // 3, dev2/2. If the index stood still for child 2, child 3 would be given Dev1/0 instead.
    EXPECT_EQ(channelsOf(pairs, kVoltageLevel), (Names{"dev2/0", "dev2/1", "dev2/2"}))
        << "a child without the attribute still moves the index of the channels after it";
    // An upper-case D sorts before a lower-case d in byte order, so Dev1 precedes dev2 although a
    // dev2 child opens the session. Two children share dev2, yet it is listed once.
    EXPECT_EQ(channelsOf(pairs, kSelfCalPersistence), (Names{"Dev1", "dev2"}))
        << "byte-wise instrument order";
    EXPECT_TRUE(channelsOf(pairs, 1050002).empty()) << "inherent attributes never take part";

    // Of two children on one instrument, only the first is asked for an instrument attribute.
    engine.missingOn = 3;
    // Child 3 is the second child of dev2. Child 1 has already answered for that instrument, so
    // the lack on child 3 changes nothing in the result.
    engine.missing = kSelfCalPersistence;
    EXPECT_EQ(channelsOf(qvamporazel::getExportableAttributeChannels(engine, session.begin(), session.end(),
                                                                     session),
                         kSelfCalPersistence),
              (Names{"Dev1", "dev2"}));
    // Now the first child of dev2 lacks the attribute. The instrument drops out even though child
    // 3 would have said yes.
    engine.missingOn = 1;
    EXPECT_EQ(channelsOf(qvamporazel::getExportableAttributeChannels(engine, session.begin(), session.end(),
                                                                     session),
                         kSelfCalPersistence),
              (Names{"Dev1"}));

    // A child whose channel count cannot be read has no channels.
    engine.counts = {2, 0, 1};
    // With the counts 2, 0 and 1, child 2 takes no channel and does not move the index. Child 3
    // therefore takes index 2, which is Dev1/0, and dev2/2 at index 3 is left without a child.
    const auto fewer =
        qvamporazel::getExportableAttributeChannels(engine, session.begin(), session.end(), session);
    EXPECT_EQ(channelsOf(fewer, 1150008), (Names{"dev2/0", "dev2/1", "Dev1/0"}));
}

// Whichever instrument comes first: a later child takes the answers of its own instrument's
// first child, never those of the session's first child.
TEST(ExportablePairs, AnInstrumentsFirstChildAnswersForTheOthers) {
    const struct {
        const char* what;
        Names channels;
        zel::ChildSessions children;  // handles 1 to 3 in session order
        ViSession lacking;            // the child whose instrument lacks the voltage level
        // A set, so it shows which children were asked but not how often. In both cases handle 3
        // is the second child of dev2 and must be absent.
        std::set<ViSession> asked;
        Names withVoltageLevel;
    } cases[] = {
        {"the two-child instrument first, lacking",
         {"dev2/0", "Dev1/0", "dev2/1"},
         {{1, "dev2", "0", ""}, {2, "Dev1", "0", ""}, {3, "dev2", "1", ""}},
         1,
         {1, 2},
         {"Dev1/0"}},
        {"the one-child instrument first, lacking",
         {"Dev1/0", "dev2/0", "dev2/1"},
         {{1, "Dev1", "0", ""}, {2, "dev2", "0", ""}, {3, "dev2", "1", ""}},
         1,
         {1, 2},
         {"dev2/0", "dev2/1"}},
    };
    for (const auto& c : cases) {
        FakeSession session(c.channels);
        session.children = c.children;
        Engine engine;
        // One channel for each child makes channel i belong to handle i + 1 in every case.
        engine.counts = {1, 1, 1};
        // In the first case handle 1 speaks for handle 3, so dev2/1 goes missing along with
        // dev2/0. In the second, handle 1 is the only child of Dev1, and handle 3 must follow
        // handle 2; taking the answer of handle 1 would wrongly drop dev2/1.
        engine.missingOn = c.lacking;
        engine.missing = kVoltageLevel;
        const auto pairs =
            qvamporazel::getExportableAttributeChannels(engine, session.begin(), session.end(), session);
        EXPECT_EQ(engine.asked, c.asked) << c.what << ": an instrument's later child is not asked";
        EXPECT_EQ(channelsOf(pairs, kVoltageLevel), c.withVoltageLevel) << c.what;
        EXPECT_EQ(channelsOf(pairs, 1150008), c.channels) << c.what;
        // Instruments come out in byte order whichever of them opens the session, unlike the
        // channels above, which keep session order.
        EXPECT_EQ(channelsOf(pairs, kSelfCalPersistence), (Names{"Dev1", "dev2"})) << c.what;
    }
}

TEST(ExportablePairs, SourceModeAndActiveSequenceComeLast) {
    TwoChannels two;
    const auto pairs = two.exportablePairs();
    const auto facades = qvamporazel::createAttributeFacades(two.factory, pairs);
    ASSERT_EQ(facades.size(), pairs.size());
    std::vector<std::string> tail;
    // Six entries are three attributes on two channels. With fewer than six facades the unsigned
    // start would wrap to a huge number, the loop would not run and the comparison below would
    // fail on an empty tail.
    for (size_t i = facades.size() - 6; i < facades.size(); ++i) {
        tail.push_back(std::to_string(facades[i]->getKey().id) + "@" + facades[i]->getKey().channel);
    }
    // Within the tail the order is attribute first, then channel: both channels of one attribute
    // come before the next attribute begins.
    EXPECT_EQ(tail, (Names{"1150054@Dev1/0", "1150054@Dev1/1", "1150074@Dev1/0", "1150074@Dev1/1",
                           "1150075@Dev1/0", "1150075@Dev1/1"}));
}

TEST(ExportablePairs, EachPairGetsTheFacadeOfItsOwnAttribute) {
    TwoChannels two;
    // Attributes interleaved, and one the table does not know (left out).
    const std::vector<AttributeKey> pairs = {{kVoltageLevel, "Dev1/0"}, {kSelfCalPersistence, "Dev1"},
                                             {kVoltageLevel, "Dev1/1"}, {7, "Dev1/0"},
                                             {kVoltageLevel, "Dev1/0"}, {kSelfCalPersistence, "Dev1"}};
    const auto facades = qvamporazel::createAttributeFacades(two.factory, pairs);
    std::vector<std::string> seen;
    for (const auto& facade : facades) {
        // The number after the colon is the type the facade reports, which shows that each one was
        // built from the row of its own attribute: 4 for the voltage level and 1 for the
        // persistence, even though the two alternate.
        seen.push_back(std::to_string(facade->getKey().id) + "@" + facade->getKey().channel + ":" +
                       std::to_string(facade->getIviType()));
    }
    EXPECT_EQ(seen, (Names{"1250001@Dev1/0:4", "1150073@Dev1:1", "1250001@Dev1/1:4", "1250001@Dev1/0:4",
                           "1150073@Dev1:1"}));
}

TEST(ExportableAttributeInformation, FindsEachKeyInAnyOrder) {
    TwoChannels two;
    const auto facades = qvamporazel::createAttributeFacades(two.factory, two.exportablePairs());
    // The facades are shared pointers, so this object and the local vector refer to the same
    // facades. The pointer comparisons further down depend on that.
    impexp::ExportableAttributeInformation info(facades, qvamporazel::sessionWidePairs(), two.factory);
    // The checks below index facades 1 to 3 directly, so a shorter list has to end the test here.
    ASSERT_GT(facades.size(), 4u);

    // In the table's order twice, backwards, every other one, and after a refused key.
    std::vector<AttributeKey> order;
    // The second pass also covers the step from the last facade back to the first.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& facade : facades) {
            order.push_back(facade->getKey());
        }
    }
    // Going backwards, the next key is never the one that follows the last match, so a lookup that
    // only tries the next position fails here.
    for (auto facade = facades.rbegin(); facade != facades.rend(); ++facade) {
        order.push_back((*facade)->getKey());
    }
    // Each step skips one facade, so the wanted key lies just beyond the position after the last
    // match.
    for (size_t i = 0; i < facades.size(); i += 2) {
        order.push_back(facades[i]->getKey());
    }
    for (const AttributeKey& key : order) {
        const auto found = info.findAttribute(key);
        ASSERT_EQ(found->getKey(), key) << key.id << "@" << key.channel;
    }
    // Compares pointers, not keys: the lookup must return the very facade it was given. Facades 1,
    // 2 and 3 are then asked for in turn, with a refused key and a session-wide key in between, to
    // show that neither upsets the lookup after it.
    EXPECT_EQ(info.findAttribute(facades[1]->getKey()), facades[1]);
    EXPECT_EQ(raisedBy([&] {
                  info.findAttribute({kVoltageLevel, "Dev1/7"});
              }).code,
              ivierrors::ERR_UNKNOWN_CHANNEL_NAME);
    EXPECT_EQ(info.findAttribute(facades[2]->getKey()), facades[2]);
    EXPECT_EQ(info.findAttribute({kVoltageLevel, ""})->getKey(), (AttributeKey{kVoltageLevel, ""}))
        << "the session-wide facade";
    EXPECT_EQ(info.findAttribute(facades[3]->getKey()), facades[3]);
}

TEST(ExportableAttributeInformation, FindsFacadesByKey) {
    FakeSession session({"Dev1/0", "Dev1/1"});
    // This attribute has a row in the table but the session does not offer it, so it gets no pair.
    // It is used below as a known attribute that must still be refused.
    session.unavailable = {1150008};
    qvamporazel::AdvancedSequenceAccessor accessor(session, session);
    const qvamporazel::AttributeFacadeFactory factory(session, accessor);
    const auto pairs =
        qvamporazel::getExportableAttributeChannels(session, session.begin(), session.end(), session);
    impexp::ExportableAttributeInformation info(qvamporazel::createAttributeFacades(factory, pairs),
                                                qvamporazel::sessionWidePairs(), factory);

    EXPECT_EQ(info.getIviType({kVoltageLevel, "Dev1/1"}), impexp::kViReal64);
    EXPECT_EQ(info.getIviType({kVoltageLevel, ""}), impexp::kViReal64) << "the session-wide facade";
    // The session is given 1046 so that the value it holds and the 1045 expected from the table
    // cannot be confused.
    session.set("Dev1", kSelfCalPersistence, 1046);
    int32_t afterReset = 0;
    info.getDefaultValue({kSelfCalPersistence, "Dev1"}, afterReset);
    EXPECT_EQ(afterReset, 1045) << "the table's value after a reset, not what the session holds";

    // The attribute exists on other channels, so the refusal is about the channel. An attribute
    // that is exported nowhere is refused with a different code further down, even on a channel
    // that exists.
    const auto otherChannel = raisedBy([&] { info.getIviType({kVoltageLevel, "Dev1/7"}); });
    EXPECT_EQ(otherChannel.code, ivierrors::ERR_UNKNOWN_CHANNEL_NAME);
    // The constant is compared as the text of the expression, not as a number. Worked out as an
    // unsigned 32-bit value it is 0xBFFA0020.
    EXPECT_EQ(otherChannel.constant, "(((-2147483647L-1) + 0x3FFA0000L) + 0x20)");
    // The reported line is part of what is checked: 115 for a channel that is not found and 120
    // below for an attribute, so the two refusals are told apart by place as well as by code.
    EXPECT_EQ(otherChannel.line, 115);
    EXPECT_EQ(otherChannel.items,
              (Items{{"kUsageTypeAttributeId", "1250001"}, {"kUsageTypeChannelName", "Dev1/7"}}));
    // Three ways to be unknown: an inherent attribute that takes no part in export, one that this
    // session does not offer, and an id without a row in the table. All three must end in the same
    // refusal.
    for (const uint32_t unknown : {1050002u, 1150008u, 7u}) {
        const auto r = raisedBy([&] { info.getIviType({unknown, "Dev1/0"}); });
        EXPECT_EQ(r.code, ivierrors::ERR_INVALID_ATTRIBUTE) << unknown;
        EXPECT_EQ(r.line, 120) << unknown;
    }

    // Writing through a session-wide facade addresses every channel.
    qvamporazel::IviAttributeInfo table;
    const auto wide = factory.create(
        {kVoltageLevel, ""}, *[&] {
            for (size_t i = 0; i < qvamporazel::kIviAttributeCount; ++i) {
                if (qvamporazel::kIviAttributes[i].id == kVoltageLevel) {
                    return &qvamporazel::kIviAttributes[i];
                }
            }
            return static_cast<const qvamporazel::IviAttributeRecord*>(nullptr);
        }());
    // setValue belongs to the typed interface, so the facade is cast first; double matches the
    // kViReal64 type of this attribute. One write with an empty channel name must then show up on
    // both channels.
    std::dynamic_pointer_cast<impexp::IviAttributeInterface<double>>(wide)->setValue(2.5);
    EXPECT_EQ(session.channels_.at("Dev1/0").values.at(kVoltageLevel).d, 2.5);
    EXPECT_EQ(session.channels_.at("Dev1/1").values.at(kVoltageLevel).d, 2.5);
}

// Every channel attribute is supported in advanced sequences: facades read through the
// sequence operations with an empty sequence name and step 0.
class InSequences : public FakeSession {
  public:
    using FakeSession::FakeSession;
    // Says yes for any channel and id, without logging the question, so the log below holds
    // nothing but questions about who authored a value.
    ViStatus IsAttributeSupportedInAdvancedSequence(const char*, uint32_t, ViBoolean* supported) override {
        *supported = 1;
        return 0;
    }
    ViStatus IsAdvancedSequenceAttributeUserAuthored(const char* c, const char* n, int64_t step, uint32_t id,
                                                     ViBoolean* authored) override {
        // The parts are joined with bars, so an empty sequence name shows as two bars in a row:
        // Dev1/0||0|1250001.
        asked.push_back(std::string(c) + "|" + n + "|" + std::to_string(step) + "|" + std::to_string(id));
        *authored = 1;
        return 0;
    }
    ViStatus GetAdvancedSequenceAttributeWithOptionsViReal64(const char*, const char*, int64_t, uint32_t,
                                                             int32_t, ViReal64* v) override {
        *v = 4.5;
        return 0;
    }
    // Only the call is recorded and the output is left as it was, because the test expects that
    // this read does not happen.
    ViStatus GetAttributeWithOptionsViInt64(const char*, uint32_t, int32_t, ViInt64*) override {
        sessionReads.push_back("i64");
        return 0;
    }
    int32_t GetAttributeWithOptionsViString(const char*, uint32_t, int32_t, int32_t, char*) override {
        sessionReads.push_back("str");
        return 1;
    }
    Names asked;
    // Filled by the Int64 and string reads above. A plain Real64 read leaves no trace here; for
    // that type the value 4.5 shows which way was taken.
    Names sessionReads;
};

// Returns a reference into the table, to the first row with this id. An id without a row throws,
// which ends the test with a clear failure.
const qvamporazel::IviAttributeRecord& rowOf(uint32_t id) {
    for (size_t i = 0; i < qvamporazel::kIviAttributeCount; ++i) {
        if (qvamporazel::kIviAttributes[i].id == id) {
            return qvamporazel::kIviAttributes[i];
        }
    }
    throw std::out_of_range("no row");
}

// An attribute is known by the name a document writes and by the header's own (IVI_ATTR_ for the
// IVI inherent attributes, IVIDCPWR_ATTR_ for the class ones), whether or not the session keeps it
// in a document: an independent-channels document carries no inherent attribute, yet an item named
// IVI_ATTR_RANGE_CHECK contradicts a VOLTAGE_LEVEL id all the same.
TEST(ExportableAttributeInformation, KnowsEveryAttributeByItsNames) {
    FakeSession session({"Dev1/0", "Dev1/1"});
    // The session does not offer the output function, yet its name must still resolve below: names
    // are looked up apart from what the session exports.
    session.unavailable = {1150008};
    qvamporazel::AdvancedSequenceAccessor accessor(session, session);
    const qvamporazel::AttributeFacadeFactory factory(session, accessor);
    const auto pairs =
        qvamporazel::getExportableAttributeChannels(session, session.begin(), session.end(), session);
    const struct {
        const char* name;
        uint32_t id;  // 0: none
    } cases[] = {
        {"QVAMPORA_ATTR_VOLTAGE_LEVEL", kVoltageLevel},
        {"IVIDCPWR_ATTR_VOLTAGE_LEVEL", kVoltageLevel},
        {"QVAMPORA_ATTR_OVP_LIMIT", 1250003},
        {"IVIDCPWR_ATTR_OVP_LIMIT", 1250003},
        {"QVAMPORA_ATTR_SELF_CALIBRATION_PERSISTENCE", kSelfCalPersistence},
        {"IVIDCPWR_ATTR_SELF_CALIBRATION_PERSISTENCE", 0},
        {"QVAMPORA_ATTR_OUTPUT_FUNCTION", 1150008},
        {"IVI_ATTR_RANGE_CHECK", 1050002},
        {"QVAMPORA_ATTR_RANGE_CHECK", 1050002},
        {"IVI_ATTR_SIMULATE", 1050005},
        {"QVAMPORA_ATTR_SIMULATE", 1050005},
        {"IVI_ATTR_INSTRUMENT_MODEL", 1050512},
        {"QVAMPORA_ATTR_INSTRUMENT_MODEL", 1050512},
        {"IVI_ATTR_VOLTAGE_LEVEL", 0},
        // A vendor attribute's or a class one's name under the inherent attributes' prefix: the
        // header has no such name.
        {"IVI_ATTR_OUTPUT_FUNCTION", 0},
        {"IVI_ATTR_POWER_SOURCE", 0},
        {"IVIDCPWR_ATTR_OUTPUT_FUNCTION", 0},
        {"qvampora_attr_voltage_level", 0},
        {"QVAMPORA_ATTR_VOLTAGE_LEVEL ", 0},
        {"QVAMPORA_ATTR_RETIRED", 0},
        {"", 0},
    };
    const std::vector<AttributeKey> ordinary = qvamporazel::sessionWidePairs();
    const std::vector<AttributeKey> none;
    // The whole set of names is checked twice, with the usual session-wide pairs and with none,
    // and the expected answers are the same, so a name must not depend on those pairs.
    for (const std::vector<AttributeKey>* sessionWide : {&ordinary, &none}) {
        impexp::ExportableAttributeInformation info(qvamporazel::createAttributeFacades(factory, pairs),
                                                    *sessionWide, factory);
        const char* kind = sessionWide == &ordinary ? "ordinary" : "independent channels";
        for (const auto& c : cases) {
            // No match is turned into 0 to compare with the table. The match is exact: a
            // lower-case spelling or a trailing space finds nothing.
            EXPECT_EQ(info.idNamed(c.name).value_or(0), c.id) << kind << ": " << c.name;
        }
        // Every name a document writes answers the first row of that name.
        for (size_t i = 0; i < qvamporazel::kIviAttributeCount; ++i) {
            const qvamporazel::IviAttributeRecord& row = qvamporazel::kIviAttributes[i];
            uint32_t first = row.id;
            // Looks for an earlier row with the same name. If row 5 repeats the name of row 2, the
            // id of row 2 is expected for both. The text is compared as std::string, since
            // comparing the two name pointers would not compare their characters.
            for (size_t j = 0; j < i; ++j) {
                if (std::string(qvamporazel::kIviAttributes[j].name) == row.name) {
                    first = qvamporazel::kIviAttributes[j].id;
                    break;
                }
            }
            EXPECT_EQ(info.idNamed(row.name).value_or(0), first) << kind << ": " << row.name;
        }
        EXPECT_EQ(info.nameOf(kVoltageLevel), "QVAMPORA_ATTR_VOLTAGE_LEVEL") << kind;
        EXPECT_EQ(info.nameOf(1050002), "QVAMPORA_ATTR_RANGE_CHECK") << kind;
        // The lookup is not symmetric: both spellings of this attribute lead to its id, but the id
        // leads back to the IVI_ATTR_ one, unlike 1050002 above.
        EXPECT_EQ(info.nameOf(1050512), "IVI_ATTR_INSTRUMENT_MODEL") << kind << ": a name no document writes";
        // An id without a row gives an empty name and does not raise.
        EXPECT_EQ(info.nameOf(7), "") << kind;
    }
}

// A session's facades serve call after call: each reads and writes through the session view
// and accessor their factory is bound to when it is used, not those of the call that made it.
TEST(SessionFacades, ReadAndWriteThroughWhatTheirFactoryIsBoundTo) {
    FakeSession first({"Dev1/0"});
    FakeSession second({"Dev1/0"});
    // The two sessions hold different values under the same key, so each read shows which session
    // answered.
    first.set("Dev1", kSelfCalPersistence, 1045);
    second.set("Dev1", kSelfCalPersistence, 1046);
    qvamporazel::AdvancedSequenceAccessor firstAccessor(first, first);
    qvamporazel::AdvancedSequenceAccessor secondAccessor(second, second);
    qvamporazel::AttributeFacadeFactory factory(first, firstAccessor);
    const auto facade = std::dynamic_pointer_cast<impexp::IviAttributeInterface<int>>(
        factory.create({kSelfCalPersistence, "Dev1"}, rowOf(kSelfCalPersistence)));
    ASSERT_NE(facade, nullptr);
    EXPECT_EQ(facade->getValue(), 1045);

    // The facade was made before this call and is not made again; only the binding of its factory
    // changes.
    factory.bind(second, secondAccessor);
    EXPECT_EQ(facade->getValue(), 1046);
    facade->setValue(1045);
    int32_t value = 0;
    EXPECT_EQ(second.GetAttributeWithOptionsViInt32("Dev1", kSelfCalPersistence, 1, &value), 0);
    EXPECT_EQ(value, 1045) << "written to the session bound last";
    EXPECT_EQ(first.GetAttributeWithOptionsViInt32("Dev1", kSelfCalPersistence, 1, &value), 0);
    EXPECT_EQ(value, 1045);
    // Both sessions hold 1045 at this point, so a read could not tell them apart. Moving the first
    // to 1046 makes the 1045 read next come from the second.
    first.set("Dev1", kSelfCalPersistence, 1046);
    EXPECT_EQ(facade->getValue(), 1045) << "the first session is no longer asked";
}

TEST(SessionFacades, ReadSequenceAttributesThroughTheSequenceOperations) {
    InSequences session({"Dev1/0"});
    qvamporazel::AdvancedSequenceAccessor accessor(session, session);
    const qvamporazel::AttributeFacadeFactory factory(session, accessor);

    const auto level = factory.create({kVoltageLevel, "Dev1/0"}, rowOf(kVoltageLevel));
    EXPECT_TRUE(level->wasSetByUser());
    // One question with an empty sequence name and step 0 decides whether the user set the value.
    EXPECT_EQ(session.asked, (Names{"Dev1/0||0|1250001"}));
    EXPECT_EQ(std::dynamic_pointer_cast<impexp::IviAttributeInterface<double>>(level)->getValue(), 4.5);

    const auto step = factory.create({qvamporazel::kAttrActiveAdvancedSequenceStep, "Dev1/0"},
                                     rowOf(qvamporazel::kAttrActiveAdvancedSequenceStep));
    // This attribute and the merged channels one below come back as 0 and an empty string while
    // the log of session reads stays empty, so their facades answer without the plain read when
    // sequences are supported.
    EXPECT_EQ(std::dynamic_pointer_cast<impexp::IviAttributeInterface<long>>(step)->getValue(), 0);
    const auto merged =
        factory.create({qvamporazel::kAttrMergedChannels, "Dev1/0"}, rowOf(qvamporazel::kAttrMergedChannels));
    EXPECT_EQ(std::dynamic_pointer_cast<impexp::IviAttributeInterface<std::string>>(merged)->getValue(), "");
    EXPECT_TRUE(session.sessionReads.empty()) << "no session read in the sequence case";

    // Instrument attributes never ask the sequence operations.
    const auto persistence = factory.create({kSelfCalPersistence, "Dev1"}, rowOf(kSelfCalPersistence));
    // The fake claims sequence support for any id, so an empty log afterwards means that the
    // facade of an instrument attribute takes the ordinary way regardless.
    session.asked.clear();
    persistence->wasSetByUser();
    EXPECT_TRUE(session.asked.empty());
}

// Two instruments of different models: only Dev1 supports the voltage level in sequences;
// a question about Dev3 fails.
class MixedInstruments : public FakeSession {
  public:
    using FakeSession::FakeSession;
    ViStatus IsAttributeSupportedInAdvancedSequence(const char* c, uint32_t id,
                                                    ViBoolean* supported) override {
        // Logged before the refusal below, so a question that fails is counted too.
        asked.push_back(std::string(c) + "|" + std::to_string(id));
        const std::string channel = c;
        // rfind with position 0 can match at the start only, which makes it a prefix test. Dev2
        // channels and the empty name match neither prefix and get the answer 0.
        if (channel.rfind("Dev3/", 0) == 0) {
            const qverr::ErrorSite site = IMPEXP_SITE("fake", 9, "refused");
            impexp::ErrorReport(ivierrors::ERR_INVALID_VALUE, site).raise();
        }
        *supported = channel.rfind("Dev1/", 0) == 0 && id == kVoltageLevel ? 1 : 0;
        return 0;
    }
    ViStatus GetAdvancedSequenceAttributeWithOptionsViReal64(const char*, const char*, int64_t, uint32_t,
                                                             int32_t, ViReal64* v) override {
        *v = 9.5;
        return 0;
    }
    Names asked;
};

TEST(AdvancedSequenceAccessor, AsksSequenceSupportOncePerInstrumentAndAttribute) {
    MixedInstruments session({"Dev1/0", "Dev1/1", "Dev2/0", "Dev2/1", "Dev3/0"});
    qvamporazel::AdvancedSequenceAccessor accessor(session, session);
    const std::vector<std::pair<AttributeKey, bool>> cases = {
        {{kVoltageLevel, "Dev1/0"}, true},
        {{kVoltageLevel, "Dev1/1"}, true},
        {{kVoltageLevel, "Dev2/0"}, false},
        {{kVoltageLevel, "Dev2/1"}, false},
        {{kSelfCalPersistence, "Dev1/1"}, false},
        {{kSelfCalPersistence, "Dev1/0"}, false},
        {{kVoltageLevel, ""}, false},
        {{kVoltageLevel, ""}, false},
    };
    for (const auto& [key, supported] : cases) {
        EXPECT_EQ(accessor.isAttributeSupportedInAdvancedSequence(key.channel, key.id), supported)
            << key.channel << " " << key.id;
    }
    // Eight questions reach the session four times. Each entry carries the channel that happened
    // to ask first, which is why the persistence shows Dev1/1, and the answer then serves Dev1/0.
    // The empty channel name keeps an answer of its own, asked once for two uses.
    EXPECT_EQ(session.asked, (Names{"Dev1/0|1250001", "Dev2/0|1250001", "Dev1/1|1150073", "|1250001"}));

    // A failed question keeps no answer: it is asked again and fails again.
    session.asked.clear();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(
            raisedBy([&] { accessor.isAttributeSupportedInAdvancedSequence("Dev3/0", kVoltageLevel); }).code,
            ivierrors::ERR_INVALID_VALUE);
    }
    EXPECT_EQ(session.asked, (Names{"Dev3/0|1250001", "Dev3/0|1250001"}));

    // A new accessor (the next import or export) asks again.
    qvamporazel::AdvancedSequenceAccessor next(session, session);
    session.asked.clear();
    EXPECT_TRUE(next.isAttributeSupportedInAdvancedSequence("Dev1/1", kVoltageLevel));
    // The first accessor already knew the answer for Dev1, so this entry shows that answers are
    // held by each accessor and not shared.
    EXPECT_EQ(session.asked, (Names{"Dev1/1|1250001"}));
}

// Facades of the same attribute on instruments that answer differently each read the way
// their own instrument does.
TEST(SessionFacades, ReadEachInstrumentsChannelsTheWayThatInstrumentSupports) {
    MixedInstruments session({"Dev1/0", "Dev2/0"});
    // The sequence operation answers 9.5, so if this 1.5 came back below, the value would have
    // been read the plain way.
    session.channels_.at("Dev1/0").values[kVoltageLevel].d = 1.5;
    session.channels_.at("Dev2/0").values[kVoltageLevel].d = 2.5;
    qvamporazel::AdvancedSequenceAccessor accessor(session, session);
    const qvamporazel::AttributeFacadeFactory factory(session, accessor);
    const auto inSequence = std::dynamic_pointer_cast<impexp::IviAttributeInterface<double>>(
        factory.create({kVoltageLevel, "Dev1/0"}, rowOf(kVoltageLevel)));
    const auto plain = std::dynamic_pointer_cast<impexp::IviAttributeInterface<double>>(
        factory.create({kVoltageLevel, "Dev2/0"}, rowOf(kVoltageLevel)));
    EXPECT_EQ(plain->getValue(), 2.5);
    EXPECT_EQ(inSequence->getValue(), 9.5) << "read through the sequence operations";
    // The Dev1 facade was created first but Dev2 was read first, and the log follows the reads:
    // support is asked about when a value is needed, not when a facade is made.
    EXPECT_EQ(session.asked, (Names{"Dev2/0|1250001", "Dev1/0|1250001"}));
}

TEST(AdvancedSequenceAccessor, ListsSequencesChannelByChannel) {
    FakeSession session({"Dev1/0", "Dev1/1"});
    const uint32_t ids[] = {kVoltageLevel};
    session.CreateAdvancedSequenceWithChannels("Dev1/0", "a", 1, ids, 1);
    session.CreateAdvancedSequenceWithChannels("Dev1/0", "b", 1, ids, 1);
    session.CreateAdvancedSequenceWithChannels("Dev1/1", "c", 0, nullptr, 1);
    qvamporazel::AdvancedSequenceAccessor accessor(session, session);
    EXPECT_EQ(accessor.getNumberOfAdvancedSequences(), 3u);
    // Indexes run across the channels without a break: a is 0 and b is 1 on Dev1/0, and c is 2 on
    // Dev1/1.
    EXPECT_EQ(accessor.getSequenceChannel(2), "Dev1/1");
    EXPECT_EQ(accessor.getSequenceName(1), "b");
    EXPECT_EQ(accessor.getSequenceName(2), "c");
    EXPECT_EQ(accessor.getAttributeIds("Dev1/0", "a"), (std::vector<uint32_t>{kVoltageLevel}));
    // Sequence c was created with a count of 0 and no array, and must be reported as an empty
    // list, not as an error.
    EXPECT_TRUE(accessor.getAttributeIds("Dev1/1", "c").empty());
    // Three sequences have the indexes 0 to 2, so the count itself is the first index out of
    // range. In the session without sequences below that is already index 0.
    EXPECT_THROW(accessor.getSequenceName(3), std::out_of_range);

    FakeSession empty({"Dev1/0"});
    qvamporazel::AdvancedSequenceAccessor none(empty, empty);
    EXPECT_EQ(none.getNumberOfAdvancedSequences(), 0u);
    EXPECT_THROW(none.getSequenceChannel(0), std::out_of_range);
}

class FailingCreation : public FakeSession {
  public:
    using FakeSession::FakeSession;
    ViStatus CreateAdvancedSequenceWithChannels(const char*, const char*, uint32_t, const uint32_t*,
                                                ViBoolean) override {
        // Raises before anything is stored, so what is left on the channel afterwards comes from
        // the steps the creator took earlier.
        const qverr::ErrorSite site = IMPEXP_SITE("fake", 8, "refused");
        impexp::ErrorReport(ivierrors::ERR_INVALID_VALUE, site).raise();
    }
};

TEST(AdvancedSequenceCreator, PutsTheChannelInSequenceModeFirst) {
    FailingCreation session({"Dev1/0"});
    qvamporazel::AdvancedSequenceCreator creator(session, session);
    EXPECT_EQ(raisedBy([&] { creator.create("Dev1/0", "s", {kVoltageLevel}, true); }).code,
              ivierrors::ERR_INVALID_VALUE);
    // The mode can be there only if the creator wrote it before it asked for the creation, and a
    // failed creation does not take it back.
    EXPECT_EQ(session.channels_.at("Dev1/0").values.at(qvamporazel::kAttrSourceMode).i,
              qvamporazel::kSourceModeSequence)
        << "the source mode stays set when the creation fails";
}

// Counts the name reads a creator asks of the session.
class CountingNames : public FakeSession {
  public:
    using FakeSession::FakeSession;
    int32_t GetAdvancedSequenceName(const char* c, uint32_t index, uint32_t size, char* name) override {
        // A creator reads a name in two calls, one for the size and one for the text, so each name
        // adds two.
        ++nameReads;
        return FakeSession::GetAdvancedSequenceName(c, index, size, name);
    }
    // Looks at the stored sequences directly, so checking the result does not raise the count of
    // name reads.
    Names namesOn(const char* channel) {
        Names names;
        for (const auto& s : at(channel).sequences) {
            names.push_back(s.name);
        }
        return names;
    }
    int nameReads = 0;
};

// An import makes thousands of sequences on a channel: the creator learns the names a channel
// holds once, not again for every new sequence, and still replaces the one of each name it is
// given, whether the channel held it before or the creator made it.
TEST(AdvancedSequenceCreator, ReadsEachChannelsNamesOnceAndReplacesEachName) {
    CountingNames session({"Dev1/0", "Dev1/1"});
    // A separate creator fills the channel, so the one under test starts without knowing any of
    // these names and has to learn them from the session.
    qvamporazel::AdvancedSequenceCreator seed(session, session);
    for (const char* name : {"a", "b", "c"}) {
        seed.create("Dev1/0", name, {kVoltageLevel}, false);
    }
    session.nameReads = 0;

    qvamporazel::AdvancedSequenceCreator creator(session, session);
    // Replacing deletes the old sequence and makes a new one, so b moves from the middle to the
    // end: a, c, b.
    creator.create("Dev1/0", "b", {kVoltageLevel}, true);
    for (int i = 0; i < 200; ++i) {
        creator.create("Dev1/0", "n" + std::to_string(i), {kVoltageLevel}, true);
    }
    // Here the replaced name is one this creator made itself, so its list has to follow its own
    // creations and not just what it first read.
    creator.create("Dev1/0", "n7", {kVoltageLevel}, true);
    // The same name on another channel is a different sequence: it must neither replace b on
    // Dev1/0 nor be taken for it.
    creator.create("Dev1/1", "b", {kVoltageLevel}, true);
    // Three names at two calls each make 6. Reading the names again for each new sequence would go
    // past that after the first few creations.
    EXPECT_LE(session.nameReads, 2 * 3) << "each name the channels held read once (size, then text)";

    Names expected{"a", "c", "b"};
    for (int i = 0; i < 200; ++i) {
        // n7 was made again last, so it is left out of its old place and added after n199.
        if (i != 7) {
            expected.push_back("n" + std::to_string(i));
        }
    }
    expected.push_back("n7");
    EXPECT_EQ(session.namesOn("Dev1/0"), expected);
    EXPECT_EQ(session.namesOn("Dev1/1"), Names{"b"});
}

// An import leaves the session holding the document's sequences and no other: the creator deletes
// every sequence of every channel first, and then knows the channels hold none.
TEST(AdvancedSequenceCreator, DeletesEverySequenceOfEveryChannel) {
    // Dev1/1 gets no sequence, so the deletion also has to pass over an empty channel and go on to
    // Dev1/2.
    CountingNames session({"Dev1/0", "Dev1/1", "Dev1/2"});
    qvamporazel::AdvancedSequenceCreator seed(session, session);
    for (const char* name : {"a", "b", "c"}) {
        seed.create("Dev1/0", name, {kVoltageLevel}, false);
    }
    seed.create("Dev1/2", "a", {kVoltageLevel}, true);

    qvamporazel::AdvancedSequenceCreator creator(session, session);
    // The creator now has knowledge of Dev1/0 alone. The deletion must still reach the sequence on
    // Dev1/2, which another creator made, and must also forget the names noted for Dev1/0.
    creator.create("Dev1/0", "d", {kVoltageLevel}, true);
    creator.deleteAll();
    for (const char* channel : {"Dev1/0", "Dev1/1", "Dev1/2"}) {
        EXPECT_TRUE(session.namesOn(channel).empty()) << channel;
    }
    session.nameReads = 0;
    creator.create("Dev1/0", "a", {kVoltageLevel}, true);
    // This creator has not made anything on Dev1/2 before, yet it must not read names there: the
    // deletion already told it that the channel is empty.
    creator.create("Dev1/2", "a", {kVoltageLevel}, true);
    EXPECT_EQ(session.nameReads, 0);
    EXPECT_EQ(session.namesOn("Dev1/0"), Names{"a"});
    EXPECT_EQ(session.namesOn("Dev1/2"), Names{"a"});
}

// Answers the cable length and compensation source reads as configured, or refuses them.
class LcrSession : public FakeSession {
  public:
    using FakeSession::FakeSession;
    ViStatus GetAttributeViInt32(const char* c, uint32_t id, ViInt32* v) override {
        // Counted before the refusal, so a read that raises is still seen as a session call.
        ++reads;
        if (refuse != 0) {
            const qverr::ErrorSite site = IMPEXP_SITE("fake", 9, "refused");
            impexp::ErrorReport(refuse, site).raise();
        }
        return FakeSession::GetAttributeViInt32(c, id, v);
    }
    int reads = 0;
    // 0 lets reads through; any other value is the error code that each read raises.
    int32_t refuse = 0;
};

TEST(LCRCompensationAccessor, AsksOnlyChannelsThatCanHoldCompensation) {
    const struct {
        const char* name;
        // Either attribute is enough on its own: 1126 as cable length or 1146 as data source. When
        // a read is refused, these values do not matter: the two codes for a missing attribute
        // count as not configured, and any other code reaches the caller.
        int32_t cable;
        int32_t source;
        int32_t refuse;
        bool configured;
        bool raises;
    } cases[] = {
        {"cable length 1126", 1126, 0, 0, true, false},
        {"data source 1146", 0, 1146, 0, true, false},
        {"neither", 1, 1, 0, false, false},
        {"not supported", 1126, 1146, ivierrors::ERR_ATTRIBUTE_NOT_SUPPORTED, false, false},
        {"invalid attribute", 1126, 1146, ivierrors::ERR_INVALID_ATTRIBUTE, false, false},
        {"other failure", 1126, 1146, ivierrors::ERR_INVALID_VALUE, false, true},
    };
    for (const auto& c : cases) {
        LcrSession session({"Dev1/0", "Dev1/1"});
        session.set("Dev1/0", qvamporazel::kAttrCableLength, c.cable);
        session.set("Dev1/0", qvamporazel::kAttrLcrOpenShortLoadCompensationDataSource, c.source);
        // By its value this channel would count as configured, but it is not among the channels
        // handed to the accessor below, so the answer must still be no.
        session.set("Dev1/1", qvamporazel::kAttrCableLength, 1126);
        session.refuse = c.refuse;
        // Only Dev1/0 exports an LCR attribute.
        const qvamporazel::LCRCompensationChannels channels(session, {{qvamporazel::kAttrCableLength, "Dev1/0"}});
        qvamporazel::LCRCompensationAccessor accessor(session, channels);
        // The list of names covers all channels of the session, including Dev1/1, which is outside
        // the compensation set; only the question whether compensation is configured is narrowed
        // to the set.
        EXPECT_EQ(accessor.getChannelNames(), (Names{"Dev1/0", "Dev1/1"}));
        // In the case that raises, the inner comparison is never reached, so its configured value
        // plays no part and the raised flag is what counts.
        const auto r =
            raisedBy([&] { EXPECT_EQ(accessor.isCompensationConfigured("Dev1/0"), c.configured) << c.name; });
        EXPECT_EQ(r.raised, c.raises) << c.name;
        const int before = session.reads;
        // Holds in the refusing cases too: with no read there is nothing to raise.
        EXPECT_FALSE(accessor.isCompensationConfigured("Dev1/1")) << c.name;
        EXPECT_EQ(session.reads, before) << "no session call for a channel outside the set";
    }

    FakeSession session({"Dev1/0"});
    // The set is empty, yet writing and reading compensation data on Dev1/0 still works below: the
    // set does not limit these two calls.
    const qvamporazel::LCRCompensationChannels channels(session, {});
    qvamporazel::LCRCompensationAccessor accessor(session, channels);
    accessor.configureCompensation("Dev1/0", {});
    EXPECT_EQ(accessor.getCompensationData("Dev1/0"), std::vector<uint8_t>{});
    // The data begins and ends with a zero byte, so all three bytes come back only if the length
    // is carried along and a zero does not end the data.
    accessor.configureCompensation("Dev1/0", {0, 1, 0});
    EXPECT_EQ(accessor.getCompensationData("Dev1/0"), (std::vector<uint8_t>{0, 1, 0}));
}

}  // namespace
