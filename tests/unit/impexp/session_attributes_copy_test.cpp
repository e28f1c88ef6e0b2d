// An import's copy of a document's values into the session, compared with the copy through a
// facade of the document's container per value that it replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "impexp/importexport/ErrorReport.h"
#include "impexp/session/SessionAdaptors.h"
#include "impexp/session/SessionAttributes.h"
#include "support/ivierrors.h"
#include "tests/unit/impexp/fake_session.h"
#include "tests/unit/impexp/impexp_raised.h"

namespace {

using impexp::AttributeKey;
using qvtest::FakeSession;
using qvtest::raisedBy;
using Names = std::vector<std::string>;

constexpr uint32_t kSelfCalPersistence = 1150073;
constexpr uint32_t kVoltageLevel = 1250001;

// A session that logs each write it is asked for, and what it held after them.
class LoggingSession : public FakeSession {
  public:
    using FakeSession::FakeSession;
    ViStatus SetAttributeViInt32(const char* c, uint32_t id, ViInt32 v) override {
        log("i32", c, id, std::to_string(v));
        return FakeSession::SetAttributeViInt32(c, id, v);
    }
    ViStatus SetAttributeViInt64(const char* c, uint32_t id, ViInt64 v) override {
        log("i64", c, id, std::to_string(v));
        return FakeSession::SetAttributeViInt64(c, id, v);
    }
    ViStatus SetAttributeViReal64(const char* c, uint32_t id, ViReal64 v) override {
        log("f64", c, id, impexp::valueText(v));
        return FakeSession::SetAttributeViReal64(c, id, v);
    }
    ViStatus SetAttributeViString(const char* c, uint32_t id, const char* v) override {
        log("str", c, id, v);
        return FakeSession::SetAttributeViString(c, id, v);
    }
    ViStatus SetAttributeViBoolean(const char* c, uint32_t id, ViBoolean v) override {
        log("bool", c, id, std::to_string(v));
        return FakeSession::SetAttributeViBoolean(c, id, v);
    }
    void log(const char* type, const char* channel, uint32_t id, const std::string& value) {
        writes.push_back(std::string(type) + " " + channel + "#" + std::to_string(id) + "=" + value);
    }
    Names writes;
};

// What a copy of a document's values into a session left: the refusal, the writes in order and
// what every channel and instrument then held.
struct Applied {
    qvtest::Raised refusal;
    Names writes;
    Names held;
};

// One entry to put into the document's container: the value is set unless `unset`.
struct DocumentValue {
    AttributeKey key;
    int32_t type;
    std::string value;  // as the type reads it
    bool unset = false;
};

void addTo(impexp::JSONAttributeContainer& container, const DocumentValue& v) {
    container.add(v.key, v.type, "ATTR_" + std::to_string(v.key.id));
    if (v.unset) {
        return;
    }
    switch (v.type) {
        case impexp::kViInt32:
            container.setValue(v.key, std::stoi(v.value));
            break;
        case impexp::kViInt64:
            container.setValue(v.key, std::stol(v.value));
            break;
        case impexp::kViReal64:
            container.setValue(v.key, std::stod(v.value));
            break;
        case impexp::kViString:
            container.setValue(v.key, v.value);
            break;
        case impexp::kViBoolean:
            container.setValue(v.key, static_cast<unsigned short>(std::stoi(v.value)));
            break;
        default:
            break;
    }
}

// The value of a document entry as a refusal names it: "" where the entry is of another type.
template <typename T, typename Text>
std::string textAs(const impexp::AttributePtr& source, Text text) {
    const auto typed = std::dynamic_pointer_cast<impexp::IviAttributeInterface<T>>(source);
    return typed != nullptr ? text(typed->getValue()) : std::string();
}

std::string textOf(int32_t type, const impexp::AttributePtr& source) {
    const auto number = [](auto v) { return std::to_string(v); };
    switch (type) {
        case impexp::kViInt32:
            return textAs<int>(source, number);
        case impexp::kViInt64:
            return textAs<long>(source, number);
        case impexp::kViReal64:
            return textAs<double>(source, [](double v) { return impexp::valueText(v); });
        case impexp::kViString:
            return textAs<std::string>(source, [](const std::string& v) { return v; });
        case impexp::kViBoolean:
            return textAs<unsigned short>(source,
                                          [](unsigned short v) { return std::string(v != 0 ? "true" : "false"); });
        default:
            return "";
    }
}

// The values of a document copied into a fresh session of two channels: by the session's own
// copy (`direct`), or as it was made before it read the entries directly, through a facade of the
// container per entry, each value read by its key.
Applied applyDocument(const std::vector<DocumentValue>& values, const std::set<uint32_t>& refused, bool direct) {
    LoggingSession session(Names{"Dev1/0", "Dev1/1"});
    session.refused = refused;
    qvamporazel::AdvancedSequenceAccessor accessor(session, session);
    const qvamporazel::AttributeFacadeFactory factory(session, accessor);
    const auto pairs =
        qvamporazel::getExportableAttributeChannels(session, session.begin(), session.end(), session);
    impexp::ExportableAttributeInformation info(qvamporazel::createAttributeFacades(factory, pairs),
                                                qvamporazel::sessionWidePairs(), factory);
    std::vector<impexp::IviAttributeBaseInterface*> entries;
    impexp::JSONAttributeContainer container(&entries);
    impexp::JSONAttributeFacadeFactory facades(container);
    for (const DocumentValue& v : values) {
        addTo(container, v);
    }
    Applied applied;
    applied.refusal = raisedBy([&] {
        if (direct) {
            info.copyFrom(facades, container);
            return;
        }
        for (auto it = impexp::JSONAttributeIterator::begin(container, facades),
                  end = impexp::JSONAttributeIterator::end(container, facades);
             it != end; ++it) {
            const impexp::AttributePtr source = *it;
            if (!source->wasSetByUser()) {
                continue;
            }
            const impexp::AttributePtr target = info.findAttribute(source->getKey());
            const int32_t type = target->getIviType();
            try {
                impexp::copyAttributeValue(type, *source, *target);
            } catch (const qverr::Exception& e) {
                const AttributeKey key = source->getKey();
                impexp::nameRefusedValue(e.status(), key.id, key.channel, textOf(type, source));
                throw;
            }
        }
    });
    for (auto* entry : entries) {
        delete entry;
    }
    applied.writes = session.writes;
    for (const auto& [channel, data] : session.channels_) {
        for (const auto& [id, value] : data.values) {
            applied.held.push_back(channel + "#" + std::to_string(id) + "=" + std::to_string(value.i) + "/" +
                                   impexp::valueText(value.d) + "/" + value.s);
        }
    }
    return applied;
}

// The session's copy of a document's values reads each entry directly: it writes what a copy
// through a facade per entry wrote, in the same order, and stops at the same refusal with the
// same report, also where a key comes twice (the last value set reaches both writes), a value
// was never set, the session-wide facade is reached, an entry's type is not the session's, or the
// session refuses a value.
TEST(ExportableAttributeInformation, CopiesADocumentsValuesAsThroughAFacadePerEntry) {
    constexpr uint32_t kOutputFunction = 1150008;
    constexpr uint32_t kOutputEnabled = 1250006;
    constexpr uint32_t kStartTerminal = 1150023;
    constexpr uint32_t kActiveStep = 1150075;
    const std::vector<DocumentValue> plain = {
        {{kVoltageLevel, "Dev1/0"}, impexp::kViReal64, "1.5"},
        {{kVoltageLevel, "Dev1/1"}, impexp::kViReal64, "-0.25"},
        {{kOutputFunction, "Dev1/0"}, impexp::kViInt32, "1007"},
        {{kOutputEnabled, "Dev1/1"}, impexp::kViBoolean, "1"},
        {{kStartTerminal, "Dev1/0"}, impexp::kViString, "PXI_Trig0"},
        {{kSelfCalPersistence, "Dev1"}, impexp::kViInt32, "1046"},
    };
    struct Case {
        const char* what;
        std::vector<DocumentValue> values;
        std::set<uint32_t> refused;
    };
    std::vector<Case> cases = {
        {"one of each type", plain, {}},
        {"nothing", {}, {}},
        {"a key twice, then again after others",
         {{{kVoltageLevel, "Dev1/0"}, impexp::kViReal64, "1.5"},
          {{kVoltageLevel, "Dev1/0"}, impexp::kViReal64, "2.5"},
          {{kVoltageLevel, "Dev1/1"}, impexp::kViReal64, "3.5"},
          {{kVoltageLevel, "Dev1/0"}, impexp::kViReal64, "4.5"}},
         {}},
        {"a value never set", {{{kVoltageLevel, "Dev1/1"}, impexp::kViReal64, "", true}}, {}},
        {"the session-wide facade", {{{kVoltageLevel, ""}, impexp::kViReal64, "7.25"}}, {}},
        {"an entry of another type than the session's",
         {{{kVoltageLevel, "Dev1/0"}, impexp::kViReal64, "1.5"},
          {{kVoltageLevel, "Dev1/1"}, impexp::kViInt32, "3"}},
         {}},
        {"a value the session refuses after others", plain, {kOutputEnabled}},
        {"the first of several refused values", plain, {kVoltageLevel, kOutputEnabled}},
        {"a step without a sequence", {{{kActiveStep, "Dev1/0"}, impexp::kViInt64, "3"}}, {}},
    };
    for (const Case& c : cases) {
        const Applied direct = applyDocument(c.values, c.refused, true);
        const Applied facades = applyDocument(c.values, c.refused, false);
        EXPECT_EQ(direct.refusal.raised, facades.refusal.raised) << c.what;
        EXPECT_EQ(direct.refusal.code, facades.refusal.code) << c.what;
        EXPECT_EQ(direct.refusal.file, facades.refusal.file) << c.what;
        EXPECT_EQ(direct.refusal.line, facades.refusal.line) << c.what;
        EXPECT_EQ(direct.refusal.items, facades.refusal.items) << c.what;
        EXPECT_EQ(direct.writes, facades.writes) << c.what;
        EXPECT_EQ(direct.held, facades.held) << c.what;
    }
    // The cases reach what they are named for.
    EXPECT_EQ(applyDocument(cases[2].values, {}, true).writes,
              (Names{"f64 Dev1/0#1250001=4.5", "f64 Dev1/0#1250001=4.5", "f64 Dev1/1#1250001=3.5",
                     "f64 Dev1/0#1250001=4.5"}));
    EXPECT_TRUE(applyDocument(cases[5].values, {}, true).refusal.raised);
    const Applied refused = applyDocument(plain, {kVoltageLevel, kOutputEnabled}, true);
    EXPECT_EQ(refused.refusal.code, ivierrors::ERR_INVALID_VALUE);
    EXPECT_EQ(refused.writes, (Names{"f64 Dev1/0#1250001=1.5"})) << "the first value refused ends the copy";
    const Applied boolean = applyDocument(plain, {kOutputEnabled}, true);
    EXPECT_EQ(boolean.writes.size(), 4u);
    EXPECT_NE(std::find(boolean.refusal.items.begin(), boolean.refusal.items.end(),
                        std::pair<std::string, std::string>{"kUsageTypeValue", "true"}),
              boolean.refusal.items.end())
        << "the refused value is named";
}

}  // namespace
