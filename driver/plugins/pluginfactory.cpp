/*
 * Opens a plug-in library, binds it into a Plugin and hands the close hook to the object the cache
 * keeps. The work is split: create does everything that needs the dynamic loader, and setUp makes
 * the calls meant for the kept object only. The hook is one process-wide atomic that has to be
 * registered before setUp reads it, since a null would be passed on as it stands. Failures leave
 * as exceptions built from a status and an error site.
 */
#include "driver/plugins/pluginfactory.h"

#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <string>

#include "driver/plugins/rawjson.h"
#include "ivi/iviengine.h"
#include "support/exception.h"
#include "support/json_report.h"
#include "support/qvdynlib.h"

namespace qvampora {
namespace {

std::atomic<QVCloseFunction> gCloseHook{nullptr};

constexpr int32_t kFunctionNotSupported = static_cast<int32_t>(0xBFFA0011);
constexpr int32_t kDllFailedToLoad = static_cast<int32_t>(0xBFFA9170);

const qverr::ErrorSite kLoadFailedSite{"plugins/PluginFactory", 140, qverr::kComponent,
                                       "qvmxl::kErrorDllFailedToLoad"};
const qverr::ErrorSite kCloseRefusedSite{"plugins/PluginFactory", 174, qverr::kComponent, "error_"};
const qverr::ErrorSite kNoCloseEntrySite{"plugins/PluginFactory", 180, qverr::kComponent,
                                         "(((-2147483647L-1) + 0x3FFA0000L) + 0x11)"};

// Translator data is opened only when setCode answers true; the exception is thrown either way.
[[noreturn]] void raiseAt(int32_t code, const qverr::ErrorSite& site) {
    qverr::Status status;
    if (status.setCode(code, site)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
    }
    qverr::throwStatus(status);
}

// 0xBFFA9170 naming the library, with the loader's own report (and its code) nested.
[[noreturn]] void raiseLoadFailure(const char* libraryFile, qverr::Status& loadStatus) {
    const qverr::json::Grower loadGrower{&qverr::statusReportGrow, &loadStatus};
    // The loader's code has to be in its report before that report is copied into the outer one
    // below.
    qverr::json::addInt32(loadStatus.reportCursor(16), "code", loadStatus.code, loadGrower);

    qverr::Status status;
    if (status.setCode(kDllFailedToLoad, kLoadFailedSite)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
            .addUsage("kUsageTypeLibraryName", libraryFile);
        const qverr::json::Grower grower{&qverr::statusReportGrow, &status};
        char* array = qverr::json::beginArray(status.reportCursor(16), "nested_error", grower);
        // A load failure without a report is nested as an empty object, so the array still gets
        // its element.
        qverr::json::addRawValue(array, nullptr, loadStatus.report != nullptr ? loadStatus.report : "{}",
                                 grower);
    }
    qverr::throwStatus(status);
}

}  // namespace

// Plug-ins read the hook once, in setUp, so a later change reaches only those set up after it.
void setCloseHook(QVCloseFunction hook) noexcept {
    gCloseHook.store(hook);
}

QVCloseFunction closeHook() noexcept {
    return gCloseHook.load();
}

Plugin* PluginFactory::create(PluginKey key) {
    const char* libraryFile = pluginLibraryFile(key);
    if (libraryFile == nullptr) {
        raiseAt(kFunctionNotSupported, kNoCloseEntrySite);
    }
    // RTLD_NOW makes an unresolved function symbol fail the open here rather than at a later call.
    qverr::Status loadStatus;
    // Never closed: a plug-in that refuses the close hook stays loaded as well.
    void* handle = qvdynlib::load(libraryFile, RTLD_NOW | RTLD_GLOBAL, loadStatus);
    if (handle == nullptr) {
        raiseLoadFailure(libraryFile, loadStatus);
    }
    // Owned here so that the raise below deletes the tables; the library itself stays open.
    std::unique_ptr<Plugin> plugin(new Plugin(handle, PluginSymbolAffixes::forKey(key)));
    // Checked before the object can reach the cache, which is why setUp calls the entry without
    // asking again.
    if (!plugin->getInternalWrapper().hasSetCloseFunctionPointer()) {
        raiseAt(kFunctionNotSupported, kNoCloseEntrySite);
    }
    return plugin.release();
}

int32_t PluginFactory::setUp(Plugin* plugin) {
    // The host may have set the real-time index after binding told the plug-in, and then found
    // the plug-in not yet cached.
    plugin->refreshGxRTTLSIndex();
    const ViStatus accepted = plugin->getInternalWrapper().SetCloseFunctionPointer(closeHook());
    // A negative answer is raised and keeps the plug-in out of the cache; zero passes quietly; a
    // positive one returns to the cache, which reports it after giving its mutex back.
    if (accepted < 0) {
        raiseAt(accepted, kCloseRefusedSite);
    }
    return accepted;
}

void PluginFactory::reportSetUpWarning(int32_t warning) noexcept {
    // A warning on no session, never over an error recorded there already.
    Ivi_SetErrorInfo(VI_NULL, VI_FALSE, warning, 0, VI_NULL);
}

void PluginFactory::destroy(Plugin* plugin) noexcept {
    delete plugin;
}

}  // namespace qvampora
