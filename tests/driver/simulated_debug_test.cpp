// What a debugging client sees of a simulated instrument through the public library: a saved
// configuration to return to, the last reading the application retrieved and the output as it
// is now, the state of the session, the sequence and measure engines and the triggers, and the
// engine's initialisation step on an open session.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::runIsolated;

// The literals have the top bit set and so exceed what a signed 32-bit status can hold. The
// explicit cast turns them into the negative codes the library returns, and lets EXPECT_EQ compare
// like with like.
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kNullPointer = static_cast<ViStatus>(0xBFFA0058u);
constexpr ViStatus kSingleChannel = static_cast<ViStatus>(0xBFFA4086u);
constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190u);

// The caller owns the session and ends it with qvAmpora_close. Tests use channels "0" and "1" of
// it.
ViSession open() {
    return qvtest::openSimulated("Dev1");
}

// The check is EXPECT rather than ASSERT because a fatal assertion cannot be used in a function
// that returns a value. A failed read therefore still returns, and the -99.0 start value matches
// no level the tests expect.
double level(ViSession vi, const char* channel) {
    ViReal64 value = -99.0;
    EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &value), 0);
    return value;
}

// Tells a value set through the API from one left at its default, which reading the attribute
// alone cannot show. If the query fails it returns false, but the EXPECT has already recorded the
// failure.
bool wasSet(ViSession vi, const char* channel, ViAttr attribute) {
    ViBoolean set = VI_FALSE;
    EXPECT_EQ(qvAmpora_AttributeWasSetByUser(vi, channel, attribute, &set), 0);
    return set != VI_FALSE;
}

// Uses the system clock because the results are compared with the driver's own timestamps, which
// count from the same epoch. A steady clock has an arbitrary starting point and could not be
// compared with them.
uint64_t nanosecondsNow() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

TEST(SimulatedDebugging, RestoreReturnsToTheSavedConfiguration) {
    runIsolated([] {
        const ViSession vi = open();
        EXPECT_EQ(qvAmpora_RestoreAttributes(vi), kInvalidValue) << "nothing saved";
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 2.0), 0);
        EXPECT_EQ(qvAmpora_SaveAttributes(vi), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 3.0), 0);
        // Channel 1's limit was not set before the save, so restoring has to remove the
        // set-by-user mark as well as put old values back.
        ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, "1", QVAMPORA_VAL_CURRENT_REGULATE, 0.5), 0);
        // Two rounds show that a restore does not use up the saved configuration. Round 0 goes
        // from 3.0 back to 2.0 and then sets 4.0; round 1 must bring that 4.0 back to 2.0 from the
        // same save.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            EXPECT_EQ(qvAmpora_RestoreAttributes(vi), 0);
            EXPECT_EQ(level(vi, "0"), 2.0);
            EXPECT_FALSE(wasSet(vi, "1", IVIDCPWR_ATTR_CURRENT_LIMIT)) << "set after the save: dropped";
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 4.0), 0);
        }
        EXPECT_EQ(qvAmpora_SaveAttributes(0), kInvalidSession);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A restored measure buffer smaller than what the channel holds keeps only the newest
// measurements, at once, as a write of the size does.
TEST(SimulatedDebugging, RestoreKeepsWithinTheMeasureBufferItGivesBack) {
    runIsolated([] {
        const ViSession vi = open();
        // The size is 3 at the save and 100 during the run. All five measurements fit while they
        // are taken, and only the restore can bring the number down.
        ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, 3), 0);
        ASSERT_EQ(qvAmpora_SaveAttributes(vi), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, 100), 0);
        // A finite run without delays takes its 5 measurements within Initiate.
        const ViReal64 levels[] = {1.0, 2.0, 3.0, 4.0, 5.0};
        ASSERT_EQ(qvAmpora_SetSequence(vi, "0", levels, nullptr, 5), 0);
        ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, "0", QVAMPORA_VAL_SEQUENCE), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, VI_TRUE), 0);
        // One loop over five steps gives exactly 5 measurements, the number the backlog check
        // below depends on.
        ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 1), 0);
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
        ViInt32 backlog = -1;
        ASSERT_EQ(qvAmpora_GetAttributeViInt32(vi, "0", QVAMPORA_ATTR_FETCH_BACKLOG, &backlog), 0);
        // A precondition, hence ASSERT: unless five measurements are waiting here, a backlog of 3
        // after the restore would not prove that any were dropped.
        ASSERT_EQ(backlog, 5);
        EXPECT_EQ(qvAmpora_RestoreAttributes(vi), 0);
        ASSERT_EQ(qvAmpora_GetAttributeViInt32(vi, "0", QVAMPORA_ATTR_FETCH_BACKLOG, &backlog), 0);
        EXPECT_EQ(backlog, 3);
        ViReal64 volts[4] = {-1.0, -1.0, -1.0, -1.0};
        ViInt32 actual = -1;
        // The timeout can be 0.0 because the three measurements are already in the buffer.
        // Currents and compliance flags are not wanted, so null is passed for them.
        EXPECT_EQ(qvAmpora_FetchMultiple(vi, "0", 0.0, 3, volts, nullptr, nullptr, &actual), 0);
        EXPECT_EQ(actual, 3);
        // Of 1.0 to 5.0 the two oldest, 1.0 and 2.0, are gone; the rest come out oldest first.
        EXPECT_EQ(std::vector<double>(volts, volts + 3), (std::vector<double>{3.0, 4.0, 5.0}));
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Every retrieval counts: a measurement one reading, a fetch of n points n; a live look at the
// output counts nothing; a reset starts the count again.
TEST(SimulatedDebugging, TheLastRetrievedReadingAndTheLiveOutput) {
    runIsolated([] {
        const ViSession vi = open();
        // The start values differ from what the first successful query should give, compliance
        // being VI_TRUE where VI_FALSE is expected, so an output that is never written shows up.
        ViReal64 v = -1.0, i = -1.0, t = -1.0;
        ViBoolean compliance = VI_TRUE;
        ViUInt64 stamp = 0;
        ViInt32 index = -1;
        // Before any retrieval the query is refused, and the index stays at its start value
        // instead of reading as a valid 0.
        EXPECT_EQ(qvAmpora_GetLastRetrievedMeasurement(vi, "0", &v, &i, &compliance, &stamp, &index, nullptr),
                  kInvalidValue);
        EXPECT_EQ(index, -1);

        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 2.0), 0);
        ViReal64 reading = 0.0;
        // The two clock readings bracket the measurement, so the stamp must lie between them, both
        // ends included.
        const uint64_t before = nanosecondsNow();
        ASSERT_EQ(qvAmpora_Measure(vi, "0", 1, &reading), 0);
        const uint64_t after = nanosecondsNow();
        EXPECT_EQ(qvAmpora_GetLastRetrievedMeasurement(vi, "0", &v, &i, &compliance, &stamp, &index, nullptr),
                  0);
        EXPECT_EQ(v, 2.0);
        // 2 V across the simulated 1 kOhm load gives 2 mA. The current is available here although
        // Measure returned just one value.
        EXPECT_DOUBLE_EQ(i, 2e-3);
        EXPECT_EQ(compliance, VI_FALSE);
        // The index counts from zero, so the first reading is 0.
        EXPECT_EQ(index, 0);
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);

        // 5 V into 1 kOhm against the 1 mA limit: in compliance at 1 V.
        ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, "0", QVAMPORA_VAL_CURRENT_REGULATE, 1e-3), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 5.0), 0);
        EXPECT_EQ(qvAmpora_GetLiveMeasurements(vi, "0", &v, &i, &compliance, &t, nullptr), 0);
        EXPECT_DOUBLE_EQ(v, 1.0);
        EXPECT_EQ(compliance, VI_TRUE);
        // The live time is in seconds, unlike the nanosecond stamp above, so the clock value is
        // scaled by 1e-9. The tolerance of 60 s checks unit and epoch without failing on a slow
        // machine.
        EXPECT_NEAR(t, static_cast<double>(nanosecondsNow()) * 1e-9, 60.0);
        // The live look has just written 1.0 into v, so reading 2.0 again proves that the value
        // comes from the stored retrieval. Outputs that are not needed may be null.
        EXPECT_EQ(
            qvAmpora_GetLastRetrievedMeasurement(vi, "0", &v, nullptr, nullptr, nullptr, &index, nullptr), 0);
        EXPECT_EQ(v, 2.0) << "the live look is no retrieval";
        EXPECT_EQ(index, 0);

        // A run of three steps at that level measures three times.
        const ViReal64 levels[] = {5.0, 5.0, 5.0};
        ASSERT_EQ(qvAmpora_SetSequence(vi, "0", levels, nullptr, 3), 0);
        ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, "0", QVAMPORA_VAL_SEQUENCE), 0);
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
        ViReal64 voltages[3], currents[3];
        ViBoolean flags[3];
        ViInt32 actual = 0;
        ASSERT_EQ(qvAmpora_FetchMultiple(vi, "0", 1.0, 3, voltages, currents, flags, &actual), 0);
        // Measures once on each of the two channels, so it adds one reading to channel 0 and gives
        // channel 1 its first.
        ASSERT_EQ(qvAmpora_MeasureMultiple(vi, "0-1", voltages, currents), 0);
        EXPECT_EQ(qvAmpora_GetLastRetrievedMeasurement(vi, "0", &v, &i, &compliance, &stamp, &index, nullptr),
                  0);
        // Channel 0 has now had 1 + 3 + 1 = 5 readings: one from Measure, three fetched, one from
        // MeasureMultiple. Counted from zero, the last has index 4.
        EXPECT_EQ(index, 4);
        EXPECT_DOUBLE_EQ(v, 1.0);
        EXPECT_EQ(compliance, VI_TRUE);
        EXPECT_EQ(qvAmpora_GetLastRetrievedMeasurement(vi, "1", nullptr, nullptr, nullptr, nullptr, &index,
                                                       nullptr),
                  0);
        EXPECT_EQ(index, 0) << "channel 1 counts its own";

        EXPECT_EQ(qvAmpora_GetLastRetrievedMeasurement(vi, "", &v, &i, &compliance, &stamp, &index, nullptr),
                  kSingleChannel);
        // The live query, too, answers for a single channel, and "0-1" names two.
        EXPECT_EQ(qvAmpora_GetLiveMeasurements(vi, "0-1", &v, &i, &compliance, &t, nullptr), kSingleChannel);
        ASSERT_EQ(qvAmpora_ResetWithChannels(vi, "0"), 0);
        // After the reset the query is refused just as it was before the first retrieval.
        EXPECT_EQ(qvAmpora_GetLastRetrievedMeasurement(vi, "0", &v, &i, &compliance, &stamp, &index, nullptr),
                  kInvalidValue);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// LCR records count alike: the index over every record retrieved, the count of the last
// retrieval, and the record itself (on an LCR model in LCR mode); a reset forgets them.
TEST(SimulatedDebugging, TheLastRetrievedLCRRecord) {
    runIsolated([] {
        // Being static, the plugin object lasts until the process ends, not just until the lambda
        // returns, so it outlives the session opened after it.
        static const qvtest::SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        const ViSession vi = qvtest::openSimulated("Dev1", "", "K501");
        ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_INSTRUMENT_MODE,
                                               QVAMPORA_VAL_INSTRUMENT_MODE_LCR),
                  0);
        ViUInt64 stamp = 0;
        ViInt32 index = -1;
        ViInt32 count = -1;
        QVLCRMeasurement_struct last{};
        EXPECT_EQ(qvAmpora_GetLastRetrievedMeasurementLCR(vi, "0", &stamp, &index, &count, &last, nullptr),
                  kInvalidValue);
        // Room for the fetch of three. The single measurement before it uses the same array, and
        // the fetch then overwrites it.
        QVLCRMeasurement_struct records[3]{};
        ASSERT_EQ(qvAmpora_MeasureMultipleLCR(vi, "0", records), 0);
        EXPECT_EQ(qvAmpora_GetLastRetrievedMeasurementLCR(vi, "0", nullptr, &index, &count, nullptr, nullptr),
                  0);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(count, 1);
        // Brackets the fetch alone, so a stamp left over from the earlier measurement would fall
        // before it and fail the check.
        const uint64_t before = nanosecondsNow();
        ViInt32 actual = 0;
        ASSERT_EQ(qvAmpora_FetchMultipleLCR(vi, "0", 1.0, 3, records, &actual), 0);
        const uint64_t after = nanosecondsNow();
        EXPECT_EQ(qvAmpora_GetLastRetrievedMeasurementLCR(vi, "0", &stamp, &index, &count, &last, nullptr),
                  0);
        // The index runs on over all retrievals while the count covers just the last one: one
        // record gives index 0 and count 1, three more give index 3 and count 3.
        EXPECT_EQ(index, 3) << "one measured, three fetched";
        EXPECT_EQ(count, 3);
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
        // The record kept is the newest of the batch, records[2]. Exact comparison is right
        // because both should hold the same record.
        EXPECT_EQ(last.impedanceReal, records[2].impedanceReal);
        EXPECT_EQ(last.stimulusFrequency, records[2].stimulusFrequency);
        ASSERT_EQ(qvAmpora_reset(vi), 0);
        // The streamed message is printed on failure, so it describes what went wrong: the record
        // survived the reset.
        EXPECT_EQ(qvAmpora_GetLastRetrievedMeasurementLCR(vi, "0", &stamp, &index, &count, &last, nullptr),
                  kInvalidValue)
            << "a reset keeps the last record";
        EXPECT_EQ(qvAmpora_close(vi), 0);
        // The refusal of a channel list is checked on a session from open(), where the other tests
        // use both channels 0 and 1.
        const ViSession several = open();
        EXPECT_EQ(
            qvAmpora_GetLastRetrievedMeasurementLCR(several, "0-1", &stamp, &index, &count, &last, nullptr),
            kSingleChannel);
        EXPECT_EQ(qvAmpora_close(several), 0);
    });
}

TEST(SimulatedDebugging, SessionStateAndPrivileges) {
    runIsolated([] {
        const ViSession vi = open();
        ViInt32 state = -1;
        EXPECT_EQ(qvAmpora_GetDeviceSessionState(vi, &state), 0);
        EXPECT_EQ(state, 0);
        // Only channel 1 is started, so a state taken from channel 0 alone would still read as 0.
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "1"), 0);
        EXPECT_EQ(qvAmpora_GetDeviceSessionState(vi, &state), 0);
        EXPECT_EQ(state, 8) << "running while any channel runs";
        EXPECT_EQ(qvAmpora_GetDeviceSessionState(vi, nullptr), kNullPointer);
        // Tests both edges of the accepted range: 0 and 1 are granted, and their neighbours -1 and
        // 2 are refused.
        for (const auto& [privilege, expected] : std::vector<std::pair<ViInt32, ViStatus>>{
                 {0, 0}, {1, 0}, {2, kInvalidValue}, {-1, kInvalidValue}}) {
            EXPECT_EQ(qvAmpora_RequestPrivilege(vi, privilege), expected) << privilege;
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A snapshot of channel 0 as look() sees it. Each field starts at -1, so one that a query did not
// write stands out.
struct EngineView {
    ViInt32 sequenceEngine = -1;
    ViInt32 measureEngine = -1;
    ViInt32 step = -1;
    ViInt32 loops = -1;
    ViInt32 startTrigger = -1;
    ViInt32 sourceTrigger = -1;
    ViInt32 sourceType = -1;
};

// Queries without changing the operation, so it can be called between steps. The EXPECT checks let
// the remaining queries run after one fails, and the snapshot is returned in any case.
EngineView look(ViSession vi) {
    EngineView e;
    char channel[] = "0";
    EXPECT_EQ(qvAmpora_GetSequenceEngineState(vi, channel, &e.sequenceEngine), 0);
    EXPECT_EQ(qvAmpora_GetMeasureEngineState(vi, channel, &e.measureEngine), 0);
    EXPECT_EQ(qvAmpora_GetSequenceStep(vi, channel, &e.step, &e.loops), 0);
    // This query takes the trigger by address, so the constant needs a variable; the ByName
    // variant below takes it by value and also reports the trigger's type.
    ViInt32 start = SIMPLUGIN_TRIGGER_START;
    EXPECT_EQ(qvAmpora_GetTriggerState(vi, channel, &start, &e.startTrigger), 0);
    EXPECT_EQ(qvAmpora_GetTriggerStateByName(vi, channel, SIMPLUGIN_TRIGGER_SOURCE, &e.sourceType,
                                             &e.sourceTrigger),
              0);
    return e;
}

// A sequence of three steps with software start and source triggers, looked at before the
// start, while it waits for each trigger and once it is done.
TEST(SimulatedDebugging, EnginesAndTriggersFollowTheOperation) {
    runIsolated([] {
        const ViSession vi = open();
        const ViReal64 levels[] = {1.0, 2.0, 3.0};
        ASSERT_EQ(qvAmpora_SetSequence(vi, "0", levels, nullptr, 3), 0);
        ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, "0", QVAMPORA_VAL_SEQUENCE), 0);
        ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeStartTriggerWithChannels(vi, "0"), 0);
        // Nothing is started yet. The configured start trigger is idle, while the source trigger,
        // not configured so far, is disabled and has no type.
        EngineView e = look(vi);
        EXPECT_EQ(e.sequenceEngine, SIMPLUGIN_ENGINE_IDLE);
        EXPECT_EQ(e.startTrigger, SIMPLUGIN_TRIGGER_STATE_IDLE);
        EXPECT_EQ(e.sourceTrigger, SIMPLUGIN_TRIGGER_STATE_DISABLED);
        EXPECT_EQ(e.sourceType, QVAMPORA_VAL_NONE);

        ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeSourceTriggerWithChannels(vi, "0"), 0);
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
        e = look(vi);
        EXPECT_EQ(e.sequenceEngine, SIMPLUGIN_ENGINE_WAITING_FOR_START);
        EXPECT_EQ(e.measureEngine, SIMPLUGIN_ENGINE_WAITING_FOR_START);
        EXPECT_EQ(e.startTrigger, SIMPLUGIN_TRIGGER_STATE_ARMED);
        // The source trigger is configured but not armed, since the operation is still held at the
        // start trigger.
        EXPECT_EQ(e.sourceTrigger, SIMPLUGIN_TRIGGER_STATE_IDLE);
        EXPECT_EQ(e.sourceType, QVAMPORA_VAL_SOFTWARE_EDGE);

        // The start edge has to come first, as the source trigger is still idle until the start
        // has passed. The source edge after it then carries out the first of the three steps.
        ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, "0", SIMPLUGIN_TRIGGER_START), 0);
        ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, "0", SIMPLUGIN_TRIGGER_SOURCE), 0);
        e = look(vi);
        EXPECT_EQ(e.sequenceEngine, SIMPLUGIN_ENGINE_RUNNING);
        EXPECT_EQ(e.measureEngine, SIMPLUGIN_ENGINE_RUNNING);
        // One source edge of three has been taken: the step reads 1, no loop is complete, and the
        // source trigger is armed again for the next edge.
        EXPECT_EQ(e.step, 1);
        EXPECT_EQ(e.loops, 0);
        EXPECT_EQ(e.startTrigger, SIMPLUGIN_TRIGGER_STATE_IDLE);
        EXPECT_EQ(e.sourceTrigger, SIMPLUGIN_TRIGGER_STATE_ARMED);

        // The second and third edges finish the three steps. The loop count goes to 1, the step
        // returns to 0 and the engine to idle.
        ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, "0", SIMPLUGIN_TRIGGER_SOURCE), 0);
        ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, "0", SIMPLUGIN_TRIGGER_SOURCE), 0);
        e = look(vi);
        EXPECT_EQ(e.sequenceEngine, SIMPLUGIN_ENGINE_IDLE) << "one loop, done";
        EXPECT_EQ(e.step, 0);
        EXPECT_EQ(e.loops, 1);
        EXPECT_EQ(e.sourceTrigger, SIMPLUGIN_TRIGGER_STATE_IDLE);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

TEST(SimulatedDebugging, EngineQueriesRefuseWhatTheyCannotAnswer) {
    runIsolated([] {
        const ViSession vi = open();
        // Both start at -1 and are shared by the cases, so the checks after the loop show that no
        // refused call wrote to its outputs.
        ViInt32 value = -1;
        ViInt32 type = -1;
        char one[] = "0";
        char both[] = "0-1";
        // Held in a variable because GetTriggerState takes the trigger by address; 9 is expected
        // to be refused as unknown.
        ViInt32 noTrigger = 9;
        struct Case {
            const char* name;
            std::function<ViStatus()> call;
            ViStatus expected;
        };
        // A null channel name stands for all channels and gives the single-channel error, whereas
        // a null trigger or output pointer gives the null-pointer error. The lambdas capture
        // locals by reference, so they must run within this scope.
        const Case cases[] = {
            {"two channels", [&] { return qvAmpora_GetSequenceEngineState(vi, both, &value); },
             kSingleChannel},
            {"all channels", [&] { return qvAmpora_GetSequenceStep(vi, nullptr, &value, &value); },
             kSingleChannel},
            {"no state", [&] { return qvAmpora_GetMeasureEngineState(vi, one, nullptr); }, kNullPointer},
            {"no trigger", [&] { return qvAmpora_GetTriggerState(vi, one, nullptr, &value); }, kNullPointer},
            {"unknown trigger", [&] { return qvAmpora_GetTriggerState(vi, one, &noTrigger, &value); },
             kInvalidValue},
            {"unknown trigger by value",
             [&] { return qvAmpora_GetTriggerStateByName(vi, one, 0, &type, &value); }, kInvalidValue},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(c.call(), c.expected) << c.name;
        }
        EXPECT_EQ(value, -1);
        EXPECT_EQ(type, -1);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

TEST(SimulatedDebugging, TheInitialisationStepResetsOnlyWhenAsked) {
    runIsolated([] {
        const ViSession vi = open();
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 2.0), 0);
        // The two flags are given opposite values in each call, so mixing them up would be
        // noticed. With the second one false the 2.0 V level stays; with it true the level returns
        // to 0.0.
        EXPECT_EQ(qvAmpora_IviInit("Dev1", VI_TRUE, VI_FALSE, vi), 0);
        EXPECT_EQ(level(vi, "0"), 2.0);
        EXPECT_EQ(qvAmpora_IviInit("Dev1", VI_FALSE, VI_TRUE, vi), 0);
        EXPECT_EQ(level(vi, "0"), 0.0);
        // The resource name is required even though the session is already open.
        EXPECT_EQ(qvAmpora_IviInit(nullptr, VI_FALSE, VI_TRUE, vi), kNullPointer);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
