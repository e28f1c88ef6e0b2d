/*
 * Drives loading, symbol lookup and unloading of shared libraries against the real dynamic loader
 * and checks what the caller's status holds after each outcome. One status usually passes through
 * load and then getSymbol, so a code left by the first decides what the second does. A probe asks
 * the loader directly whether the library is mapped, independent of what load returned. Loader
 * state belongs to the whole process, so cases that load the relocation library unload it again;
 * two cases start from its absence.
 */
#include "support/qvdynlib.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "support/json_report.h"
#include "support/qvapal_codes.h"
#include "tests/support/report_text.h"

namespace {

namespace json = qverr::json;

bool isLoaded(const char* path) {
    // RTLD_NOLOAD yields a handle only when the library is already mapped, so asking does not load
    // it. A successful call still adds a reference, which must be given back or a later unload
    // would leave the library mapped.
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

TEST(Qvdynlib, LoadsLooksUpAndClosesALibrary) {
    qverr::Status status;
    ASSERT_FALSE(isLoaded(QV_RELOCATIONS_LIBRARY));
    void* handle = qvdynlib::load(QV_RELOCATIONS_LIBRARY, RTLD_NOW | RTLD_GLOBAL, status);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(isLoaded(QV_RELOCATIONS_LIBRARY));
    using Relocate = int (*)(const char*, char*, int);
    auto relocate = reinterpret_cast<Relocate>(qvdynlib::getSymbol(handle, "get_relocated_dir", status));
    ASSERT_NE(relocate, nullptr);
    char buffer[8];
    // An answer of 0 shows that the pointer can be called with this signature; the buffer's
    // content is not looked at.
    EXPECT_EQ(relocate("bindir", buffer, sizeof buffer), 0);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.report, nullptr);
    EXPECT_EQ(qvdynlib::unload(handle), 0);
    EXPECT_FALSE(isLoaded(QV_RELOCATIONS_LIBRARY));
}

TEST(Qvdynlib, MissingLibraryIsReportedWithPathAndLoaderMessage) {
    qverr::Status status;
    const char* path = "/nonexistent/libqvnothing.so.3";
    EXPECT_EQ(qvdynlib::load(path, RTLD_NOW, status), nullptr);
    EXPECT_EQ(status.code, qvapalerr_invalidParameter);
    EXPECT_EQ(qvtest::reportMember(status.report, "qvdynlib_debug", "debug"),
              "failed to qvdynlib_load library");
    EXPECT_EQ(qvtest::reportMember(status.report, "qvdynlib_debug", "path"), path);
    EXPECT_EQ(qvtest::reportMember(status.report, "internal_error", "api"), "dlerror");
    // The wording of the message belongs to the loader, so only the path is searched for in it.
    EXPECT_NE(qvtest::reportMember(status.report, "internal_error", "string").find(path), std::string::npos);
    EXPECT_EQ(qvtest::reportText(json::findMember(status.report, "file")), "qvdynlib/dynload");
    // The reported line is a pinned number. The lookup failure in the next test pins 140, which
    // tells the two failures apart.
    EXPECT_EQ(json::getInt32(json::findMember(status.report, "line"), 0), 65);
    EXPECT_EQ(qvtest::reportText(json::findMember(status.report, "error_constant")),
              "qvapalerr_invalidParameter");
    // The loader's message was consumed, so a later failure cannot show it.
    EXPECT_EQ(dlerror(), nullptr);
}

TEST(Qvdynlib, MissingSymbolIsReportedWithItsName) {
    qverr::Status status;
    void* handle = qvdynlib::load(QV_RELOCATIONS_LIBRARY, RTLD_NOW, status);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(qvdynlib::getSymbol(handle, "no_such_function", status), nullptr);
    EXPECT_EQ(status.code, qvapalerr_invalidParameter);
    EXPECT_EQ(json::getInt32(json::findMember(status.report, "line"), 0), 140);
    EXPECT_EQ(qvtest::reportMember(status.report, "qvdynlib_debug", "debug"), "failed to get symbol");
    EXPECT_EQ(qvtest::reportMember(status.report, "qvdynlib_debug", "qvdynlib_symbol"), "no_such_function");
    EXPECT_NE(qvtest::reportMember(status.report, "internal_error", "string").find("no_such_function"),
              std::string::npos);
    EXPECT_EQ(dlerror(), nullptr);

    // A fresh status is needed: the first one now holds an error, which would stop getSymbol
    // before it looked at the name.
    qverr::Status nameless;
    EXPECT_EQ(qvdynlib::getSymbol(handle, nullptr, nameless), nullptr);
    EXPECT_EQ(nameless.code, qvapalerr_invalidParameter);
    EXPECT_EQ(qvtest::reportMember(nameless.report, "internal_error", "string"), "");
    EXPECT_EQ(qvdynlib::unload(handle), 0);
}

TEST(Qvdynlib, StatusHoldingAnErrorStopsEverything) {
    qverr::Status status;
    status.code = -1;
    EXPECT_EQ(qvdynlib::load(QV_RELOCATIONS_LIBRARY, RTLD_NOW, status), nullptr);
    EXPECT_FALSE(isLoaded(QV_RELOCATIONS_LIBRARY));
    // malloc would be found by a real lookup, so null here shows that the error stopped the call
    // first.
    EXPECT_EQ(qvdynlib::getSymbol(RTLD_DEFAULT, "malloc", status), nullptr);
    EXPECT_EQ(status.code, -1);
    EXPECT_EQ(status.report, nullptr);
}

TEST(Qvdynlib, WarningDoesNotStopLoadingButAnErrorReplacesIt) {
    qverr::Status status;
    // Positive codes are warnings and negative ones errors: 7 outlives the successful load, then
    // gives way to the failed lookup's code.
    status.code = 7;
    void* handle = qvdynlib::load(QV_RELOCATIONS_LIBRARY, RTLD_NOW, status);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(status.code, 7);
    EXPECT_EQ(qvdynlib::getSymbol(handle, "absent", status), nullptr);
    EXPECT_EQ(status.code, qvapalerr_invalidParameter);
    EXPECT_EQ(qvdynlib::unload(handle), 0);
}

TEST(Qvdynlib, UnloadingNothingIsRefused) {
    EXPECT_NE(qvdynlib::unload(nullptr), 0);
}

}  // namespace
