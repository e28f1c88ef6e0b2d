#include "koivi/runtimetable.h"

#include <dlfcn.h>

#include <cstdio>

#include "support/ivierrors.h"
#include "support/qvdynlib.h"
#include "support/report_members.h"

namespace koivi {
namespace {

// Names are formed in a buffer of this size, so a longer one is cut to 255 characters.
constexpr std::size_t kSymbolBufferSize = 256;

const qverr::ErrorSite kUnboundSite{"koivi/runtimetable", 39, qverr::kComponent,
                                    "ivierrors::ERR_FUNCTION_NOT_SUPPORTED"};

}  // namespace

void loadSymbols(void* handle, const char* const* names, void** pointers, std::size_t count,
                 qverr::Status& status, const char* prefix, const char* suffix) noexcept {
    if (status.isError()) {
        return;
    }
    char symbol[kSymbolBufferSize];
    for (std::size_t k = 0; k < count; ++k) {
        std::snprintf(symbol, sizeof symbol, "%s%s%s", prefix, names[k], suffix);
        qverr::Status local;
        pointers[k] = qvdynlib::getSymbol(handle, symbol, local);
        // An error already held is kept, so the report names the first missing symbol.
        status.mergeFrom(local);
    }
}

void throwUnboundEntry(const char* symbol) {
    qverr::Status status;
    if (status.setCode(ivierrors::ERR_FUNCTION_NOT_SUPPORTED, kUnboundSite)) {
        qverr::addReportObject(status, "unbound_function", {qverr::ReportField::ofText("symbol", symbol)});
    }
    qverr::throwStatus(status);
}

void closeLibraryHandle(void** handle) noexcept {
    if (handle != nullptr && *handle != nullptr) {
        qvdynlib::unload(*handle);
    }
}

void* openBoundLibrary(const char* file, qverr::Status& status) noexcept {
    return qvdynlib::load(file, RTLD_NOW | RTLD_GLOBAL, status);
}

}  // namespace koivi
