// A simulated session's attribute configuration as a byte block and a file, and LCR
// measurements with their compensation, through the public library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kNullPointer = static_cast<ViStatus>(0xBFFA0058u);

ViSession open(const char* device, const char* channels = "", const char* model = "K411") {
    return qvtest::openSimulated(device, channels, model);
}

std::vector<ViInt8> exported(ViSession vi) {
    const ViStatus size = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    EXPECT_GT(size, 0);
    std::vector<ViInt8> block(static_cast<size_t>(std::max(size, 1)));
    EXPECT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(vi, size, block.data()), 0);
    return block;
}

ViStatus import(ViSession vi, const std::vector<ViInt8>& block) {
    return qvAmpora_ImportAttributeConfigurationBuffer(vi, static_cast<ViInt32>(block.size()), block.data());
}

double real(ViSession vi, const char* channel, ViAttr attribute) {
    ViReal64 value = -1.0;
    EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, channel, attribute, &value), 0);
    return value;
}

TEST(SimulatedConfiguration, ABlockCarriesTheConfigurationToAnotherSession) {
    runIsolated([] {
        const ViSession source = open("Dev1");
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(source, "0", 3.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureOutputFunction(source, "1", QVAMPORA_VAL_DC_CURRENT), 0);
        ASSERT_EQ(qvAmpora_ConfigureCurrentLevel(source, "1", 0.002), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViString(
                      source, "1", QVAMPORA_ATTR_SOURCE_COMPLETE_EVENT_OUTPUT_TERMINAL, "PXI Trig 2"),
                  0);
        const std::vector<ViInt8> block = exported(source);
        std::vector<ViInt8> small(block.size() - 1);
        EXPECT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(source, static_cast<ViInt32>(small.size()),
                                                              small.data()),
                  static_cast<ViStatus>(0xBFFA87B5u));
        EXPECT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(source, -1, small.data()), kInvalidValue);

        const ViSession target = open("Dev2");
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(target, "1", 9.0), 0);  // replaced by the import
        ASSERT_EQ(import(target, block), 0);
        EXPECT_EQ(real(target, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL), 3.0);
        EXPECT_EQ(real(target, "1", IVIDCPWR_ATTR_VOLTAGE_LEVEL), 0.0);
        EXPECT_EQ(real(target, "1", QVAMPORA_ATTR_CURRENT_LEVEL), 0.002);
        char terminal[32] = "";
        EXPECT_EQ(
            qvAmpora_GetAttributeViString(target, "1", QVAMPORA_ATTR_SOURCE_COMPLETE_EVENT_OUTPUT_TERMINAL,
                                          sizeof terminal, terminal),
            0);
        EXPECT_EQ(std::string(terminal), "PXI Trig 2");
        ViReal64 volts = 0.0;
        EXPECT_EQ(qvAmpora_Measure(target, "0", 1, &volts), 0);
        EXPECT_EQ(volts, 3.0);

        // Blocks that do not fit are refused and change nothing.
        std::vector<ViInt8> changed = block;
        changed[changed.size() / 2] ^= 1;
        const std::vector<ViInt8> garbage = {'n', 'o', 'p', 'e'};
        const ViSession otherModel = open("Dev3", "", "K401");
        const ViSession fewerChannels = open("Dev4", "0");
        const ViSession running = open("Dev5");
        ASSERT_EQ(qvAmpora_Initiate(running), 0);
        struct Refusal {
            const char* name;
            ViSession vi;
            const std::vector<ViInt8>* block;
            ViStatus code;
        };
        const Refusal refusals[] = {
            {"changed byte", target, &changed, static_cast<ViStatus>(0xBFFA87B6u)},
            {"not a configuration", target, &garbage, static_cast<ViStatus>(0xBFFA87B2u)},
            {"other model", otherModel, &block, static_cast<ViStatus>(0xBFFA87B4u)},
            {"other channels", fewerChannels, &block, static_cast<ViStatus>(0xBFFA87B0u)},
            {"running", running, &block, static_cast<ViStatus>(0xBFFA4085u)},
        };
        for (const Refusal& r : refusals) {
            EXPECT_EQ(import(r.vi, *r.block), r.code) << r.name;
        }
        EXPECT_EQ(real(target, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL), 3.0);
        EXPECT_EQ(qvAmpora_ImportAttributeConfigurationBuffer(target, 4, nullptr), kNullPointer);
        for (ViSession vi : {source, target, otherModel, fewerChannels, running}) {
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
    });
}

TEST(SimulatedConfiguration, TheFileFormsWriteAndReadTheSameBlock) {
    runIsolated([] {
        const std::string path = ::testing::TempDir() + "simulated_configuration_" + std::to_string(getpid());
        const ViSession source = open("Dev1");
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(source, "1", 4.5), 0);
        ASSERT_EQ(qvAmpora_ExportAttributeConfigurationFile(source, path.c_str()), 0);
        const ViSession target = open("Dev2");
        ASSERT_EQ(qvAmpora_ImportAttributeConfigurationFile(target, path.c_str()), 0);
        EXPECT_EQ(real(target, "1", IVIDCPWR_ATTR_VOLTAGE_LEVEL), 4.5);
        std::remove(path.c_str());
        EXPECT_EQ(qvAmpora_ImportAttributeConfigurationFile(target, path.c_str()),
                  static_cast<ViStatus>(0xBFFA0003u));
        EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(source, (path + "-missing/folder/file").c_str()),
                  static_cast<ViStatus>(0xBFFA0004u));
        EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(source, nullptr), kNullPointer);
        EXPECT_EQ(qvAmpora_close(source), 0);
        EXPECT_EQ(qvAmpora_close(target), 0);
    });
}

// What the simulated fixture adds to a load R: a lead resistance in series and a stray
// conductance across.
double uncompensated(double ohms) {
    return 1.0 / (1.0 / (ohms + 0.05) + 1e-7);
}

TEST(SimulatedLCR, CompensationRemovesTheFixtureFromTheMeasurement) {
    runIsolated([] {
        static const SimulatedPlugin pal("pal");
        const ViSession vi = open("Dev1");
        ASSERT_EQ(pal.setLoad(vi, "1", 250.0), 0);
        QVLCRMeasurement_struct m[2] = {};
        ASSERT_EQ(qvAmpora_MeasureMultipleLCR(vi, "0-1", m), 0);
        EXPECT_DOUBLE_EQ(m[0].impedanceReal, uncompensated(1000.0));
        EXPECT_DOUBLE_EQ(m[1].impedanceReal, uncompensated(250.0));
        EXPECT_DOUBLE_EQ(m[0].stimulusFrequency, 1000.0);
        EXPECT_DOUBLE_EQ(m[0].acCurrentReal, m[0].acVoltageReal / m[0].impedanceReal);

        const ViReal64 frequencies[] = {10e3, 100e3};
        ASSERT_EQ(qvAmpora_PerformLCROpenCompensation(vi, "0", 2, frequencies), 0);
        ASSERT_EQ(qvAmpora_PerformLCRShortCompensation(vi, "0", 0, nullptr), 0);
        ASSERT_EQ(qvAmpora_MeasureMultipleLCR(vi, "0", m), 0);
        EXPECT_DOUBLE_EQ(m[0].impedanceReal, 1000.0);
        ASSERT_EQ(
            qvAmpora_SetAttributeViBoolean(vi, "0", QVAMPORA_ATTR_LCR_OPEN_COMPENSATION_ENABLED, VI_FALSE),
            0);
        ASSERT_EQ(qvAmpora_MeasureMultipleLCR(vi, "0", m), 0);
        EXPECT_DOUBLE_EQ(m[0].impedanceReal, 1.0 / (1.0 / 1000.0 + 1e-7));

        QVLCRMeasurement_struct fetched[3] = {};
        ViInt32 actual = -1;
        ASSERT_EQ(qvAmpora_FetchMultipleLCR(vi, "1", 1.0, 3, fetched, &actual), 0);
        EXPECT_EQ(actual, 3);
        EXPECT_DOUBLE_EQ(fetched[2].impedanceReal, uncompensated(250.0));
        EXPECT_EQ(qvAmpora_FetchMultipleLCR(vi, "0-1", 1.0, 3, fetched, &actual),
                  static_cast<ViStatus>(0xBFFA4086u));

        const ViReal64 badFrequency[] = {0.0};
        EXPECT_EQ(qvAmpora_PerformLCROpenCompensation(vi, "0", 1, badFrequency), kInvalidValue);
        EXPECT_EQ(qvAmpora_PerformLCRLoadCompensation(vi, "0", 1, nullptr), kNullPointer);
        EXPECT_EQ(qvAmpora_MeasureMultipleLCR(vi, "0", nullptr), kNullPointer);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

TEST(SimulatedLCR, CompensationDataAndDatesTravelAsBlocks) {
    runIsolated([] {
        const ViSession vi = open("Dev1");
        const std::time_t before = std::time(nullptr);
        ASSERT_EQ(qvAmpora_PerformLCRShortCompensation(vi, "0", 0, nullptr), 0);
        ASSERT_EQ(qvAmpora_PerformLCROpenCustomCableCompensation(vi, "0"), 0);
        ViInt32 year = 0, month = 0, day = 0, hour = 0, minute = 0;
        ASSERT_EQ(qvAmpora_GetLCRCompensationLastDateAndTime(vi, "0", 1, &year, &month, &day, &hour, &minute),
                  0);
        std::tm utc{};
        gmtime_r(&before, &utc);
        EXPECT_EQ(year, utc.tm_year + 1900);
        EXPECT_EQ(qvAmpora_GetLCRCompensationLastDateAndTime(vi, "0", 2, &year, &month, &day, &hour, &minute),
                  kInvalidValue);  // no load compensation
        EXPECT_EQ(qvAmpora_GetLCRCompensationLastDateAndTime(vi, "0", 9, &year, &month, &day, &hour, &minute),
                  kInvalidValue);

        const ViStatus size = qvAmpora_GetLCRCompensationData(vi, "0", 0, nullptr);
        ASSERT_GT(size, 0);
        std::vector<char> data(static_cast<size_t>(size));
        ASSERT_EQ(qvAmpora_GetLCRCompensationData(vi, "0", size, data.data()), 0);
        EXPECT_EQ(qvAmpora_GetLCRCompensationData(vi, "0", size - 1, data.data()), kInvalidValue);

        // Channel 1 of another session takes the short compensation, not the cable's.
        const ViSession other = open("Dev2");
        ASSERT_EQ(qvAmpora_ConfigureLCRCompensation(other, "1", size, data.data()), 0);
        EXPECT_EQ(
            qvAmpora_GetLCRCompensationLastDateAndTime(other, "1", 1, &year, &month, &day, &hour, &minute),
            0);
        EXPECT_EQ(
            qvAmpora_GetLCRCompensationLastDateAndTime(other, "1", 3, &year, &month, &day, &hour, &minute),
            kInvalidValue);
        QVLCRMeasurement_struct m = {};
        ASSERT_EQ(qvAmpora_MeasureMultipleLCR(other, "1", &m), 0);
        EXPECT_DOUBLE_EQ(m.impedanceReal, 1.0 / (1.0 / 1000.0 + 1e-7));  // the leads are compensated

        const ViStatus cableSize = qvAmpora_GetLCRCustomCableCompensationData(vi, "0", 0, nullptr);
        std::vector<char> cable(static_cast<size_t>(cableSize));
        ASSERT_EQ(qvAmpora_GetLCRCustomCableCompensationData(vi, "0", cableSize, cable.data()), 0);
        ASSERT_EQ(qvAmpora_ConfigureLCRCustomCableCompensation(other, "1", cableSize, cable.data()), 0);
        EXPECT_EQ(
            qvAmpora_GetLCRCompensationLastDateAndTime(other, "1", 3, &year, &month, &day, &hour, &minute),
            0);
        // A cable block is no fixture block, and bytes of nothing are neither.
        EXPECT_EQ(qvAmpora_ConfigureLCRCompensation(other, "1", cableSize, cable.data()),
                  static_cast<ViStatus>(0xBFFA40F6u));
        char junk[] = "junk";
        EXPECT_EQ(qvAmpora_ConfigureLCRCompensation(other, "1", 4, junk), static_cast<ViStatus>(0xBFFA40F6u));
        EXPECT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(qvAmpora_close(other), 0);
    });
}

}  // namespace
