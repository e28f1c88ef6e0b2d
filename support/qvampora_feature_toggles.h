// The product's runtime feature toggles: one getter per toggle that never fails, answering
// the settings file's value when the file has one and the built-in default otherwise.
// Every object reads the file for itself; nothing is shared between objects.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "support/runtime_toggles.h"

namespace qvamporafeaturetoggles {

class qvamporaRuntimeFeatureTogglesInterface {
  public:
    virtual ~qvamporaRuntimeFeatureTogglesInterface();
    virtual void reload() noexcept = 0;
#define QV_FEATURE_TOGGLE(name, defaultValue) virtual bool name() const noexcept = 0;
#include "featuretoggles/toggles.inc"
#undef QV_FEATURE_TOGGLE
};

class qvamporaRuntimeFeatureToggles final : public qvamporaRuntimeFeatureTogglesInterface {
  public:
    static constexpr const char* kProductWord = "qvampora";

    // Throws qverr::Exception when the accessor or the reader cannot be made.
    qvamporaRuntimeFeatureToggles();
    // Reads the settings below `baseFolder` in place of the system's settings folder.
    explicit qvamporaRuntimeFeatureToggles(const char* baseFolder);
    ~qvamporaRuntimeFeatureToggles() override;

    // Forgets what was read; the next reads parse the file again. Errors are dropped.
    void reload() noexcept override;

#define QV_FEATURE_TOGGLE(name, defaultValue) \
    bool name() const noexcept override {     \
        return get(#name);                    \
    }
#include "featuretoggles/toggles.inc"
#undef QV_FEATURE_TOGGLE

    // The value of a toggle by its name; unknown names default to false.
    bool get(const char* name) const noexcept;
    // The built-in default of a toggle; false for unknown names.
    bool defaultOf(const char* name) const noexcept;
    // The same answer without an object, for a caller that reads the settings with a reader
    // of its own; slower than defaultOf, which looks the name up in the object's index.
    static bool builtInDefault(const char* name) noexcept;

  private:
    static runtime_toggles::SystemSettingsAccessor& checked(
        runtime_toggles::SystemSettingsAccessor& accessor);
    void fillDefaults();

    runtime_toggles::SystemSettingsAccessor accessor_;
    // Reads change the reader's cache; the reader's mutex guards it.
    mutable runtime_toggles::RuntimeToggles<bool, bool, 6ul> reader_;
    std::map<std::string, bool, std::less<>> defaults_;
};

}  // namespace qvamporafeaturetoggles
