// The run-time bound tables of the independent-channels session over the real public library
// and the engine, for tests that build a session from its parts: every position is bound to
// what the libraries export, and a position whose function is not exported stays empty and
// refuses a call. QV_LIBQVAMPORA_PATH names the public library of the build.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>

#include "koivi/ivilibrary.h"
#include "koivi/qvamporalibrary.h"

namespace qvtest {

template <typename Table>
void bindExported(Table& table, void* handle) {
    for (std::size_t k = 0; k < Table::kEntryCount; ++k) {
        table.pointers()[k] = dlsym(handle, Table::kSymbolNames[k]);
    }
}

struct BoundTables {
    BoundTables() {
        void* driver = dlopen(QV_LIBQVAMPORA_PATH, RTLD_NOW | RTLD_GLOBAL);
        EXPECT_NE(driver, nullptr) << dlerror();
        bindExported(library, driver);
        bindExported(engine, RTLD_DEFAULT);
    }
    qvampora_wrapper::QVAmporaLibrary library;
    ivi_wrapper::IVILibrary engine;
};

}  // namespace qvtest
