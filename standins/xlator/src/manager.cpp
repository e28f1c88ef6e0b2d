// Stand-in for the translator manager libqvxlator: creates a translator by name by
// loading the library that provides it and calling that library's
// qvxlator_exported_create; releases it through the record's destroy. A providing library,
// once loaded, stays loaded for the process, as the manager does for its callers: translators
// are made while the caller holds a session's lock, and a call of the dynamic loader there
// waits for the loader's lock, which a thread closing a library holds while that library's
// destructor waits for the session.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "abi/cancellation.h"
#include "abi/fork_held_mutexes.h"
#include "abi/xlator_abi.h"
#include "support/json_report.h"
#include "support/process_lifetime.h"
#include "support/qvapal_codes.h"
#include "xlator/qvxlator_standin_hooks.h"

namespace {

using qvxlator::Xlator;
using ExportedCreate = Xlator* (*)(const char* name, const char* registrationInfo, qverr::Status& status);

struct Provider {
    const char* name;
    const char* library;
    const char* registrationInfo;
};

// The translators of this installation and the libraries that provide them.
const Provider kProviders[] = {
    {"mxlator_qvAmpora", "libqvampora.so",
     "{\"qvxlatorlua_xlator\":\"mxlator\",\"qvxlatorlua_settings\":{\"driverName\":\"qvAmpora\","
     "\"qvSharedErrorsDir\":\"$_qvShared32Dir/errors\",\"KOErrorsDir\":\"$_qvShared32Dir/koerrors\"}}"},
};

struct AddedProvider {
    std::string name;
    std::string library;
    std::string registrationInfo;
};

// A providing library as its first loading found it; kept for the process (or until the
// manager itself is unloaded, which its callers never do while they use it). Held in place,
// without memory of its own, so that an unloaded manager leaves nothing behind.
struct LoadedProvider {
    char path[512];
    void* library;
    ExportedCreate create;  // null: the library lacks qvxlator_exported_create
};

struct ForkTag;
using ForkHeldMutex = qvapal::ForkHeldMutexes<ForkTag>::Mutex;

struct Hooks {
    ForkHeldMutex mutex;
    std::vector<AddedProvider> providers;
    int32_t sessionFailure = 0;
    int32_t sessionCount = 0;
    // Never shrinks: what it holds is handed out by address. A library beyond the last place,
    // or with a longer path, is loaded for each translator and kept loaded all the same.
    LoadedProvider loaded[8] = {};
    size_t loadedCount = 0;
};

// Never destroyed: translations of calls still running while the process ends reach it, and
// the libraries it keeps stay loaded.
Hooks& hooks() {
    static qvapal::NeverDestroyed<Hooks> instance;
    return *instance;
}

using Sink = void (*)(const char*);

// The test's event sink, looked up once as the manager loads: a lookup in the loader's scope
// waits for the loader's lock, which no translation may wait for.
Sink gSink = nullptr;

__attribute__((constructor)) void atLoad() {
    gSink = reinterpret_cast<Sink>(dlsym(RTLD_DEFAULT, "qvxlator_test_event"));
    // Its sections are short and wait for nothing: a fork waits for the one under way.
    qvapal::ForkHeldMutexes<ForkTag>::hold(hooks().mutex);
}

void emit(const std::string& event) noexcept {
    if (gSink != nullptr) {
        gSink(event.c_str());
    }
}

// The library at `path` and its qvxlator_exported_create (null when it lacks it), loading the
// library when no translator came from it yet: it is loaded without the mutex (the loader waits
// for its own lock), and the first loading to be kept wins; a racing one gives its opening back.
// False when it cannot be loaded (`loaderMessage` then says why); the next translator tries again.
bool providerLibrary(const std::string& path, ExportedCreate& create, std::string& loaderMessage) {
    Hooks& h = hooks();
    const auto keptOne = [&]() -> const LoadedProvider* {
        for (size_t i = 0; i < h.loadedCount; ++i) {
            if (path == h.loaded[i].path) {
                return &h.loaded[i];
            }
        }
        return nullptr;
    };
    {
        std::lock_guard<ForkHeldMutex> lock(h.mutex);
        if (const LoadedProvider* kept = keptOne()) {
            create = kept->create;
            return true;
        }
    }
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* message = dlerror();
        loaderMessage = message != nullptr ? message : "";
        return false;
    }
    create = reinterpret_cast<ExportedCreate>(dlsym(library, "qvxlator_exported_create"));
    bool raced = false;
    {
        std::lock_guard<ForkHeldMutex> lock(h.mutex);
        raced = keptOne() != nullptr;
        if (!raced && h.loadedCount < sizeof h.loaded / sizeof h.loaded[0] &&
            path.size() < sizeof h.loaded[0].path) {
            LoadedProvider& slot = h.loaded[h.loadedCount++];
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.library = library;
            slot.create = create;
        }
    }
    if (raced) {
        dlclose(library);  // the kept opening holds the library: `create` stays valid
    }
    return true;
}

struct Created {
    Xlator* xlator;
    std::string name;
};

struct ManagerSession {
    std::vector<Created> xlators;
};

void addDebug(qverr::Status& status, const char* debug, const char* key, const char* value,
              const char* loaderMessage = nullptr) noexcept {
    const qverr::json::Grower grower{&qverr::statusReportGrow, &status};
    char* p = qverr::json::beginObject(status.reportCursor(2), "qvxlatormgr_debug", grower);
    p = qverr::json::addString(p, "debug", debug, grower);
    p = qverr::json::addString(p, key, value, grower);
    if (loaderMessage != nullptr) {
        qverr::json::addString(p, "dlerror", loaderMessage, grower);
    }
}

bool findProvider(const char* name, std::string& library, std::string& registrationInfo) {
    {
        Hooks& h = hooks();
        std::lock_guard<ForkHeldMutex> lock(h.mutex);
        for (const AddedProvider& p : h.providers) {
            if (p.name == name) {
                library = p.library;
                registrationInfo = p.registrationInfo;
                return true;
            }
        }
    }
    for (const Provider& p : kProviders) {
        if (std::strcmp(p.name, name) == 0) {
            library = p.library;
            registrationInfo = p.registrationInfo;
            return true;
        }
    }
    return false;
}

void release(Created& entry) noexcept {
    if (entry.xlator != nullptr && entry.xlator->destroy != nullptr) {
        entry.xlator->destroy(entry.xlator);
    }
    emit("destroyXlator " + entry.name);
}

}  // namespace

extern "C" {

QVXLATOR_STANDIN_API void* qvxlatormgr_createSession(qverr::Status& status) noexcept {
    if (status.isError()) {
        return nullptr;
    }
    int32_t failure = 0;
    {
        Hooks& h = hooks();
        std::lock_guard<ForkHeldMutex> lock(h.mutex);
        ++h.sessionCount;
        failure = h.sessionFailure;
    }
    if (failure != 0) {
        if (status.setCode(failure, QVERR_ERROR_SITE_("failure"))) {
            addDebug(status, "manager session refused", "reason", "configured failure");
        }
        return nullptr;
    }
    auto* session = new (std::nothrow) ManagerSession;
    if (session == nullptr) {
        QVERR_SET_CODE(status, qvapalerr_memoryFull);
        return nullptr;
    }
    emit("createSession");
    return session;
}

QVXLATOR_STANDIN_API void qvxlatormgr_destroySession(void* managerSession) noexcept {
    auto* session = static_cast<ManagerSession*>(managerSession);
    if (session == nullptr) {
        return;
    }
    for (Created& entry : session->xlators) {
        release(entry);
    }
    delete session;
    emit("destroySession");
}

QVXLATOR_STANDIN_API Xlator* qvxlatormgr_createXlator(void* managerSession, const char* name,
                                                      qverr::Status& status, int32_t /*reserved*/) noexcept {
    if (status.isError()) {
        return nullptr;
    }
    auto* session = static_cast<ManagerSession*>(managerSession);
    if (session == nullptr || name == nullptr) {
        QVERR_SET_CODE(status, qvapalerr_invalidParameter);
        return nullptr;
    }
    // Loading a library passes cancellation points, and a cancellation's unwinding could not
    // leave this function: it waits for the caller's next cancellation point.
    const qvapal::CancellationDeferred deferred;
    try {
        std::string libraryPath;
        std::string registrationInfo;
        if (!findProvider(name, libraryPath, registrationInfo)) {
            if (QVERR_SET_CODE(status, qvapalerr_resourceNotFound)) {
                addDebug(status, "no library provides this translator", "name", name);
            }
            return nullptr;
        }
        // Room for the entry first: once the translator exists, keeping it cannot fail.
        session->xlators.reserve(session->xlators.size() + 1);
        std::string ownName(name);
        std::string loaderMessage;
        ExportedCreate create = nullptr;
        if (!providerLibrary(libraryPath, create, loaderMessage)) {
            if (QVERR_SET_CODE(status, qvapalerr_invalidParameter)) {
                addDebug(status, "failed to load translator library", "library", libraryPath.c_str(),
                         loaderMessage.c_str());
            }
            return nullptr;
        }
        if (create == nullptr) {
            if (QVERR_SET_CODE(status, qvapalerr_invalidParameter)) {
                addDebug(status, "translator library lacks qvxlator_exported_create", "library",
                         libraryPath.c_str());
            }
            return nullptr;
        }
        Xlator* xlator = create(name, registrationInfo.c_str(), status);
        if (xlator == nullptr) {
            if (!status.isError() && QVERR_SET_CODE(status, qvapalerr_memoryFull)) {
                addDebug(status, "translator library created nothing", "name", name);
            }
            return nullptr;
        }
        session->xlators.push_back(Created{xlator, std::move(ownName)});
        emit(std::string("createXlator ") + name);
        return xlator;
    } catch (...) {
        QVERR_SET_CODE(status, qvapalerr_memoryFull);
        return nullptr;
    }
}

QVXLATOR_STANDIN_API void qvxlatormgr_destroyXlator(void* managerSession, Xlator* xlator) noexcept {
    auto* session = static_cast<ManagerSession*>(managerSession);
    if (session == nullptr) {
        return;
    }
    for (auto it = session->xlators.begin(); it != session->xlators.end(); ++it) {
        if (it->xlator == xlator) {
            Created entry = std::move(*it);
            session->xlators.erase(it);
            release(entry);
            return;
        }
    }
}

QVXLATOR_STANDIN_API void qvxlatorstandin_addProvider(const char* name, const char* libraryPath,
                                                      const char* registrationInfo) {
    if (name == nullptr || libraryPath == nullptr) {
        return;
    }
    Hooks& h = hooks();
    std::lock_guard<ForkHeldMutex> lock(h.mutex);
    h.providers.insert(
        h.providers.begin(),
        AddedProvider{name, libraryPath, registrationInfo != nullptr ? registrationInfo : "{}"});
}

QVXLATOR_STANDIN_API void qvxlatorstandin_failSessions(int32_t code) {
    Hooks& h = hooks();
    std::lock_guard<ForkHeldMutex> lock(h.mutex);
    h.sessionFailure = code;
}

QVXLATOR_STANDIN_API int32_t qvxlatorstandin_sessionCount(void) {
    Hooks& h = hooks();
    std::lock_guard<ForkHeldMutex> lock(h.mutex);
    return h.sessionCount;
}

QVXLATOR_STANDIN_API void qvxlatorstandin_reset(void) {
    Hooks& h = hooks();
    std::lock_guard<ForkHeldMutex> lock(h.mutex);
    // Gives the memory back too: the hooks are never destroyed, and a test that resets them
    // before it unloads the manager leaves nothing behind.
    std::vector<AddedProvider>().swap(h.providers);
    h.sessionFailure = 0;
    h.sessionCount = 0;
}

}  // extern "C"
