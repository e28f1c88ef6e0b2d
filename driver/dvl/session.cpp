#include "driver/dvl/session.h"

#include <dlfcn.h>

#include <utility>

#include "support/exception.h"
#include "support/qvdynlib.h"

namespace dvl {
namespace {

// Built at load with the library's file name; constant-initialised.
LibrarySelfLoader gSelfLoader("libqvampora.so");

}  // namespace

LibrarySelfLoader& processSelfLoader() noexcept {
    return gSelfLoader;
}

void LibrarySelfLoader::ensureLoaded() {
    if (loaded()) {
        return;
    }
    qverr::Status status;
    // The handle is dropped on purpose: the library stays in the process for good.
    qvdynlib::load(fileName_, RTLD_NOW | RTLD_GLOBAL, status);
    if (status.isError()) {
        qverr::throwStatus(status);
    }
    loaded_.store(true, std::memory_order_release);
}

Session::Session(std::unique_ptr<koivi::IviWrapperInterface>& wrapper, int32_t language, bool secondValue,
                 qvampora::Plugin* plugin, const char* resourceName)
    : koivi::Session(wrapper.release(), language, secondValue),
      resourceName_(resourceName != nullptr ? resourceName : ""),
      plugin_(plugin) {
    processSelfLoader().ensureLoaded();
}

SessionPtr createSession(std::unique_ptr<koivi::IviWrapperInterface> wrapper, int32_t language, bool secondValue,
                         qvampora::Plugin* plugin, const char* resourceName) {
    const ViSession handle = wrapper->getSession();
    Session* record = new Session(wrapper, language, secondValue, plugin, resourceName);
    qverr::Status status;
    SessionPtr session(record, status);  // destroys the record when it cannot be shared
    if (status.isError()) {
        qverr::throwStatus(status);
    }
    // Handle 0 names the session-less error information and is never registered.
    if (handle != 0) {
        SessionRegistry::instance().add(handle, session);
    }
    return session;
}

SessionPtr lookUpSession(ViSession handle) {
    return SessionRegistry::instance().getOrThrow(handle);
}

SessionPtr takeSession(ViSession handle) {
    return SessionRegistry::instance().take(handle);
}

}  // namespace dvl
