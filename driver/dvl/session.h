// The public library's record of one open session: the handle a plug-in returned from its
// opening function, the plug-in that serves it and the resource name it was opened on.
// Records live in the library's session registry from the opening until a close takes
// them out; calls that looked a record up keep it alive until they return.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "koivi/iviwrapper.h"
#include "koivi/languageaccessor.h"
#include "koivi/session.h"
#include "koivi/sessionregistry.h"

namespace qvampora {
class Plugin;
}  // namespace qvampora

namespace dvl {

class Session : public koivi::Session {
  public:
    // Takes the wrapper over as soon as the base is built; a failure after that (the
    // library cannot pin itself) destroys the wrapper with the half-built record.
    Session(std::unique_ptr<koivi::IviWrapperInterface>& wrapper, int32_t language, bool secondValue,
            qvampora::Plugin* plugin, const char* resourceName);
    ~Session() override = default;

    // Owned by the plug-in cache; outlives every record.
    qvampora::Plugin* getPlugin() const noexcept { return plugin_; }
    // Valid while the record lives.
    const char* getResourceName() const noexcept { return resourceName_.c_str(); }

  private:
    const std::string resourceName_;
    qvampora::Plugin* const plugin_;
};

using SessionPtr = koivi::SessionPtr<Session>;
using SessionRegistry = koivi::SessionRegistry<Session>;
using LanguageAccessor = koivi::LanguageAccessor<Session>;

// Creates the record of a handle a plug-in just opened and registers it. A handle that is
// already registered keeps its record; the new one then lives only as long as the
// returned reference. A null resource name is stored as "".
SessionPtr createSession(std::unique_ptr<koivi::IviWrapperInterface> wrapper, int32_t language, bool secondValue,
                         qvampora::Plugin* plugin, const char* resourceName);
// The record registered under the handle; 0 and unknown handles raise 0xBFFA1190.
SessionPtr lookUpSession(ViSession handle);
// Finds and removes the record in one step: of several callers taking one handle at the
// same time exactly one gets it, the others get 0xBFFA1190.
SessionPtr takeSession(ViSession handle);

// Keeps the public library loaded once it holds a session: the first record loads the
// library once more by name and never closes that handle.
class LibrarySelfLoader {
  public:
    constexpr explicit LibrarySelfLoader(const char* fileName) noexcept : fileName_(fileName) {}
    // Raises -52005 with the loader's report when the library cannot be loaded; the next
    // call tries again.
    void ensureLoaded();
    bool loaded() const noexcept { return loaded_.load(std::memory_order_acquire); }

  private:
    const char* const fileName_;
    std::atomic<bool> loaded_{false};
};

LibrarySelfLoader& processSelfLoader() noexcept;

}  // namespace dvl
