// The sixteen typed attribute operations of the independent-channels session over scripted
// children: for one identifier of every action and value type, which children each operation
// reaches (and with which channel text and inputs) or which refusal it raises with which
// report; then the merges, the buffer convention of the string reads, selector errors and
// child statuses as the operations see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "session/Session_attributeMethods.h"
#include "support/exception.h"
#include "tests/unit/qvslid/report_reading.h"
#include "tests/unit/zel/session/session_fixture.h"

namespace {

using sessiontest::nameCode;
using sessiontest::SessionUnderTest;
using Devices = std::vector<std::pair<std::string, std::string>>;

// The codes are held as unsigned 32-bit values because raisedBy casts each raised status to
// uint32_t before the tests compare it.
constexpr uint32_t kInvalid = 0xBFFA000Cu;
constexpr uint32_t kNotWritable = 0xBFFA000Du;
constexpr uint32_t kNotSupported = 0xBFFA0012u;
constexpr uint32_t kDifferentValues = 0xBFFA9193u;
constexpr uint32_t kSingleChannel = 0xBFFA4086u;
// Statuses are signed, so this one is positive and counts as a warning, while kChildError has its
// top bit set and is negative, an error. The status tests at the end depend on that difference.
constexpr ViStatus kWarning = 0x3FFA2001;
constexpr ViStatus kChildError = static_cast<ViStatus>(0xBFFA1234u);

// Children 101 (A/0), 102 (A/1) and 103 (B/0).
Devices twoDevices() {
    return {{"A", "0,1"}, {"B", "0"}};
}

// The order matters. info() uses the value as an index into its table, withOptions() tests for a
// contiguous range, and one test counts from 0 to kWasSet to visit every operation. A new
// operation needs a table row at the same position, and kWasSet has to stay last.
enum class Op {
    kSetInt32,
    kSetInt64,
    kSetReal64,
    kSetString,
    kSetBoolean,
    kGetInt32,
    kGetInt64,
    kGetReal64,
    kGetString,
    kGetBoolean,
    kOptInt32,
    kOptInt64,
    kOptReal64,
    kOptString,
    kOptBoolean,
    kWasSet,
};

struct OpInfo {
    const char* name;
    const char* childFunction;
    // Null for reads and also for the string set, whose text differs from case to case and is
    // compared with Case::text instead.
    const char* setValue;  // the value a set sends, as the children's log shows it
};

const OpInfo& info(Op op) {
    // Rows stand in the order of Op, since nothing but the position ties a row to its operation. A
    // row out of place would make check() expect the wrong child function.
    static const OpInfo table[] = {
        {"SetAttributeViInt32", "qvAmpora_SetAttributeViInt32", "5"},
        {"SetAttributeViInt64", "qvAmpora_SetAttributeViInt64", "6000000000"},
        {"SetAttributeViReal64", "qvAmpora_SetAttributeViReal64", "1.5"},
        {"SetAttributeViString", "qvAmpora_SetAttributeViString", nullptr},
        {"SetAttributeViBoolean", "qvAmpora_SetAttributeViBoolean", "1"},
        {"GetAttributeViInt32", "qvAmpora_GetAttributeViInt32", nullptr},
        {"GetAttributeViInt64", "qvAmpora_GetAttributeViInt64", nullptr},
        {"GetAttributeViReal64", "qvAmpora_GetAttributeViReal64", nullptr},
        {"GetAttributeViString", "qvAmpora_GetAttributeViString", nullptr},
        {"GetAttributeViBoolean", "qvAmpora_GetAttributeViBoolean", nullptr},
        {"GetAttributeWithOptionsViInt32", "qvAmpora_GetAttributeWithOptionsViInt32", nullptr},
        {"GetAttributeWithOptionsViInt64", "qvAmpora_GetAttributeWithOptionsViInt64", nullptr},
        {"GetAttributeWithOptionsViReal64", "qvAmpora_GetAttributeWithOptionsViReal64", nullptr},
        {"GetAttributeWithOptionsViString", "qvAmpora_GetAttributeWithOptionsViString", nullptr},
        {"GetAttributeWithOptionsViBoolean", "qvAmpora_GetAttributeWithOptionsViBoolean", nullptr},
        {"AttributeWasSetByUser", "qvAmpora_AttributeWasSetByUser", nullptr},
    };
    return table[static_cast<int>(op)];
}

bool withOptions(Op op) {
    // Holds only while the five kOpt values stay next to each other, with kOptInt32 first and
    // kOptBoolean last.
    return op >= Op::kOptInt32 && op <= Op::kOptBoolean;
}

// The caller's outputs, each filled with a value no child writes.
struct Outputs {
    // Tests recognise a write by the loss of these fill values, so a scripted answer must not
    // equal one of them. The same -7 and 77 are repeated in untouched() and in the expected
    // results of the string tests.
    ViInt32 i32 = -7;
    ViInt64 i64 = -7;
    ViReal64 f64 = -7;
    ViBoolean boolean = 77;
    char text[64] = "untouched";
    ViInt32 result = -7;

    // The text is compared as a C string, so the check covers the characters up to the terminator
    // and not the rest of the 64 bytes.
    bool untouched() const {
        return i32 == -7 && i64 == -7 && f64 == -7 && boolean == 77 && std::string(text) == "untouched" &&
               result == -7;
    }
};

// Passed to each of the WithOptions reads. check() then expects "3" as the options input in the
// children's log, and no such input at all for the other operations.
constexpr ViInt32 kOptions = 3;

// Runs one operation with fixed values, which must match OpInfo::setValue. The text matters only
// to the string set and the size only to the two string reads. A size above 64 would promise more
// room than Outputs::text has. Exceptions pass through to the caller, normally raisedBy.
void invoke(qvamporazel::Session& s, Op op, const char* channel, ViAttr id, Outputs& o,
            const char* text = "text-value", ViInt32 size = sizeof(Outputs::text)) {
    switch (op) {
        case Op::kSetInt32:
            s.SetAttributeViInt32(channel, id, 5);
            break;
        case Op::kSetInt64:
            // Needs more than 32 bits, so a value narrowed on its way to the children would show
            // up in their log as something other than 6000000000.
            s.SetAttributeViInt64(channel, id, 6000000000LL);
            break;
        case Op::kSetReal64:
            s.SetAttributeViReal64(channel, id, 1.5);
            break;
        case Op::kSetString:
            s.SetAttributeViString(channel, id, text);
            break;
        case Op::kSetBoolean:
            s.SetAttributeViBoolean(channel, id, VI_TRUE);
            break;
        case Op::kGetInt32:
            s.GetAttributeViInt32(channel, id, &o.i32);
            break;
        case Op::kGetInt64:
            s.GetAttributeViInt64(channel, id, &o.i64);
            break;
        case Op::kGetReal64:
            s.GetAttributeViReal64(channel, id, &o.f64);
            break;
        case Op::kGetString:
            // The assignment happens only if the call returns. When the operation raises, result
            // keeps its -7, and that is how the tests tell a refusal from a returned size of 0.
            o.result = s.GetAttributeViString(channel, id, size, o.text);
            break;
        case Op::kGetBoolean:
            s.GetAttributeViBoolean(channel, id, &o.boolean);
            break;
        case Op::kOptInt32:
            s.GetAttributeWithOptionsViInt32(channel, id, kOptions, &o.i32);
            break;
        case Op::kOptInt64:
            s.GetAttributeWithOptionsViInt64(channel, id, kOptions, &o.i64);
            break;
        case Op::kOptReal64:
            s.GetAttributeWithOptionsViReal64(channel, id, kOptions, &o.f64);
            break;
        case Op::kOptString:
            o.result = s.GetAttributeWithOptionsViString(channel, id, kOptions, size, o.text);
            break;
        case Op::kOptBoolean:
            s.GetAttributeWithOptionsViBoolean(channel, id, kOptions, &o.boolean);
            break;
        case Op::kWasSet:
            s.AttributeWasSetByUser(channel, id, &o.boolean);
            break;
    }
}

// What a read wrote when every child answered alike (the scripted children's common value).
bool wroteCommonValue(Op op, const Outputs& o) {
    // Numeric and boolean reads are expected to give the code the fixture derives from the
    // output's name, so the expectation needs no table of its own. It applies only when the
    // children are set to agree.
    const int v = nameCode("attributeValue");
    switch (op) {
        case Op::kGetInt32:
        case Op::kOptInt32:
            return o.i32 == v;
        case Op::kGetInt64:
        case Op::kOptInt64:
            return o.i64 == v;
        case Op::kGetReal64:
        case Op::kOptReal64:
            return o.f64 == v;
        case Op::kGetBoolean:
        case Op::kOptBoolean:
            return o.boolean == v;
        case Op::kWasSet:
            return o.boolean == nameCode("wasSetByUser");
        case Op::kGetString:
        case Op::kOptString:
            // The text has 14 characters and needs 15 bytes with its terminator. That fits the
            // default size of 64, so the call returns 0 instead of a needed size.
            return std::string(o.text) == "attributeValue" && o.result == 0;
        default:
            // Sets end up here: they have no output, so every field must still hold its fill
            // value.
            return o.untouched();
    }
}

// The one usage item of a refusal: its value as JSON text (strings quoted) and its type.
std::pair<std::string, std::string> refusalItem(const qverr::Status& status) {
    // Looks only at the first element of ordered_data. If that is missing or is not an attribute
    // identifier, the result is a pair of empty strings, which matches no refusal in the case
    // table. Tests of other errors ignore this field.
    const char* info = qverr::json::findMember(status.report, "translator_info");
    const char* data = qverr::json::findMember(info, "ordered_data");
    char* e = data != nullptr ? qverr::json::firstArrayElement(data) : nullptr;
    if (e == nullptr || qvtest::member(e, "usage") != "kUsageTypeAttributeId") {
        return {};
    }
    qverr::json::ValueInfo value{};
    qverr::json::parseValue(qverr::json::findMember(e, "value"), &value);
    std::string text(value.start, static_cast<size_t>(value.length));
    // The added quotes keep a JSON string apart from a JSON number. An identifier reported as
    // int64_t is expected as "1150056" with quotes, one reported as int32_t or uint32_t as bare
    // digits such as 1050203.
    if (value.type != qverr::json::kNumber) {
        text = "\"" + qvtest::member(e, "value") + "\"";
    }
    return {text, qvtest::member(e, "value_type")};
}

// What a raised error reports.
struct Raised {
    // Stays 0 when nothing was raised, so a test can expect success and failure through the same
    // comparison.
    uint32_t code = 0;
    std::string constant;
    std::string site;
    std::string component;
    std::pair<std::string, std::string> item;
    std::vector<std::pair<std::string, std::string>> items;
};

// Runs the callable and turns a qverr::Exception into plain values. Any other exception type is
// not caught here and fails the running test. Without an exception the default Raised comes back,
// with code 0 and empty texts.
template <typename F>
Raised raisedBy(F&& f) {
    Raised r;
    try {
        f();
    } catch (const qverr::Exception& e) {
        const qverr::Status& s = e.status();
        // The braces fill the fields in the order in which Raised declares them, so a field moved
        // or inserted there has to be moved or inserted here too.
        r = {static_cast<uint32_t>(s.code),         qvtest::errorConstant(s), qvtest::site(s),
             qvtest::member(s.report, "component"), refusalItem(s),           qvtest::usageItems(s)};
    }
    return r;
}

// Gives one "handle:channel text" entry per logged call. Sorting makes the comparison independent
// of the order in which the children were called, while duplicates are kept, so a child called
// twice does not match a list naming it once.
std::vector<std::string> childrenCalled(const std::vector<sessiontest::Call>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls) {
        out.push_back(std::to_string(c.vi) + ":" + c.channel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Returns the first input with that name. The marker "(absent)" keeps an input that was never
// passed apart from one passed as empty text.
std::string input(const sessiontest::Call& call, const std::string& name) {
    for (const auto& [n, v] : call.inputs) {
        if (n == name) {
            return v;
        }
    }
    return "(absent)";
}

// Code 0 means the call must succeed, and item and itemType are then unused. With any other code
// itemType must not be null, because check() builds a std::string from it. An empty children list
// with code 0 describes a read that succeeds without asking any child.
struct Case {
    Op op;
    ViAttr id;
    const char* channel;
    std::vector<std::string> children;  // "handle:channel text", sorted
    uint32_t code = 0;
    std::string item{};  // the refusal's identifier as JSON text
    const char* itemType = nullptr;
    const char* text = "text-value";  // what a string set sends
};

// One identifier of every action and type the operation knows, and refusals of every kind
// the operation can raise, with the report's item as the design states it.
const std::vector<Case>& cases() {
    using O = Op;
    // An empty channel text reaches all three children, each with an empty text of its own.
    const std::vector<std::string> all = {"101:", "102:", "103:"};
    // One child per device is enough for a device attribute: 101 stands for A and 103 for B, and
    // 102 is not asked.
    const std::vector<std::string> devices = {"101:", "103:"};
    // Here "A/1" has been resolved to its child, so 102 gets an empty channel text.
    const std::vector<std::string> secondChannel = {"102:"};
    // Here "A/1" is not resolved: child 101 receives the text as the caller wrote it, although the
    // channel it names belongs to 102.
    const std::vector<std::string> firstChild = {"101:A/1"};
    const std::vector<std::string> none;
    // Built once, on the first call, with copies of the lists above, so the returned reference
    // stays valid. The same identifier may appear under several operations with different
    // outcomes: 1150105 is refused as not writable by the boolean set, but read from one child per
    // device.
    static const std::vector<Case> table = {
        // Sets.
        {O::kSetInt32, 1150003, "", all},
        {O::kSetInt32, 1150073, "", devices},
        {O::kSetInt32, 1150056, "", none, kNotWritable, "\"1150056\"", "int64_t"},
        {O::kSetInt32, 1050203, "", none, kNotWritable, "1050203", "int32_t"},
        {O::kSetInt32, 1150000, "", none, kNotSupported, "\"1150000\"", "int64_t"},
        {O::kSetInt32, 1150009, "", none, kInvalid, "1150009", "uint32_t"},
        {O::kSetInt64, 1150075, "", all},
        {O::kSetInt64, 1150110, "A/1", none, kNotWritable, "\"1150110\"", "int64_t"},
        {O::kSetInt64, 1150003, "", none, kInvalid, "1150003", "uint32_t"},
        {O::kSetReal64, 1250001, "", all},
        {O::kSetReal64, 1150065, "", none, kNotWritable, "\"1150065\"", "int64_t"},
        {O::kSetReal64, 1150003, "", none, kInvalid, "1150003", "uint32_t"},
        {O::kSetString, 1150023, "", all},
        {O::kSetString, 1150024, "A/1", secondChannel},
        {O::kSetString, 1150249, "A/0", {"101:"}, 0, "", nullptr, "A/1"},
        {O::kSetString, 1050304, "", none, kNotWritable, "1050304", "int32_t"},
        {O::kSetString, 1050512, "", none, kNotWritable, "1050512", "int32_t"},
        {O::kSetString, 1150152, "", none, kNotWritable, "\"1150152\"", "int64_t"},
        {O::kSetString, 1150009, "", none, kInvalid, "1150009", "uint32_t"},
        {O::kSetBoolean, 1050004, "", all},
        {O::kSetBoolean, 1150006, "", all},
        {O::kSetBoolean, 1150105, "", none, kNotWritable, "\"1150105\"", "int64_t"},
        {O::kSetBoolean, 1150002, "", none, kNotWritable, "\"1150002\"", "int64_t"},
        {O::kSetBoolean, 1150111, "", none, kInvalid, "1150111", "uint32_t"},
        // Reads.
        {O::kGetInt32, 1150003, "", all},
        {O::kGetInt32, 1150073, "", devices},
        {O::kGetInt32, 1050515, "A/1", firstChild},
        {O::kGetInt32, 1050203, "", none},
        {O::kGetInt32, 1150000, "", none, kNotSupported, "\"1150000\"", "int64_t"},
        {O::kGetInt32, 1150001, "", none, kNotSupported, "\"1150001\"", "int64_t"},
        {O::kGetInt32, 1250001, "", none, kInvalid, "1250001", "uint32_t"},
        {O::kGetInt64, 1150075, "", all},
        {O::kGetInt64, 1150110, "A/1", secondChannel},
        {O::kGetInt64, 1150003, "", none, kInvalid, "1150003", "uint32_t"},
        {O::kGetReal64, 1150009, "", all},
        {O::kGetReal64, 1150065, "", all},
        {O::kGetReal64, 1150075, "", none, kInvalid, "1150075", "uint32_t"},
        {O::kGetString, 1150023, "", all},
        {O::kGetString, 1150024, "A/1", secondChannel},
        {O::kGetString, 1050512, "", devices},
        {O::kGetString, 1050302, "A/1", firstChild},
        {O::kGetString, 1150152, "", devices},
        {O::kGetString, 1150009, "", none, kInvalid, "1150009", "uint32_t"},
        {O::kGetBoolean, 1050004, "", all},
        {O::kGetBoolean, 1150006, "", all},
        {O::kGetBoolean, 1150105, "", devices},
        {O::kGetBoolean, 1150002, "", none, kNotSupported, "\"1150002\"", "int64_t"},
        {O::kGetBoolean, 1150111, "", none, kInvalid, "1150111", "uint32_t"},
        {O::kOptInt32, 1150003, "", all},
        {O::kOptInt32, 1150073, "", devices},
        {O::kOptInt32, 1050516, "A/1", firstChild},
        {O::kOptInt32, 1050203, "", none},
        {O::kOptInt32, 1150000, "", none, kNotSupported, "\"1150000\"", "int64_t"},
        {O::kOptInt32, 1250001, "", none, kInvalid, "1250001", "uint32_t"},
        {O::kOptInt64, 1150075, "", all},
        {O::kOptInt64, 1150110, "A/1", secondChannel},
        {O::kOptInt64, 1150009, "", none, kInvalid, "1150009", "uint32_t"},
        {O::kOptReal64, 1250005, "", all},
        {O::kOptReal64, 1150003, "", none, kInvalid, "1150003", "uint32_t"},
        {O::kOptString, 1150074, "", all},
        {O::kOptString, 1150029, "A/1", secondChannel},
        {O::kOptString, 1050511, "", devices},
        {O::kOptString, 1050302, "A/1", firstChild},
        {O::kOptString, 1150003, "", none, kInvalid, "1150003", "uint32_t"},
        {O::kOptBoolean, 1050021, "", all},
        {O::kOptBoolean, 1250006, "", all},
        {O::kOptBoolean, 1150105, "", devices},
        {O::kOptBoolean, 1150002, "", none, kNotSupported, "\"1150002\"", "int64_t"},
        {O::kOptBoolean, 1150009, "", none, kInvalid, "1150009", "uint32_t"},
        // The was-set question knows every type.
        {O::kWasSet, 1050004, "", all},
        {O::kWasSet, 1150073, "", devices},
        {O::kWasSet, 1150024, "A/1", secondChannel},
        {O::kWasSet, 1150003, "", all},
        {O::kWasSet, 1250001, "", all},
        {O::kWasSet, 1150249, "", all},
        {O::kWasSet, 1050203, "", none, kNotWritable, "1050203", "int32_t"},
        {O::kWasSet, 1050515, "", none, kNotWritable, "1050515", "int32_t"},
        {O::kWasSet, 1150111, "", none, kNotWritable, "\"1150111\"", "int64_t"},
        {O::kWasSet, 1150079, "", none, kNotWritable, "\"1150079\"", "int64_t"},
        {O::kWasSet, 1150110, "", none, kNotWritable, "\"1150110\"", "int64_t"},
        {O::kWasSet, 1150000, "", none, kNotSupported, "\"1150000\"", "int64_t"},
    };
    return table;
}

// Knows just the three codes that occur in the case table and in the test of unknown identifiers.
// A case with a further code needs a branch here, or it would be compared with the not-supported
// constant.
const char* constantOf(uint32_t code) {
    switch (code) {
        case kInvalid:
            return "ivierrors::ERR_INVALID_ATTRIBUTE";
        case kNotWritable:
            return "ivierrors::ERR_IVI_ATTR_NOT_WRITABLE";
        default:
            return "ivierrors::ERR_ATTRIBUTE_NOT_SUPPORTED";
    }
}

// Checks one call and its outcome against the case.
void check(const Case& c) {
    // Each case gets a fresh session, so the call log holds the calls of this operation alone.
    SessionUnderTest t(twoDevices());
    // Without this the children answer with different values, and a read over several of them
    // would raise kDifferentValues instead of showing its routing.
    t.children.agree = true;
    Outputs o;
    const Raised r = raisedBy([&] { invoke(*t.session, c.op, c.channel, c.id, o, c.text); });
    const auto calls = t.children.calls();
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(childrenCalled(calls), c.children);
    if (c.code != 0) {
        // A refusal must leave the caller's outputs as they were, in addition to raising the right
        // code.
        EXPECT_TRUE(o.untouched());
        EXPECT_EQ(r.constant, constantOf(c.code));
        const auto* row = qvamporazel::attributeRouting::findRoute(c.id);
        // An item type of uint32_t marks an identifier that this operation does not know, either
        // because it has no row or because its row is for another type. Such a refusal reports the
        // shared default line, while the others report the line stored in their own row.
        const bool ownRefusal = c.itemType != std::string("uint32_t");
        // The row is dereferenced only for a refusal of its own. Identifiers without a row always
        // carry uint32_t, so they never get that far.
        EXPECT_EQ(r.site,
                  "Session_attributeMethods:" +
                      std::to_string(ownRefusal ? row->line : qvamporazel::attributeRouting::kDefaultLine));
        EXPECT_EQ(r.component, "qvamporazel");
        EXPECT_EQ(r.item, std::make_pair(c.item, std::string(c.itemType)));
        return;
    }
    for (const auto& call : calls) {
        EXPECT_EQ(call.function, info(c.op).childFunction);
        EXPECT_EQ(input(call, "attributeId"), std::to_string(c.id));
        // Checked for every operation: those without options must not pass the input at all, not
        // even as 0.
        EXPECT_EQ(input(call, "options"), withOptions(c.op) ? std::to_string(kOptions) : "(absent)");
        // For 1150249 the text is itself a channel text, "A/1" in a call on "A/0". Its case checks
        // the child reached, the function and the identifier, and leaves the forwarded text
        // uncompared.
        if (c.op == Op::kSetString && c.id != 1150249) {
            EXPECT_EQ(input(call, "attributeValue"), c.text);
        } else if (info(c.op).setValue != nullptr) {
            EXPECT_EQ(input(call, "attributeValue"), info(c.op).setValue);
        }
    }
    // Some reads, such as 1050203, succeed without a child. The scripted common value cannot
    // appear then, so their output is not compared here.
    if (!calls.empty() && c.op != Op::kSetString) {
        EXPECT_TRUE(wroteCommonValue(c.op, o));
    }
}

TEST(TypedAttributeOperations, EachActionOfEveryOperation) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(std::string(info(c.op).name) + " " + std::to_string(c.id) + " on \"" + c.channel + "\"");
        check(c);
    }
}

TEST(TypedAttributeOperations, IdentifiersWithoutARowAreInvalidEverywhere) {
    // Below, between and above the rows of the table.
    for (ViAttr id : {0u, 1050001u, 1150019u, 1150076u, 1250007u, 0xFFFFFFFFu}) {
        for (int k = 0; k <= static_cast<int>(Op::kWasSet); ++k) {
            const Op op = static_cast<Op>(k);
            SCOPED_TRACE(std::string(info(op).name) + " " + std::to_string(id));
            check({op, id, "", {}, kInvalid, std::to_string(id), "uint32_t"});
        }
    }
}

TEST(TypedAttributeOperations, TheIdentifierIsRefusedBeforeTheChannelTextOrTheSizeIsLookedAt) {
    SessionUnderTest t(twoDevices());
    Outputs o;
    // Identifier 1150009 has a row, but for real values, so both an integer and a string read
    // refuse it. The odd channel text here and the size of -1 in the next call would be problems
    // of their own, and the expected code shows that the identifier is judged first.
    EXPECT_EQ(raisedBy([&] { invoke(*t.session, Op::kGetInt32, "A/,,", 1150009, o); }).code, kInvalid);
    EXPECT_EQ(raisedBy([&] { invoke(*t.session, Op::kGetString, "", 1150009, o, "", -1); }).code, kInvalid);
    EXPECT_TRUE(o.untouched());
}

// ---- merges of the children's answers -----------------------------------------------------------

TEST(TypedAttributeMerges, RealValuesAgreeWithinTheRelativeTolerance) {
    struct Case {
        double first, second;
        uint32_t code;
    };
    // The difference of 1e-11 is refused next to 0.0, yet the last pair differs by about 2e-7 and
    // is accepted, because the tolerance grows with the magnitude. Around zero a small fixed bound
    // applies, between 1e-13 and 1e-11. The negative pair shows that the sign does not matter.
    const Case cases[] = {{1.0, 1.0 + 1e-13, 0},
                          {1.0, 1.001, kDifferentValues},
                          {0.0, 1e-13, 0},
                          {0.0, 1e-11, kDifferentValues},
                          {-2e6, -2e6 * (1 + 1e-13), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " and " + std::to_string(c.second));
        SessionUnderTest t(twoDevices());
        // Indexes 0 and 1 are children 101 and 102, the two that "A/0,A/1" selects.
        t.children.script("qvAmpora_GetAttributeViReal64", "attributeValue", 0, c.first);
        t.children.script("qvAmpora_GetAttributeViReal64", "attributeValue", 1, c.second);
        ViReal64 value = -7;
        EXPECT_EQ(raisedBy([&] { t.session->GetAttributeViReal64("A/0,A/1", 1150009, &value); }).code,
                  c.code);
        // The comparison is exact because the result is the first child's value itself, not a mean
        // of the two.
        EXPECT_EQ(value, c.code == 0 ? c.first : -7) << "the first target's value, or nothing";
    }
}

TEST(TypedAttributeMerges, ChildrenThatDisagreeAreRefusedAndNothingIsWritten) {
    struct Case {
        const char* name;
        Op op;
        ViAttr id;
        const char* channel;
    };
    // The first two cases name two channels. The last three leave the channel empty and are asked
    // once per device, so 101 and 103 are the children that disagree.
    const Case cases[] = {
        {"64-bit channel attribute", Op::kGetInt64, 1150075, "A/0,A/1"},
        {"was set on two channels", Op::kWasSet, 1150003, "A/0,B/0"},
        {"model of two instruments", Op::kGetString, 1050512, ""},
        {"serial number of two instruments", Op::kOptString, 1150152, ""},
        {"persistence of two instruments", Op::kGetInt32, 1150073, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionUnderTest t(twoDevices());  // every child answers with a value of its own
        Outputs o;
        EXPECT_EQ(raisedBy([&] { invoke(*t.session, c.op, c.channel, c.id, o); }).code, kDifferentValues);
        EXPECT_TRUE(o.untouched());
    }
}

TEST(TypedAttributeMerges, DeviceAttributesOfOneNamedDeviceAndTheFirstChildAlone) {
    SessionUnderTest t(twoDevices());
    // Index 2 is child 103, the only one of device B. Asking for "B" must therefore return this
    // text without a disagreement with device A.
    t.children.scriptText("qvAmpora_GetAttributeViString", 2, "model B");
    Outputs o;
    invoke(*t.session, Op::kGetString, "B", 1050512, o);
    EXPECT_EQ(std::string(o.text), "model B");
    EXPECT_EQ(childrenCalled(t.children.calls()), std::vector<std::string>{"103:"});

    // The first child answers with its own value, whatever the channel text names.
    t.children.clearCalls();
    invoke(*t.session, Op::kGetInt32, "B/0", 1050515, o);
    // The children are not set to agree, so this number identifies child 101 as the one that
    // answered.
    EXPECT_EQ(o.i32, 100 + nameCode("attributeValue"));
    EXPECT_EQ(childrenCalled(t.children.calls()), std::vector<std::string>{"101:B/0"});
}

// ---- string reads ---------------------------------------------------------------------------------

TEST(TypedAttributeStrings, CommonTextAndSizeUnderTheBufferConvention) {
    struct Case {
        const char* name;
        std::string first, second;  // the two children's texts
        ViInt32 size;
        uint32_t code;
        ViInt32 result;
        std::string written;  // "untouched" when nothing is
    };
    // "ninechars" needs 10 bytes with its terminator. Size 0 returns 10 and writes nothing, size
    // 10 returns 0, and size 4 writes three characters plus the terminator and returns 10.
    // "abcdeX" and "abcdeY" both need 7 bytes, so at size 4 both look like "abc" and agree, while
    // at size 7 the last letter differs and the read is refused.
    const Case cases[] = {
        {"size query", "ninechars", "ninechars", 0, 0, 10, "untouched"},
        {"text fits", "ninechars", "ninechars", 10, 0, 0, "ninechars"},
        {"text cut", "ninechars", "ninechars", 4, 0, 10, "nin"},
        {"lengths differ, size query", "ninechars", "eightchr", 0, kDifferentValues, -7, "untouched"},
        {"lengths differ", "ninechars", "eightchr", 32, kDifferentValues, -7, "untouched"},
        {"same length, difference beyond the compared part", "abcdeX", "abcdeY", 4, 0, 7, "abc"},
        {"same length, difference compared", "abcdeX", "abcdeY", 7, kDifferentValues, -7, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both string reads have to follow the same convention, so each row runs once through
        // either of them.
        for (Op op : {Op::kGetString, Op::kOptString}) {
            SessionUnderTest t(twoDevices());
            const std::string function = info(op).childFunction;
            t.children.scriptText(function, 0, c.first);
            t.children.scriptText(function, 1, c.second);
            Outputs o;
            // The empty text is not used by a read and is there only to reach the size parameter
            // behind it.
            EXPECT_EQ(raisedBy([&] { invoke(*t.session, op, "A/0,A/1", 1150023, o, "", c.size); }).code,
                      c.code);
            EXPECT_EQ(o.result, c.result);
            EXPECT_EQ(std::string(o.text), c.written);
            // A needed size such as 10 is a positive number, just as a warning status is, so it
            // must not be stored as one.
            EXPECT_FALSE(t.ivi.hasInfo(sessiontest::kParent)) << "a size is no warning of the parent";
        }
    }
}

TEST(TypedAttributeStrings, ANegativeSizeWritesNothingAndReachesNoChild) {
    for (Op op : {Op::kGetString, Op::kOptString}) {
        // These identifiers take different routes. In the case table 1150023 is read from every
        // selected child and 1050302 from the first child alone, so the size check has to hold on
        // more than one path.
        for (ViAttr id : {1150023u, 1050302u, 1050304u, 1150249u}) {
            SCOPED_TRACE(std::string(info(op).name) + " " + std::to_string(id));
            SessionUnderTest t(twoDevices());
            Outputs o;
            const Raised r = raisedBy([&] { invoke(*t.session, op, "A/0", id, o, "", -1); });
            EXPECT_EQ(r.code, 0xBFFA0010u);
            // The report must hold exactly one usage item, and it names the parameter at fault
            // rather than the attribute.
            EXPECT_EQ(r.items, (std::vector<std::pair<std::string, std::string>>{
                                   {"kUsageTypeParameterName", "bufferSize"}}));
            EXPECT_TRUE(o.untouched());
            EXPECT_TRUE(t.children.calls().empty());
        }
    }
}

// ---- selectors and children's statuses --------------------------------------------------------

TEST(TypedAttributeTargets, SelectorRefusalsComeBeforeAnyChild) {
    struct Case {
        const char* name;
        Op op;
        ViAttr id;
        const char* channel;
        uint32_t code;
    };
    // A blank text " " is not the same as "": the empty text selects the whole session, the blank
    // one selects no channel, and a read then has nothing to return. For 1050510 a channel where a
    // device is expected and an unknown device give two different codes.
    const Case cases[] = {
        {"session behaviour with a channel text", Op::kSetBoolean, 1050004, "0", 0xBFFA0045u},
        {"session behaviour read with a channel text", Op::kGetBoolean, 1050005, "A/0", 0xBFFA0045u},
        {"one-channel string over the session", Op::kGetString, 1150024, "", kSingleChannel},
        {"one-channel string set over two", Op::kSetString, 1150033, "A/0,B/0", kSingleChannel},
        {"one-channel 64-bit read over two", Op::kGetInt64, 1150110, "A/0,A/1", kSingleChannel},
        {"a channel where a device is named", Op::kGetString, 1050510, "A/0", 0xBFFA8BFCu},
        {"a device the session does not have", Op::kGetString, 1050510, "C", 0xBFFA917Fu},
        {"a read that names no channel", Op::kGetInt32, 1150003, " ", 0xBFFA8BF8u},
        {"a string read that names no channel", Op::kOptString, 1150023, " ", 0xBFFA8BF8u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionUnderTest t(twoDevices());
        Outputs o;
        EXPECT_EQ(raisedBy([&] { invoke(*t.session, c.op, c.channel, c.id, o); }).code, c.code);
        EXPECT_TRUE(o.untouched());
        // An empty log shows that the refusal comes before the first child is called, so a set
        // cannot take effect on some channels and then fail.
        EXPECT_TRUE(t.children.calls().empty());
    }
}

TEST(TypedAttributeTargets, WritesAndWasSetThatNameNoChannelSucceedWithoutEffect) {
    SessionUnderTest t(twoDevices());
    Outputs o;
    // With no channel selected a write has nothing to do, which counts as success, unlike the
    // reads in the test above.
    EXPECT_EQ(raisedBy([&] { invoke(*t.session, Op::kSetReal64, " ", 1250001, o); }).code, 0u);
    EXPECT_EQ(raisedBy([&] { invoke(*t.session, Op::kWasSet, " ", 1250001, o); }).code, 0u);
    // The was-set question also returns without an answer, so the caller's boolean still holds 77.
    // A caller has to initialise it.
    EXPECT_TRUE(o.untouched());
    EXPECT_TRUE(t.children.calls().empty());
}

TEST(TypedAttributeTargets, ChildStatusesReachTheParentAsTheOperationDecides) {
    // A warning of a write or a typed read is stored on the parent and the value is written.
    for (Op op : {Op::kSetInt32, Op::kGetInt32, Op::kWasSet}) {
        SCOPED_TRACE(info(op).name);
        SessionUnderTest t(twoDevices());
        t.children.agree = true;
        // Only the middle child, 102, warns. Identifier 1150003 suits all three operations and
        // reaches all three children, so the warning has to survive the merge with two plain
        // successes.
        t.children.child(1).statuses[info(op).childFunction] = kWarning;
        Outputs o;
        EXPECT_EQ(raisedBy([&] { invoke(*t.session, op, "", 1150003, o); }).code, 0u);
        EXPECT_TRUE(t.ivi.hasInfo(sessiontest::kParent));
        // For the set this means the outputs are untouched. For the two reads it means the merged
        // value was written despite the warning.
        EXPECT_TRUE(wroteCommonValue(op, o));
    }
    // A child's error: every child ran, the error is raised and nothing is written.
    for (Op op : {Op::kGetReal64, Op::kGetString, Op::kOptBoolean}) {
        SCOPED_TRACE(info(op).name);
        SessionUnderTest t(twoDevices());
        t.children.agree = true;
        // Child 103 fails while 101 and 102 answer alike, so a usable common value exists and must
        // still not be written.
        t.children.child(2).statuses[info(op).childFunction] = kChildError;
        // Each operation needs an identifier of its own value type, or it would be refused as
        // invalid before any child ran and the test would see the wrong code.
        const ViAttr id = op == Op::kGetReal64 ? 1150009 : op == Op::kGetString ? 1150023 : 1150006;
        Outputs o;
        const Raised r = raisedBy([&] { invoke(*t.session, op, "", id, o); });
        EXPECT_EQ(r.code, static_cast<uint32_t>(kChildError));
        EXPECT_EQ(t.children.calls().size(), 3u);
        EXPECT_TRUE(o.untouched());
    }
}

TEST(TypedAttributeTargets, ANullValuePointerReachesTheChildrenAsNull) {
    SessionUnderTest t(twoDevices());
    // No raisedBy is used, so an exception from any of the three calls fails the test. The
    // children are not set to agree, yet no disagreement may be raised, since there is no output
    // to merge into.
    t.session->GetAttributeViInt32("", 1150003, nullptr);
    t.session->GetAttributeWithOptionsViReal64("", 1150009, 0, nullptr);
    t.session->AttributeWasSetByUser("", 1150003, nullptr);
    // Three operations times three children: a null pointer must not cut the calls short.
    EXPECT_EQ(t.children.calls().size(), 9u);
}

}  // namespace
