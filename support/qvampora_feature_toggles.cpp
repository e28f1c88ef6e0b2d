/*
 * Answers feature toggles from a settings reader, backed by the defaults in toggles.inc.
 * Construction goes accessor, check, reader, check, defaults, and a failed check throws unless
 * another exception is already unwinding. Afterwards get finds the default first, hands it to the
 * reader and falls back to it when the reader reports an error, so callers see a plain bool.
 */
#include "support/qvampora_feature_toggles.h"

#include <cstring>
#include <exception>

#include "support/exception.h"

namespace qvamporafeaturetoggles {
namespace {

[[noreturn]] void raise(const nQVAPAL000::tStatus& failed) {
    qverr::Status status;
    failed.copyToStatus(status);
    qverr::throwStatus(status);
}

// A fresh status for one construction step; the step's failure stays in the object built.
nQVAPAL000::tStatus& fresh(nQVAPAL000::tStatus&& status) {
    // The temporary behind this reference lives until the member's initialiser is finished, no
    // longer.
    return status;
}

}  // namespace

qvamporaRuntimeFeatureTogglesInterface::~qvamporaRuntimeFeatureTogglesInterface() = default;

qvamporaRuntimeFeatureToggles::qvamporaRuntimeFeatureToggles() : qvamporaRuntimeFeatureToggles(nullptr) {}

qvamporaRuntimeFeatureToggles::qvamporaRuntimeFeatureToggles(const char* baseFolder)
    : accessor_(fresh(nQVAPAL000::tStatus())),
      reader_(kProductWord, &checked(accessor_), fresh(nQVAPAL000::tStatus()), baseFolder) {
    if (reader_.status().isError() && std::uncaught_exceptions() == 0) {
        raise(reader_.status());
    }
    fillDefaults();
}

qvamporaRuntimeFeatureToggles::~qvamporaRuntimeFeatureToggles() = default;

runtime_toggles::SystemSettingsAccessor& qvamporaRuntimeFeatureToggles::checked(
    runtime_toggles::SystemSettingsAccessor& accessor) {
    // A second throw during unwinding could end the process, so a failed accessor is then passed
    // on as it is.
    if (accessor.status().isError() && std::uncaught_exceptions() == 0) {
        raise(accessor.status());
    }
    return accessor;
}

// The include expands to one emplace per toggle. A name listed twice would keep its first value,
// just as builtInDefault answers with the first match.
void qvamporaRuntimeFeatureToggles::fillDefaults() {
#define QV_FEATURE_TOGGLE(name, defaultValue) defaults_.emplace(#name, defaultValue);
#include "featuretoggles/toggles.inc"
#undef QV_FEATURE_TOGGLE
}

void qvamporaRuntimeFeatureToggles::reload() noexcept {
    nQVAPAL000::tStatus dropped;
    reader_.reload(dropped);
}

bool qvamporaRuntimeFeatureToggles::defaultOf(const char* name) const noexcept {
    // Null is tested first because the map would compare the name as a C string; std::less<> lets
    // it do so without building a std::string.
    const auto found = name != nullptr ? defaults_.find(name) : defaults_.end();
    return found != defaults_.end() && found->second;
}

bool qvamporaRuntimeFeatureToggles::builtInDefault(const char* name) noexcept {
    if (name == nullptr) {
        return false;
    }
#define QV_FEATURE_TOGGLE(toggle, defaultValue) \
    if (std::strcmp(name, #toggle) == 0) {      \
        return defaultValue;                    \
    }
#include "featuretoggles/toggles.inc"
#undef QV_FEATURE_TOGGLE
    return false;
}

bool qvamporaRuntimeFeatureToggles::get(const char* name) const noexcept {
    const bool defaultValue = defaultOf(name);
    bool result = false;
    nQVAPAL000::tStatus status;
    reader_.isEnabled(name, defaultValue, result, status);
    return status.isError() ? defaultValue : result;
}

}  // namespace qvamporafeaturetoggles
