// The attributes of the simulated instrument through the public library, on an ordinary session
// and on an independent-channels session over simulated instruments: every attribute the
// application sets reads a value before and after it is set and comes back after an export and
// an import into a fresh session; refusals carry the codes an independent-channels session
// gives; reads over several channels answer one value only when the channels agree; channels
// named twice and channel indexes out of range are refused; settings take only values within
// the instrument's range or list, the configuration functions and sequence steps what a write of
// their attributes takes, and an active sequence and step the channel has; a close the
// instrument refuses still ends its session; a staged empty calibration password acts as a
// stored one.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "ivi/ivistandin_hooks.h"
#include "qvAmpora.h"
#include "simplugin/attribute_table.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/support/utf8_text.h"

namespace {

using qvtest::runIsolated;
using qvtest::SimulatedPlugin;
using simplugin::AttributeRow;
using simplugin::AttributeScope;
using simplugin::AttributeType;
using simplugin::AttributeWrite;

// The DriverSetup value stands last, so text appended to this string extends that value: adding
// ";Language:x" gives "DriverSetup=Model:K411;Language:x". SessionKind::open relies on that, so a
// new option has to go in front of DriverSetup.
constexpr const char* kK411 = "Simulate=1,DriverSetup=Model:K411";
// These codes have the top bit set, so as a signed ViStatus they are negative. The tests lean on
// that sign: below 0 is a refusal, 0 is success, and a positive answer of a text read is the
// buffer size it needs.
constexpr ViStatus kInvalidAttribute = static_cast<ViStatus>(0xBFFA000Cu);
constexpr ViStatus kNotWritable = static_cast<ViStatus>(0xBFFA000Du);
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kNotSupported = static_cast<ViStatus>(0xBFFA0012u);
constexpr ViStatus kRepeatedChannel = static_cast<ViStatus>(0xBFFA003Eu);
constexpr ViStatus kIndexOneBased = static_cast<ViStatus>(0xBFFA0050u);
constexpr ViStatus kIndexTooHigh = static_cast<ViStatus>(0xBFFA0051u);
constexpr ViStatus kUnknownSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr ViStatus kDifferentValues = static_cast<ViStatus>(0xBFFA9193u);

// The plugin object is a function-local static, built on the first call and shared by later ones.
// The openers call this before they open a session, so a new opener should do the same.
const SimulatedPlugin& pal() {
    static const SimulatedPlugin plugin("pal");
    return plugin;
}

// Reads the code and text of the last error of a session, or of handle 0 when given VI_NULL, which
// is where an error is found once its session is gone. An answer other than 0 from GetError itself
// fails the calling test without stopping it.
std::string errorOf(ViSession vi, ViStatus* code = nullptr) {
    ViStatus primary = 0;
    char text[2048] = {};
    EXPECT_EQ(qvAmpora_GetError(vi, &primary, sizeof text, text), 0);
    if (code != nullptr) {
        *code = primary;
    }
    return text;
}

// One kind of session over three channels: the names of its channels, the first two as a
// range, and what names the instrument of the third channel.
struct SessionKind {
    // The channel names are in session order, so the name of one-based channel index i is
    // channels[i - 1]. Most tests address channels[2], the one channel that lies on a second
    // instrument in the independent-channels kind.
    const char* name;
    // Selects the opener, and also which expectations apply: refusal texts, unnamed attributes and
    // all-or-nothing writes over several channels are checked or expected differently where this
    // is true.
    bool independent;
    std::vector<std::string> channels;
    std::string firstTwo;
    // Empty for an ordinary session, which has a single instrument, so an instrument-wide
    // attribute is addressed there with the same empty text as a session-wide one.
    std::string instrument;

    // `moreSetup` follows the model in the DriverSetup value.
    ViSession open(const std::string& moreSetup = "") const {
        // Called for its effect alone: the plugin object has to exist before the library opens a
        // simulated session.
        pal();
        if (independent) {
            // The helper is given the model without the "Model:" prefix. The driver setup test
            // expects "Model:K411" plus `moreSetup` to read back on both kinds, so the two openers
            // must end up with the same DriverSetup value.
            return qvtest::openIndependentSimulated(("K411" + moreSetup).c_str());
        }
        // The handle stays 0 when the opening fails. The failed expectation does not stop the
        // test, and the calls that follow then run on handle 0.
        ViSession vi = 0;
        EXPECT_EQ(qvAmpora_InitializeWithChannels("Dev1", "0-2", VI_FALSE, (kK411 + moreSetup).c_str(), &vi),
                  0);
        return vi;
    }
    // The channel text that addresses an attribute of that scope on the third channel.
    std::string where(AttributeScope scope) const {
        // For the independent-channels kind this gives "SimB/0", "SimB" and "" for the channel,
        // instrument and session scopes; for the ordinary kind it gives "2", "" and "".
        return scope == AttributeScope::kChannel      ? channels[2]
               : scope == AttributeScope::kInstrument ? instrument
                                                      : std::string();
    }
};

const SessionKind kOrdinary{"ordinary", false, {"0", "1", "2"}, "0-1", ""};
// Two channels lie on one instrument and the third on another. A read of `firstTwo` therefore
// stays within one instrument, while a list that adds channels[2] has to be put together from two.
const SessionKind kIndependent{
    "independent channels", true, {"SimA/0", "SimA/1", "SimB/0"}, "SimA/0-1", "SimB"};
// The test parameters are these pointers, so the objects they point to must live as long as the
// program, as these namespace-scope constants do.
const SessionKind* const kKinds[] = {&kOrdinary, &kIndependent};

// A value of any attribute type.
struct Sample {
    // Carries 32-bit, 64-bit and boolean values alike, a boolean as 0 or 1. The members an
    // attribute's type does not use stay at their defaults, and comparisons depend on that.
    int64_t integer = 0;
    double real = 0.0;
    std::string text;
    // Compares all three members exactly, without knowing which one is in use. That works only
    // while the unused ones are zero or empty on both sides. A NaN is never equal to itself, so a
    // setting that reads NaN would fail each comparison.
    bool operator==(const Sample& o) const {
        return integer == o.integer && real == o.real && text == o.text;
    }
    bool operator!=(const Sample& o) const { return !(*this == o); }
};

// Lets googletest print both values when an expectation on samples fails; without it the message
// would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Sample& s) {
    return out << "{" << s.integer << ", " << s.real << ", \"" << s.text << "\"}";
}

// Copies all three value columns of the table row whatever its type. A read fills just the member
// of the type, so a row with a stray value in an unused column would fail the check of the value
// after a reset.
Sample defaultOf(const AttributeRow& row) {
    Sample s;
    s.integer = row.integer;
    s.real = row.real;
    s.text = row.text;
    return s;
}

// Picks the typed setter from the row's type and passes the library's status through unchanged, so
// a caller can test a refusal as well as a success.
ViStatus write(ViSession vi, const std::string& channel, const AttributeRow& row, const Sample& v) {
    const char* ch = channel.c_str();
    switch (row.type) {
        case AttributeType::kInt32:
            // The cast drops the upper 32 bits, so a sample for such a row has to fit a ViInt32;
            // sampleFor stays near the default or takes a value from the row's own list.
            return qvAmpora_SetAttributeViInt32(vi, ch, row.id, static_cast<ViInt32>(v.integer));
        case AttributeType::kInt64:
            return qvAmpora_SetAttributeViInt64(vi, ch, row.id, v.integer);
        case AttributeType::kReal64:
            return qvAmpora_SetAttributeViReal64(vi, ch, row.id, v.real);
        case AttributeType::kBoolean:
            return qvAmpora_SetAttributeViBoolean(vi, ch, row.id, v.integer != 0 ? VI_TRUE : VI_FALSE);
        case AttributeType::kString:
            return qvAmpora_SetAttributeViString(vi, ch, row.id, v.text.c_str());
    }
    // Reached only when the row's type is none of the enumerators above. The answer is not 0, so a
    // caller that expects success fails instead of passing over the attribute.
    return -1;
}

// The counterpart of write. The result is cleared first, so a failed read cannot show the value of
// an earlier one, and the members the type does not use are zero or empty for the comparison.
ViStatus read(ViSession vi, const std::string& channel, const AttributeRow& row, Sample& out) {
    const char* ch = channel.c_str();
    out = Sample();
    ViStatus status = -1;
    switch (row.type) {
        case AttributeType::kInt32: {
            // The getter writes 32 bits, so it gets a variable of that size. The widening
            // assignment afterwards keeps the sign, which a direct write into half of the 64-bit
            // member would lose.
            ViInt32 v = 0;
            status = qvAmpora_GetAttributeViInt32(vi, ch, row.id, &v);
            out.integer = v;
            break;
        }
        case AttributeType::kInt64:
            status = qvAmpora_GetAttributeViInt64(vi, ch, row.id, &out.integer);
            break;
        case AttributeType::kReal64:
            status = qvAmpora_GetAttributeViReal64(vi, ch, row.id, &out.real);
            break;
        case AttributeType::kBoolean: {
            ViBoolean v = VI_FALSE;
            status = qvAmpora_GetAttributeViBoolean(vi, ch, row.id, &v);
            // Folds any non-zero boolean to 1, the form in which the samples hold booleans, so
            // that equality compares truth and not representation.
            out.integer = v != VI_FALSE ? 1 : 0;
            break;
        }
        case AttributeType::kString: {
            // Room for 511 characters and the terminator. A longer text would answer the size it
            // needs instead of 0, as the driver setup test shows for its attribute, and fail the
            // callers that expect 0.
            char text[512] = {};
            status = qvAmpora_GetAttributeViString(vi, ch, row.id, sizeof text, text);
            out.text = text;
            break;
        }
    }
    return status;
}

// The advanced sequence the active sequence and step are set to: it has no attributes of its
// own (the other settings stay the channel's) and two steps.
constexpr const char* kRamp = "ramp";

void addRamp(ViSession vi, const std::string& channel) {
    // The step call below takes no sequence name, so the new sequence is made the active one here
    // to receive the steps. An ASSERT in this helper leaves the helper alone; the calling test
    // carries on.
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, channel.c_str(), kRamp, 0, nullptr, VI_TRUE),
              0);
    // The two steps count from 0, so the valid ones are 0 and 1. The sample for the active step is
    // the default -1 plus 2, which is step 1 and the reason for having two.
    for (int step = 0; step < 2; ++step) {
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, channel.c_str(), VI_TRUE), 0);
    }
    // No sequence active, as after a reset.
    ASSERT_EQ(qvAmpora_SetAttributeViString(vi, channel.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE, ""),
              0);
}

// A value other than the default that the instrument accepts: within every limit it checks
// (ranges are coerced up to a range of the hardware, which is what is read back), the next of
// the values of a setting that has a list (the default again where the list has one value), the
// ramp and its second step.
Sample sampleFor(const AttributeRow& row, const SessionKind& kind) {
    // Starts from the default and changes the one member the type uses, so a branch that leaves it
    // alone yields the default again. The round-trip test copes with that by demanding a change
    // only where the sample differs.
    Sample s = defaultOf(row);
    switch (row.type) {
        case AttributeType::kBoolean:
            s.integer = s.integer != 0 ? 0 : 1;
            break;
        case AttributeType::kInt32:
            // The K411 the sessions open has no LCR mode: its instrument mode has one value.
            if (row.id == QVAMPORA_ATTR_INSTRUMENT_MODE) {
                break;
            }
            // A limit can exist without a list, for a plain range, so both pointers are checked
            // before the list is used.
            if (row.limit != nullptr && row.limit->values != nullptr) {
                const int32_t* values = row.limit->values;
                const uint32_t count = row.limit->valueCount;
                // Finds the default's place in the list, and the next value is taken with
                // wrap-around. In a list of 50 and 60, the value 60 has index 1, and (1 + 1) % 2 =
                // 0 gives 50. A list of one value gives (0 + 1) % 1 = 0, the default itself.
                const uint32_t at =
                    static_cast<uint32_t>(std::find(values, values + count, s.integer) - values);
                s.integer = values[(at + 1) % count];
            } else {
                // One above the default stays inside ranges that are open upwards, such as the
                // counts that take 1 or more.
                s.integer += 1;
            }
            break;
        case AttributeType::kInt64:
            // Two rather than one, because the active step's default is -1: -1 + 2 = 1 is the
            // ramp's second step, while adding one would give step 0, which is accepted even with
            // no sequence active.
            s.integer += 2;
            break;
        case AttributeType::kReal64:
            if (row.limit != nullptr && row.limit->reals != nullptr) {
                const double* reals = row.limit->reals;
                const uint32_t count = row.limit->valueCount;
                // The search compares reals exactly, so the default has to be written in the table
                // just as it is in its list. A default that is missing would give index `count`,
                // and the wrap-around then picks the second value, or the first of a list of one.
                const uint32_t at = static_cast<uint32_t>(std::find(reals, reals + count, s.real) - reals);
                s.real = reals[(at + 1) % count];
            } else {
                // 0.5 lies inside the real ranges the table has for settable rows, or the write in
                // the round-trip test fails. The alternative 0.25 serves a setting whose default
                // already is 0.5. A new row whose range excludes both needs a case of its own.
                s.real = s.real == 0.5 ? 0.25 : 0.5;
            }
            break;
        case AttributeType::kString:
            // Merged channels are named as the session names its channels.
            s.text = row.id == QVAMPORA_ATTR_MERGED_CHANNELS            ? (kind.independent ? "SimB/1" : "1")
                     : row.id == QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE ? kRamp
                                                                        : "PFI3";
            break;
    }
    return s;
}

// The attributes an application sets and a configuration carries. Configuration documents of
// independent-channels sessions carry only attributes the driver names.
std::vector<const AttributeRow*> settable(const SessionKind& kind) {
    // The result points into the shared attribute table and keeps its order, which matters to the
    // round-trip test because some settings depend on others written before them.
    std::vector<const AttributeRow*> out;
    for (const AttributeRow& row : simplugin::kAttributeRows) {
        // A row must be both stored and writable to take part. A row with an empty name has no
        // name to be exported under, so it counts for ordinary sessions alone.
        if (row.stored && row.write == AttributeWrite::kAccepted &&
            (!kind.independent || row.name[0] != '\0')) {
            out.push_back(&row);
        }
    }
    return out;
}

std::string exportConfiguration(ViSession vi) {
    // The first call, with size 0 and no buffer, answers the number of bytes needed; the second
    // call fills a buffer of that size.
    const ViInt32 needed = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    EXPECT_GT(needed, 0) << errorOf(vi);
    // At least one byte is allocated. When the first call fails with a negative status, converting
    // that to size_t would ask for an enormous buffer; this way the failed expectations are
    // reported instead.
    std::vector<ViInt8> buffer(static_cast<size_t>(std::max<ViInt32>(needed, 1)));
    EXPECT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(vi, needed, buffer.data()), 0) << errorOf(vi);
    std::string block(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    // Trailing terminators are removed so that the length importConfiguration passes on counts the
    // document's own bytes and nothing after them.
    while (!block.empty() && block.back() == '\0') {
        block.pop_back();
    }
    return block;
}

ViStatus importConfiguration(ViSession vi, const std::string& block) {
    // The length is given explicitly, so the block needs no terminator and its bytes are passed as
    // they stand.
    return qvAmpora_ImportAttributeConfigurationBuffer(vi, static_cast<ViInt32>(block.size()),
                                                       reinterpret_cast<const ViInt8*>(block.data()));
}

// Holds no state of its own. It exists to run each test once for either kind of session, the kind
// arriving through GetParam.
class SimulatedAttributes : public ::testing::TestWithParam<const SessionKind*> {};

INSTANTIATE_TEST_SUITE_P(Sessions, SimulatedAttributes, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<const SessionKind*>& info) {
                             // googletest accepts only letters, digits and underscores in these
                             // suffixes, so the kind's own `name`, which may contain a space,
                             // cannot serve.
                             return info.param->independent ? std::string("IndependentChannels")
                                                            : std::string("Ordinary");
                         });

// Sets each settable attribute of one session to a sample, exports the session, closes it and
// imports the block into a second session. What the second session reads is compared with what the
// first one read back, not with the samples, since the instrument may coerce a value on the way
// in.
TEST_P(SimulatedAttributes, EverySettableAttributeReadsBackAndSurvivesExportAndImport) {
    const SessionKind& kind = *GetParam();
    runIsolated([&] {
        const std::vector<const AttributeRow*> rows = settable(kind);
        // A floor against an empty pass: if the filter in settable let nothing or little through,
        // the loops below would succeed without testing much.
        ASSERT_GT(rows.size(), 150u);
        const ViSession source = kind.open();
        // The ramp is added to the third channel alone, the one on which channel attributes are
        // addressed here.
        addRamp(source, kind.where(AttributeScope::kChannel));
        std::map<uint32_t, Sample> readBack;
        // The table's order counts. The active sequence has to be written before the active step,
        // because step 1 is refused while no sequence is active; a table that listed the step
        // first would fail here.
        for (const AttributeRow* row : rows) {
            SCOPED_TRACE(std::string(row->name) + " " + std::to_string(row->id));
            const std::string where = kind.where(row->scope);
            Sample before;
            ASSERT_EQ(read(source, where, *row, before), 0) << errorOf(source);
            EXPECT_EQ(before, defaultOf(*row)) << "the value after a reset";
            const Sample sample = sampleFor(*row, kind);
            ASSERT_EQ(write(source, where, *row, sample), 0) << errorOf(source);
            Sample after;
            ASSERT_EQ(read(source, where, *row, after), 0) << errorOf(source);
            // The two are equal where a list has one value or the instrument mode keeps its
            // default, and there no change can be asked for.
            if (sample != before) {
                EXPECT_NE(after, before);
            }
            // Keeps the value as the instrument answered it. A current range set to 0.5 may read
            // back as a larger hardware range, and that larger value is what has to come through
            // the import.
            readBack[row->id] = after;
        }
        // Exported after the last write, so the block carries all the samples at once, and the
        // source is closed before the target opens, so the two sessions never exist together.
        const std::string configuration = exportConfiguration(source);
        EXPECT_EQ(qvAmpora_close(source), 0);

        // An ordinary session's block carries no sequences: the target has the ramp already.
        const ViSession target = kind.open();
        // Without the ramp the target would refuse the imported active sequence, since a channel
        // takes only names it has. An independent-channels target gets none here, so its
        // configuration has to bring the sequence along.
        if (!kind.independent) {
            addRamp(target, kind.where(AttributeScope::kChannel));
        }
        ASSERT_EQ(importConfiguration(target, configuration), 0) << errorOf(target);
        for (const AttributeRow* row : rows) {
            SCOPED_TRACE(std::string(row->name) + " " + std::to_string(row->id));
            Sample imported;
            EXPECT_EQ(read(target, kind.where(row->scope), *row, imported), 0) << errorOf(target);
            // The lookup finds an entry for each row, as the first loop ended the test on any read
            // or write that failed.
            EXPECT_EQ(imported, readBack[row->id]);
        }
        EXPECT_EQ(qvAmpora_close(target), 0);
        // Both sessions were closed, so the instrument must hold none; a session left behind by
        // the import would show here.
        EXPECT_EQ(pal().sessionCount(), 0);
    });
}

// A refused access of an attribute, and where it addresses the attribute.
struct Refusal {
    const char* name;
    // Turned into channel text by SessionKind::where, so one row serves both kinds of session.
    AttributeScope scope;
    std::function<ViStatus(ViSession, const char*)> call;
    // The same code is expected from the call's status and from the session's stored error, on
    // either kind of session.
    ViStatus code;
};

// Runs all the refused accesses on one session, one after another, and then reads a few of the
// attributes to show that their values are unharmed and that a proper write still works.
TEST_P(SimulatedAttributes, RefusalsCarryTheirCodesAndChangeNothing) {
    const SessionKind& kind = *GetParam();
    const std::vector<Refusal> cases = {
        {"unknown identifier, set", AttributeScope::kChannel,
         [](ViSession vi, const char* ch) { return qvAmpora_SetAttributeViInt32(vi, ch, 1159999, 5); },
         kInvalidAttribute},
        {"unknown identifier, read", AttributeScope::kChannel,
         [](ViSession vi, const char* ch) {
             ViInt32 v = 0;
             return qvAmpora_GetAttributeViInt32(vi, ch, 1159999, &v);
         },
         kInvalidAttribute},
        {"a real set as an integer", AttributeScope::kChannel,
         [](ViSession vi, const char* ch) {
             // 10 would be a valid limit if it were given as a real: the end of this test writes
             // 10.0 and succeeds. The refusal is therefore about the type and not about the value.
             return qvAmpora_SetAttributeViInt32(vi, ch, IVIDCPWR_ATTR_OVP_LIMIT, 10);
         },
         kInvalidAttribute},
        {"a real read as an integer", AttributeScope::kChannel,
         [](ViSession vi, const char* ch) {
             ViInt32 v = 0;
             return qvAmpora_GetAttributeViInt32(vi, ch, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &v);
         },
         kInvalidAttribute},
        {"a text set as a real", AttributeScope::kChannel,
         [](ViSession vi, const char* ch) {
             return qvAmpora_SetAttributeViReal64(
                 vi, ch, QVAMPORA_ATTR_DIGITAL_EDGE_START_TRIGGER_INPUT_TERMINAL, 1.0);
         },
         kInvalidAttribute},
        {"a session setting set as an integer", AttributeScope::kSession,
         [](ViSession vi, const char* ch) {
             return qvAmpora_SetAttributeViInt32(vi, ch, IVI_ATTR_RANGE_CHECK, 0);
         },
         kInvalidAttribute},
        {"fetch backlog", AttributeScope::kChannel,
         [](ViSession vi, const char* ch) {
             // The identifier and the type are both right here, since the same attribute is read
             // as an integer at the end of the test. What remains to be refused is the writing
             // itself.
             return qvAmpora_SetAttributeViInt32(vi, ch, QVAMPORA_ATTR_FETCH_BACKLOG, 3);
         },
         kNotWritable},
        {"measure record delta time", AttributeScope::kChannel,
         [](ViSession vi, const char* ch) {
             return qvAmpora_SetAttributeViReal64(vi, ch, QVAMPORA_ATTR_MEASURE_RECORD_DELTA_TIME, 0.5);
         },
         kNotWritable},
        {"actual power allocation", AttributeScope::kChannel,
         [](ViSession vi, const char* ch) {
             return qvAmpora_SetAttributeViReal64(vi, ch, QVAMPORA_ATTR_ACTUAL_POWER_ALLOCATION, 0.5);
         },
         kNotWritable},
        {"interlock input open", AttributeScope::kInstrument,
         [](ViSession vi, const char* ch) {
             return qvAmpora_SetAttributeViBoolean(vi, ch, QVAMPORA_ATTR_INTERLOCK_INPUT_OPEN, VI_TRUE);
         },
         kNotWritable},
        {"serial number", AttributeScope::kInstrument,
         [](ViSession vi, const char* ch) {
             return qvAmpora_SetAttributeViString(vi, ch, QVAMPORA_ATTR_SERIAL_NUMBER, "X");
         },
         kNotWritable},
        {"instrument model", AttributeScope::kInstrument,
         [](ViSession vi, const char* ch) {
             return qvAmpora_SetAttributeViString(vi, ch, IVI_ATTR_INSTRUMENT_MODEL, "K301");
         },
         kNotWritable},
        {"driver vendor", AttributeScope::kSession,
         [](ViSession vi, const char* ch) {
             return qvAmpora_SetAttributeViString(vi, ch, IVI_ATTR_SPECIFIC_DRIVER_VENDOR, "X");
         },
         kNotWritable},
        {"channel count", AttributeScope::kSession,
         [](ViSession vi, const char* ch) {
             // The session has three channels, so 9 would be noticed if it were taken.
             return qvAmpora_SetAttributeViInt32(vi, ch, IVI_ATTR_CHANNEL_COUNT, 9);
         },
         kNotWritable},
        {"power source in use", AttributeScope::kSession,
         [](ViSession vi, const char* ch) {
             return qvAmpora_SetAttributeViInt32(vi, ch, QVAMPORA_ATTR_POWER_SOURCE_IN_USE,
                                                 QVAMPORA_VAL_POWER_SOURCE_INTERNAL);
         },
         kNotWritable},
        {"power source, set", AttributeScope::kSession,
         [](ViSession vi, const char* ch) {
             // Refused as not supported, in contrast to the power source in use above, which is
             // refused as not writable. Reading tells them apart too, as the next row expects the
             // read of this one to fail as well.
             return qvAmpora_SetAttributeViInt32(vi, ch, QVAMPORA_ATTR_POWER_SOURCE,
                                                 QVAMPORA_VAL_POWER_SOURCE_INTERNAL);
         },
         kNotSupported},
        {"power source, read", AttributeScope::kSession,
         [](ViSession vi, const char* ch) {
             ViInt32 v = 0;
             return qvAmpora_GetAttributeViInt32(vi, ch, QVAMPORA_ATTR_POWER_SOURCE, &v);
         },
         kNotSupported},
        {"auxiliary power source available, read", AttributeScope::kSession,
         [](ViSession vi, const char* ch) {
             ViBoolean v = VI_FALSE;
             return qvAmpora_GetAttributeViBoolean(vi, ch, QVAMPORA_ATTR_AUXILIARY_POWER_SOURCE_AVAILABLE,
                                                   &v);
         },
         kNotSupported},
    };
    runIsolated([&] {
        const ViSession vi = kind.open();
        for (const Refusal& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string where = kind.where(c.scope);
            EXPECT_EQ(c.call(vi, where.c_str()), c.code);
            ViStatus code = 0;
            // The code is read back at once for each row, so a refusal that left the previous
            // row's error in place would be found when the codes differ.
            const std::string text = errorOf(vi, &code);
            EXPECT_EQ(code, c.code) << text;
        }
        // Nothing refused was stored, and the refused type left nothing behind.
        const std::string channel = kind.channels[2];
        ViReal64 limit = 0.0;
        EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, channel.c_str(), IVIDCPWR_ATTR_OVP_LIMIT, &limit), 0);
        // 60 is the limit after a reset; the integer 10 that was refused above must not have
        // reached it.
        EXPECT_EQ(limit, 60.0);
        // A write with the right type must still succeed after the refused one, which shows that
        // the attribute did not take on the wrong type.
        EXPECT_EQ(qvAmpora_SetAttributeViReal64(vi, channel.c_str(), IVIDCPWR_ATTR_OVP_LIMIT, 10.0), 0);
        EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, channel.c_str(), IVIDCPWR_ATTR_OVP_LIMIT, &limit), 0);
        EXPECT_EQ(limit, 10.0);
        // Starts at a value the attribute is not expected to have, so the 0 below has to come from
        // the read. The boolean that follows starts at VI_TRUE for the same reason.
        ViInt32 backlog = -1;
        EXPECT_EQ(qvAmpora_GetAttributeViInt32(vi, channel.c_str(), QVAMPORA_ATTR_FETCH_BACKLOG, &backlog),
                  0);
        EXPECT_EQ(backlog, 0);
        ViBoolean open = VI_TRUE;
        EXPECT_EQ(qvAmpora_GetAttributeViBoolean(vi, kind.instrument.c_str(),
                                                 QVAMPORA_ATTR_INTERLOCK_INPUT_OPEN, &open),
                  0);
        EXPECT_EQ(open, VI_FALSE);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Reads of a channel attribute over several channels: one value when they agree, 0xBFFA9193
// when they differ, whether the channels are listed, given as a range or all ("").
// Reads a real setting of a channel, NaN when the read fails.
double readReal(ViSession vi, const std::string& channel, ViAttr attribute) {
    // NaN compares unequal to everything, itself included, so a failed read also fails the
    // caller's equality check instead of matching by chance.
    ViReal64 value = std::nan("");
    EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, channel.c_str(), attribute, &value), 0) << errorOf(vi);
    return value;
}

// The text of the last refusal, where the session tells it: an independent-channels session
// reports its children's refusals by code alone here (no translator is loaded).
void expectRefusalText(const SessionKind& kind, ViSession vi, const std::string& expected) {
    // The code is checked on both kinds. The text is searched for a part, so callers can give as
    // much of the message as matters to them.
    ViStatus code = 0;
    const std::string text = errorOf(vi, &code);
    EXPECT_EQ(code, kInvalidValue) << text;
    if (!kind.independent) {
        EXPECT_NE(text.find(expected), std::string::npos) << text;
    }
}

// Each row refuses a value beyond the range, checks that the old value survived, and then stores
// the nearest value that is allowed. This pins the limit from both sides, and shows whether zero
// itself belongs to the range.
TEST_P(SimulatedAttributes, RealSettingsRefuseValuesOutsideTheInstrumentsRangeAndTakeItsEdges) {
    const SessionKind& kind = *GetParam();
    // The smallest positive double, about 4.9e-324. Where a setting must be greater than 0, this
    // is the nearest value it can take, so neither a hidden minimum nor rounding to zero goes
    // unnoticed.
    const double tiny = std::numeric_limits<double>::denorm_min();
    struct Case {
        ViAttr attribute;
        double refused;
        const char* text;  // what the refusal says
        double edge;       // the nearest value the instrument takes, read back as it was set
    };
    // The edge a row stores stays in place for the next row on the same attribute. After the first
    // row leaves 60, the second tries the next double above it, about 7e-15 higher, which must be
    // refused and named with enough digits to tell it from 60. Negative zero equals zero, so it is
    // refused where zero is. The edge 1e308 shows that a time has no upper limit.
    const Case cases[] = {
        {QVAMPORA_ATTR_VOLTAGE_LIMIT_HIGH, 1000.0,
         "1000 V is out of range: the simulated instrument sources -60 V to 60 V.", 60.0},
        {QVAMPORA_ATTR_VOLTAGE_LIMIT_HIGH, std::nextafter(60.0, 61.0), "60.00000000000001 V is out of range",
         60.0},
        {QVAMPORA_ATTR_VOLTAGE_LIMIT_LOW, -1000.0, "the simulated instrument sources -60 V to 60 V.", -60.0},
        {QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 100.0,
         "100 A is out of range: the simulated instrument sources -3 A "
         "to 3 A.",
         3.0},
        {QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_HIGH, 100.0, "100 A is out of range", 3.0},
        {QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_LOW, -3.5, "-3.5 A is out of range", -3.0},
        {QVAMPORA_ATTR_APERTURE_TIME, -1.0,
         "-1 s is out of range: the simulated instrument takes QVAMPORA_ATTR_APERTURE_TIME (1150058) greater "
         "than 0 s.",
         tiny},
        {QVAMPORA_ATTR_APERTURE_TIME, 0.0, "greater than 0 s", tiny},
        {QVAMPORA_ATTR_SOURCE_DELAY, -5.0, "0 s or more", 0.0},
        {QVAMPORA_ATTR_PULSE_ON_TIME, -0.001, "greater than 0 s", tiny},
        {QVAMPORA_ATTR_PULSE_ON_TIME, -0.0, "greater than 0 s", tiny},
        {QVAMPORA_ATTR_PULSE_OFF_TIME, 0.0, "QVAMPORA_ATTR_PULSE_OFF_TIME (1150094) greater than 0 s.",
         1e308},
        {QVAMPORA_ATTR_SOURCE_COMPLETE_EVENT_PULSE_WIDTH, -1e-6, "-1e-06 s is out of range", 0.0},
        {QVAMPORA_ATTR_LCR_FREQUENCY, -1000.0, "greater than 0 Hz", 1e-3},
        {QVAMPORA_ATTR_LCR_VOLTAGE_AMPLITUDE, -1.0, "0 V to 60 V", 0.0},
        {QVAMPORA_ATTR_LCR_VOLTAGE_AMPLITUDE, 61.0, "0 V to 60 V", 60.0},
        {QVAMPORA_ATTR_SEQUENCE_STEP_DELTA_TIME, -1.0, "0 s or more", 0.0},
        {QVAMPORA_ATTR_OUTPUT_CUTOFF_DELAY, -1.0, "0 s or more", 0.0},
        {QVAMPORA_ATTR_LCR_IMPEDANCE_RANGE, 0.0, "greater than 0 Ohm", 1e-9},
        {IVIDCPWR_ATTR_CURRENT_LIMIT, 0.0, "1e-06 A to 3 A", 3.0},
        {IVIDCPWR_ATTR_CURRENT_LIMIT, 5e-7, "1e-06 A to 3 A", 1e-6},
        {QVAMPORA_ATTR_OUTPUT_RESISTANCE, -0.5, "0 Ohm or more", 0.0},
    };
    runIsolated([&] {
        const ViSession vi = kind.open();
        const std::string channel = kind.channels[0];
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.attribute) + " " + std::to_string(c.refused));
            // Read anew for each row, because an earlier row on the same attribute has moved the
            // value away from its default.
            const double before = readReal(vi, channel, c.attribute);
            EXPECT_EQ(qvAmpora_SetAttributeViReal64(vi, channel.c_str(), c.attribute, c.refused),
                      kInvalidValue);
            expectRefusalText(kind, vi, c.text);
            EXPECT_EQ(readReal(vi, channel, c.attribute), before) << "a refused value is not stored";
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, channel.c_str(), c.attribute, c.edge), 0)
                << errorOf(vi);
            EXPECT_EQ(readReal(vi, channel, c.attribute), c.edge);
        }
        // The text writes numbers alike under a locale with a decimal comma, where the machine has one.
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {
            // With that locale's decimal comma, ordinary C formatting would write "-0,5 s", and
            // the search for "-0.5 s" would fail.
            EXPECT_EQ(qvAmpora_SetAttributeViReal64(vi, channel.c_str(), QVAMPORA_ATTR_SOURCE_DELAY, -0.5),
                      kInvalidValue);
            expectRefusalText(kind, vi, "-0.5 s is out of range");
            // Put back so that the rest of the test formats and parses numbers with a point again.
            std::setlocale(LC_ALL, "C");
        }
        // A value refused over every channel is stored on none.
        EXPECT_EQ(qvAmpora_SetAttributeViReal64(vi, "", QVAMPORA_ATTR_AUTORANGE_MINIMUM_APERTURE_TIME, -1.0),
                  kInvalidValue);
        for (const std::string& each : kind.channels) {
            // 0.001 is the value after a reset, which each of the three channels must still hold.
            EXPECT_EQ(readReal(vi, each, QVAMPORA_ATTR_AUTORANGE_MINIMUM_APERTURE_TIME), 0.001) << each;
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Walks the attribute table and not a list of its own, so a new integer row with a value list is
// covered without a change here. Each listed value is written and read back, then values outside
// the list are tried.
TEST_P(SimulatedAttributes, IntegerSettingsWithAListTakeOnlyItsValues) {
    const SessionKind& kind = *GetParam();
    runIsolated([&] {
        const ViSession vi = kind.open();
        size_t lists = 0;
        for (const AttributeRow& row : simplugin::kAttributeRows) {
            // Keeps integer rows that have a value list and can be written. Unnamed rows are left
            // out for independent-channels sessions, as in settable.
            if (row.type != AttributeType::kInt32 || row.limit == nullptr || row.limit->values == nullptr ||
                row.write != AttributeWrite::kAccepted || (kind.independent && row.name[0] == '\0')) {
                continue;
            }
            ++lists;
            SCOPED_TRACE(row.name);
            const std::string where = kind.where(row.scope);
            const int32_t* values = row.limit->values;
            const int32_t* end = values + row.limit->valueCount;
            // A default outside its own list could be read but never written back, so the table
            // itself is checked first.
            EXPECT_NE(std::find(values, end, static_cast<int32_t>(row.integer)), end)
                << "the value after a reset";
            // Follows the last value the instrument accepted, which is what must still be there
            // after a refusal.
            int32_t stored = static_cast<int32_t>(row.integer);
            for (const int32_t* v = values; v != end; ++v) {
                // The refused value is skipped before `stored` is updated, so the later checks
                // still compare with the last value that was taken.
                if (row.id == QVAMPORA_ATTR_INSTRUMENT_MODE && *v == QVAMPORA_VAL_INSTRUMENT_MODE_LCR) {
                    // An LCR model's value: the K411 the sessions open refuses it.
                    EXPECT_EQ(qvAmpora_SetAttributeViInt32(vi, where.c_str(), row.id, *v), kInvalidValue);
                    expectRefusalText(kind, vi, "no LCR mode");
                    continue;
                }
                ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, where.c_str(), row.id, *v), 0) << errorOf(vi);
                stored = *v;
                ViInt32 read = -1;
                EXPECT_EQ(qvAmpora_GetAttributeViInt32(vi, where.c_str(), row.id, &read), 0);
                EXPECT_EQ(read, *v);
            }
            // A value of no attribute of the instrument, and one that belongs to another setting.
            for (const int32_t wrong :
                 {*std::max_element(values, end) + 1, static_cast<int32_t>(QVAMPORA_VAL_DC_VOLTAGE)}) {
                // One above the largest listed value is outside the list by construction. The DC
                // voltage value may belong to the list of the row at hand, and then it is no wrong
                // value for it and is skipped.
                if (std::find(values, end, wrong) != end) {
                    continue;
                }
                EXPECT_EQ(qvAmpora_SetAttributeViInt32(vi, where.c_str(), row.id, wrong), kInvalidValue)
                    << wrong;
                expectRefusalText(kind, vi, std::to_string(wrong) + " is none of the values");
                ViInt32 read = -1;
                EXPECT_EQ(qvAmpora_GetAttributeViInt32(vi, where.c_str(), row.id, &read), 0);
                EXPECT_EQ(read, stored) << "a refused value is not stored";
            }
        }
        // Makes sure the filter above found lists to test; an empty table or a broken filter would
        // otherwise pass.
        EXPECT_GT(lists, 50u);
        // Sensing at the DC voltage value is no sensing at all.
        EXPECT_EQ(qvAmpora_SetAttributeViInt32(vi, kind.channels[0].c_str(), QVAMPORA_ATTR_SENSE,
                                               QVAMPORA_VAL_DC_VOLTAGE),
                  kInvalidValue);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Each refused count is tried against a stored 7, and then both ends of the allowed range, 1 and
// the largest ViInt32, are written and read back.
TEST_P(SimulatedAttributes, CountsTakeOnlyWholeNumbersFromTheirRange) {
    const SessionKind& kind = *GetParam();
    struct Case {
        ViAttr attribute;
        ViInt32 refused;
        const char* text;  // what the refusal says
    };
    // Zero, small negative numbers and the smallest ViInt32 are tried. The last has no positive
    // counterpart in 32 bits, so a message built by negating it would go wrong; the full
    // "-2147483648" is expected.
    const Case cases[] = {
        {QVAMPORA_ATTR_SAMPLES_TO_AVERAGE, 0,
         "0 is out of range: the simulated instrument takes QVAMPORA_ATTR_SAMPLES_TO_AVERAGE (1150003) 1 or "
         "more."},
        {QVAMPORA_ATTR_SAMPLES_TO_AVERAGE, -5, "-5 is out of range"},
        {QVAMPORA_ATTR_MEASURE_RECORD_LENGTH, 0, "QVAMPORA_ATTR_MEASURE_RECORD_LENGTH (1150063) 1 or more."},
        {QVAMPORA_ATTR_MEASURE_RECORD_LENGTH, -1, "-1 is out of range"},
        {QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, -1, "QVAMPORA_ATTR_MEASURE_BUFFER_SIZE (1150077) 1 or more."},
        {QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, std::numeric_limits<ViInt32>::min(),
         "-2147483648 is out of range"},
        {QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, -7, "QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT (1150025) 1 or more."},
    };
    runIsolated([&] {
        const ViSession vi = kind.open();
        const std::string channel = kind.channels[0];
        const auto readCount = [&](ViAttr attribute) {
            // -99 is none of the values compared below, so a read that leaves the variable alone
            // cannot pass for a good one.
            ViInt32 value = -99;
            EXPECT_EQ(qvAmpora_GetAttributeViInt32(vi, channel.c_str(), attribute, &value), 0) << errorOf(vi);
            return value;
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.attribute) + " " + std::to_string(c.refused));
            // Sets a known value for each row, because the row before may have left the same
            // attribute at the largest ViInt32.
            ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, channel.c_str(), c.attribute, 7), 0) << errorOf(vi);
            EXPECT_EQ(qvAmpora_SetAttributeViInt32(vi, channel.c_str(), c.attribute, c.refused),
                      kInvalidValue);
            expectRefusalText(kind, vi, c.text);
            EXPECT_EQ(readCount(c.attribute), 7) << "a refused value is not stored";
            for (const ViInt32 taken : {1, std::numeric_limits<ViInt32>::max()}) {
                EXPECT_EQ(qvAmpora_SetAttributeViInt32(vi, channel.c_str(), c.attribute, taken), 0)
                    << errorOf(vi);
                EXPECT_EQ(readCount(c.attribute), taken);
            }
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A configuration function takes what a write of the attribute it sets takes, and refuses the
// rest with the same text.
TEST_P(SimulatedAttributes, FunctionsTakeWhatTheirAttributesTake) {
    // For each row the same value goes in twice, once through the attribute and once through the
    // function, each time from the same starting value. Status, error text and stored value must
    // then match between the two ways.
    const SessionKind& kind = *GetParam();
    // Finite but far beyond any practical setting. The aperture time, which has only a lower
    // bound, takes it, and the power line frequency, which has a list, does not.
    const double huge = 1e300;
    struct Case {
        ViAttr attribute;
        double value;
        bool taken;
        std::function<ViStatus(ViSession, const char*, double)> function;
    };
    // The unit is fixed to seconds, the attribute's own unit, so the number passed to the function
    // and the number written to the attribute mean the same.
    const auto aperture = [](ViSession vi, const char* ch, double v) {
        return qvAmpora_ConfigureApertureTime(vi, ch, v, QVAMPORA_VAL_SECONDS);
    };
    // Ignores its channel argument, which is there so that both functions fit the one signature in
    // Case. That is why it can be called with a null channel further down.
    const auto powerLine = [](ViSession vi, const char*, double v) {
        return qvAmpora_ConfigurePowerLineFrequency(vi, v);
    };
    // A refused and an accepted value for either function, with both signs of zero for the
    // aperture time, whose range leaves out zero. Of the frequencies just 50 and 60 are taken; 55
    // lies between them, which shows a list and not a range.
    const Case cases[] = {
        {QVAMPORA_ATTR_APERTURE_TIME, 0.0, false, aperture},
        {QVAMPORA_ATTR_APERTURE_TIME, -0.0, false, aperture},
        {QVAMPORA_ATTR_APERTURE_TIME, 1e-3, true, aperture},
        {QVAMPORA_ATTR_APERTURE_TIME, huge, true, aperture},
        {QVAMPORA_ATTR_POWER_LINE_FREQUENCY, 55.0, false, powerLine},
        {QVAMPORA_ATTR_POWER_LINE_FREQUENCY, huge, false, powerLine},
        {QVAMPORA_ATTR_POWER_LINE_FREQUENCY, 0.0, false, powerLine},
        {QVAMPORA_ATTR_POWER_LINE_FREQUENCY, 50.0, true, powerLine},
        {QVAMPORA_ATTR_POWER_LINE_FREQUENCY, 60.0, true, powerLine},
    };
    runIsolated([&] {
        const ViSession vi = kind.open();
        // The power line frequency is configured for every channel at once.
        const std::string all = "";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.attribute) + " " + std::to_string(c.value));
            const std::string channel =
                c.attribute == QVAMPORA_ATTR_POWER_LINE_FREQUENCY ? all : kind.channels[0];
            // From a value both take, so that a change shows.
            const double start = c.attribute == QVAMPORA_ATTR_POWER_LINE_FREQUENCY ? 60.0 : 0.5;
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, channel.c_str(), c.attribute, start), 0)
                << errorOf(vi);
            const ViStatus byAttribute =
                qvAmpora_SetAttributeViReal64(vi, channel.c_str(), c.attribute, c.value);
            ViStatus code = 0;
            // Fetched before any other call is made on the session, so that the text belongs to
            // this refusal. An accepted write gives an empty text, which makes the comparison of
            // the two texts hold for accepted rows too.
            const std::string attributeText = byAttribute < 0 ? errorOf(vi, &code) : std::string();
            // Read from the first channel, also when the value was written to all of them.
            const double afterAttribute = readReal(vi, kind.channels[0], c.attribute);
            // Goes back to the starting value; otherwise a function that did nothing would seem to
            // work, since the attribute write has already stored the value.
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, channel.c_str(), c.attribute, start), 0)
                << errorOf(vi);
            const ViStatus byFunction = c.function(vi, channel.c_str(), c.value);
            const std::string functionText = byFunction < 0 ? errorOf(vi, &code) : std::string();
            const double afterFunction = readReal(vi, kind.channels[0], c.attribute);

            EXPECT_EQ(byAttribute, c.taken ? 0 : kInvalidValue) << attributeText;
            EXPECT_EQ(byFunction, byAttribute) << functionText;
            // Compares whole messages, which is stricter than searching for a part: the function
            // may not add anything of its own or name another attribute.
            EXPECT_EQ(functionText, attributeText);
            EXPECT_EQ(afterAttribute, c.taken ? c.value : start);
            EXPECT_EQ(afterFunction, afterAttribute);
        }
        // The refusal names what the instrument takes.
        EXPECT_EQ(powerLine(vi, nullptr, 55.0), kInvalidValue);
        expectRefusalText(kind, vi,
                          "55 Hz is none of the values the simulated instrument takes for "
                          "QVAMPORA_ATTR_POWER_LINE_FREQUENCY (1150020): 50 Hz, 60 Hz.");
        EXPECT_EQ(aperture(vi, kind.channels[0].c_str(), 0.0), kInvalidValue);
        expectRefusalText(kind, vi, "0 s is out of range");
        // A step's source delay takes what the source delay setting takes.
        const ViReal64 levels[] = {1.0, 2.0};
        // The first delay is valid and the second is not, so the refusal has to name the right
        // one. Delays count from 0 in the message, hence "Source delay 1".
        const ViReal64 delays[] = {0.0, -1e-3};
        EXPECT_EQ(qvAmpora_SetAttributeViReal64(vi, kind.channels[0].c_str(), QVAMPORA_ATTR_SOURCE_DELAY,
                                                delays[1]),
                  kInvalidValue);
        const std::string delayText = errorOf(vi);
        // Takes what follows the first blank line of the message, the instrument's own reason.
        // SetSequence must give the same reason after naming the delay. An independent-channels
        // session does not use the result, because expectRefusalText leaves the text alone there.
        const std::string why = delayText.substr(delayText.find("\n\n") + 2);
        if (!kind.independent) {
            EXPECT_NE(why.find("-0.001 s is out of range"), std::string::npos) << delayText;
        }
        EXPECT_EQ(qvAmpora_SetSequence(vi, kind.channels[0].c_str(), levels, delays, 2), kInvalidValue);
        expectRefusalText(kind, vi, "Source delay 1: " + why);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Goes through one channel's states in order: no sequence, two sequences with different numbers of
// steps, a write over channels that do not all have the sequence, and a deleted sequence. Each
// part starts from the state the one before it left.
TEST_P(SimulatedAttributes, TheActiveSequenceAndStepAreOnesTheChannelHas) {
    const SessionKind& kind = *GetParam();
    runIsolated([&] {
        const ViSession vi = kind.open();
        const std::string ch = kind.channels[2];
        // Takes the channel text as an argument, unlike setStep, because one check below writes
        // the name to all channels.
        const auto setName = [&](const std::string& channels, const char* name) {
            return qvAmpora_SetAttributeViString(vi, channels.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE,
                                                 name);
        };
        const auto setStep = [&](ViInt64 step) {
            return qvAmpora_SetAttributeViInt64(vi, ch.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP,
                                                step);
        };
        // Puts name and step into one text, such as "ramp#1", or "#-1" when nothing is active, so
        // that a single comparison covers both. The step starts at -9, which no check expects, so
        // a failed read shows.
        const auto active = [&] {
            char name[64] = {};
            ViInt64 step = -9;
            EXPECT_EQ(qvAmpora_GetAttributeViString(vi, ch.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE,
                                                    sizeof name, name),
                      0);
            EXPECT_EQ(qvAmpora_GetAttributeViInt64(vi, ch.c_str(),
                                                   QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, &step),
                      0);
            return std::string(name) + "#" + std::to_string(step);
        };

        // No sequence: only none is active, at step -1 or 0.
        EXPECT_EQ(setName(ch, "no such sequence"), kInvalidValue);
        expectRefusalText(kind, vi, "has no advanced sequence named 'no such sequence'");
        EXPECT_EQ(setStep(41), kInvalidValue);
        expectRefusalText(kind, vi, "Step 41 is beyond the steps");
        EXPECT_EQ(setStep(-2), kInvalidValue);
        errorOf(vi);
        // Three refused writes later the channel is still in its state after a reset: no name and
        // step -1.
        EXPECT_EQ(active(), "#-1");
        EXPECT_EQ(setStep(0), 0);
        EXPECT_EQ(setName(ch, ""), 0);
        // Step 0 is kept when the empty name is written again, so clearing the name does not by
        // itself put the step back to -1.
        EXPECT_EQ(active(), "#0");

        // A ramp of two steps and a short sequence of one.
        addRamp(vi, ch);
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, ch.c_str(), "short", 0, nullptr, VI_TRUE),
                  0);
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, ch.c_str(), VI_TRUE), 0);
        // The sequence and the step were both created as active, so the new sequence takes over
        // from the ramp, at its first step.
        EXPECT_EQ(active(), "short#0");
        EXPECT_EQ(setName(ch, kRamp), 0);
        EXPECT_EQ(setStep(1), 0);
        // Steps count from 0, so a sequence of two has the steps 0 and 1, and 2 is the first one
        // beyond it.
        EXPECT_EQ(setStep(2), kInvalidValue);
        expectRefusalText(kind, vi, "it has 2");
        EXPECT_EQ(active(), "ramp#1");
        // Another sequence active: a step it lacks is no step.
        EXPECT_EQ(setName(ch, "short"), 0);
        // Step 1 was active in the ramp, but "short" has step 0 alone, so the step reads -1
        // instead of a number the sequence does not have.
        EXPECT_EQ(active(), "short#-1");
        EXPECT_EQ(setName(ch, kRamp), 0);
        EXPECT_EQ(setStep(1), 0);

        // Over channels of which one lacks the sequence the write is refused; an ordinary session
        // changes none of them (an independent-channels session writes each child on its own).
        EXPECT_EQ(setName("", "short"), kInvalidValue);
        errorOf(vi);
        if (!kind.independent) {
            EXPECT_EQ(active(), "ramp#1");
        }
        // On an independent-channels session the third channel may have switched to "short" in the
        // refused write. Setting the name and step again gives both kinds the same state before
        // the deletion.
        EXPECT_EQ(setName(ch, kRamp), 0);
        EXPECT_EQ(setStep(1), 0);

        // The active sequence deleted: none is active.
        ASSERT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, ch.c_str(), kRamp), 0);
        // Name and step both fall back, so the deleted name is not reported any longer, and the
        // writes that follow treat it like a name that never existed.
        EXPECT_EQ(active(), "#-1");
        EXPECT_EQ(setName(ch, kRamp), kInvalidValue);
        errorOf(vi);
        EXPECT_EQ(setStep(1), kInvalidValue);
        errorOf(vi);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// The first two channels are given 2 V and the third 3 V, and then reads over different selections
// are compared. Later parts bring the channels together or apart again with a nearly equal real, a
// text and a boolean.
TEST_P(SimulatedAttributes, AReadOverSeveralChannelsAnswersOnlyWhatTheyAgreeOn) {
    const SessionKind& kind = *GetParam();
    runIsolated([&] {
        const ViSession vi = kind.open();
        const std::vector<std::string>& ch = kind.channels;
        ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, (ch[0] + "," + ch[1]).c_str(),
                                                IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.0),
                  0);
        ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, ch[2].c_str(), IVIDCPWR_ATTR_VOLTAGE_LEVEL, 3.0), 0);
        struct Read {
            std::string channels;
            ViStatus code;
            // What the variable holds after the read. It is set to -1 beforehand, so -1 here means
            // that a refused read must leave the caller's value alone.
            ViReal64 value;
        };
        // The same two channels are named as a list and as a range, and the disagreeing third is
        // reached by list, by range plus name, and by the empty text for all. The way of naming
        // must not change the answer.
        const Read reads[] = {
            {ch[0] + "," + ch[1], 0, 2.0},
            {kind.firstTwo, 0, 2.0},
            {ch[1], 0, 2.0},
            {ch[1] + "," + ch[2], kDifferentValues, -1.0},
            {kind.firstTwo + "," + ch[2], kDifferentValues, -1.0},
            {"", kDifferentValues, -1.0},
        };
        for (const Read& r : reads) {
            SCOPED_TRACE("\"" + r.channels + "\"");
            ViReal64 level = -1.0;
            EXPECT_EQ(
                qvAmpora_GetAttributeViReal64(vi, r.channels.c_str(), IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level),
                r.code);
            EXPECT_EQ(level, r.value);
            if (r.code != 0) {
                ViStatus code = 0;
                errorOf(vi, &code);
                EXPECT_EQ(code, r.code);
            }
        }
        // Values within a relative 1e-12 agree; texts and booleans agree only when equal.
        ASSERT_EQ(
            qvAmpora_SetAttributeViReal64(vi, ch[2].c_str(), IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.0 * (1 + 1e-15)),
            0);
        ViReal64 level = -1.0;
        EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, "", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
        // Exactly 2.0 is expected, the value of the first two channels, and not the slightly
        // larger one of the third.
        EXPECT_EQ(level, 2.0);
        // The terminal is changed on the first channel alone, so it differs from the second as
        // well; that is why the read over the first two is refused along with the read over all.
        ASSERT_EQ(qvAmpora_SetAttributeViString(
                      vi, ch[0].c_str(), QVAMPORA_ATTR_DIGITAL_EDGE_SOURCE_TRIGGER_INPUT_TERMINAL, "PFI1"),
                  0);
        char text[32] = "untouched";
        EXPECT_EQ(qvAmpora_GetAttributeViString(
                      vi, "", QVAMPORA_ATTR_DIGITAL_EDGE_SOURCE_TRIGGER_INPUT_TERMINAL, sizeof text, text),
                  kDifferentValues);
        EXPECT_EQ(qvAmpora_GetAttributeViString(vi, kind.firstTwo.c_str(),
                                                QVAMPORA_ATTR_DIGITAL_EDGE_SOURCE_TRIGGER_INPUT_TERMINAL,
                                                sizeof text, text),
                  kDifferentValues);
        ViBoolean enabled = VI_FALSE;
        // Switching off one channel is enough to make them disagree, which means that the others
        // have their output enabled after the opening.
        ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, ch[1].c_str(), IVIDCPWR_ATTR_OUTPUT_ENABLED, VI_FALSE),
                  0);
        EXPECT_EQ(qvAmpora_GetAttributeViBoolean(vi, "", IVIDCPWR_ATTR_OUTPUT_ENABLED, &enabled),
                  kDifferentValues);
        ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "", IVIDCPWR_ATTR_OUTPUT_ENABLED, VI_FALSE), 0);
        EXPECT_EQ(qvAmpora_GetAttributeViBoolean(vi, "", IVIDCPWR_ATTR_OUTPUT_ENABLED, &enabled), 0);
        EXPECT_EQ(enabled, VI_FALSE);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Tries each repeated list with each call: a measurement, a configuration function, an attribute
// write and an attribute read. A session opened with a repeated channel comes last and needs no
// earlier session.
TEST_P(SimulatedAttributes, AChannelNamedTwiceIsRefusedInEveryCall) {
    const SessionKind& kind = *GetParam();
    runIsolated([&] {
        const ViSession vi = kind.open();
        const std::vector<std::string>& ch = kind.channels;
        // The refused writes below use 5, so the 1 stored here shows at the end whether any of
        // them reached a channel.
        ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.0), 0);
        // A name repeated directly, a name already inside a range, and a repeat with another
        // channel in between. For an ordinary session these are "0,0", "0-1,1" and "2,0,2". In the
        // last one the repeat is not next to its first mention, and for independent channels it
        // lies on either side of another instrument.
        const std::string lists[] = {ch[0] + "," + ch[0], kind.firstTwo + "," + ch[1],
                                     ch[2] + "," + ch[0] + "," + ch[2]};
        const std::vector<std::pair<const char*, std::function<ViStatus(const char*)>>> calls = {
            {"MeasureMultiple",
             [&](const char* list) {
                 // Room for four results, more than the three channels the longest list names, so
                 // the arrays would hold even if a list were not refused.
                 ViReal64 v[4] = {};
                 ViReal64 i[4] = {};
                 return qvAmpora_MeasureMultiple(vi, list, v, i);
             }},
            {"ConfigureVoltageLevel",
             [&](const char* list) { return qvAmpora_ConfigureVoltageLevel(vi, list, 5.0); }},
            {"SetAttributeViReal64",
             [&](const char* list) {
                 return qvAmpora_SetAttributeViReal64(vi, list, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.0);
             }},
            {"GetAttributeViReal64",
             [&](const char* list) {
                 ViReal64 level = 0.0;
                 return qvAmpora_GetAttributeViReal64(vi, list, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level);
             }},
        };
        for (const std::string& list : lists) {
            for (const auto& call : calls) {
                SCOPED_TRACE(std::string(call.first) + " \"" + list + "\"");
                EXPECT_EQ(call.second(list.c_str()), kRepeatedChannel);
            }
        }
        ViReal64 level = 0.0;
        EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, "", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
        EXPECT_EQ(level, 1.0) << "nothing refused was stored";
        EXPECT_EQ(qvAmpora_close(vi), 0);

        // Also when the session is opened.
        ViSession twice = 0;
        const ViStatus opened =
            kind.independent
                ? qvAmpora_InitializeWithIndependentChannels("SimA/0,SimA/0", VI_FALSE, kK411, &twice)
                : qvAmpora_InitializeWithChannels("Dev1", "0,0", VI_FALSE, kK411, &twice);
        EXPECT_EQ(opened, kRepeatedChannel);
        // A refused opening must leave no handle, and the count that follows shows that the
        // instrument kept no session either.
        EXPECT_EQ(twice, 0u);
        EXPECT_EQ(pal().sessionCount(), 0);
    });
}

// Reads the three names in order and then tries indexes on either side of 1 to 3. Too low and too
// high have codes of their own.
TEST_P(SimulatedAttributes, ChannelIndexesCountFromOneToTheChannelCount) {
    const SessionKind& kind = *GetParam();
    runIsolated([&] {
        const ViSession vi = kind.open();
        for (ViInt32 index = 1; index <= 3; ++index) {
            char name[32] = {};
            EXPECT_EQ(qvAmpora_GetChannelName(vi, index, sizeof name, name), 0);
            EXPECT_EQ(std::string(name), kind.channels[static_cast<size_t>(index - 1)]);
        }
        // Zero and negative indexes share one code. 4 is the first index beyond the three
        // channels, and 1000 shows that the distance makes no difference.
        const struct {
            ViInt32 index;
            ViStatus code;
        } refused[] = {{0, kIndexOneBased}, {-3, kIndexOneBased}, {4, kIndexTooHigh}, {1000, kIndexTooHigh}};
        for (const auto& r : refused) {
            SCOPED_TRACE(r.index);
            char name[32] = "untouched";
            EXPECT_EQ(qvAmpora_GetChannelName(vi, r.index, sizeof name, name), r.code);
            // The caller's buffer must keep its contents when the index is refused; not even a
            // terminator may be written into it.
            EXPECT_STREQ(name, "untouched");
            ViStatus code = 0;
            const std::string text = errorOf(vi, &code);
            EXPECT_EQ(code, r.code);
            if (!kind.independent) {
                EXPECT_NE(text.find("1 to 3"), std::string::npos) << text;
            }
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// The DriverSetup value as the opening was given it, read into buffers of every size: each
// holds the longest whole-character prefix, on either kind of session.
TEST_P(SimulatedAttributes, TheDriverSetupReadsBackCutAtAWholeCharacter) {
    const SessionKind& kind = *GetParam();
    runIsolated([&] {
        // A UTF-8 locale is what makes the C library's multibyte functions take the two bytes of
        // the letter added below as one character. Without that locale the test stops here.
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
        // The added text is 11 bytes of plain letters and 20 letters of two bytes each, 51 in all.
        // With the 10 bytes of "Model:K411" the whole value has 61 bytes, so the size needed is
        // 62.
        std::string extra = ";Language:x";
        for (int i = 0; i < 20; ++i) {
            extra += "\u00e9";
        }
        const ViSession vi = kind.open(extra);
        const std::string whole = "Model:K411" + extra;
        const ViStatus needed = static_cast<ViStatus>(whole.size() + 1);
        // Size 0 with no buffer asks for the length alone, and the answer counts the terminator.
        EXPECT_EQ(qvAmpora_GetAttributeViString(vi, "", IVI_ATTR_DRIVER_SETUP, 0, nullptr), needed);
        for (ViInt32 size = 1; size <= needed; ++size) {
            // Longer than the largest size tried and filled with '#', so that a byte written past
            // the stated size can be seen.
            std::string buffer(whole.size() + 4, '#');
            // A buffer that is too small is still filled, and the answer is the full size needed.
            // Only at 62 bytes is the answer 0.
            EXPECT_EQ(qvAmpora_GetAttributeViString(vi, "", IVI_ATTR_DRIVER_SETUP, size, buffer.data()),
                      size < needed ? needed : 0);
            // With size 23 there is room for 22 bytes. The first 21 are plain letters, and the
            // next letter takes two bytes, so it is dropped whole and 21 bytes are expected.
            EXPECT_EQ(std::string(buffer.c_str()), qvtest::longestWholeCharacterPrefix(whole, size - 1))
                << size;
            // The first byte after the stated size must still be the filler.
            EXPECT_EQ(buffer[static_cast<size_t>(size)], '#') << size;
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// The instrument behind an external calibration, reached through a logical name that brings
// its options; the instrument knows its sessions by the name they were opened with.
constexpr const char* kCalName = "CalDev";
constexpr const char* kCalDevice = "Dev4";

// Opens with the password "any", which an instrument without a password accepts. Opening with it
// is therefore also a check that none is stored, and `expected` lets a caller ask for the refusal
// instead.
ViSession openCalibration(ViStatus expected = 0) {
    pal();
    ViSession vi = 0;
    EXPECT_EQ(qvAmpora_InitExtCal(kCalName, "any", &vi), expected);
    return vi;
}

ViSession openPlain() {
    pal();
    ViSession vi = 0;
    // Neither channels nor options are given: the logical name supplies the options, and the empty
    // channel text takes all the channels of the device, which openSessionsOf lists as 0 to 3.
    EXPECT_EQ(qvAmpora_InitializeWithChannels(kCalName, "", VI_FALSE, "", &vi), 0);
    return vi;
}

// Asks the plugin directly, without the public library, so it shows what the instrument itself
// holds. The text is the session handle, a colon and the channels, such as "7:0,1,2,3" for a
// handle of 7, and it is empty when no session is open.
std::string openSessionsOf(const char* device) {
    const auto entry =
        pal().entry<ViStatus (*)(ViConstString, ViAddr, ViAddr, ViAddr)>("GetOpenSessionsInformation");
    char text[256] = {};
    // Passed by address, so it has to be a variable: it tells the plugin how much room there is.
    ViInt32 size = sizeof text;
    EXPECT_EQ(entry(device, text, &size, nullptr), 0);
    return text;
}

// A close the instrument refuses reports its error and still ends the instrument's session:
// neither the instrument nor the engine lists it afterwards, and a calibration it held is
// cancelled. The plain closes report on handle 0, the graphical host's in its buffer.
TEST(SimulatedClosing, ARefusedCloseStillEndsTheSession) {
    // Where the refusal's text goes: handle 0, or the graphical host's buffer (nowhere when it has
    // none).
    enum class Reported { onHandleZero, inBuffer, nowhere };
    const struct {
        const char* name;
        bool calibration;
        // Every row has the same signature, so the size and the buffer are passed to all of them,
        // although just the first graphical host row uses them.
        std::function<ViStatus(ViSession, ViInt32, ViChar*)> close;
        // Rows that do not name a place leave this at handle 0, so only the graphical host's rows
        // have to state theirs.
        Reported reported = Reported::onHandleZero;
    } cases[] = {
        {"unknown action 2", true,
         [](ViSession vi, ViInt32, ViChar*) { return qvAmpora_CloseExtCal(vi, 2); }},
        {"unknown action -1", true,
         [](ViSession vi, ViInt32, ViChar*) { return qvAmpora_CloseExtCal(vi, -1); }},
        {"unknown action 1000", true,
         [](ViSession vi, ViInt32, ViChar*) { return qvAmpora_CloseExtCal(vi, 1000); }},
        {"close on a calibration session", true,
         [](ViSession vi, ViInt32, ViChar*) { return qvAmpora_close(vi); }},
        {"CloseExtCal on an ordinary session", false,
         [](ViSession vi, ViInt32, ViChar*) { return qvAmpora_CloseExtCal(vi, 0); }},
        {"graphical host's CloseExtCal with an unknown action", true,
         [](ViSession vi, ViInt32 size, ViChar* text) { return Gx_qvAmpora_CloseExtCal(vi, 7, size, text); },
         Reported::inBuffer},
        {"graphical host's CloseExtCal with an unknown action and no buffer", true,
         [](ViSession vi, ViInt32, ViChar*) { return Gx_qvAmpora_CloseExtCal(vi, 7, 0, nullptr); },
         Reported::nowhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            // The name has to be registered before either opener is used, since both open the
            // device through it and take the options from it.
            ivistandin_AddLogicalName(kCalName, kCalDevice, kK411);
            pal();
            // The engine's count is taken as a starting point and later compared by difference, so
            // sessions it may hold already do not disturb the checks.
            const int32_t engineSessions = ivistandin_OpenSessionCount();
            const ViSession vi = c.calibration ? openCalibration() : openPlain();
            ASSERT_NE(vi, 0u);
            EXPECT_EQ(openSessionsOf(kCalName), std::to_string(vi) + ":0,1,2,3");
            EXPECT_EQ(ivistandin_OpenSessionCount(), engineSessions + 1);
            if (c.calibration) {
                // Stages an adjustment, a user text and a new password. The user text and the
                // password are looked for after the close, since a cancelled calibration must
                // leave neither behind.
                const ViReal64 values[] = {1.0};
                ASSERT_EQ(qvAmpora_CalAdjustVoltageLevel(vi, "0", 6.0, 1, values, values), 0);
                ASSERT_EQ(qvAmpora_SetCalUserDefinedInfo(vi, "staged"), 0);
                ASSERT_EQ(qvAmpora_ChangeExtCalPassword(vi, "any", "staged password"), 0);
            }

            char handedBack[1024] = {};
            EXPECT_EQ(c.close(vi, sizeof handedBack, handedBack), kInvalidValue);
            ViStatus code = 0;
            // The session's own handle is no longer valid after the close, so the error has to be
            // looked for on handle 0.
            const std::string text = errorOf(VI_NULL, &code);
            if (c.reported == Reported::onHandleZero) {
                EXPECT_EQ(code, kInvalidValue) << text;
                EXPECT_NE(text.find("closed"), std::string::npos) << text;
            } else {
                // An error on handle 0 here would be one that the host never fetches, so it must
                // stay empty for both graphical host rows, also when no buffer was given.
                EXPECT_EQ(code, 0) << "the host reads its buffer, never handle 0: " << text;
            }
            if (c.reported == Reported::inBuffer) {
                EXPECT_NE(std::string(handedBack).find("closed"), std::string::npos) << handedBack;
            }
            // The end of the session is checked from three sides: the plugin's listing and count,
            // the engine's count, and the library, which must not know the handle any longer.
            EXPECT_EQ(openSessionsOf(kCalName), "");
            EXPECT_EQ(pal().sessionCountOf(kCalName), 0);
            EXPECT_EQ(ivistandin_OpenSessionCount(), engineSessions);
            EXPECT_EQ(qvAmpora_close(vi), kUnknownSession);

            // Nothing of the calibration was stored: no information, no password.
            const ViSession reader = openPlain();
            // Starts with a text of its own, so the empty text expected below has to be written by
            // the call and cannot be left over.
            char info[256] = "untouched";
            EXPECT_EQ(qvAmpora_GetCalUserDefinedInfo(reader, info), 0);
            EXPECT_STREQ(info, "");
            EXPECT_EQ(qvAmpora_close(reader), 0);
            // This opens with "any", which would be refused if the staged password had been
            // stored.
            const ViSession again = openCalibration();
            EXPECT_EQ(qvAmpora_CloseExtCal(again, 1), 0);
            EXPECT_EQ(ivistandin_OpenSessionCount(), engineSessions);
        });
    }
}

// A close the instrument refuses and that is also a mistake of its own (an unknown action, a close
// that does not fit the session) answers the refusal, which came first: that is what a program
// reads back, on handle 0, and the session is gone all the same.
TEST(SimulatedClosing, AnInstrumentsRefusalOfACloseComesBeforeTheClosesOwnMistake) {
    // Chosen to differ from the invalid-value code that these same closes answer for their own
    // mistakes in the test above, so the code alone tells which of the two errors was reported.
    const ViStatus refusal = kNotSupported;
    const struct {
        const char* name;
        // The instrument function that is made to refuse. It is the one the row's close reaches,
        // so it changes with the library call.
        const char* scripted;
        bool calibration;
        std::function<ViStatus(ViSession)> close;
    } cases[] = {
        {"unknown action", "CloseExtCal", true, [](ViSession vi) { return qvAmpora_CloseExtCal(vi, 2); }},
        {"close on a calibration session", "close", true, [](ViSession vi) { return qvAmpora_close(vi); }},
        {"CloseExtCal on an ordinary session", "CloseExtCal", false,
         [](ViSession vi) { return qvAmpora_CloseExtCal(vi, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            ivistandin_AddLogicalName(kCalName, kCalDevice, kK411);
            const ViSession vi = c.calibration ? openCalibration() : openPlain();
            ASSERT_NE(vi, 0u);
            // Scripted after the opening, just before the close, so that nothing but the close can
            // meet the refusal.
            pal().script(c.scripted, refusal);
            EXPECT_EQ(c.close(vi), refusal);
            ViStatus code = 0;
            const std::string text = errorOf(VI_NULL, &code);
            EXPECT_EQ(code, refusal) << text;
            EXPECT_EQ(openSessionsOf(kCalName), "");
            EXPECT_EQ(qvAmpora_close(vi), kUnknownSession);
        });
    }
}

// An empty password staged in a calibration session acts as one that was stored: it accepts
// any old password for the next change, in the same session and after the commit.
TEST(SimulatedClosing, AStagedEmptyPasswordActsAsAStoredOne) {
    runIsolated([] {
        ivistandin_AddLogicalName(kCalName, kCalDevice, kK411);
        ViSession vi = openCalibration();
        // No password is stored yet, so any old password is accepted, and P1 is staged. The next
        // call shows that the staged one counts at once, since a wrong old password is now
        // refused.
        ASSERT_EQ(qvAmpora_ChangeExtCalPassword(vi, "any", "P1"), 0);
        EXPECT_EQ(qvAmpora_ChangeExtCalPassword(vi, "wrong", "P2"), kInvalidValue);
        // The empty password needs the right old one to be set, and after that the unrelated
        // "whatever" is accepted.
        ASSERT_EQ(qvAmpora_ChangeExtCalPassword(vi, "P1", ""), 0);
        EXPECT_EQ(qvAmpora_ChangeExtCalPassword(vi, "whatever", "P2"), 0);
        // Shows that the change made with "whatever" really took effect: P2 is now asked for.
        EXPECT_EQ(qvAmpora_ChangeExtCalPassword(vi, "not P2", "P3"), kInvalidValue);
        ASSERT_EQ(qvAmpora_ChangeExtCalPassword(vi, "P2", ""), 0);
        // Action 0 keeps what was staged, so the empty password set just before becomes the stored
        // one.
        ASSERT_EQ(qvAmpora_CloseExtCal(vi, 0), 0);

        vi = openCalibration();  // "any" opens an instrument without a password
        // The old password is again one that was never set. It is accepted because the stored
        // password is empty, and the close that follows stores P4.
        EXPECT_EQ(qvAmpora_ChangeExtCalPassword(vi, "anything", "P4"), 0);
        ASSERT_EQ(qvAmpora_CloseExtCal(vi, 0), 0);
        // With P4 stored, "any" no longer opens the calibration, which shows that the last change
        // was kept.
        openCalibration(kInvalidValue);
    });
}

}  // namespace
