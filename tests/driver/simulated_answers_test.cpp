// What a program reads first from a simulated instrument, through the public library: the
// IVI inherent attributes (what the option string set, the driver and the product table),
// the session settings written back through attributes, and refusals of bad buffers and
// arrays, each recorded so that GetError tells why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi/productIds.h"
#include "ivi/ivistandin_hooks.h"
#include "qvAmpora.h"
#include "tests/support/simulated_plugin.h"

namespace {

// Reads and writes attributes of simulated instruments through the public library and checks what
// a program sees. Small helpers open a session and read one attribute of a given type; they start
// from values the library should not return, so an output left unwritten is noticed. After a
// refusal the tests take the stored error, which also empties it for the next check. Each test
// opens its own session and closes it at the end.
constexpr ViStatus kInvalidAttribute = static_cast<ViStatus>(0xBFFA000Cu);
constexpr ViStatus kNotWritable = static_cast<ViStatus>(0xBFFA000Du);
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kNullPointer = static_cast<ViStatus>(0xBFFA0058u);

// The simulated plug-in is loaded by the first call and, being static, stays for all later tests.
// A failed opening is reported but does not stop the test, which then goes on with handle 0.
ViSession open(const char* resource, const char* options) {
    static const qvtest::SimulatedPlugin pal("pal");
    ViSession vi = 0;
    EXPECT_EQ(qvAmpora_InitWithOptions(resource, VI_FALSE, VI_FALSE, options, &vi), 0) << resource;
    return vi;
}

// Status 0 also means that the text fitted, because a buffer that is too small gives a positive
// status. A call that succeeds without writing would return "(untouched)".
std::string text(ViSession vi, ViAttr attribute) {
    char value[1024] = "(untouched)";
    const ViStatus status = qvAmpora_GetAttributeViString(vi, "", attribute, sizeof value, value);
    EXPECT_EQ(status, 0) << attribute;
    return value;
}

ViInt32 int32(ViSession vi, ViAttr attribute) {
    ViInt32 value = -1;
    EXPECT_EQ(qvAmpora_GetAttributeViInt32(vi, "", attribute, &value), 0) << attribute;
    return value;
}

// The start value 42 is neither VI_TRUE nor VI_FALSE, so the second check catches a call that
// writes nothing or something other than the two.
bool boolean(ViSession vi, ViAttr attribute) {
    ViBoolean value = 42;
    EXPECT_EQ(qvAmpora_GetAttributeViBoolean(vi, "", attribute, &value), 0) << attribute;
    EXPECT_TRUE(value == VI_TRUE || value == VI_FALSE) << attribute;
    return value == VI_TRUE;
}

using qvtest::takeStoredError;

// Joins the models with commas in the order of the product table. The comma goes in front of each
// model but the first, so none is left over at the end. The attribute has to match this order
// exactly.
std::string allModels() {
    std::string out;
    for (const qvproduct::Product& product : qvproduct::kProducts) {
        out += (out.empty() ? "" : ",") + std::string(product.model);
    }
    return out;
}

TEST(SimulatedAnswers, InherentAttributesTellTheDriverTheSessionAndTheOptionString) {
    const ViSession vi = open("Dev1", "Simulate=1,DriverSetup=Model:K411");
    char driverRevision[256] = "";
    char firmwareRevision[256] = "";
    // The revisions are not fixed here: they are read once by this call, and the attributes below
    // must give the same texts. If it fails there is nothing to compare, so the test stops.
    ASSERT_EQ(qvAmpora_revision_query(vi, driverRevision, firmwareRevision), 0);

    const struct {
        ViAttr attribute;
        std::string expected;
    } texts[] = {
        {IVI_ATTR_SPECIFIC_DRIVER_PREFIX, "qvAmpora"},
        {IVI_ATTR_SPECIFIC_DRIVER_VENDOR, "Velmora"},
        {IVI_ATTR_SPECIFIC_DRIVER_REVISION, driverRevision},
        {IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS, allModels()},
        {IVI_ATTR_GROUP_CAPABILITIES,
         "IviDCPwrBase,IviDCPwrMeasurement,IviDCPwrTrigger,IviDCPwrSoftwareTrigger"},
        {IVI_ATTR_DRIVER_SETUP, "Model:K411"},
        {IVI_ATTR_IO_RESOURCE_DESCRIPTOR, "Dev1"},
        {IVI_ATTR_LOGICAL_NAME, ""},
        {IVI_ATTR_INSTRUMENT_MODEL, "K411"},
        {IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION, firmwareRevision},
    };
    for (const auto& t : texts) {
        EXPECT_EQ(text(vi, t.attribute), t.expected) << t.attribute;
    }
    // Only this part of the revision is checked, so that the rest of the number may change without
    // breaking the test.
    EXPECT_NE(std::string(driverRevision).find("23."), std::string::npos) << driverRevision;
    EXPECT_NE(text(vi, IVI_ATTR_SPECIFIC_DRIVER_DESCRIPTION).find("qvAmpora"), std::string::npos);
    EXPECT_EQ(int32(vi, IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION), 3);
    EXPECT_EQ(int32(vi, IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION), 0);
    EXPECT_EQ(int32(vi, IVI_ATTR_CHANNEL_COUNT), 4);

    // Without settings in the option string, the engine's defaults.
    EXPECT_TRUE(boolean(vi, IVI_ATTR_SIMULATE));
    EXPECT_TRUE(boolean(vi, IVI_ATTR_RANGE_CHECK));
    EXPECT_TRUE(boolean(vi, IVI_ATTR_CACHE));
    EXPECT_FALSE(boolean(vi, IVI_ATTR_QUERY_INSTRUMENT_STATUS));
    EXPECT_FALSE(boolean(vi, IVI_ATTR_RECORD_COERCIONS));
    EXPECT_FALSE(boolean(vi, IVI_ATTR_INTERCHANGE_CHECK));

    // A text asked for with the wrong type, or into a small buffer, as for any attribute.
    ViInt32 number = -1;
    // Asking for a text as a number is refused, and the stored reason names the type that would
    // have worked.
    EXPECT_EQ(qvAmpora_GetAttributeViInt32(vi, "", IVI_ATTR_SPECIFIC_DRIVER_PREFIX, &number),
              kInvalidAttribute);
    EXPECT_NE(takeStoredError(vi).text.find("ViString"), std::string::npos);
    char small[4] = "";
    // Four bytes hold "qvA" and the terminator. The positive status is the size needed, 9 for the
    // eight letters of "qvAmpora" and its terminator, so a caller can allocate that much and ask
    // again.
    EXPECT_EQ(qvAmpora_GetAttributeViString(vi, "", IVI_ATTR_SPECIFIC_DRIVER_PREFIX, sizeof small, small),
              static_cast<ViStatus>(sizeof "qvAmpora"));
    EXPECT_EQ(std::string(small), "qvA");
    EXPECT_EQ(qvAmpora_close(vi), 0);
}

TEST(SimulatedAnswers, TheOptionStringAndALogicalNameShowInTheAttributes) {
    // The name has to be registered before the opening, which passes an empty option string, so
    // the settings can only come from here. Apart from Simulate, each one is the opposite of the
    // default checked in the test before.
    ASSERT_EQ(
        ivistandin_AddLogicalName("SimAnswers", "Dev7",
                                  "Simulate=1,RangeCheck=0,Cache=0,QueryInstrStatus=1,RecordCoercions=1,"
                                  "InterchangeCheck=1,DriverSetup=Model:K301;BoardType:PXI"),
        0);
    const ViSession vi = open("SimAnswers", "");
    EXPECT_EQ(text(vi, IVI_ATTR_LOGICAL_NAME), "SimAnswers");
    // The resource is the device behind the logical name, while the name itself shows only in its
    // own attribute.
    EXPECT_EQ(text(vi, IVI_ATTR_IO_RESOURCE_DESCRIPTOR), "Dev7");
    EXPECT_EQ(text(vi, IVI_ATTR_DRIVER_SETUP), "Model:K301;BoardType:PXI");
    EXPECT_EQ(text(vi, IVI_ATTR_INSTRUMENT_MODEL), "K301");
    EXPECT_TRUE(boolean(vi, IVI_ATTR_SIMULATE));
    EXPECT_FALSE(boolean(vi, IVI_ATTR_RANGE_CHECK));
    EXPECT_FALSE(boolean(vi, IVI_ATTR_CACHE));
    EXPECT_TRUE(boolean(vi, IVI_ATTR_QUERY_INSTRUMENT_STATUS));
    EXPECT_TRUE(boolean(vi, IVI_ATTR_RECORD_COERCIONS));
    EXPECT_TRUE(boolean(vi, IVI_ATTR_INTERCHANGE_CHECK));
    EXPECT_EQ(qvAmpora_close(vi), 0);
}

// A setting written through its attribute is what the instrument then does; what describes
// the driver or the session is read-only, and a simulated session stays simulated.
TEST(SimulatedAnswers, SettingsAreWritableAndTakeEffectTheRestIsReadOnly) {
    const ViSession vi = open("Dev2", "Simulate=1,DriverSetup=Model:K411");
    char record[256] = "";
    // 5 is not a range of this model and is coerced, but with recording still off the write must
    // leave no record.
    ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 5.0), 0);
    EXPECT_EQ(qvAmpora_GetNextCoercionRecord(vi, sizeof record, record), 0);
    EXPECT_EQ(std::string(record), "") << "coercions are not recorded yet";

    ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "", IVI_ATTR_RECORD_COERCIONS, VI_TRUE), 0);
    EXPECT_TRUE(boolean(vi, IVI_ATTR_RECORD_COERCIONS));
    // The same write is repeated with recording on. Now the step from 5 up to 6 is recorded, which
    // shows that the attribute changes behaviour and not just its own value.
    ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 5.0), 0);
    EXPECT_EQ(qvAmpora_GetNextCoercionRecord(vi, sizeof record, record), 0);
    EXPECT_NE(std::string(record).find("coerced from 5 to 6"), std::string::npos) << record;

    ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "", IVI_ATTR_RANGE_CHECK, VI_FALSE), 0);
    EXPECT_FALSE(boolean(vi, IVI_ATTR_RANGE_CHECK));
    // Writing the value it already has is accepted; only switching simulation off is refused.
    EXPECT_EQ(qvAmpora_SetAttributeViBoolean(vi, "", IVI_ATTR_SIMULATE, VI_TRUE), 0);
    EXPECT_EQ(qvAmpora_SetAttributeViBoolean(vi, "", IVI_ATTR_SIMULATE, VI_FALSE), kInvalidValue);
    EXPECT_NE(takeStoredError(vi).text.find("cannot stop simulating"), std::string::npos);
    EXPECT_TRUE(boolean(vi, IVI_ATTR_SIMULATE));
    // A boolean setting is not taken as a number either, even where 0 would be a meaningful value.
    EXPECT_EQ(qvAmpora_SetAttributeViInt32(vi, "", IVI_ATTR_RANGE_CHECK, 0), kInvalidAttribute);
    EXPECT_NE(takeStoredError(vi).text.find("ViBoolean"), std::string::npos);

    for (const ViAttr attribute : {IVI_ATTR_SPECIFIC_DRIVER_PREFIX, IVI_ATTR_SPECIFIC_DRIVER_VENDOR,
                                   IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS, IVI_ATTR_LOGICAL_NAME,
                                   IVI_ATTR_DRIVER_SETUP, IVI_ATTR_IO_RESOURCE_DESCRIPTOR}) {
        EXPECT_EQ(qvAmpora_SetAttributeViString(vi, "", attribute, "x"), kNotWritable) << attribute;
        // The error is taken in each round, so the checks cannot pass on what an earlier attribute
        // left behind.
        const qvtest::StoredError stored = takeStoredError(vi);
        EXPECT_EQ(stored.code, kNotWritable) << attribute;
        EXPECT_NE(stored.text.find("read-only"), std::string::npos) << stored.text;
    }
    EXPECT_EQ(qvAmpora_SetAttributeViInt32(vi, "", IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION, 4),
              kNotWritable);
    // Reads the values again to show that the refused writes changed nothing.
    EXPECT_EQ(int32(vi, IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION), 3);
    EXPECT_EQ(text(vi, IVI_ATTR_SPECIFIC_DRIVER_PREFIX), "qvAmpora");
    EXPECT_EQ(qvAmpora_close(vi), 0);
}

// Every refusal leaves its reason for GetError, a negative buffer size included, and writes
// nothing.
TEST(SimulatedAnswers, RefusedBuffersAndArraysAreRecordedAndWriteNothing) {
    const ViSession vi = open("Dev3", "Simulate=1,DriverSetup=Model:K411");
    // The calls take different arguments, so each is wrapped in a lambda that captures nothing and
    // therefore converts to the plain function pointer of the table.
    const struct {
        const char* name;
        ViStatus (*call)(ViSession, char*);
    } negative[] = {
        {"GetAttributeViString",
         [](ViSession s, char* buffer) {
             return qvAmpora_GetAttributeViString(s, "", IVI_ATTR_SPECIFIC_DRIVER_PREFIX, -1, buffer);
         }},
        {"GetChannelName",
         [](ViSession s, char* buffer) { return qvAmpora_GetChannelName(s, 1, -5, buffer); }},
    };
    for (const auto& c : negative) {
        SCOPED_TRACE(c.name);
        // Known contents make a stray write visible; with a negative size not even a terminator
        // may be written.
        char buffer[16] = "untouched";
        EXPECT_EQ(c.call(vi, buffer), kInvalidValue);
        EXPECT_EQ(std::string(buffer), "untouched");
        const qvtest::StoredError stored = takeStoredError(vi);
        EXPECT_EQ(stored.code, kInvalidValue);
        EXPECT_NE(stored.text.find("buffer size cannot be negative"), std::string::npos) << stored.text;
    }

    // No array at all to measure or fetch into is refused, naming the arrays.
    ViInt32 actual = -7;
    EXPECT_EQ(qvAmpora_MeasureMultiple(vi, "0-1", nullptr, nullptr), kNullPointer);
    qvtest::StoredError stored = takeStoredError(vi);
    EXPECT_EQ(stored.code, kNullPointer);
    EXPECT_NE(stored.text.find("voltageMeasurements and currentMeasurements"), std::string::npos)
        << stored.text;
    // The count of 3 matters: asking for points with no array to put them in is an error, while
    // the same call with a count of 0 succeeds further down.
    EXPECT_EQ(qvAmpora_FetchMultiple(vi, "0", 1.0, 3, nullptr, nullptr, nullptr, &actual), kNullPointer);
    EXPECT_EQ(actual, -7);
    stored = takeStoredError(vi);
    EXPECT_EQ(stored.code, kNullPointer);
    EXPECT_NE(stored.text.find("voltageMeasurements, currentMeasurements and inCompliance"),
              std::string::npos)
        << stored.text;

    // Any one array is enough: the others may be left out, and a fetch of no points needs none.
    ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0-1", 2.0), 0);
    ViReal64 volts[2] = {-1.0, -1.0};
    EXPECT_EQ(qvAmpora_MeasureMultiple(vi, "0-1", volts, nullptr), 0);
    // Both channels were set to 2.0 by one call, and the simulated measurement gives the level
    // back for each.
    EXPECT_EQ(volts[0], 2.0);
    EXPECT_EQ(volts[1], 2.0);
    // Three points, to match the count given to SetSequence and the three points fetched later.
    const ViReal64 levels[] = {2.0, 2.0, 2.0};
    ASSERT_EQ(qvAmpora_SetSequence(vi, "0", levels, nullptr, 3), 0);
    ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, "0", QVAMPORA_VAL_SEQUENCE), 0);
    // The sequence and the source mode have to be set before the channel is started, and the fetch
    // needs a started channel to have points to return.
    ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
    ViReal64 amps[3] = {-1.0, -1.0, -1.0};
    EXPECT_EQ(qvAmpora_FetchMultiple(vi, "0", 1.0, 3, nullptr, amps, nullptr, &actual), 0);
    EXPECT_EQ(actual, 3);
    // The last point is checked because it shows that the array was filled to its end. A level of
    // 2.0 with a current of 0.002 corresponds to a load of 1000 ohms.
    EXPECT_DOUBLE_EQ(amps[2], 0.002);
    // With no points asked for there is nothing to store, so all three arrays may be null and the
    // count comes back as 0.
    EXPECT_EQ(qvAmpora_FetchMultiple(vi, "0", 1.0, 0, nullptr, nullptr, nullptr, &actual), 0);
    EXPECT_EQ(actual, 0);
    // The earlier refusals were taken one by one, so a code of 0 means that none of the calls
    // since then stored an error.
    EXPECT_EQ(takeStoredError(vi).code, 0) << "the successful calls stored nothing";
    EXPECT_EQ(qvAmpora_close(vi), 0);
}

}  // namespace
