// The function catalogue against facts written down here from the interface descriptions, never
// read back from the catalogue: list sizes, the run-time driver list, one row of every table of
// functions, the trace numbers and which functions the independent-channels plug-in exports.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "catalogue/attribute_names.h"
#include "catalogue/entry_descriptors.h"
#include "catalogue/plugin_tables.h"
#include "impexp/importexport/errors.h"
#include "koivi/qvamporalibrary.h"
#include "qvslid/driverSetup/utilities.h"
#include "support/ivierrors.h"
#include "support/qvamporaerrors.h"
#include "support/qvmxl_errors.h"

namespace {

using qvcatalogue::Family;
using qvcatalogue::FunctionDescriptor;

// Scans the catalogue from its start and returns the first row with that name, or null when there
// is none. The pointer is into kFunctions itself, so nothing has to be freed. Callers must test it
// before use, since a misspelt name ends here as null.
const FunctionDescriptor* find(const std::string& name) {
    for (const auto& f : qvcatalogue::kFunctions) {
        // Rows whose body is kEntryOnly are passed over even when the name matches, just as the
        // export counts further down leave them out. Such a row can still be reached by its
        // position, through findEntry.
        if (f.name == name && f.body != qvcatalogue::Body::kEntryOnly) {
            return &f;
        }
    }
    return nullptr;
}

// Looks a row up by position instead of name. Both keys are needed because entry numbers start
// again in each family: entry 0 is qvAmpora_init in kObsolete and qvAmpora_ReadRegister in
// kPrivate. Unlike find, it does not look at the body, so it may return a kEntryOnly row.
const FunctionDescriptor* findEntry(Family family, int entry) {
    for (const auto& f : qvcatalogue::kFunctions) {
        if (f.family == family && f.entry == entry) {
            return &f;
        }
    }
    return nullptr;
}

// Makes optional C strings comparable with EXPECT_EQ, which would compare the addresses of two
// plain pointers. Building a std::string from null is undefined, so null becomes "(null)", which
// matches another null and stays distinct from an empty string.
std::string text(const char* s) {
    return s != nullptr ? s : "(null)";
}

// The sizes are literals, so a function added to a list or taken from it has to be entered here
// too. The checks are independent: one wrong size does not hide the others.
TEST(FunctionCatalogue, PluginListsHaveTheirSizes) {
    EXPECT_EQ(qvampora::qvamporaWrapper::kEntryCount, 166);
    EXPECT_EQ(qvampora::qvamporaGxWrapper::kEntryCount, 16);
    EXPECT_EQ(qvampora::qvamporaObsoleteWrapper::kEntryCount, 7);
    EXPECT_EQ(qvampora::qvamporaRemoteDebugWrapper::kEntryCount, 16);
    EXPECT_EQ(qvampora::qvamporaPrivateWrapper::kEntryCount, 37);
    EXPECT_EQ(qvampora::qvamporaHiddenWrapper::kEntryCount, 6);
    EXPECT_EQ(qvampora::qvamporaInternalWrapper::kEntryCount, 1);
    EXPECT_EQ(qvampora::setGxRTTLSWrapper::kEntryCount, 1);
}

// Samples that show a shifted list. A name inserted at entry 10 of the first list would leave
// entries 0 and 8 in place but move those expected at 84, 139 and 165. Several samples sit at the
// last entry, such as 165 of 166 and 36 of 37.
TEST(FunctionCatalogue, PluginListNamesSitAtTheirEntries) {
    struct Row {
        // First element of one wrapper's name array. The pointer carries no length, so a new row
        // must keep its entry below that wrapper's kEntryCount; the loop below indexes without a
        // check.
        const char* const* names;
        int entry;
        // Spelt as the list holds it, mostly without the "qvAmpora_" prefix. Entries 12 and 13 of
        // the Gx list do carry it, so the prefix cannot simply be added or stripped for every
        // list.
        const char* name;
    };
    const Row rows[] = {
        {qvampora::qvamporaWrapper::kEntryNames, 0, "InitializeWithChannels"},
        {qvampora::qvamporaWrapper::kEntryNames, 8, "ConfigureVoltageLevel"},
        {qvampora::qvamporaWrapper::kEntryNames, 84, "GetLCRCompensationLastDateAndTime"},
        {qvampora::qvamporaWrapper::kEntryNames, 139, "error_message"},
        {qvampora::qvamporaWrapper::kEntryNames, 165, "GetLCRCompensationData"},
        {qvampora::qvamporaGxWrapper::kEntryNames, 12, "qvAmpora_DiscoverCurrentRanges"},
        {qvampora::qvamporaGxWrapper::kEntryNames, 13, "qvAmpora_GetNextInstructionSequence"},
        {qvampora::qvamporaGxWrapper::kEntryNames, 15, "GetReservedResourcesForDevice"},
        {qvampora::qvamporaObsoleteWrapper::kEntryNames, 1, "InitWithOptions"},
        {qvampora::qvamporaObsoleteWrapper::kEntryNames, 6, "CalAdjustACImpedanceReference"},
        {qvampora::qvamporaRemoteDebugWrapper::kEntryNames, 9, "InitializeSessionForServer"},
        {qvampora::qvamporaRemoteDebugWrapper::kEntryNames, 15, "RevokeControlWithIndependentChannels"},
        {qvampora::qvamporaPrivateWrapper::kEntryNames, 7, "IviInit"},
        {qvampora::qvamporaPrivateWrapper::kEntryNames, 36, "GetAttributeName"},
        {qvampora::qvamporaHiddenWrapper::kEntryNames, 5, "ParseChannelCount"},
        {qvampora::qvamporaInternalWrapper::kEntryNames, 0, "SetCloseFunctionPointer"},
        {qvampora::setGxRTTLSWrapper::kEntryNames, 0, "SetGxRTTLSIndex"},
    };
    for (const Row& row : rows) {
        // Compares the characters, not the pointers. The entry number is added to the message
        // because the loop is shared by all the rows.
        EXPECT_STREQ(row.names[row.entry], row.name) << "entry " << row.entry;
    }
}

// Turns the list round, from position to name into name to positions, and checks the repeated
// names from both sides: no name outside the expected six repeats, and each of the six sits at
// exactly its two positions.
TEST(FunctionCatalogue, DriverListHas248PositionsAndSixNamesTwice) {
    using qvampora_wrapper::QVAmporaLibrary;
    // Fatal, because the landmarks below index the array directly, up to position 247. With a
    // shorter list they would read past its end.
    ASSERT_EQ(QVAmporaLibrary::kEntryCount, 248u);
    std::map<std::string, std::set<std::size_t>> positions;
    for (std::size_t k = 0; k < QVAmporaLibrary::kEntryCount; ++k) {
        // The first sight of a name creates its empty set, and a repeat adds a second position to
        // the same set. "Gx_qvAmpora_close" therefore ends as {2, 176}.
        positions[QVAmporaLibrary::kSymbolNames[k]].insert(k);
    }
    // 248 positions less one for each of the six repeated names leaves 242 distinct ones. This has
    // to be checked before the lookups with positions[name] below, which add a key for a name that
    // is absent.
    EXPECT_EQ(positions.size(), 242u);
    const std::map<std::string, std::set<std::size_t>> twice = {
        {"Gx_qvAmpora_close", {2, 176}},
        {"Gx_qvAmpora_MeasureMultiple", {41, 179}},
        {"Gx_qvAmpora_InitExtCal", {58, 177}},
        {"Gx_qvAmpora_CloseExtCal", {59, 178}},
        {"Gx_qvAmpora_InitWithOptions", {174, 189}},
        {"Gx_qvAmpora_init", {175, 188}},
    };
    // Finds a repeat that the table above does not know of. It does not look at where the repeats
    // are; the next loop does that.
    for (const auto& [name, where] : positions) {
        if (where.size() > 1) {
            EXPECT_EQ(twice.count(name), 1u) << name;
        }
    }
    for (const auto& [name, where] : twice) {
        // Compares whole sets, so a third occurrence fails as well as a moved one. A name missing
        // from the list yields an empty set here and fails the comparison instead of stopping the
        // test.
        EXPECT_EQ(positions[name], where) << name;
    }
    // Landmarks of the list: its ends and the starts of the blocks after the public ones.
    const std::map<std::size_t, std::string> landmarks = {
        {0, "qvAmpora_InitializeWithChannels"},  {3, "qvAmpora_ConfigureSourceMode"},
        {166, "qvAmpora_GetSequenceStep"},       {172, "Gx_qvAmpora_InitializeWithIndependentChannels"},
        {184, "qvAmpora_DiscoverCurrentRanges"}, {190, "qvAmpora_ConfigureOutputRange"},
        {195, "qvAmpora_ReadRegister"},          {231, "qvAmpora_GetAttributeName"},
        {241, "InitializeSessionForServer"},     {247, "qvAmpora_RevokeControlWithIndependentChannels"},
    };
    for (const auto& [k, name] : landmarks) {
        EXPECT_STREQ(QVAmporaLibrary::kSymbolNames[k], name.c_str()) << "position " << k;
    }
}

// One row of every table of functions: export, list, entry, how it is logged, where it reports.
struct Row {
    // The exported name, used both as the key for find and as the name of the generated test. It
    // must therefore be unique among the rows and hold only letters, digits and underscores, as
    // GoogleTest demands of parameter names.
    const char* name;
    Family family;
    // Position within the family's own list, not in the run-time driver list:
    // qvAmpora_GetAttributeName is entry 36 here and position 231 there.
    int entry;
    int traceNumber;  // -1: not logged
    // The name that goes with the trace number, which need not be the export's own:
    // Gx_qvAmpora_DetachGrpcSession is logged as qvAmpora_close, number 96. It is null in the rows
    // whose number is -1.
    const char* tracedName;
    const char* siteFile;  // null: not fixed
    // Compared only when siteFile is set. The 0 in the other rows is a filler and says nothing
    // about the descriptor.
    int siteLine;
};

// Holds no state of its own; it only hands each Row to the test body, so the rows do not depend on
// one another or on their order.
class CatalogueRow : public ::testing::TestWithParam<Row> {};

TEST_P(CatalogueRow, MatchesItsTable) {
    const Row& row = GetParam();
    const FunctionDescriptor* f = find(row.name);
    // Fatal, since every check below reads through the pointer. find also gives null for a name
    // that has nothing but a kEntryOnly row.
    ASSERT_NE(f, nullptr) << row.name;
    EXPECT_EQ(f->family, row.family);
    EXPECT_EQ(f->entry, row.entry);
    EXPECT_EQ(f->traceNumber, row.traceNumber);
    // Goes through text because both sides are null for a function that is not logged, and two
    // nulls must count as equal.
    EXPECT_EQ(text(f->tracedName), text(row.tracedName));
    // A null file in the row means that the site is left open, not that the descriptor must have
    // none. To pin a site, give the row both the file and the line.
    if (row.siteFile != nullptr) {
        EXPECT_EQ(text(f->siteFile), row.siteFile);
        EXPECT_EQ(f->siteLine, row.siteLine);
    }
}

// Makes one test per row, named after the row's function by the function at the end, so a failure
// names the export directly. To cover another function, add a row; a second row with the same name
// would be refused as a duplicate test name.
INSTANTIATE_TEST_SUITE_P(
    EveryTable, CatalogueRow,
    ::testing::Values(
        // openings and their graphical-host twins
        Row{"qvAmpora_init", Family::kObsolete, 0, 3, "qvAmpora_init", "qvamporaObsolete_implementations",
            80},
        Row{"qvAmpora_InitExtCal", Family::kPublic, 58, 116, "qvAmpora_InitExtCal",
            "qvampora_implementations", 243},
        Row{"qvAmpora_InitializeWithIndependentChannels", Family::kPublic, 1, 22,
            "qvAmpora_InitializeWithIndependentChannels", "qvampora_implementations", 169},
        Row{"Gx_qvAmpora_InitWithOptions", Family::kGraphicalHost, 2, 138, "qvAmpora_InitWithOptions",
            "qvamporaGx_implementations", 158},
        // errors, closing, gRPC, server and device queries
        Row{"qvAmpora_error_message", Family::kPublic, 139, 147, "qvAmpora_error_message", nullptr, 0},
        Row{"qvAmpora_CloseExtCal", Family::kPublic, 59, 173, "qvAmpora_CloseExtCal", nullptr, 0},
        Row{"Gx_qvAmpora_close", Family::kGraphicalHost, 4, 96, "qvAmpora_close", nullptr, 0},
        Row{"Gx_qvAmpora_AttachGrpcSession", Family::kGraphicalHost, 10, 222, "qvAmpora_AttachGrpcSession",
            nullptr, 0},
        Row{"Gx_qvAmpora_DetachGrpcSession", Family::kGraphicalHost, 11, 96, "qvAmpora_close", nullptr, 0},
        Row{"qvAmpora_RevokeControl", Family::kRemoteDebug, 14, -1, nullptr, nullptr, 0},
        Row{"Gx_qvAmpora_GetReservedResourcesForDevice", Family::kGraphicalHost, 15, -1, nullptr, nullptr, 0},
        Row{"qvAmpora_GetAttributeName", Family::kPrivate, 36, -1, nullptr, nullptr, 0},
        // generated public entry points, one per table
        Row{"qvAmpora_ConfigurePulseVoltageLevelRange", Family::kPublic, 21, 6,
            "qvAmpora_ConfigurePulseVoltageLevelRange", nullptr, 0},
        Row{"qvAmpora_CreateAdvancedSequenceCommitStepWithChannels", Family::kPublic, 33, 31,
            "qvAmpora_CreateAdvancedSequenceCommitStepWithChannels", nullptr, 0},
        Row{"qvAmpora_FetchMultiple", Family::kPublic, 42, 179, "qvAmpora_FetchMultiple", nullptr, 0},
        Row{"qvAmpora_QueryMinCurrentLimit", Family::kPublic, 57, 117, "qvAmpora_QueryMinCurrentLimit",
            nullptr, 0},
        Row{"qvAmpora_CalAdjustACFlatness", Family::kPublic, 71, 0, "qvAmpora_CalAdjustACFlatness", nullptr,
            0},
        Row{"qvAmpora_GetLCRCompensationLastDateAndTime", Family::kPublic, 84, 160,
            "qvAmpora_GetLCRCompensationLastDateAndTime", nullptr, 0},
        Row{"qvAmpora_DisableSequenceAdvanceTriggerWithChannels", Family::kPublic, 96, 163,
            "qvAmpora_DisableSequenceAdvanceTriggerWithChannels", nullptr, 0},
        Row{"qvAmpora_ConfigureSoftwareEdgeShutdownTriggerWithChannels", Family::kPublic, 114, 14,
            "qvAmpora_ConfigureSoftwareEdgeShutdownTriggerWithChannels", nullptr, 0},
        Row{"qvAmpora_SendSoftwareEdgeTrigger", Family::kPublic, 118, 1, "qvAmpora_SendSoftwareEdgeTrigger",
            nullptr, 0},
        Row{"qvAmpora_UnlockSession", Family::kPublic, 142, 51, "qvAmpora_UnlockSession", nullptr, 0},
        Row{"qvAmpora_GetAttributeViString", Family::kPublic, 152, 162, "qvAmpora_GetAttributeViString",
            nullptr, 0},
        Row{"qvAmpora_ExportAttributeConfigurationBuffer", Family::kPublic, 158, 144,
            "qvAmpora_ExportAttributeConfigurationBuffer", nullptr, 0},
        Row{"qvAmpora_PerformLCRLoadCompensation", Family::kPublic, 161, 231,
            "qvAmpora_PerformLCRLoadCompensation", nullptr, 0},
        // extension families
        Row{"qvAmpora_CalAdjustACImpedanceReference", Family::kObsolete, 6, 152,
            "qvAmpora_CalAdjustACImpedanceReference", "dvl/qvamporaObsolete", 149},
        Row{"Gx_qvAmpora_MeasureMultipleLCR", Family::kGraphicalHost, 8, 45, "qvAmpora_MeasureMultipleLCR",
            "dvl/qvamporaGx", 133},
        Row{"qvAmpora_GetNextInstructionSequence", Family::kGraphicalHost, 13, -1, nullptr, "dvl/qvamporaGx",
            205},
        Row{"qvAmpora_GetTriggerStateByName", Family::kHidden, 4, -1, nullptr, "dvl/qvamporaHidden", 193},
        Row{"qvAmpora_GetLiveMeasurements", Family::kRemoteDebug, 7, -1, nullptr, "dvl/qvamporaRemoteDebug",
            307},
        Row{"qvAmpora_GetNumberOfStepsInAdvancedSequence", Family::kPrivate, 30, -1, nullptr,
            "dvl/qvamporaPrivate", 1045},
        Row{"qvAmpora_IviInit", Family::kPrivate, 7, -1, nullptr, "dvl/qvamporaPrivate", 307},
        // a second row of the opening, closing, error, server, gRPC and device-query tables
        Row{"qvAmpora_InitWithOptions", Family::kObsolete, 1, 138, "qvAmpora_InitWithOptions",
            "qvamporaObsolete_implementations", 131},
        Row{"Gx_qvAmpora_InitializeWithChannels", Family::kGraphicalHost, 1, 154,
            "qvAmpora_InitializeWithChannels", "qvamporaGx_implementations", 215},
        Row{"Gx_qvAmpora_CloseExtCal", Family::kGraphicalHost, 6, 173, "qvAmpora_CloseExtCal", nullptr, 0},
        Row{"qvAmpora_GetError", Family::kPublic, 137, 113, "qvAmpora_GetError", nullptr, 0},
        Row{"qvAmpora_AllocateServer", Family::kRemoteDebug, 11, -1, nullptr, nullptr, 0},
        Row{"Gx_qvAmpora_InitializeWithIndependentChannelsForGrpcSession", Family::kGraphicalHost, 9, 131,
            "qvAmpora_InitializeWithIndependentChannelsForGrpcSession", nullptr, 0},
        Row{"qvAmpora_GetOpenSessionsInformation", Family::kPrivate, 11, -1, nullptr, nullptr, 0},
        // generated public entry points beside the first row of their tables
        Row{"qvAmpora_ConfigureApertureTime", Family::kPublic, 36, 229, "qvAmpora_ConfigureApertureTime",
            nullptr, 0},
        Row{"qvAmpora_ConfigureOVP", Family::kPublic, 136, 226, "qvAmpora_ConfigureOVP", nullptr, 0},
        Row{"qvAmpora_GetAttributeViSession", Family::kPublic, 153, 230, "qvAmpora_GetAttributeViSession",
            nullptr, 0},
        // every group of the extension families
        Row{"qvAmpora_ConfigureOutputRange", Family::kObsolete, 2, 183, "qvAmpora_ConfigureOutputRange",
            "dvl/qvamporaObsolete", 61},
        Row{"Gx_qvAmpora_MeasureMultipleWithCompliance", Family::kGraphicalHost, 14, -1, nullptr,
            "dvl/qvamporaGx", 243},
        Row{"qvAmpora_ParseChannelCount", Family::kHidden, 5, -1, nullptr, "dvl/qvamporaHidden", 232},
        Row{"qvAmpora_RequestPrivilege", Family::kRemoteDebug, 13, -1, nullptr, "dvl/qvamporaRemoteDebug",
            392},
        Row{"qvAmpora_ReadRegister", Family::kPrivate, 0, -1, nullptr, "dvl/qvamporaPrivate", 50},
        Row{"qvAmpora_CalAdjustResidualCMRRAndRangeChange", Family::kPrivate, 9, -1, nullptr,
            "dvl/qvamporaPrivate", 373},
        Row{"qvAmpora_DisableParentSessionAutoClose", Family::kPrivate, 13, -1, nullptr,
            "dvl/qvamporaPrivate", 442},
        Row{"qvAmpora_GetAttributeWithOptionsViSession", Family::kPrivate, 18, -1, nullptr,
            "dvl/qvamporaPrivate", 623},
        Row{"qvAmpora_GetConfiguredLCRCompensationData", Family::kPrivate, 31, -1, nullptr,
            "dvl/qvamporaPrivate", 1156},
        Row{"qvAmpora_ClearAlarm", Family::kPrivate, 35, -1, nullptr, "dvl/qvamporaPrivate", 1338}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Walks the public list by position, so it also shows that the catalogue has a row for each of the
// 166 entries. Eight of them are expected to be hand-written and the other 158 generated.
TEST(FunctionCatalogue, HandWrittenEntriesOfThePublicList) {
    // Among these are the openings at 0, 1 and 58, CloseExtCal at 59 and the error functions at
    // 137 and 139. An entry whose body changes from generated to hand-written, or back, must be
    // moved in or out of this set.
    const std::set<int> handWritten = {0, 1, 2, 58, 59, 137, 138, 139};
    for (int k = 0; k < 166; ++k) {
        const FunctionDescriptor* f = findEntry(Family::kPublic, k);
        // Stops at the first gap in the list, as the checks below need the row.
        ASSERT_NE(f, nullptr) << k;
        const auto expected =
            handWritten.count(k) != 0 ? qvcatalogue::Body::kHandWritten : qvcatalogue::Body::kGenerated;
        // Since findEntry does not filter on the body, this comparison also rejects a public entry
        // that is present only as kEntryOnly.
        EXPECT_EQ(f->body, expected) << f->name;
        // Ties the two spellings together: the entry name "ConfigureVoltageLevel" at position 8
        // must belong to the export "qvAmpora_ConfigureVoltageLevel".
        EXPECT_EQ(std::string(f->name), std::string("qvAmpora_") + f->entryName)
            << "every public entry is logged";
        // Zero is a real trace number, that of qvAmpora_CalAdjustACFlatness, so the bound includes
        // it. Only a negative number means not logged.
        EXPECT_GE(f->traceNumber, 0) << f->name;
    }
}

// Builds a map from trace number to logged name. Two names under one number fail inside the loop;
// one name under two numbers adds an entry to the map, which the size check at the end shows.
TEST(FunctionCatalogue, EachLoggedNameHasItsOwnNumber) {
    std::map<int, std::string> owner;
    for (const auto& f : qvcatalogue::kFunctions) {
        // Unlogged rows would otherwise all meet under the same number, -1, and their traced name
        // can be null, from which no std::string may be built.
        if (f.traceNumber < 0) {
            continue;
        }
        // emplace leaves an existing entry untouched, so the first row with a number fixes its
        // name and each later row is compared with that. Number 96 is fixed as qvAmpora_close, and
        // Gx_qvAmpora_DetachGrpcSession, which shares it, must carry that same name.
        const auto [it, fresh] = owner.emplace(f.traceNumber, f.tracedName);
        EXPECT_EQ(it->second, f.tracedName) << "number " << f.traceNumber << " of " << f.name;
    }
    // The twins that are logged under their public function's name and number.
    const std::map<std::string, std::string> twins = {
        {"Gx_qvAmpora_MeasureMultiple", "qvAmpora_MeasureMultiple"},
        {"Gx_qvAmpora_MeasureMultipleLCR", "qvAmpora_MeasureMultipleLCR"},
        {"Gx_qvAmpora_init", "qvAmpora_init"},
        {"Gx_qvAmpora_CloseExtCal", "qvAmpora_CloseExtCal"},
    };
    for (const auto& [twin, original] : twins) {
        ASSERT_NE(find(twin), nullptr);
        // The loop above compares names only among rows with equal numbers, so it would not notice
        // a twin that had a number to itself. Here the twin's number is compared with that of its
        // public function.
        EXPECT_EQ(find(twin)->traceNumber, find(original)->traceNumber) << twin;
    }
    // 166 public functions, the two obsolete openings, five obsolete entry points and the two
    // gRPC openings are logged under names of their own.
    EXPECT_EQ(owner.size(), 166u + 2 + 5 + 2);
}

// Counts the exports of two libraries in one pass. The first three counters sort rows by their
// export name, the last two by their name in the independent-channels plug-in, and one row can add
// to both groups.
TEST(FunctionCatalogue, ExportCountsOfBothLibraries) {
    int qvAmpora = 0, gx = 0, other = 0, zel = 0, zelGx = 0;
    for (const auto& f : qvcatalogue::kFunctions) {
        // Applies to the first group only. A kEntryOnly row is no export under its own name, yet
        // it is still counted below when it has a plug-in name.
        if (f.body != qvcatalogue::Body::kEntryOnly) {
            // rfind with position 0 can match only at the very start, which makes it a prefix
            // test. "Gx_qvAmpora_close" contains "qvAmpora_" further in, but is still counted as
            // gx.
            const std::string name = f.name;
            (name.rfind("qvAmpora_", 0) == 0 ? qvAmpora : name.rfind("Gx_qvAmpora_", 0) == 0 ? gx : other)++;
        }
        // Null means that the plug-in does not export the function. Any name without the Gx prefix
        // goes to zel, so that counter also takes in names of an unexpected form.
        if (f.zelName != nullptr) {
            (std::string(f.zelName).rfind("Gx_qvAmporaZel_", 0) == 0 ? zelGx : zel)++;
        }
    }
    // With the 14 and the 5 below, this makes 251 rows that are more than a bare entry. A new
    // export changes exactly one of the three numbers, and one of the plug-in's two as well if the
    // plug-in provides it.
    EXPECT_EQ(qvAmpora, 232);
    EXPECT_EQ(gx, 14);
    // The two server openings, the host's index hook, the translator's factory and the entry through
    // which libraries loaded later hand their fork work to the driver.
    EXPECT_EQ(other, 5);
    EXPECT_EQ(zel, 188);
    EXPECT_EQ(zelGx, 5);
}

// A null in the table is itself an expectation: the function exists in the catalogue but must have
// no plug-in name. Where there is one, it is the public name with "qvAmpora_" turned into
// "qvAmporaZel_", after the "Gx_" if there is one.
TEST(FunctionCatalogue, IndependentChannelsPluginExports) {
    // Public functions the plug-in does not provide, and neighbours that it does.
    const std::map<std::string, const char*> expected = {
        {"qvAmpora_InvalidateAllAttributes", nullptr},
        {"qvAmpora_ConfigureOVP", nullptr},
        {"qvAmpora_error_query", nullptr},
        {"qvAmpora_SetAttributeViSession", nullptr},
        {"qvAmpora_GetAttributeViSession", nullptr},
        {"qvAmpora_InitializeWithChannels", nullptr},
        {"qvAmpora_InitExtCal", nullptr},
        {"qvAmpora_ClearError", nullptr},
        {"qvAmpora_ResetWithDefaults", "qvAmporaZel_ResetWithDefaults"},
        {"qvAmpora_GetError", "qvAmporaZel_GetError"},
        {"qvAmpora_SetAttributeViBoolean", "qvAmporaZel_SetAttributeViBoolean"},
        {"qvAmpora_close", "qvAmporaZel_close"},
        {"Gx_qvAmpora_close", "Gx_qvAmporaZel_close"},
        {"Gx_qvAmpora_MeasureMultipleWithCompliance", "Gx_qvAmporaZel_MeasureMultipleWithCompliance"},
        {"qvAmpora_DiscoverCurrentRanges", nullptr},
        {"qvAmpora_GetLCRCustomCableCompensationData", "qvAmporaZel_GetLCRCustomCableCompensationData"},
        {"qvAmpora_ResetOutputProtection", nullptr},
        {"qvAmpora_AttributeWasSetByUser", "qvAmporaZel_AttributeWasSetByUser"},
        {"qvAmpora_RequestPrivilege", nullptr},
        {"qvAmpora_GetSessionState", "qvAmporaZel_GetSessionState"},
        {"qvAmpora_DisableParentSessionAutoClose", nullptr},
        {"qvAmpora_GetAttributeWithOptionsViSession", nullptr},
        {"qvAmpora_ParseChannelCount", "qvAmporaZel_ParseChannelCount"},
        {"qvAmpora_GetTriggerState", nullptr},
        {"qvAmpora_InitWithOptions", nullptr},
        {"Gx_qvAmpora_InitializeWithChannels", nullptr},
        {"Gx_qvAmpora_MeasureMultipleLCR", "Gx_qvAmporaZel_MeasureMultipleLCR"},
        {"qvAmpora_ConfigureOutputRange", nullptr},
        {"qvAmpora_ConfigureLCRCustomCableCompensation", "qvAmporaZel_ConfigureLCRCustomCableCompensation"},
        {"qvAmpora_ReadRegister", nullptr},
        {"qvAmpora_GetConfiguredLCRCompensationData", "qvAmporaZel_GetConfiguredLCRCompensationData"},
        {"qvAmpora_ClearAlarm", "qvAmporaZel_ClearAlarm"},
        {"qvAmpora_GetLastRetrievedMeasurementLCR", "qvAmporaZel_GetLastRetrievedMeasurementLCR"},
    };
    for (const auto& [name, zel] : expected) {
        const FunctionDescriptor* f = find(name);
        // Separates a function missing from the catalogue from one that is there without a plug-in
        // export; without it, the next line would read through null.
        ASSERT_NE(f, nullptr) << name;
        // Both sides may be null, and text makes that an ordinary match. It also shows "(null)" in
        // the message when only one side has a name.
        EXPECT_EQ(text(f->zelName), text(zel)) << name;
    }
    // Fetched by family and entry, which works whatever the row's body is, whereas find would skip
    // a kEntryOnly row.
    const FunctionDescriptor* close = findEntry(Family::kInternal, 0);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(text(close->zelName), "qvAmporaZel_SetCloseFunctionPointer");
    EXPECT_EQ(findEntry(Family::kRealTimeIndex, 0)->zelName, nullptr);
}

// Entries 143 to 154 are twelve positions, both ends included. The range check keeps the mark off
// other functions and the count shows that none of the twelve has lost it, given one row per
// entry.
TEST(FunctionCatalogue, AttributeLoggingMarksTheTwelveTypedAccessors) {
    int marked = 0;
    for (const auto& f : qvcatalogue::kFunctions) {
        if (f.dummyAttr) {
            ++marked;
            EXPECT_TRUE(f.family == Family::kPublic && f.entry >= 143 && f.entry <= 154) << f.name;
        }
    }
    EXPECT_EQ(marked, 12);
}

// Finds a parameter's descriptor by function and parameter name. If either is missing, it records
// a failure and returns an empty descriptor, so callers can go on reading fields without a null
// check while the test still fails.
const qvcatalogue::ParamDescriptor& param(const char* function, const char* name) {
    const FunctionDescriptor* f = find(function);
    // The null test stands before paramCount is read, so an unknown function runs no iteration and
    // falls through to the same failure as an unknown parameter.
    for (std::size_t i = 0; f != nullptr && i < f->paramCount; ++i) {
        if (std::strcmp(f->params[i].name, name) == 0) {
            return f->params[i];
        }
    }
    // Static because the function returns a reference: an ordinary local would be gone by the time
    // the caller read it.
    static const qvcatalogue::ParamDescriptor none{};
    // ADD_FAILURE lets the function carry on to its return. The ASSERT macros return without a
    // value, so they cannot be used in a function that returns something.
    ADD_FAILURE() << function << " has no parameter " << name;
    return none;
}

// Each case pins one record of one parameter: its kind, label, type code, element size and count
// parameter. Equal names do not imply equal forms: "configuration" is kBytes counted by "size"
// when exported, but a kPointer of 8 bytes with no count when imported.
TEST(FunctionCatalogue, RecordFormsThatDifferFromTheRule) {
    using qvcatalogue::RecordKind;
    struct Case {
        const char* function;
        const char* param;
        // A parameter carries an input and an output record, and this chooses which one the case
        // checks. For newVi, the InitExtCal case looks at the input, a pointer of 8 bytes, and the
        // Gx_qvAmpora_init case at the output, a value of 4 bytes.
        bool output;
        RecordKind kind;
        // The label in the record, which can differ from the parameter's name: "*actualCount" for
        // an output value, "*newViPtr" for newVi, "optionsString" for optionString. It is null in
        // the kNone cases.
        const char* label;
        int code;
        // Bytes per element for arrays, and of the value or pointer itself otherwise; 0 for kText
        // and kNone.
        int elementSize;
        // Names another parameter of the same function that gives the number of elements, as
        // actualCount does for inCompliance; null when the record has none.
        const char* count;
    };
    const Case cases[] = {
        {"qvAmpora_SetSequence", "size", false, RecordKind::kValue, "size", 1, 2, nullptr},
        {"qvAmpora_SetSequence", "values", false, RecordKind::kPointer, "values", 19, 8, nullptr},
        {"qvAmpora_FetchMultiple", "inCompliance", true, RecordKind::kArray, "inCompliance", 22, 2,
         "actualCount"},
        {"qvAmpora_FetchMultiple", "actualCount", true, RecordKind::kValue, "*actualCount", 3, 4, nullptr},
        {"qvAmpora_MeasureMultiple", "voltageMeasurements", true, RecordKind::kNone, nullptr, 0, 0, nullptr},
        {"qvAmpora_CalBeginACFlatness", "totalNumberOfSteps", true, RecordKind::kValue, "*totalNumberOfSteps",
         1, 4, nullptr},
        {"qvAmpora_self_test", "selfTestResult", true, RecordKind::kValue, "selfTestResult", 7, 2, nullptr},
        {"qvAmpora_ExportAttributeConfigurationBuffer", "configuration", true, RecordKind::kBytes,
         "configuration", 12, 1, "size"},
        {"qvAmpora_ImportAttributeConfigurationBuffer", "configuration", false, RecordKind::kPointer,
         "configuration", 15, 8, nullptr},
        {"qvAmpora_SetAttributeViSession", "attributeValue", false, RecordKind::kNone, nullptr, 0, 0,
         nullptr},
        {"qvAmpora_PerformLCRLoadCompensation", "compensationSpots", false, RecordKind::kNone, nullptr, 0, 0,
         nullptr},
        {"qvAmpora_GetError", "errorCode", false, RecordKind::kPointer, "errorCode", 24, 8, nullptr},
        {"qvAmpora_error_message", "errorCode", false, RecordKind::kValue, "errorCode", 23, 4, nullptr},
        {"qvAmpora_InitExtCal", "newVi", false, RecordKind::kPointer, "newVi", 36, 8, nullptr},
        {"qvAmpora_init", "resourceName", false, RecordKind::kNone, nullptr, 0, 0, nullptr},
        {"Gx_qvAmpora_init", "newVi", true, RecordKind::kValue, "*newViPtr", 35, 4, nullptr},
        {"Gx_qvAmpora_InitWithOptions", "optionString", false, RecordKind::kText, "optionsString", 45, 0,
         nullptr},
        {"Gx_qvAmpora_MeasureMultiple", "currentMeasurements", true, RecordKind::kGxArray,
         "currentMeasurements", 20, 8, nullptr},
    };
    for (const Case& c : cases) {
        const auto& p = param(c.function, c.param);
        // Binds to the record inside the catalogue, or inside the static empty descriptor if the
        // lookup failed; either outlives the loop.
        const auto& r = c.output ? p.output : p.input;
        // The comparisons below carry no message of their own, so this is what tells which
        // function and parameter a failure belongs to.
        SCOPED_TRACE(std::string(c.function) + " " + c.param);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(text(r.label), text(c.label));
        EXPECT_EQ(r.typeCode, c.code);
        EXPECT_EQ(r.elementSize, c.elementSize);
        EXPECT_EQ(text(r.countParam), text(c.count));
    }
    // The flag belongs to the parameter as a whole, not to its input or output record, so it is
    // read directly from what param returns.
    EXPECT_TRUE(param("qvAmpora_InitExtCal", "password").secret);
    EXPECT_TRUE(param("qvAmpora_ChangeExtCalPassword", "newPassword").secret);
}

// A program compares what a call returns with the header's names: each must be the code that the
// libraries raise for that failure.
TEST(FunctionCatalogue, HeaderStatusCodesAreTheCodesTheLibrariesRaise) {
    // The header's macro stands on the left, the constant from the library that raises it on the
    // right. No number is written down here, so the check concerns only their agreement: a code
    // changed on one side alone fails.
    const std::pair<ViStatus, int32_t> pairs[] = {
        {QVAMPORA_ERROR_GENERAL, ivierrors::ERR_GENERAL},
        {QVAMPORA_ERROR_INVALID_VALUE, ivierrors::ERR_INVALID_VALUE},
        {QVAMPORA_ERROR_FUNCTION_NOT_SUPPORTED, ivierrors::ERR_FUNCTION_NOT_SUPPORTED},
        {QVAMPORA_ERROR_CHANNEL_NAME_NOT_ALLOWED, ivierrors::ERR_CHANNEL_NAME_NOT_ALLOWED},
        {QVAMPORA_ERROR_NULL_POINTER, ivierrors::ERR_NULL_POINTER},
        {QVAMPORA_ERROR_INVALID_SESSION_HANDLE, ivierrors::ERR_INVALID_SESSION_HANDLE},
        {QVAMPORA_ERROR_CHANNELS_OUT_OF_ORDER, qvamporaerrors::ERROR_CHANNELS_OUT_OF_ORDER},
        {QVAMPORA_ERROR_INVALID_CHARACTER_IN_NAME, qvmxl::kErrorInvalidCharInString},
        {QVAMPORA_ERROR_NAME_TOO_LONG, qvmxl::kErrorNameTooLong},
        {QVAMPORA_ERROR_DEVICE_ENTRY_NOT_FOUND, qvmxl::kErrorDeviceEntryNotFound},
        {QVAMPORA_ERROR_SOFTWARE_FAULT, qvmxl::kErrorSoftwareFault},
        {QVAMPORA_ERROR_DRIVER_SETUP_INVALID_TAG_OR_VALUE, hedron::errors::kErrorInvalidTagOrValue},
        {QVAMPORA_ERROR_VALUES_MUST_BE_IDENTICAL, hedron::errors::kErrorValuesMustBeIdentical},
        {QVAMPORA_ERROR_INCOMPATIBLE_SESSION_CHANNELS, impexp::errors::incompatibleSessionChannels},
        {QVAMPORA_ERROR_INVALID_CONFIGURATION_SCHEMA, impexp::errors::invalidSchema},
        {QVAMPORA_ERROR_CONFIGURATION_DEVICE_VALUES_DIFFER, impexp::errors::conflictingDeviceValues},
    };
    for (const auto& [header, raised] : pairs) {
        // Hexadecimal shows a negative status as its 32-bit pattern, so -1 would print as
        // ffffffff.
        EXPECT_EQ(header, raised) << std::hex << raised;
    }
}

TEST(FunctionCatalogue, AttributeNames) {
    // Equals the sum of the three prefix counts below, 21 + 191 + 6, which leaves no room for a
    // name with any other prefix.
    ASSERT_EQ(qvcatalogue::kAttributeNameCount, 218u);
    std::map<std::string, int> byPrefix;
    for (const auto& a : qvcatalogue::kAttributeNames) {
        const std::string name = a.name;
        // Takes the part before "_ATTR_" as the key, so "IVIDCPWR_ATTR_OUTPUT_ENABLED" counts
        // under IVIDCPWR and not under IVI. A name without that separator would become a key by
        // itself and leave one of the counts short.
        byPrefix[name.substr(0, name.find("_ATTR_"))]++;
    }
    EXPECT_EQ(byPrefix["IVI"], 21);
    EXPECT_EQ(byPrefix["QVAMPORA"], 191);
    EXPECT_EQ(byPrefix["IVIDCPWR"], 6);
    const std::map<uint32_t, std::string> landmarks = {
        {1050002, "IVI_ATTR_RANGE_CHECK"},
        {1050551, "IVI_ATTR_SPECIFIC_DRIVER_REVISION"},
        {1150000, "QVAMPORA_ATTR_POWER_SOURCE"},
        {1150058, "QVAMPORA_ATTR_APERTURE_TIME"},
        {1150249, "QVAMPORA_ATTR_MERGED_CHANNELS"},
        {1150346, "QVAMPORA_ATTR_SEQUENCE_ENGINE_DONE_EVENT_TOGGLE_INITIAL_STATE"},
        {1250006, "IVIDCPWR_ATTR_OUTPUT_ENABLED"},
    };
    for (const auto& [id, name] : landmarks) {
        bool found = false;
        for (const auto& a : qvcatalogue::kAttributeNames) {
            // Identifier and name must match in the same row; having both somewhere in the table
            // is not enough. Once true, found stays true for the rest of the scan.
            found = found || (a.id == id && name == a.name);
        }
        EXPECT_TRUE(found) << id << " " << name;
    }
}

}  // namespace
