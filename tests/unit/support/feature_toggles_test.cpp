/*
 * Tests feature toggles read from an ini file, first through the object with one getter per toggle
 * and then through the reader beneath it. A read is answered from the reader's cache if it can be;
 * otherwise the accessor loads and parses the file, and the value or the caller's default is the
 * result. Because answers are cached, changes to the file stay unseen until a reload, a forget or
 * a new object. The tests therefore depend on the order of writing, reading and reloading. Their
 * files live under a fixture directory that replaces the system root.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/qvampora_feature_toggles.h"
#include "tests/files/fixture_files.h"

namespace {

using qvamporafeaturetoggles::qvamporaRuntimeFeatureToggles;
using Reader = runtime_toggles::RuntimeToggles<bool, bool, 6ul>;
using Getter = bool (qvamporaRuntimeFeatureToggles::*)() const noexcept;

struct Toggle {
    // The bare name, without the product word that precedes it in the section header.
    const char* name;
    bool defaultValue;
    Getter getter;
};

// The expected defaults, which the tests of defaults and of file values both loop over. A toggle
// without a row here is covered by neither loop.
const std::vector<Toggle> kToggles = {
    {"MeasurementAutorange_K442", false, &qvamporaRuntimeFeatureToggles::MeasurementAutorange_K442},
    {"QuillonSenseLeadAbsMaxProtection", true,
     &qvamporaRuntimeFeatureToggles::QuillonSenseLeadAbsMaxProtection},
    {"QuillonAccessoryDetection", false, &qvamporaRuntimeFeatureToggles::QuillonAccessoryDetection},
    {"TamarackSenseLeadAlarm", false, &qvamporaRuntimeFeatureToggles::TamarackSenseLeadAlarm},
    {"MeasurementAutorangeChannelGanging_K421", false,
     &qvamporaRuntimeFeatureToggles::MeasurementAutorangeChannelGanging_K421},
    {"Sunspire", false, &qvamporaRuntimeFeatureToggles::Sunspire},
    {"Duskfin", false, &qvamporaRuntimeFeatureToggles::Duskfin},
    {"CorvidFetchUsingInterrupts", false, &qvamporaRuntimeFeatureToggles::CorvidFetchUsingInterrupts},
    {"CorvidRouting", true, &qvamporaRuntimeFeatureToggles::CorvidRouting},
    {"CorvidMeasuring", true, &qvamporaRuntimeFeatureToggles::CorvidMeasuring},
    {"CorvidSourcing", true, &qvamporaRuntimeFeatureToggles::CorvidSourcing},
    {"CorvidPowerAllocation", true, &qvamporaRuntimeFeatureToggles::CorvidPowerAllocation},
    {"CorvidSequenceStepDeltaTime", false, &qvamporaRuntimeFeatureToggles::CorvidSequenceStepDeltaTime},
    {"gRPC_Device_Support", true, &qvamporaRuntimeFeatureToggles::gRPC_Device_Support},
    {"AutomaticLevelControlOff_K501", true, &qvamporaRuntimeFeatureToggles::AutomaticLevelControlOff_K501},
    {"ConfigureLCRCompensation_K501", true, &qvamporaRuntimeFeatureToggles::ConfigureLCRCompensation_K501},
    {"OutputResistance_K501", false, &qvamporaRuntimeFeatureToggles::OutputResistance_K501},
    {"MeasurementAutorange_K501", true, &qvamporaRuntimeFeatureToggles::MeasurementAutorange_K501},
    {"SelfCalGenerate1kModel_K501", true, &qvamporaRuntimeFeatureToggles::SelfCalGenerate1kModel_K501},
    {"GetLCRCompensationData_K501", true, &qvamporaRuntimeFeatureToggles::GetLCRCompensationData_K501},
    {"ImportExportLCRCompensationData_K501", true,
     &qvamporaRuntimeFeatureToggles::ImportExportLCRCompensationData_K501},
    {"AuxiliaryInputOutput_K501", false, &qvamporaRuntimeFeatureToggles::AuxiliaryInputOutput_K501},
    {"Brindle", false, &qvamporaRuntimeFeatureToggles::Brindle},
    {"BrindleFetchUsingInterrupts", false, &qvamporaRuntimeFeatureToggles::BrindleFetchUsingInterrupts},
    {"ChannelGanging", false, &qvamporaRuntimeFeatureToggles::ChannelGanging},
    {"Internal_ManufacturingRequired_2MHzCapabilitiesOverride_K501_500khz", false,
     &qvamporaRuntimeFeatureToggles::Internal_ManufacturingRequired_2MHzCapabilitiesOverride_K501_500khz},
    {"Internal_Sunspire82WCoolingModeOverride", false,
     &qvamporaRuntimeFeatureToggles::Internal_Sunspire82WCoolingModeOverride},
    {"Internal_Duskfin58WCoolingModeOverride", false,
     &qvamporaRuntimeFeatureToggles::Internal_Duskfin58WCoolingModeOverride},
    {"Internal_58WCoolingModeOverride_K501", false,
     &qvamporaRuntimeFeatureToggles::Internal_58WCoolingModeOverride_K501},
    {"Internal_Enable2MHzAboveSupport_K501", false,
     &qvamporaRuntimeFeatureToggles::Internal_Enable2MHzAboveSupport_K501},
    {"Internal_Enable40HzBelowSupport_K501", false,
     &qvamporaRuntimeFeatureToggles::Internal_Enable40HzBelowSupport_K501},
};

// Relative to the root directory handed to the reader. It has to match the path that the reader
// composes from the product word, or the file is not found.
const char* kSettings = "velmora/systemsettings/qvampora_features.ini";

// Builds one ini section: Sunspire with True gives a [qvamporaSunspire] header and the line
// Value=True. The value goes in unchanged, so cases can pass quotes, blanks or a trailing note.
std::string section(const std::string& toggle, const std::string& value) {
    return "[qvampora" + toggle + "]\nValue=" + value + "\n";
}

class FeatureToggles : public ::testing::Test {
  protected:
    void writeSettings(const std::string& content) { dir_.write(kSettings, content); }
    qvamporaRuntimeFeatureToggles make() { return qvamporaRuntimeFeatureToggles(dir_.path().c_str()); }

    // Serves as the root in place of /var/local, so results do not depend on settings installed on
    // the machine.
    qvtest::FixtureDir dir_;
};

TEST_F(FeatureToggles, WithoutTheFileEveryGetterGivesItsDefault) {
    qvamporaRuntimeFeatureToggles toggles(dir_.path().c_str());
    for (const Toggle& t : kToggles) {
        // Three sources must agree on the default: the getter after its failed file lookup, the
        // object's own table, and the static function that needs no object.
        EXPECT_EQ((toggles.*t.getter)(), t.defaultValue) << t.name;
        EXPECT_EQ(toggles.defaultOf(t.name), t.defaultValue) << t.name;
        EXPECT_EQ(qvamporaRuntimeFeatureToggles::builtInDefault(t.name), t.defaultValue) << t.name;
    }
    // An unknown name answers false, the same as a toggle that is off by default, so the result
    // alone does not tell the two apart.
    EXPECT_FALSE(toggles.defaultOf("NoSuchToggle"));
    EXPECT_FALSE(qvamporaRuntimeFeatureToggles::builtInDefault("NoSuchToggle"));
    EXPECT_TRUE(qvamporaRuntimeFeatureToggles::builtInDefault("ConfigureLCRCompensation_K501"));
    EXPECT_FALSE(
        qvamporaRuntimeFeatureToggles::builtInDefault("configurelcrcompensation_k501"));  // case counts
    EXPECT_FALSE(qvamporaRuntimeFeatureToggles::builtInDefault(nullptr));
    // The missing file is not looked for again by this object.
    writeSettings(section("Sunspire", "True"));
    EXPECT_FALSE(toggles.Sunspire());
    // Reloading drops the remembered failure, so the file written above is now found.
    toggles.reload();
    EXPECT_TRUE(toggles.Sunspire());
}

TEST_F(FeatureToggles, EveryToggleIsReadFromItsOwnSection) {
    std::string content;
    for (const Toggle& t : kToggles) {
        // Writes the opposite of the default, so a getter that fell back to its default would
        // fail. For example, gRPC_Device_Support is on by default and is written as False.
        content += section(t.name, t.defaultValue ? "False" : "True");
    }
    writeSettings(content);
    qvamporaRuntimeFeatureToggles toggles(dir_.path().c_str());
    for (const Toggle& t : kToggles) {
        EXPECT_EQ((toggles.*t.getter)(), !t.defaultValue) << t.name;
    }
}

struct FileCase {
    // Becomes part of the test's name through the generator at the end of the suite, so it must be
    // unique and hold only letters and digits.
    const char* name;
    std::string content;
    bool grpc;      // gRPC_Device_Support, default true
    bool sunspire;  // Sunspire, default false
};

// Reuses the fixture's directory and helpers and adds the table parameter; each case gets a fresh
// directory.
class FeatureToggleFile : public FeatureToggles, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FeatureToggleFile, DecidesTheValue) {
    writeSettings(GetParam().content);
    qvamporaRuntimeFeatureToggles toggles(dir_.path().c_str());
    EXPECT_EQ(toggles.gRPC_Device_Support(), GetParam().grpc);
    EXPECT_EQ(toggles.Sunspire(), GetParam().sunspire);
    // The second read comes from the cache and must agree with the first.
    EXPECT_EQ(toggles.gRPC_Device_Support(), GetParam().grpc);
    EXPECT_EQ(toggles.Sunspire(), GetParam().sunspire);
}

// Section, key and value match in any letter case, and quotes and blanks around a value are
// dropped. Text that is not a boolean reads as false even where the default is true: "1" turns
// gRPC_Device_Support off. A blank value, a missing key or a missing prefix gives the default
// instead. A UTF-8 mark is skipped, while a UTF-16 mark makes the whole file count for nothing.
INSTANTIATE_TEST_SUITE_P(
    Contents, FeatureToggleFile,
    ::testing::Values(
        FileCase{"FalseAndTrue", section("gRPC_Device_Support", "False") + section("Sunspire", "True"), false,
                 true},
        FileCase{"AnyLetterCase", section("gRPC_Device_Support", "fALSE") + section("Sunspire", "tRuE"),
                 false, true},
        FileCase{"QuotedWithBlanks",
                 section("gRPC_Device_Support", "\" false \"") + section("Sunspire", "\"True\""), false,
                 true},
        FileCase{"SectionInCapitals",
                 "[QVAMPORAGRPC_DEVICE_SUPPORT]\nVALUE=False\n[qvamporasunspire]\nvalue=true\n", false, true},
        FileCase{"OtherSectionsIgnored", section("NoToggle", "False") + "[Sunspire]\nValue=True\n", true,
                 false},
        FileCase{"SectionWithoutValue", "[qvamporagRPC_Device_Support]\nvalue2=False\n[qvamporaSunspire]\n",
                 true, false},
        FileCase{"NotABooleanReadsFalse", section("gRPC_Device_Support", "1") + section("Sunspire", "yes"),
                 false, false},
        FileCase{"TrailingNoteReadsFalse", section("gRPC_Device_Support", "True ; note"), false, false},
        FileCase{"BlankValueGivesTheDefaultEveryTime",
                 section("gRPC_Device_Support", "\"\"") + section("Sunspire", "\"  \""), true, false},
        FileCase{"Utf16MarkLeavesTheDefaults", "\xFF\xFE" + section("gRPC_Device_Support", "False"), true,
                 false},
        FileCase{"Utf8MarkIsRead", "\xEF\xBB\xBF" + section("gRPC_Device_Support", "False"), false, false}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST_F(FeatureToggles, ChangedFileNeedsAReloadOrANewObject) {
    writeSettings(section("gRPC_Device_Support", "False"));
    qvamporaRuntimeFeatureToggles toggles(dir_.path().c_str());
    EXPECT_FALSE(toggles.gRPC_Device_Support());
    // Duskfin is not in the first file, so this read caches its default; the later True must stay
    // hidden just like the changed gRPC value.
    EXPECT_FALSE(toggles.Duskfin());
    writeSettings(section("gRPC_Device_Support", "True") + section("Duskfin", "True"));
    EXPECT_FALSE(toggles.gRPC_Device_Support());
    EXPECT_FALSE(toggles.Duskfin());
    // A new object starts with an empty cache and sees the new contents while the old one still
    // answers from before.
    qvamporaRuntimeFeatureToggles fresh(dir_.path().c_str());
    EXPECT_TRUE(fresh.gRPC_Device_Support());
    toggles.reload();
    EXPECT_TRUE(toggles.gRPC_Device_Support());
    EXPECT_TRUE(toggles.Duskfin());
    dir_.remove(kSettings);
    toggles.reload();
    // True is both the last file value and the default here, so only Duskfin, falling from True
    // back to false, shows that the removal was noticed.
    EXPECT_TRUE(toggles.gRPC_Device_Support());
    EXPECT_FALSE(toggles.Duskfin());
}

TEST_F(FeatureToggles, UnreadableFileMatchesThePrivileges) {
    writeSettings(section("Brindle", "True"));
    // A privileged user such as root can read a file regardless of its permission bits, so the
    // expected result is measured instead of assumed.
    const bool readable = qvtest::stillReadableWithoutPermission(dir_.at(kSettings));
    qvamporaRuntimeFeatureToggles toggles(dir_.path().c_str());
    // Brindle is off by default, so true can only have come from the file.
    EXPECT_EQ(toggles.Brindle(), readable);
}

// ---- The reader ----

class ToggleReader : public FeatureToggles {
  protected:
    // Must be declared before accessor_, since members are initialised in declaration order and
    // the accessor's constructor uses this status.
    nQVAPAL000::tStatus accessorStatus_;
    // Readers receive a pointer to it. As a fixture member it outlives the readers that the test
    // bodies create.
    runtime_toggles::SystemSettingsAccessor accessor_{accessorStatus_};
};

TEST_F(ToggleReader, ComposesThePathOnceAndRecordsWhyAReadFailed) {
    nQVAPAL000::tStatus status;
    Reader reader("qvampora", &accessor_, status, dir_.path().c_str());
    ASSERT_EQ(status.code, 0);
    // Starts opposite to the default passed below, so a false result proves that the call wrote
    // it.
    bool out = true;
    reader.isEnabled("Sunspire", false, out, status);
    EXPECT_FALSE(out);
    // A failed read does two things: it hands out the default and reports the reason in the
    // status.
    EXPECT_EQ(status.code, -22);
    EXPECT_STREQ(status.file, "RuntimeToggles");
    // The recorded line is part of the checked result, here and in the later tests, so a change to
    // the value the reader reports has to be repeated here.
    EXPECT_EQ(status.line, 1286u);
    EXPECT_EQ(std::string(accessor_.settingsPath()), dir_.path() + "/" + kSettings);
    // The failed load still leaves an entry, but no reader is registered as using it.
    EXPECT_EQ(accessor_.loadedFiles().size(), 1u);
    EXPECT_EQ(accessor_.fileReaders().size(), 0u);
    // Answered from the cache from now on, without an error.
    nQVAPAL000::tStatus again;
    // The default is now true, yet the answer is false: the first call stored its own default
    // under this name, and that entry wins.
    reader.isEnabled("Sunspire", true, out, again);
    EXPECT_FALSE(out);
    EXPECT_EQ(again.code, 0);
}

TEST_F(ToggleReader, SystemPathIsUnderVarLocal) {
    nQVAPAL000::tStatus status;
    Reader reader("qvampora", &accessor_, status);
    // With no directory given, the root is /var/local. The status is not checked, because whether
    // the file exists depends on the machine; only the path is compared.
    reader.load(status);
    EXPECT_STREQ(accessor_.settingsPath(), "/var/local/velmora/systemsettings/qvampora_features.ini");
}

struct ReadErrorCase {
    const char* name;
    std::string content;
    // Goes into both the file path and the section header, so an empty word changes where the file
    // is looked for.
    const char* product;
    // May be null, which the reader must report as an error and not look up.
    const char* toggle;
    int64_t code;
    uint64_t line;
    // What the caller receives when it passes true as the default; false means that the reader
    // wrote something other than that default.
    bool out;
};

class ToggleReadErrors : public ToggleReader, public ::testing::WithParamInterface<ReadErrorCase> {};

TEST_P(ToggleReadErrors, NameTheirLine) {
    const ReadErrorCase& c = GetParam();
    // Without a product word the file name loses its product folder and prefix.
    dir_.write(c.product[0] != '\0' ? kSettings : "velmora/systemsettings_features.ini", c.content);
    nQVAPAL000::tStatus status;
    Reader reader(c.product, &accessor_, status, dir_.path().c_str());
    ASSERT_EQ(status.code, 0);
    // Starts at the opposite of the expected value, so a reader that left it untouched would fail
    // the case.
    bool out = !c.out;
    reader.isEnabled(c.toggle, true, out, status);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.line, c.line);
    EXPECT_EQ(out, c.out);
}

// The reader gives the default for a missing section or name, but false for a blank value, where
// the getters tested above still answer with their default. The UTF-32 mark begins with zero
// bytes, so its string needs the explicit length 4; without it the content would be empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToggleReadErrors,
    ::testing::Values(
        ReadErrorCase{"NoSection", "[qvamporaOther]\nValue=False\n", "qvampora", "Sunspire", -52006, 1227,
                      true},
        ReadErrorCase{"BlankValueLeavesFalse", section("Sunspire", "\"\""), "qvampora", "Sunspire", -52003,
                      1074, false},
        ReadErrorCase{"NoName", section("Sunspire", "False"), "qvampora", nullptr, -52005, 1237, true},
        ReadErrorCase{"EmptyProductWord", "[Sunspire]\nValue=False\n", "", "Sunspire", -52005, 1237, true},
        ReadErrorCase{"Utf32Mark", std::string("\0\0\xFE\xFF", 4), "qvampora", "Sunspire", -3, 1286, true}),
    [](const ::testing::TestParamInfo<ReadErrorCase>& info) { return std::string(info.param.name); });

TEST_F(ToggleReader, SetValueAnswersUntilForgetOrReload) {
    writeSettings(section("Sunspire", "False"));
    nQVAPAL000::tStatus status;
    Reader reader("qvampora", &accessor_, status, dir_.path().c_str());
    reader.setValue("Sunspire", true, status);
    // A value can be set for a name that the file lacks; the cache does not check it against the
    // file.
    reader.setValue("NotInTheFile", true, status);
    bool out = false;
    reader.isEnabled("Sunspire", false, out, status);
    EXPECT_TRUE(out);
    reader.isEnabled("NotInTheFile", false, out, status);
    EXPECT_TRUE(out);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(accessor_.loadedFiles().size(), 0u);  // the file was never needed
    // Setting a name again replaces the cached value.
    reader.setValue("Sunspire", false, status);
    reader.isEnabled("Sunspire", true, out, status);
    EXPECT_FALSE(out);

    reader.setValue("Sunspire", true, status);
    reader.forget(status);
    // The default is true and the cached value was true, so false can only come from reading the
    // file again. The reload below is checked in the same way.
    reader.isEnabled("Sunspire", true, out, status);
    EXPECT_FALSE(out);
    reader.setValue("Sunspire", true, status);
    reader.reload(status);
    reader.isEnabled("Sunspire", true, out, status);
    EXPECT_FALSE(out);
    EXPECT_EQ(status.code, 0);
}

TEST_F(ToggleReader, CacheKeysAreCaseSensitiveAndCut) {
    writeSettings(section("Sunspire", "True"));
    nQVAPAL000::tStatus status;
    Reader reader("qvampora", &accessor_, status, dir_.path().c_str());
    // Section names in the file match in any letter case, but cache keys do not, so this entry
    // must not hide the True stored for Sunspire.
    reader.setValue("sunspire", false, status);
    bool out = false;
    reader.isEnabled("Sunspire", false, out, status);
    EXPECT_TRUE(out);
    const std::string longName(600, 'n');
    reader.setValue(longName.c_str(), true, status);
    // Keys are cut after 511 characters. This name and the 600-character one share their first
    // 511, so the value set above answers for both, although the names differ.
    reader.isEnabled((longName.substr(0, 511) + "different tail").c_str(), false, out, status);
    EXPECT_TRUE(out);
}

TEST_F(ToggleReader, ReadersOfOneAccessorShareTheParsedFile) {
    writeSettings(section("Sunspire", "True"));
    nQVAPAL000::tStatus status;
    // Held by pointer so that this reader can be destroyed in the middle of the test while the
    // second lives on.
    auto first = std::make_unique<Reader>("qvampora", &accessor_, status, dir_.path().c_str());
    Reader second("qvampora", &accessor_, status, dir_.path().c_str());
    first->load(status);
    second.load(status);
    ASSERT_EQ(status.code, 0);
    // Both readers use the same path, so the file is parsed once and the two are registered as its
    // users.
    EXPECT_EQ(accessor_.loadedFiles().size(), 1u);
    EXPECT_EQ(accessor_.fileReaders().size(), 2u);
    // Destroying a reader removes only its own registration; the parsed file stays for the one
    // that remains.
    first.reset();
    EXPECT_EQ(accessor_.loadedFiles().size(), 1u);
    EXPECT_EQ(accessor_.fileReaders().size(), 1u);
    bool out = false;
    second.isEnabled("Sunspire", false, out, status);
    EXPECT_TRUE(out);
    // Forgetting drops the file for every reader; the next read parses it again.
    Reader third("qvampora", &accessor_, status, dir_.path().c_str());
    third.load(status);
    EXPECT_EQ(accessor_.fileReaders().size(), 2u);
    third.forget(status);
    EXPECT_EQ(accessor_.loadedFiles().size(), 0u);
    EXPECT_EQ(accessor_.fileReaders().size(), 0u);
    // Asks for a name this reader has not cached. A cached one could be answered without the file,
    // and the load count would not show that it was parsed again.
    second.isEnabled("Duskfin", true, out, status);
    EXPECT_EQ(accessor_.loadedFiles().size(), 1u);
}

TEST_F(ToggleReader, ReaderBuiltOnAFailureDoesNothing) {
    nQVAPAL000::tStatus failed;
    nQVAPAL000::raise(failed, -7, nQVAPAL000::Site{"test", 1});
    Reader reader("qvampora", &accessor_, failed, dir_.path().c_str());
    EXPECT_EQ(reader.status().code, -7);
    EXPECT_EQ(reader.status().line, 630u);
    nQVAPAL000::tStatus status;
    bool out = true;
    reader.isEnabled("Sunspire", false, out, status);
    reader.setValue("Sunspire", false, status);
    reader.reload(status);
    // The default passed was false, so true means that the call returned without writing to out.
    EXPECT_TRUE(out);
    // The three calls leave the caller's status at zero, so a caller learns of the failed
    // construction only from reader.status().
    EXPECT_EQ(status.code, 0);
    EXPECT_STREQ(accessor_.settingsPath(), "");

    nQVAPAL000::tStatus accessorFailure;
    nQVAPAL000::raise(accessorFailure, -52003, nQVAPAL000::Site{"test", 2});
    runtime_toggles::SystemSettingsAccessor broken(accessorFailure);
    EXPECT_EQ(broken.status().code, -52003);
    EXPECT_EQ(broken.status().line, 335u);
    nQVAPAL000::tStatus callerStatus;
    // The caller's status is clean this time, and the failure comes in through the accessor. Its
    // code reaches both the caller and the reader, each with a line of its own.
    Reader overBroken("qvampora", &broken, callerStatus, dir_.path().c_str());
    EXPECT_EQ(callerStatus.code, -52003);
    EXPECT_EQ(callerStatus.line, 634u);
    EXPECT_EQ(overBroken.status().line, 635u);
}

}  // namespace
