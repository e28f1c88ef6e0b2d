// A simulated session's attribute configuration as a byte block and a file (its values, reals bit
// for bit under any locale, a file replaced only once the whole block is written), and LCR
// measurements with their compensation, through the public library. The sequences a block carries
// are in simulated_configuration_sequences_test.cpp.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <locale>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qvAmpora.h"
#include "tests/driver/simulated_configuration_blocks.h"
#include "tests/support/configuration_files.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

using namespace qvtest::simconfig;
// Named here, so that the C library's open never stands beside it.
using qvtest::simconfig::open;

// The status of a call that needs a pointer and gets null: a file name, a block with a size above
// zero, a frequency list with a count above zero, or the place for a measurement.
constexpr ViStatus kNullPointer = static_cast<ViStatus>(0xBFFA0058u);

// Five sessions take part. One block from Dev1 goes into Dev2, which must then read and measure
// like the source. After that the same block, or a damaged one, meets a session it does not fit,
// and each mismatch has to give its own status.
TEST(SimulatedConfiguration, ABlockCarriesTheConfigurationToAnotherSession) {
    runIsolated([] {
        const ViSession source = open("Dev1");
        // The two channels get different kinds of settings (a voltage on 0; a function, a current
        // and a string on 1), so a block that mixed up channels or dropped a type of value would
        // show in the reads below.
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(source, "0", 3.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureOutputFunction(source, "1", QVAMPORA_VAL_DC_CURRENT), 0);
        ASSERT_EQ(qvAmpora_ConfigureCurrentLevel(source, "1", 0.002), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViString(
                      source, "1", QVAMPORA_ATTR_SOURCE_COMPLETE_EVENT_OUTPUT_TERMINAL, "PXI Trig 2"),
                  0);
        const std::vector<ViInt8> block = exported(source);
        // One byte less than the block needs must be refused with a status of its own. A negative
        // size is an invalid value instead, while size 0 with a null buffer is the size query that
        // exported() starts with.
        std::vector<ViInt8> small(block.size() - 1);
        EXPECT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(source, static_cast<ViInt32>(small.size()),
                                                              small.data()),
                  static_cast<ViStatus>(0xBFFA87B5u));
        EXPECT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(source, -1, small.data()), kInvalidValue);

        const ViSession target = open("Dev2");
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(target, "1", 9.0), 0);  // replaced by the import
        ASSERT_EQ(import(target, block), 0);
        EXPECT_EQ(real(target, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL), 3.0);
        // The source never set a voltage on channel 1, so reading 0.0 instead of the target's
        // earlier 9.0 proves that the import replaces the configuration and does not merge into
        // it.
        EXPECT_EQ(real(target, "1", IVIDCPWR_ATTR_VOLTAGE_LEVEL), 0.0);
        EXPECT_EQ(real(target, "1", QVAMPORA_ATTR_CURRENT_LEVEL), 0.002);
        char terminal[32] = "";
        EXPECT_EQ(
            qvAmpora_GetAttributeViString(target, "1", QVAMPORA_ATTR_SOURCE_COMPLETE_EVENT_OUTPUT_TERMINAL,
                                          sizeof terminal, terminal),
            0);
        EXPECT_EQ(std::string(terminal), "PXI Trig 2");
        ViReal64 volts = 0.0;
        // Measuring shows that the imported level reaches the simulated output, beyond being
        // readable as an attribute.
        EXPECT_EQ(qvAmpora_Measure(target, "0", 1, &volts), 0);
        EXPECT_EQ(volts, 3.0);

        // Blocks that do not fit are refused and change nothing.
        std::vector<ViInt8> changed = block;
        // Flipping the lowest bit of a middle byte keeps the length and nearly all of the text, so
        // the block is still recognised as a configuration but no longer agrees with its sum. That
        // is why its status differs from the one for garbage.
        changed[changed.size() / 2] ^= 1;
        const std::vector<ViInt8> garbage = {'n', 'o', 'p', 'e'};
        const ViSession otherModel = open("Dev3", "", "K401");
        const ViSession fewerChannels = open("Dev4", "0");
        const ViSession running = open("Dev5");
        ASSERT_EQ(qvAmpora_Initiate(running), 0);
        // The block is held by pointer, so the rows share the vectors above; those must outlive
        // the table.
        struct Refusal {
            const char* name;
            ViSession vi;
            const std::vector<ViInt8>* block;
            ViStatus code;
        };
        // Each row has a single thing wrong. The first two send bad bytes to a session that
        // accepted the good block; the other three send the intact block to a session whose model,
        // channel list or running state rules it out.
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
        // The target was handed both bad blocks, so its level still being 3.0 shows that a refused
        // import left it as it was.
        EXPECT_EQ(real(target, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL), 3.0);
        // The size is above zero here, so the null buffer itself is what gets refused.
        EXPECT_EQ(qvAmpora_ImportAttributeConfigurationBuffer(target, 4, nullptr), kNullPointer);
        for (ViSession vi : {source, target, otherModel, fewerChannels, running}) {
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
    });
}

// A program keeps a buffer of the size a query answered and passes that size back to the import:
// once the configuration shrank, the block exported into that buffer imports with that size, on
// both kinds of session, and brings back what it carries.
TEST(SimulatedConfiguration, ABufferSizedByAnEarlierQueryCarriesTheSmallerBlockExportedLater) {
    // The two kinds of session name their channels differently: a plain number for the ordinary
    // one, the instrument's name before it for independent channels. Every call below takes the
    // name from here.
    struct Kind {
        const char* name;
        bool independent;
        const char* channel;
    };
    for (const Kind& kind : {Kind{"ordinary", false, "0"}, Kind{"independent channels", true, "SimA/0"}}) {
        SCOPED_TRACE(kind.name);
        runIsolated([&kind] {
            const ViSession vi = kind.independent ? qvtest::openIndependentSimulated() : open("Dev1");
            ViInt32 levelOnly[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
            // VI_TRUE makes the new sequence, and below each new step, the active one, so the
            // level written after a step is created lands in that step.
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, kind.channel, "Long", 1, levelOnly, VI_TRUE),
                      0);
            // Twenty steps with levels from 0.0 to 1.9 V make the configuration long, so the size
            // queried next is well above what the later, shorter one needs.
            for (int k = 0; k < 20; ++k) {
                ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, kind.channel, VI_TRUE), 0);
                ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, kind.channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0.1 * k), 0);
            }
            const ViStatus queried = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
            ASSERT_GT(queried, 0);
            // The reset drops the sequence, which is what shrinks the configuration. The assertion
            // on the block's size below checks that it really did; otherwise the test would prove
            // nothing.
            ASSERT_EQ(qvAmpora_ResetWithDefaults(vi), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, kind.channel, 3.0), 0);
            const std::vector<ViInt8> block = exported(vi);
            ASSERT_LT(block.size(), static_cast<size_t>(queried));
            // Filled with 'X', so that bytes beyond the shorter block are not zero by mere chance.
            // The import is given the full queried size and has to cope with whatever the export
            // left there.
            std::vector<ViInt8> buffer(static_cast<size_t>(queried), 'X');
            ASSERT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(vi, queried, buffer.data()), 0);

            // A different level is set before each import, so that reading 3.0 afterwards can only
            // come from the block.
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, kind.channel, 5.0), 0);
            EXPECT_EQ(qvAmpora_ImportAttributeConfigurationBuffer(vi, queried, buffer.data()), 0) << lastError(vi);
            EXPECT_EQ(real(vi, kind.channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL), 3.0);
            // The independent-channels document names the second it was made in.
            EXPECT_EQ(qvtest::withoutTimeStamp(textOf(exported(vi))), qvtest::withoutTimeStamp(textOf(block)));
            // A buffer of the block's size exactly imports whole, as blocks kept before did.
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, kind.channel, 5.0), 0);
            EXPECT_EQ(import(vi, block), 0) << lastError(vi);
            EXPECT_EQ(real(vi, kind.channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL), 3.0);
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// The file calls are checked end to end: a level written by one session is read by another, then
// the ways a file can fail are tried. Reading and writing failures have different statuses.
TEST(SimulatedConfiguration, TheFileFormsWriteAndReadTheSameBlock) {
    runIsolated([] {
        // The process id in the name keeps test runs that share the temporary folder from using
        // each other's file.
        const std::string path = ::testing::TempDir() + "simulated_configuration_" + std::to_string(getpid());
        const ViSession source = open("Dev1");
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(source, "1", 4.5), 0);
        ASSERT_EQ(qvAmpora_ExportAttributeConfigurationFile(source, path.c_str()), 0);
        const ViSession target = open("Dev2");
        ASSERT_EQ(qvAmpora_ImportAttributeConfigurationFile(target, path.c_str()), 0);
        EXPECT_EQ(real(target, "1", IVIDCPWR_ATTR_VOLTAGE_LEVEL), 4.5);
        // With the file gone, the same import must report that it cannot be read. The export after
        // it aims below a folder that does not exist, so that the file cannot be created.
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

// The widest values a write gives travel: a block holding them is the block of a session that
// was written so.
TEST(SimulatedConfiguration, BlocksTakeTheWidestValuesAWriteGives) {
    runIsolated([] {
        const ViSession source = open("Dev1");
        // 2147483647 is the largest 32-bit signed value, and -60.0 is the end of the voltage range
        // that these tests use. An import that checked ranges more tightly than the attribute
        // writes do would refuse a block the library itself had exported.
        ASSERT_EQ(qvAmpora_SetAttributeViInt32(source, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 2147483647),
                  0);
        ASSERT_EQ(qvAmpora_SetAttributeViInt32(source, "1", QVAMPORA_ATTR_SAMPLES_TO_AVERAGE, 2147483647), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(source, "2", -60.0), 0);
        const std::vector<ViInt8> block = exported(source);
        const ViSession target = open("Dev2");
        ASSERT_EQ(import(target, block), 0) << lastError(target);
        // Exporting again and comparing the texts covers every value in the block, including those
        // that no line here reads back.
        EXPECT_EQ(textOf(exported(target)), textOf(block));
        ViInt32 count = 0;
        EXPECT_EQ(qvAmpora_GetAttributeViInt32(target, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, &count), 0);
        EXPECT_EQ(count, 2147483647);
        EXPECT_EQ(qvAmpora_close(source), 0);
        EXPECT_EQ(qvAmpora_close(target), 0);
    });
}

// Doubles of every size, the awkward ones first; the others from random bits, kept where the
// simulated instrument sources them.
std::vector<double> awkwardLevels() {
    // The first three go to channels and the rest to sequence steps. 1/3 needs 16 digits, -0.0
    // tests the sign of zero, 5e-324 is the smallest subnormal and 2.2250738585072014e-308 the
    // smallest normal double; the neighbours of 60 and -60 would leave their place if rounded.
    std::vector<double> levels = {
        1.0 / 3.0,          -0.0, 5e-324, 0.1, 2.2250738585072014e-308, std::nextafter(60.0, 0.0),
        -59.999999999999993};
    // The seed is fixed and the standard defines this generator's output, so a failing level comes
    // up again on the next run.
    std::mt19937_64 bits(20261213);
    while (levels.size() < 64) {
        // Taking raw bits as a double spreads the exponents over the whole range, where a uniform
        // draw from -60 to 60 would hardly ever give a tiny number. Infinities, NaNs and levels
        // beyond 60 V are thrown away and drawn again until there are 64.
        const uint64_t pattern = bits();
        double level = 0.0;
        std::memcpy(&level, &pattern, sizeof level);
        if (std::isfinite(level) && std::fabs(level) <= 60.0) {
            levels.push_back(level);
        }
    }
    return levels;
}

// Levels are compared through their bits because == takes -0.0 and 0.0 as equal and would miss a
// lost sign.
uint64_t bitsOf(double value) {
    uint64_t out = 0;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

// How a program chose its locale: through the C library alone, or as the C++ global locale too
// (which formats the numbers of every new stream).
enum class LocaleWay { kC, kSetLocale, kCxxGlobal };

void useLocale(LocaleWay way) {
    // Both locales go back to the classic one first, so that a choice never builds on the one
    // before it.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
    // Here printf and strtod use the decimal comma (0.5 becomes 0,5) while new C++ streams keep
    // the point, so the two ways of formatting disagree within one process.
    if (way == LocaleWay::kSetLocale) {
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    } else if (way == LocaleWay::kCxxGlobal) {
        // Making a named locale global also sets the C library's locale, so in this case both
        // streams and C functions use the comma.
        std::locale::global(std::locale("de_DE.UTF-8"));
    }
}

// Levels set on the channels and in the 61 steps of a sequence go out under one locale and come
// back under another bit for bit, as do LCR compensation frequencies.
void roundTripUnder(LocaleWay exportWay, LocaleWay importWay) {
    runIsolated([exportWay, importWay] {
        // The locale is set before the session is opened, so everything on the source's side, up
        // to the export, runs under it.
        useLocale(exportWay);
        const std::vector<double> levels = awkwardLevels();
        const ViSession source = open("Dev1");
        // Channel 1 reads its sequence's active step; the others their own levels.
        const char* channels[] = {"0", "2", "3"};
        // Channels 0, 2 and 3 take the first three levels: 1/3, -0.0 and 5e-324.
        for (size_t k = 0; k < 3; ++k) {
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(source, channels[k], levels[k]), 0);
        }
        const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
        // With VI_FALSE the sequence is created without becoming active; the attribute write that
        // follows activates it, so that steps and levels go into it.
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(source, "1", "random", 1, ids, VI_FALSE), 0);
        ASSERT_EQ(
            qvAmpora_SetAttributeViString(source, "1", QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE, "random"), 0);
        // Level k lands in step k - 3, so levels 3 to 63 fill steps 0 to 60. The reading loop
        // further down relies on the same shift.
        for (size_t k = 3; k < levels.size(); ++k) {
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(source, "1", VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(source, "1", levels[k]), 0);
        }
        // Both frequencies have a fraction, and the second, about 33333.33, has no short decimal
        // form, so a decimal comma or a lost digit would change the compensation data.
        const ViReal64 frequencies[] = {1234.5, 1.0 / 3.0 * 1e5};
        ASSERT_EQ(qvAmpora_PerformLCROpenCompensation(source, "3", 2, frequencies), 0);
        const ViStatus size = qvAmpora_GetLCRCompensationData(source, "3", 0, nullptr);
        ASSERT_GT(size, 0);
        std::vector<char> compensation(static_cast<size_t>(size));
        ASSERT_EQ(qvAmpora_GetLCRCompensationData(source, "3", size, compensation.data()), 0);
        const std::vector<ViInt8> block = exported(source);
        const std::string text = textOf(block);
        // 1/3 has to appear with exactly 16 digits between spaces: enough to restore the same
        // double, and no more. A comma anywhere would mean that the locale had leaked into the
        // block.
        EXPECT_NE(text.find(" 0.3333333333333333 "), std::string::npos) << text;
        EXPECT_EQ(text.find(','), std::string::npos) << text;

        // The locale changes between export and import, so numbers written under one are parsed
        // under the other. The C form has to hold on both sides.
        useLocale(importWay);
        const ViSession target = open("Dev2");
        ASSERT_EQ(import(target, block), 0) << lastError(target);
        for (size_t k = 0; k < 3; ++k) {
            ViReal64 level = 0.0;
            ASSERT_EQ(qvAmpora_GetAdvancedSequenceAttributeWithOptionsViReal64(
                          target, channels[k], "", 0, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0, &level),
                      0);
            // The bits are compared because one of these three levels is -0.0.
            EXPECT_EQ(bitsOf(level), bitsOf(levels[k])) << k << ": " << levels[k];
        }
        for (size_t k = 3; k < levels.size(); ++k) {
            ViReal64 level = 0.0;
            ASSERT_EQ(qvAmpora_GetAdvancedSequenceAttributeWithOptionsViReal64(
                          target, "1", "random", static_cast<ViInt64>(k - 3), IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0,
                          &level),
                      0);
            EXPECT_EQ(bitsOf(level), bitsOf(levels[k])) << k << ": " << levels[k];
        }
        // The compensation travels apart from the configuration block. It is loaded into the
        // target and read out again, and the bytes must match the source's, which covers both
        // parsing and writing under the import's locale.
        ASSERT_EQ(qvAmpora_ConfigureLCRCompensation(target, "3", size, compensation.data()), 0)
            << lastError(target);
        std::vector<char> again(static_cast<size_t>(size));
        ASSERT_EQ(qvAmpora_GetLCRCompensationData(target, "3", size, again.data()), 0);
        EXPECT_EQ(again, compensation);
        useLocale(LocaleWay::kC);
        EXPECT_EQ(qvAmpora_close(source), 0);
        EXPECT_EQ(qvAmpora_close(target), 0);
    });
}

TEST(SimulatedConfiguration, RealsComeBackBitForBit) {
    roundTripUnder(LocaleWay::kC, LocaleWay::kC);
}

TEST(SimulatedConfiguration, NumbersAreInTheCFormUnderAGermanLocale) {
    // This call only probes whether the locale is installed. It also switches to it when it is, so
    // the C locale is put back before the cases run.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "the machine has no de_DE.UTF-8 locale";
    }
    std::setlocale(LC_ALL, "C");
    // One side at a time runs under the C library's German locale, so a failure tells whether
    // writing or parsing is to blame. The last case puts both sides under the C++ global locale.
    const struct {
        const char* name;
        LocaleWay exportWay;
        LocaleWay importWay;
    } cases[] = {
        {"exported under de_DE", LocaleWay::kSetLocale, LocaleWay::kC},
        {"imported under de_DE", LocaleWay::kC, LocaleWay::kSetLocale},
        {"de_DE as the C++ global locale both ways", LocaleWay::kCxxGlobal, LocaleWay::kCxxGlobal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        roundTripUnder(c.exportWay, c.importWay);
    }
}

// A file is replaced only once the whole block is written: an export that cannot finish (files
// may hold only 100 bytes) leaves the old file byte for byte and no new file beside it. A link
// stays a link, and the file keeps its mode.
TEST(SimulatedConfiguration, AFailedFileExportLeavesTheOldFile) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        const std::string folder = ::testing::TempDir() + "simulated_export_" + std::to_string(getpid());
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string path = folder + "/block";
        // At 31 bytes the old file is well under the 100-byte limit, so the limit hits the new
        // block alone, and a partly written file could not be mistaken for the old one.
        const std::string old = "an older file of thirty-one b.\n";
        ASSERT_EQ(old.size(), 31u);
        const auto contents = [](const std::string& file) {
            std::ifstream in(file, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        };
        // Lists the folder without its two dot entries, sorted because readdir promises no order.
        // If the folder cannot be opened the loop does not run and the list is empty, which fails
        // the comparisons below.
        const auto entries = [&folder] {
            std::vector<std::string> names;
            DIR* dir = opendir(folder.c_str());
            while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                    names.push_back(entry->d_name);
                }
            }
            if (dir != nullptr) {
                closedir(dir);
            }
            std::sort(names.begin(), names.end());
            return names;
        };
        // The unnamed stream closes at the end of the statement, so the old text is on disk before
        // the export looks at the file.
        std::ofstream(path, std::ios::binary) << old;
        // chmod sets the mode regardless of the umask, which gives the test a known value to find
        // again after the replacement.
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        const ViSession vi = open("Dev1");
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "1", 4.5), 0);
        // The block has to be larger than the limit, or the export below would succeed and the
        // test would show nothing.
        ASSERT_GT(exported(vi).size(), 100u);

        // Writing past the limit raises SIGXFSZ, which ends the process by default. Once it is
        // ignored the write fails with an error instead, and the library can report it.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
        // Lowering the soft limit and keeping the hard one lets the process raise it again
        // afterwards without privileges.
        const rlimit small{100, limit.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, path.c_str()),
                  static_cast<ViStatus>(0xBFFA0004u));
        // The message has to name the file, and the folder must still hold nothing but the old
        // one, so no half-written companion was left behind.
        EXPECT_NE(lastError(vi).find(path), std::string::npos);
        EXPECT_EQ(contents(path), old);
        EXPECT_EQ(entries(), std::vector<std::string>{"block"});
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

        const std::string link = folder + "/link";
        // The link's target is relative, so it is resolved within the folder. The export gets the
        // link's path and must write to the file behind it.
        ASSERT_EQ(symlink("block", link.c_str()), 0);
        ASSERT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, link.c_str()), 0) << lastError(vi);
        EXPECT_EQ(contents(path), textOf(exported(vi)));
        struct stat status {};
        // lstat looks at the link itself and stat at the file it leads to. Renaming a new file
        // over the link would turn it into a regular file and leave the old contents in "block".
        ASSERT_EQ(lstat(link.c_str(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode));
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        // The mask drops the file type and keeps the permission bits, which must still be the 0640
        // set above although the contents were replaced.
        EXPECT_EQ(status.st_mode & 07777, 0640u);
        EXPECT_EQ(entries(), (std::vector<std::string>{"block", "link"}));
        const ViSession target = open("Dev2");
        ASSERT_EQ(qvAmpora_ImportAttributeConfigurationFile(target, link.c_str()), 0);
        EXPECT_EQ(real(target, "1", IVIDCPWR_ATTR_VOLTAGE_LEVEL), 4.5);
        EXPECT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(qvAmpora_close(target), 0);
        // rmdir removes only an empty folder, so the link and the file go first.
        unlink(link.c_str());
        unlink(path.c_str());
        rmdir(folder.c_str());
    });
}

// An LCR model's channel set to measure LCR (its output is on after a reset).
ViStatus measureInLCRMode(ViSession vi, const char* channel) {
    return qvAmpora_SetAttributeViInt32(vi, channel, QVAMPORA_ATTR_INSTRUMENT_MODE,
                                        QVAMPORA_VAL_INSTRUMENT_MODE_LCR);
}

// What the simulated fixture adds to a load R: a lead resistance in series and a stray
// conductance across.
double uncompensated(double ohms) {
    // The lead is added first, then the stray conductance lies across both. For 1000 ohms that is
    // 1000.05 in parallel with 10 megohms, about 999.95; for 250 ohms it is about 250.04.
    return 1.0 / (1.0 / (ohms + 0.05) + 1e-7);
}

TEST(SimulatedLCR, CompensationRemovesTheFixtureFromTheMeasurement) {
    runIsolated([] {
        static const SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        const ViSession vi = open("Dev1", "", "K501");
        ASSERT_EQ(measureInLCRMode(vi, "0"), 0);
        QVLCRMeasurement_struct m[1] = {};
        ASSERT_EQ(qvAmpora_MeasureMultipleLCR(vi, "0", m), 0);
        // Before any compensation the default load of 1000 ohms is read with the whole fixture
        // error, and the current must follow from the voltage and that same impedance.
        EXPECT_DOUBLE_EQ(m[0].impedanceReal, uncompensated(1000.0));
        EXPECT_DOUBLE_EQ(m[0].stimulusFrequency, 1000.0);
        EXPECT_DOUBLE_EQ(m[0].acCurrentReal, m[0].acVoltageReal / m[0].impedanceReal);
        // A load changed between measurements must show in the next fetch. It is put back to 1000
        // ohms afterwards because the expected values below count on it.
        ASSERT_EQ(boreal.setLoad(vi, "0", 250.0), 0);
        QVLCRMeasurement_struct fetched[3] = {};
        ViInt32 actual = -1;
        ASSERT_EQ(qvAmpora_FetchMultipleLCR(vi, "0", 1.0, 3, fetched, &actual), 0);
        EXPECT_EQ(actual, 3);
        EXPECT_DOUBLE_EQ(fetched[2].impedanceReal, uncompensated(250.0));
        ASSERT_EQ(boreal.setLoad(vi, "0", 1000.0), 0);

        // The open compensation is taken at 10 and 100 kHz although the measurement runs at 1 kHz,
        // and the short one with a count of 0 and no list, which is allowed. Together they must
        // give back the bare 1000 ohms.
        const ViReal64 frequencies[] = {10e3, 100e3};
        ASSERT_EQ(qvAmpora_PerformLCROpenCompensation(vi, "0", 2, frequencies), 0);
        ASSERT_EQ(qvAmpora_PerformLCRShortCompensation(vi, "0", 0, nullptr), 0);
        ASSERT_EQ(qvAmpora_MeasureMultipleLCR(vi, "0", m), 0);
        EXPECT_DOUBLE_EQ(m[0].impedanceReal, 1000.0);
        ASSERT_EQ(
            qvAmpora_SetAttributeViBoolean(vi, "0", QVAMPORA_ATTR_LCR_OPEN_COMPENSATION_ENABLED, VI_FALSE),
            0);
        ASSERT_EQ(qvAmpora_MeasureMultipleLCR(vi, "0", m), 0);
        // With the open compensation off, the stray conductance returns while the lead resistance
        // stays removed: 1000 ohms across 10 megohms, about 999.90. So open undoes the conductance
        // and short undoes the lead.
        EXPECT_DOUBLE_EQ(m[0].impedanceReal, 1.0 / (1.0 / 1000.0 + 1e-7));

        const ViReal64 badFrequency[] = {0.0};
        EXPECT_EQ(qvAmpora_PerformLCROpenCompensation(vi, "0", 1, badFrequency), kInvalidValue);
        // A count of 1 promises a frequency, so null is refused here, unlike the short
        // compensation above with its count of 0.
        EXPECT_EQ(qvAmpora_PerformLCRLoadCompensation(vi, "0", 1, nullptr), kNullPointer);
        EXPECT_EQ(qvAmpora_MeasureMultipleLCR(vi, "0", nullptr), kNullPointer);
        EXPECT_EQ(qvAmpora_close(vi), 0);
        // A fetch reads one channel.
        const ViSession several = open("Dev2");
        // "0-1" names two channels, which a fetch refuses whatever the model or mode.
        EXPECT_EQ(qvAmpora_FetchMultipleLCR(several, "0-1", 1.0, 3, fetched, &actual),
                  static_cast<ViStatus>(0xBFFA4086u));
        EXPECT_EQ(qvAmpora_close(several), 0);
    });
}

TEST(SimulatedLCR, CompensationDataAndDatesTravelAsBlocks) {
    runIsolated([] {
        const ViSession vi = open("Dev1");
        // The clock is read before and after the compensations, so that the date reported for them
        // can be checked against both ends of that span.
        const std::time_t before = std::time(nullptr);
        ASSERT_EQ(qvAmpora_PerformLCRShortCompensation(vi, "0", 0, nullptr), 0);
        ASSERT_EQ(qvAmpora_PerformLCROpenCustomCableCompensation(vi, "0"), 0);
        // The number passed after the channel picks the compensation: 1 is short, 2 load and 3
        // custom cable. A kind that was never performed, like 2, and a number that names none,
        // like 9, are both an invalid value.
        ViInt32 year = 0, month = 0, day = 0, hour = 0, minute = 0;
        ASSERT_EQ(qvAmpora_GetLCRCompensationLastDateAndTime(vi, "0", 1, &year, &month, &day, &hour, &minute),
                  0);
        const std::time_t after = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&before, &utc);
        EXPECT_EQ(year, utc.tm_year + 1900);
        // Every field is the compensation's own, as the clock read just before or just after it
        // (a minute may turn between the two).
        const auto fieldsAt = [](std::time_t t) {
            // The date is in UTC. The tm structure counts years from 1900 and months from 0, hence
            // the two additions.
            std::tm at{};
            gmtime_r(&t, &at);
            return std::vector<ViInt32>{at.tm_year + 1900, at.tm_mon + 1, at.tm_mday, at.tm_hour, at.tm_min};
        };
        const std::vector<ViInt32> fields = {year, month, day, hour, minute};
        // The five fields are compared as a whole with either reading. If the hour turned from
        // 10:59 to 11:00 in between, a mixed 11:59 would match neither and fail, where checking
        // field by field would let it pass.
        EXPECT_TRUE(fields == fieldsAt(before) || fields == fieldsAt(after))
            << year << "-" << month << "-" << day << " " << hour << ":" << minute;
        EXPECT_EQ(qvAmpora_GetLCRCompensationLastDateAndTime(vi, "0", 2, &year, &month, &day, &hour, &minute),
                  kInvalidValue);  // no load compensation
        EXPECT_EQ(qvAmpora_GetLCRCompensationLastDateAndTime(vi, "0", 9, &year, &month, &day, &hour, &minute),
                  kInvalidValue);

        const ViStatus size = qvAmpora_GetLCRCompensationData(vi, "0", 0, nullptr);
        ASSERT_GT(size, 0);
        std::vector<char> data(static_cast<size_t>(size));
        ASSERT_EQ(qvAmpora_GetLCRCompensationData(vi, "0", size, data.data()), 0);
        // One byte too few is an invalid value here, not the separate status that the attribute
        // export gives for a small buffer.
        EXPECT_EQ(qvAmpora_GetLCRCompensationData(vi, "0", size - 1, data.data()), kInvalidValue);

        // The channel of another session takes the short compensation, not the cable's.
        static const SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        // This session has another model than the one the data came from. Compensation data is
        // accepted across models, unlike the attribute configuration, which such a session
        // refuses.
        const ViSession other = open("Dev2", "", "K501");
        ASSERT_EQ(measureInLCRMode(other, "0"), 0);
        ASSERT_EQ(qvAmpora_ConfigureLCRCompensation(other, "0", size, data.data()), 0);
        // The block carries the date of each compensation, field by field, not the day it travels.
        EXPECT_EQ(
            qvAmpora_GetLCRCompensationLastDateAndTime(other, "0", 1, &year, &month, &day, &hour, &minute),
            0);
        EXPECT_EQ((std::vector<ViInt32>{year, month, day, hour, minute}), fields);
        // Only the short compensation was in the block, so the target has no date for the cable
        // kind yet, although the source performed both.
        EXPECT_EQ(
            qvAmpora_GetLCRCompensationLastDateAndTime(other, "0", 3, &year, &month, &day, &hour, &minute),
            kInvalidValue);
        QVLCRMeasurement_struct m = {};
        ASSERT_EQ(qvAmpora_MeasureMultipleLCR(other, "0", &m), 0);
        // The short compensation removes the 0.05 ohm lead, while the stray conductance remains
        // because no open one was performed: about 999.90 ohms.
        EXPECT_DOUBLE_EQ(m.impedanceReal, 1.0 / (1.0 / 1000.0 + 1e-7));  // the leads are compensated

        const ViStatus cableSize = qvAmpora_GetLCRCustomCableCompensationData(vi, "0", 0, nullptr);
        std::vector<char> cable(static_cast<size_t>(cableSize));
        ASSERT_EQ(qvAmpora_GetLCRCustomCableCompensationData(vi, "0", cableSize, cable.data()), 0);
        // The source's own cable date is kept here, since the target must report exactly that one
        // once it has taken the cable block.
        ViInt32 cableDate[5] = {};
        ASSERT_EQ(qvAmpora_GetLCRCompensationLastDateAndTime(vi, "0", 3, &cableDate[0], &cableDate[1], &cableDate[2],
                                                             &cableDate[3], &cableDate[4]),
                  0);
        ASSERT_EQ(qvAmpora_ConfigureLCRCustomCableCompensation(other, "0", cableSize, cable.data()), 0);
        EXPECT_EQ(
            qvAmpora_GetLCRCompensationLastDateAndTime(other, "0", 3, &year, &month, &day, &hour, &minute),
            0);
        EXPECT_EQ((std::vector<ViInt32>{year, month, day, hour, minute}),
                  std::vector<ViInt32>(std::begin(cableDate), std::end(cableDate)));
        // Each kind of block leaves the other kind's compensation as it was: the fixture block
        // taken again keeps the cable's, the cable block again the short one's.
        ASSERT_EQ(qvAmpora_ConfigureLCRCompensation(other, "0", size, data.data()), 0);
        EXPECT_EQ(
            qvAmpora_GetLCRCompensationLastDateAndTime(other, "0", 3, &year, &month, &day, &hour, &minute),
            0);
        ASSERT_EQ(qvAmpora_ConfigureLCRCustomCableCompensation(other, "0", cableSize, cable.data()), 0);
        EXPECT_EQ(
            qvAmpora_GetLCRCompensationLastDateAndTime(other, "0", 1, &year, &month, &day, &hour, &minute),
            0);
        // A cable block is no fixture block, and bytes of nothing are neither.
        EXPECT_EQ(qvAmpora_ConfigureLCRCompensation(other, "0", cableSize, cable.data()),
                  static_cast<ViStatus>(0xBFFA40F6u));
        char junk[] = "junk";
        // The size of 4 leaves out the terminating zero. Four meaningless bytes get the same
        // status as a well-formed block of the wrong kind.
        EXPECT_EQ(qvAmpora_ConfigureLCRCompensation(other, "0", 4, junk), static_cast<ViStatus>(0xBFFA40F6u));
        EXPECT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(qvAmpora_close(other), 0);
    });
}

}  // namespace
