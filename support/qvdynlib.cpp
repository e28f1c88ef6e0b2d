#include "support/qvdynlib.h"

#include <dlfcn.h>

#include "support/qvapal_codes.h"
#include "support/report_members.h"

namespace qvdynlib {
namespace {

// Reports of the loader name the loader unit, whatever file the code lives in now.
const qverr::ErrorSite kLoadSite{"qvdynlib/dynload", 65, qverr::kComponent, "qvapalerr_invalidParameter"};
const qverr::ErrorSite kSymbolSite{"qvdynlib/dynload", 140, qverr::kComponent, "qvapalerr_invalidParameter"};

void reportLoaderFailure(qverr::Status& status, const qverr::ErrorSite& site, const char* loaderMessage,
                         std::initializer_list<qverr::ReportField> debug) noexcept {
    if (status.setCode(qvapalerr_invalidParameter, site)) {
        qverr::addReportObject(status, "qvdynlib_debug", debug);
        qverr::addReportObject(
            status, "internal_error",
            {qverr::ReportField::ofText("api", "dlerror"),
             qverr::ReportField::ofText("string", loaderMessage != nullptr ? loaderMessage : "")});
    }
}

}  // namespace

void* load(const char* path, int32_t flags, qverr::Status& status) noexcept {
    if (status.isError()) {
        return nullptr;
    }
    void* handle = dlopen(path, flags);
    if (handle == nullptr) {
        reportLoaderFailure(status, kLoadSite, dlerror(),
                            {qverr::ReportField::ofText("debug", "failed to qvdynlib_load library"),
                             qverr::ReportField::ofText("path", path)});
        // A later failure must not show this library's message.
        dlerror();
    }
    return handle;
}

void* getSymbol(void* handle, const char* name, qverr::Status& status) noexcept {
    if (status.isError()) {
        return nullptr;
    }
    // The loader has no defined answer for a missing name; refuse it like a missing symbol.
    void* address = name != nullptr ? dlsym(handle, name) : nullptr;
    if (address == nullptr) {
        reportLoaderFailure(status, kSymbolSite, name != nullptr ? dlerror() : nullptr,
                            {qverr::ReportField::ofText("debug", "failed to get symbol"),
                             qverr::ReportField::ofText("qvdynlib_symbol", name)});
        dlerror();
    }
    return address;
}

int unload(void* handle) noexcept {
    // Closing nothing is refused here: the loader's answer to a null handle varies.
    return handle != nullptr ? dlclose(handle) : -1;
}

}  // namespace qvdynlib
