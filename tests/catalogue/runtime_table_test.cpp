// The tables bound at run time: binding by name, the first missing symbol reported once, a
// failed open retried, doubled names bound at both positions, unbound positions refused.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "koivi/ivilibrary.h"
#include "koivi/qvamporalibrary.h"
#include "support/exception.h"
#include "support/ivierrors.h"
#include "support/qvapal_codes.h"

namespace {

namespace fs = std::filesystem;
using qvampora_wrapper::QVAmporaLibrary;
using Library = koivi::BoundLibrary<QVAmporaLibrary>;

// The status a call raised, with its report.
struct Raised {
    // Stays 0 when nothing was raised, which is what the tests compare with.
    int32_t code = 0;
    std::string report;
};

template <class F>
Raised raisedBy(F&& f) {
    // Only qverr::Exception is turned into a result; another exception type passes through and
    // fails the test. The text of what() is copied into the report before the exception ends.
    try {
        f();
    } catch (const qverr::Exception& e) {
        return {e.status().code, e.what()};
    }
    return {};
}

TEST(RuntimeTable, BindsEveryPositionOfACompleteLibrary) {
    Library library(QV_DRIVER_STUB_FULL);
    const QVAmporaLibrary* table = nullptr;
    // Asserted, not just expected: after a raise the table pointer would still be null and the
    // loop below would read through it.
    ASSERT_EQ(raisedBy([&] { table = &library.get(); }).code, 0);
    for (std::size_t k = 0; k < QVAmporaLibrary::kEntryCount; ++k) {
        EXPECT_TRUE(table->isLoaded(k)) << QVAmporaLibrary::kSymbolNames[k];
    }
    // Each stub answers the first position of its name: calls reach the function of the name.
    EXPECT_EQ(table->qvAmpora_ConfigureSourceMode(1, 2), 3);
    EXPECT_EQ(table->qvAmpora_RevokeControlWithIndependentChannels(1, nullptr, 0, nullptr, nullptr), 247);
    // Both positions of a doubled name reach the same function.
    EXPECT_EQ(table->Gx_qvAmpora_close(1, 0, nullptr), 2);
    // Position 176 repeats the name of position 2, so the stub answers 2 here; likewise 188
    // repeats 175 in the next call.
    EXPECT_EQ(table->Gx_qvAmpora_close_at176(1, 0, nullptr), 2);
    EXPECT_EQ(table->Gx_qvAmpora_init_at188("x", 0, 0, nullptr, 0, nullptr), 175);
    // A second call must return the table already bound, not a new one.
    EXPECT_EQ(&library.get(), table);
}

TEST(RuntimeTable, DoubledNamesAreBoundAtBothPositions) {
    Library library(QV_DRIVER_STUB_FULL);
    // get() hands out a const table; the cast is there to reach the raw pointer array, which is
    // only read.
    auto& table = const_cast<QVAmporaLibrary&>(library.get());
    const std::pair<int, int> pairs[] = {{2, 176}, {41, 179}, {58, 177}, {59, 178}, {174, 189}, {175, 188}};
    for (const auto& [first, second] : pairs) {
        // Checked first because two empty positions would also compare equal in the next line.
        EXPECT_NE(table.pointers()[first], nullptr);
        EXPECT_EQ(table.pointers()[first], table.pointers()[second]) << first << " " << second;
    }
}

TEST(RuntimeTable, MissingSymbolFailsOnlyTheFirstCall) {
    Library library(QV_DRIVER_STUB_MISSING);
    // This call binds what it can, keeps that table and raises. The later get() returns the same
    // incomplete table without an error, so the order of the two calls matters.
    const Raised first = raisedBy([&] { library.get(); });
    EXPECT_EQ(first.code, qvapalerr_invalidParameter);
    // Two names are missing; the report names the one that comes first in the list.
    EXPECT_NE(first.report.find("qvAmpora_ConfigureVoltageLevel"), std::string::npos) << first.report;
    EXPECT_EQ(first.report.find("qvAmpora_RequestPrivilege"), std::string::npos) << first.report;
    EXPECT_NE(first.report.find("failed to get symbol"), std::string::npos) << first.report;

    const QVAmporaLibrary* table = nullptr;
    ASSERT_EQ(raisedBy([&] { table = &library.get(); }).code, 0);
    EXPECT_FALSE(table->isLoaded_qvAmpora_ConfigureVoltageLevel());
    EXPECT_FALSE(table->isLoaded_qvAmpora_RequestPrivilege());
    EXPECT_TRUE(table->isLoaded_qvAmpora_ConfigureVoltageLimit());
    int loaded = 0;
    for (std::size_t k = 0; k < QVAmporaLibrary::kEntryCount; ++k) {
        loaded += table->isLoaded(k) ? 1 : 0;
    }
    // The exact count shows that binding goes on past the first missing name; stopping there would
    // leave the positions after it empty as well.
    EXPECT_EQ(loaded, 246);
}

TEST(RuntimeTable, UnboundPositionAnswersNotSupportedNamingTheSymbol) {
    Library library(QV_DRIVER_STUB_MISSING);
    // Uses up the one raise for the missing symbols, so that the unguarded get() on the next line
    // returns the table.
    raisedBy([&] { library.get(); });
    const QVAmporaLibrary& table = library.get();
    const Raised call = raisedBy([&] { table.qvAmpora_ConfigureVoltageLevel(1, "0", 1.0); });
    EXPECT_EQ(call.code, ivierrors::ERR_FUNCTION_NOT_SUPPORTED);
    EXPECT_NE(call.report.find("\"symbol\":\"qvAmpora_ConfigureVoltageLevel\""), std::string::npos)
        << call.report;

    // A table that was never bound refuses every position the same way.
    const QVAmporaLibrary empty;
    // The accessor's _at176 suffix only tells the two positions apart; the report is searched for
    // the symbol name that both share.
    const Raised unbound = raisedBy([&] { empty.Gx_qvAmpora_close_at176(1, 0, nullptr); });
    EXPECT_EQ(unbound.code, ivierrors::ERR_FUNCTION_NOT_SUPPORTED);
    EXPECT_NE(unbound.report.find("Gx_qvAmpora_close"), std::string::npos) << unbound.report;
}

TEST(RuntimeTable, FailedOpenIsRetriedByTheNextCall) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("qv_runtime_table_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "libqvampora.so";
    // A file left by an earlier process with the same id would let the first open succeed.
    fs::remove(file);
    const std::string path = file.string();
    Library library(path.c_str());

    // Two failures in a row show that a failed open is raised again each time, unlike missing
    // symbols, which are raised once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Raised failed = raisedBy([&] { library.get(); });
        EXPECT_EQ(failed.code, qvapalerr_invalidParameter);
        EXPECT_NE(failed.report.find("failed to qvdynlib_load library"), std::string::npos) << failed.report;
    }
    // The same Library object is used again with the same path; only the file's presence has
    // changed, so success proves a new open.
    fs::copy_file(QV_DRIVER_STUB_FULL, file);
    const QVAmporaLibrary* table = nullptr;
    EXPECT_EQ(raisedBy([&] { table = &library.get(); }).code, 0);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->isLoaded_qvAmpora_GetAttributeName());
    fs::remove_all(dir);
}

// The binding step by itself, on a library handle: the first missing name in list order is
// reported, the other positions are bound, and a status that already holds an error binds nothing.
TEST(RuntimeTable, LoadSymbolsReportsTheFirstMissingNameAndKeepsAHeldError) {
    void* handle = dlopen(QV_DRIVER_STUB_MISSING, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    QVAmporaLibrary table;
    qverr::Status status;
    // The two empty affixes mean that each name is looked up exactly as listed.
    QVAmporaLibrary::loadSymbols(handle, table.pointers(), status, "", "");
    EXPECT_EQ(status.code, qvapalerr_invalidParameter);
    ASSERT_NE(status.report, nullptr);
    EXPECT_NE(std::string(status.report).find("qvAmpora_ConfigureVoltageLevel"), std::string::npos);
    EXPECT_FALSE(table.isLoaded_qvAmpora_ConfigureVoltageLevel());
    EXPECT_TRUE(table.isLoaded_qvAmpora_ConfigureCurrentLimit());
    // Calling through the position shows that it holds the right function, not merely a non-null
    // pointer.
    EXPECT_EQ(table.qvAmpora_ConfigureCurrentLimit(1, "0", 0, 0.0), 9);

    // The same status, still holding that error, leaves a fresh table unbound and its report alone.
    const std::string held = status.report;
    // A fresh table is needed here, since the first one already has bound positions and could not
    // show that nothing was written.
    QVAmporaLibrary untouched;
    QVAmporaLibrary::loadSymbols(handle, untouched.pointers(), status, "", "");
    for (std::size_t k = 0; k < QVAmporaLibrary::kEntryCount; ++k) {
        EXPECT_FALSE(untouched.isLoaded(k)) << QVAmporaLibrary::kSymbolNames[k];
    }
    // Compares the text with the copy taken before the second call, so a report rewritten in place
    // would be noticed too.
    EXPECT_EQ(status.report, held);
    // Closed only after the last call through table, because its pointers may dangle once the
    // library is unloaded.
    dlclose(handle);
}

TEST(RuntimeTable, SymbolNamesAreCutAt255Characters) {
    const std::string longName(300, 'x');
    const char* names[] = {longName.c_str()};
    // Starts as a non-null dummy, never called, so the null expected below proves that a failed
    // lookup overwrites the position.
    void* pointers[1] = {reinterpret_cast<void*>(1)};
    qverr::Status status;
    koivi::loadSymbols(RTLD_DEFAULT, names, pointers, 1, status, "", "");
    EXPECT_EQ(pointers[0], nullptr);
    ASSERT_NE(status.report, nullptr);
    // The name has 300 characters. A run of 255 is found in the report and one of 256 is not,
    // which pins the cut to exactly 255.
    EXPECT_NE(std::string(status.report).find(std::string(255, 'x')), std::string::npos);
    EXPECT_EQ(std::string(status.report).find(std::string(256, 'x')), std::string::npos);
}

TEST(RuntimeTable, EngineTableBindsTheWholeEngine) {
    const ivi_wrapper::IVILibraryInterface* table = nullptr;
    ASSERT_EQ(raisedBy([&] { table = &ivi_wrapper::getIVILibrary(); }).code, 0);
    // isLoaded is asked of the concrete class. The static_cast checks nothing at run time and
    // relies on getIVILibrary returning an IVILibrary.
    const auto& concrete = static_cast<const ivi_wrapper::IVILibrary&>(*table);
    for (std::size_t k = 0; k < ivi_wrapper::IVILibrary::kEntryCount; ++k) {
        EXPECT_TRUE(concrete.isLoaded(k)) << ivi_wrapper::IVILibrary::kSymbolNames[k];
    }
    EXPECT_EQ(ivi_wrapper::IVILibrary::kEntryCount, 234u);
    EXPECT_STREQ(ivi_wrapper::IVILibrary::kSymbolNames[0], "Ivi_SpecificDriverNew");
    // With 234 entries the last index is 233; checking both ends of the list catches an entry
    // added, dropped or shifted there.
    EXPECT_STREQ(ivi_wrapper::IVILibrary::kSymbolNames[233], "IviScope_DisableUnusedExtensions");
    EXPECT_EQ(&ivi_wrapper::getIVILibrary(), table);
}

TEST(RuntimeTable, ClosingAHandleThatWasNeverOpenedDoesNothing) {
    void* handle = nullptr;
    // Covers both empty cases: a valid address holding a null handle, then a null address.
    koivi::closeLibraryHandle(&handle);
    koivi::closeLibraryHandle(nullptr);
    EXPECT_EQ(handle, nullptr);
}

}  // namespace
