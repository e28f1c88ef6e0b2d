// The graphical host's measurement functions and its two questions to the instrument, through
// the public library on a simulated instrument, in a program that provides the host's array
// functions (the host stand-in, which moves a block at every resize). The host's arrays must
// hold what the ordinary twins return for the same state; a failure must leave the arrays as
// the contract says and the failure stored on the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gxhost/gxhost_control.h"
#include "qvAmpora.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::SimulatedPlugin;

constexpr ViStatus kNotSupported = static_cast<ViStatus>(0xBFFA0011u);
constexpr ViStatus kOutOfMemory = static_cast<ViStatus>(0xBFFA0056u);
constexpr ViStatus kNullPointer = static_cast<ViStatus>(0xBFFA0058u);
constexpr const char* kK411 = "Simulate=1,DriverSetup=Model:K411";
constexpr size_t kRecordSize = sizeof(QVLCRMeasurement_struct);

// One host array the test owns: a handle variable, empty until the host or a plug-in fills it.
struct HostArray {
    QVGxArrayHandle handle = nullptr;

    HostArray() = default;
    HostArray(const HostArray&) = delete;
    HostArray& operator=(const HostArray&) = delete;
    ~HostArray() { gxhost_DisposeHandle(handle); }

    // A block of `bytes` bytes whose count field says `count`, every other byte 0x5A.
    static void fill(HostArray& a, size_t bytes, int32_t count) {
        a.handle = DSNewHClr(bytes);
        std::memset(*a.handle, 0x5A, bytes);
        std::memcpy(*a.handle, &count, sizeof count);
    }
    const unsigned char* block() const {
        return handle != nullptr ? static_cast<const unsigned char*>(*handle) : nullptr;
    }
    size_t bytes() const { return DSGetHandleSize(handle); }
    int32_t count() const {
        int32_t n = -1;
        std::memcpy(&n, block(), sizeof n);
        return n;
    }
    // The elements the count covers, read from `offset`.
    template <typename T>
    std::vector<T> values(size_t offset) const {
        std::vector<T> out(static_cast<size_t>(count()));
        if (!out.empty()) {
            std::memcpy(out.data(), block() + offset, out.size() * sizeof(T));
        }
        return out;
    }
    std::vector<ViReal64> reals() const { return values<ViReal64>(8); }
    std::vector<ViBoolean> flags() const { return values<ViBoolean>(4); }
};

class HostArrays : public ::testing::Test {
  protected:
    void SetUp() override {
        static const SimulatedPlugin pal("pal");
        ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), 0);
        // 2 mA, 5 mA, the 10 mA current limit (in compliance at 10 V), an output switched off.
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 2.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "1", 5.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "2", 20.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, "3", VI_FALSE), 0);
        handlesBefore = gxhost_LiveHandles();
    }
    void TearDown() override {
        EXPECT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(gxhost_LiveHandles(), handlesBefore) << "every handle the test made is disposed of";
    }

    ViStatus lastError() {
        ViStatus code = 0;
        ViChar text[512] = "";
        EXPECT_EQ(qvAmpora_GetError(vi, &code, sizeof text, text), 0);
        return code;
    }

    ViSession vi = 0;
    int32_t handlesBefore = 0;
};

struct Twin {
    std::vector<ViReal64> volts, amps;
    std::vector<ViBoolean> compliance;
};

Twin twinOf(ViSession vi, const char* channels, size_t n) {
    Twin t{std::vector<ViReal64>(n), std::vector<ViReal64>(n), std::vector<ViBoolean>(n)};
    EXPECT_EQ(qvAmpora_MeasureMultipleWithCompliance(vi, channels, t.volts.data(), t.amps.data(),
                                                     t.compliance.data(), VI_FALSE),
              0);
    return t;
}

struct ChannelsCase {
    const char* channels;
    size_t count;
    // Elements of the arrays before the call: -1 none (a null handle variable).
    int32_t before;
};

const ChannelsCase kChannelsCases[] = {
    {"", 4, -1},
    {"0", 1, -1},
    {"2,0", 2, 10},  // a larger array shrinks to the named channels, in the named order
    {"1-3", 3, 1},   // a smaller one grows
};

TEST_F(HostArrays, MeasurementsHoldWhatTheTwinsReturn) {
    for (const ChannelsCase& c : kChannelsCases) {
        SCOPED_TRACE(std::string("channels \"") + c.channels + "\"");
        const Twin twin = twinOf(vi, c.channels, c.count);
        HostArray volts, amps, cvolts, camps, compliance;
        if (c.before >= 0) {
            for (HostArray* a : {&volts, &amps, &cvolts, &camps}) {
                HostArray::fill(*a, 8 + 8 * static_cast<size_t>(c.before), c.before);
            }
            HostArray::fill(compliance, 4 + 2 * static_cast<size_t>(c.before), c.before);
        }
        ASSERT_EQ(Gx_qvAmpora_MeasureMultiple(vi, c.channels, &volts.handle, &amps.handle), 0);
        ASSERT_EQ(Gx_qvAmpora_MeasureMultipleWithCompliance(vi, c.channels, &cvolts.handle, &camps.handle,
                                                            &compliance.handle, VI_TRUE),
                  0);
        EXPECT_EQ(volts.reals(), twin.volts);
        EXPECT_EQ(amps.reals(), twin.amps);
        EXPECT_EQ(cvolts.reals(), twin.volts);
        EXPECT_EQ(camps.reals(), twin.amps);
        EXPECT_EQ(compliance.flags(), twin.compliance);
        EXPECT_EQ(volts.bytes(), 8 + 8 * c.count);
        EXPECT_EQ(compliance.bytes(), 4 + 2 * c.count);
    }
    // The readings of the state set up: in compliance only where the limit holds the level.
    const Twin all = twinOf(vi, "", 4);
    EXPECT_EQ(all.volts, (std::vector<ViReal64>{2.0, 5.0, 10.0, 0.0}));
    EXPECT_EQ(all.compliance, (std::vector<ViBoolean>{VI_FALSE, VI_FALSE, VI_TRUE, VI_FALSE}));
}

// A null handle address asks for that array not at all, as a null array does of the twin.
TEST_F(HostArrays, ANullHandleAddressLeavesOutThatArray) {
    HostArray amps;
    ASSERT_EQ(Gx_qvAmpora_MeasureMultiple(vi, "1", nullptr, &amps.handle), 0);
    EXPECT_EQ(amps.reals(), (std::vector<ViReal64>{0.005}));
    HostArray volts;
    ASSERT_EQ(Gx_qvAmpora_MeasureMultipleWithCompliance(vi, "2", &volts.handle, nullptr, nullptr, VI_FALSE),
              0);
    EXPECT_EQ(volts.reals(), (std::vector<ViReal64>{10.0}));
}

// A count that the block does not back, negative or larger than the block, is not believed
// when the old elements are cleared: nothing is written outside the block.
TEST_F(HostArrays, ACountTheBlockDoesNotHoldIsNotBelieved) {
    for (const int32_t claimed : {-5, 1000}) {
        SCOPED_TRACE(claimed);
        HostArray volts, amps, compliance, records;
        HostArray::fill(volts, 8 + 8 * 2, claimed);
        HostArray::fill(amps, 8, claimed);
        HostArray::fill(compliance, 4 + 2, claimed);
        HostArray::fill(records, 8 + kRecordSize, claimed);
        ASSERT_EQ(Gx_qvAmpora_MeasureMultipleWithCompliance(vi, "0,1", &volts.handle, &amps.handle,
                                                            &compliance.handle, VI_FALSE),
                  0);
        EXPECT_EQ(volts.reals(), (std::vector<ViReal64>{2.0, 5.0}));
        EXPECT_EQ(amps.reals(), (std::vector<ViReal64>{0.002, 0.005}));
        EXPECT_EQ(compliance.flags(), (std::vector<ViBoolean>{VI_FALSE, VI_FALSE}));
        // The K411 measures no LCR: the record array is left empty, as a failure leaves it.
        EXPECT_EQ(
            Gx_qvAmpora_MeasureMultipleLCR(vi, "0,1", reinterpret_cast<QVGxArrayHandle*>(records.handle)),
            kNotSupported);
        EXPECT_EQ(records.count(), 0);
    }
}

// The record array of an LCR model (one channel, in LCR mode) holds what the twin returns: it
// grows to the named channel but never shrinks, and a count its block does not back is not
// believed.
TEST(HostArraysLCR, RecordsHoldWhatTheTwinReturns) {
    static const SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
    ViSession vi = 0;
    ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, "Simulate=1,DriverSetup=Model:K501", &vi),
              0);
    ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_INSTRUMENT_MODE,
                                           QVAMPORA_VAL_INSTRUMENT_MODE_LCR),
              0);
    const int32_t handlesBefore = gxhost_LiveHandles();
    QVLCRMeasurement_struct twin = {};
    ASSERT_EQ(qvAmpora_MeasureMultipleLCR(vi, "0", &twin), 0);
    for (const char* channels : {"", "0"}) {
        for (const int32_t before : {0, 3}) {
            SCOPED_TRACE(std::string("channels \"") + channels + "\", before " + std::to_string(before));
            const size_t capacity = before > 0 ? static_cast<size_t>(before) : 1;
            HostArray records;
            HostArray::fill(records, 8 + kRecordSize * capacity, before > 0 ? before : 0);
            ASSERT_EQ(
                Gx_qvAmpora_MeasureMultipleLCR(vi, channels, reinterpret_cast<QVGxArrayHandle*>(records.handle)),
                0);
            ASSERT_EQ(records.count(), 1);
            EXPECT_EQ(records.bytes(), 8 + kRecordSize * capacity);
            EXPECT_EQ(std::memcmp(records.block() + 8, &twin, kRecordSize), 0);
        }
    }
    for (const int32_t claimed : {-5, 1000}) {
        SCOPED_TRACE(claimed);
        HostArray records;
        HostArray::fill(records, 8 + kRecordSize, claimed);
        ASSERT_EQ(Gx_qvAmpora_MeasureMultipleLCR(vi, "0", reinterpret_cast<QVGxArrayHandle*>(records.handle)),
                  0);
        EXPECT_EQ(records.count(), 1);
    }
    EXPECT_EQ(qvAmpora_close(vi), 0);
    EXPECT_EQ(gxhost_LiveHandles(), handlesBefore);
}

struct FailureCase {
    const char* name;
    std::function<ViStatus(ViSession, HostArray&)> call;
    ViStatus expected;
    // When set, the expected status is what this ordinary twin answers in the same state.
    std::function<ViStatus(ViSession)> twin;
    size_t elementSize;  // of the array passed: 8 for reals, one record for LCR
    // The array before the call: -1 a null handle variable, else a block of that many
    // elements, which a failure before the host is asked leaves as it is.
    int32_t before;
    int32_t countAfter;  // -1: the array is left as it was
    int32_t hostFailures;
};

ViStatus measure(ViSession vi, const char* channels, HostArray& a) {
    return Gx_qvAmpora_MeasureMultiple(vi, channels, &a.handle, nullptr);
}
ViStatus measureWithCompliance(ViSession vi, const char* channels, HostArray& a) {
    return Gx_qvAmpora_MeasureMultipleWithCompliance(vi, channels, nullptr, &a.handle, nullptr, VI_FALSE);
}
// The record array is passed as the host's handle itself.
ViStatus measureLCR(ViSession vi, const char* channels, QVGxArrayHandle handle) {
    return Gx_qvAmpora_MeasureMultipleLCR(vi, channels, reinterpret_cast<QVGxArrayHandle*>(handle));
}

ViStatus twinMeasure(ViSession vi, const char* channels) {
    ViReal64 values[8] = {};
    return qvAmpora_MeasureMultiple(vi, channels, values, values);
}
ViStatus twinMeasureLCR(ViSession vi, const char* channels) {
    std::vector<QVLCRMeasurement_struct> records(8);
    return qvAmpora_MeasureMultipleLCR(vi, channels, records.data());
}

const FailureCase kFailureCases[] = {
    {"MeasureMultipleOnAnUnknownChannel", [](ViSession s, HostArray& a) { return measure(s, "0,7", a); }, 0,
     [](ViSession s) { return twinMeasure(s, "0,7"); }, 8, 3, -1, 0},
    {"WithComplianceOnAnUnknownChannel",
     [](ViSession s, HostArray& a) { return measureWithCompliance(s, "x", a); }, 0,
     [](ViSession s) { return twinMeasure(s, "x"); }, 8, 3, -1, 0},
    {"LCROnAnUnknownChannel", [](ViSession s, HostArray& a) { return measureLCR(s, "9", a.handle); }, 0,
     [](ViSession s) { return twinMeasureLCR(s, "9"); }, kRecordSize, 3, -1, 0},
    {"LCRWithoutAHandle", [](ViSession s, HostArray&) { return measureLCR(s, "0", nullptr); }, kNullPointer,
     nullptr, kRecordSize, -1, -1, 0},
    {"LCRWithAHandleWithoutABlock",
     [](ViSession s, HostArray&) {
         void* noBlock = nullptr;
         return measureLCR(s, "0", &noBlock);
     },
     kNullPointer, nullptr, kRecordSize, 3, -1, 0},
    {"RangesWithoutAHandleAddress",
     [](ViSession s, HostArray&) { return qvAmpora_DiscoverCurrentRanges(s, nullptr, nullptr); },
     kNullPointer, nullptr, 8, 3, -1, 0},
    {"InstructionsWithoutAHandleAddress",
     [](ViSession s, HostArray&) { return qvAmpora_GetNextInstructionSequence(s, nullptr, nullptr); },
     kNullPointer, nullptr, 8, 3, -1, 0},
    // The host cannot provide the block: nothing is written, an existing array stays cleared.
    {"NoNewArrayForMeasureMultiple", [](ViSession s, HostArray& a) { return measure(s, "", a); },
     kOutOfMemory, nullptr, 8, -1, -1, 1},
    {"NoLargerArrayForWithCompliance",
     [](ViSession s, HostArray& a) { return measureWithCompliance(s, "", a); }, kOutOfMemory, nullptr, 8, 2,
     0, 1},
    {"NoLargerRecordArray", [](ViSession s, HostArray& a) { return measureLCR(s, "", a.handle); },
     kOutOfMemory, nullptr, kRecordSize, 2, 0, 1},
    {"NoNewArrayForTheRanges",
     [](ViSession s, HostArray& a) { return qvAmpora_DiscoverCurrentRanges(s, &a.handle, nullptr); },
     kOutOfMemory, nullptr, 8, -1, -1, 1},
};

TEST_F(HostArrays, FailuresLeaveTheArraysAsTheContractSaysAndAreStoredOnTheSession) {
    for (const FailureCase& c : kFailureCases) {
        SCOPED_TRACE(c.name);
        HostArray a;
        if (c.before >= 0) {
            HostArray::fill(a, 8 + c.elementSize * static_cast<size_t>(c.before), c.before);
        }
        const std::vector<unsigned char> blockBefore =
            a.block() != nullptr ? std::vector<unsigned char>(a.block(), a.block() + a.bytes())
                                 : std::vector<unsigned char>();
        ViStatus expected = c.expected;
        if (c.twin) {
            expected = c.twin(vi);
            ASSERT_LT(expected, 0);
            lastError();
        }
        gxhost_FailNextAllocations(c.hostFailures);
        EXPECT_EQ(c.call(vi, a), expected);
        gxhost_FailNextAllocations(0);
        EXPECT_EQ(lastError(), expected);
        if (c.countAfter < 0) {
            ASSERT_EQ(a.block() != nullptr, !blockBefore.empty());
            if (a.block() != nullptr) {
                EXPECT_EQ(std::vector<unsigned char>(a.block(), a.block() + a.bytes()), blockBefore);
            }
        } else {
            EXPECT_EQ(a.count(), c.countAfter);
        }
    }
}

TEST_F(HostArrays, TheCurrentRangesComeRisingWithTheirNumber) {
    const std::vector<ViReal64> ranges = {1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 0.1, 1.0, 3.0};
    HostArray fresh, reused;
    HostArray::fill(reused, 8 + 8 * 20, 20);
    ViInt32 count = -1;
    ASSERT_EQ(qvAmpora_DiscoverCurrentRanges(vi, &fresh.handle, &count), 0);
    EXPECT_EQ(count, static_cast<ViInt32>(ranges.size()));
    EXPECT_EQ(fresh.reals(), ranges);
    ASSERT_EQ(qvAmpora_DiscoverCurrentRanges(vi, &reused.handle, nullptr), 0);
    EXPECT_EQ(reused.reals(), ranges);
    EXPECT_EQ(reused.bytes(), 8 + 8 * ranges.size());
    // Every range the host learns is one a range attribute keeps as it is.
    for (const ViReal64 range : ranges) {
        ASSERT_EQ(qvAmpora_ConfigureCurrentLimitRange(vi, "0", range), 0);
        ViReal64 kept = 0.0;
        ASSERT_EQ(qvAmpora_GetAttributeViReal64(vi, "0", QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, &kept), 0);
        EXPECT_EQ(kept, range);
    }
}

// The simulated instrument captures no instructions (capturing cannot be enabled on it), so
// the next captured sequence is always the empty one.
TEST_F(HostArrays, NoInstructionSequenceIsEverCaptured) {
    ViUInt16 buffer[16] = {};
    EXPECT_EQ(qvAmpora_EnableSequenceInstructionCapturing(vi, buffer, 1), kNotSupported);
    const ViReal64 levels[] = {1.0, 2.0, 3.0};
    const ViReal64 delays[] = {0.0, 0.0, 0.0};
    ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, "0", QVAMPORA_VAL_SEQUENCE), 0);
    ASSERT_EQ(qvAmpora_SetSequence(vi, "0", levels, delays, 3), 0);
    ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
    HostArray fresh, used;
    HostArray::fill(used, 8 + 8 * 4, 4);
    ViInt32 count = -1;
    ASSERT_EQ(qvAmpora_GetNextInstructionSequence(vi, &fresh.handle, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(fresh.count(), 0);
    ASSERT_EQ(qvAmpora_GetNextInstructionSequence(vi, &used.handle, nullptr), 0);
    EXPECT_EQ(used.count(), 0);
    EXPECT_EQ(qvAmpora_AbortWithChannels(vi, "0"), 0);
}

}  // namespace
