// Runtime feature toggles for tests: every toggle off unless named, and a count of how
// often each one was asked.
#pragma once

#include <map>
#include <set>
#include <string>

#include "support/qvampora_feature_toggles.h"

namespace qvtest {

class FakeToggles : public qvamporafeaturetoggles::qvamporaRuntimeFeatureTogglesInterface {
  public:
    explicit FakeToggles(std::set<std::string> on = {}) : on_(std::move(on)) {}
    void reload() noexcept override {}
#define QV_FEATURE_TOGGLE(name, defaultValue) \
    bool name() const noexcept override {     \
        return ask(#name);                    \
    }
#include "featuretoggles/toggles.inc"
#undef QV_FEATURE_TOGGLE

    int asked(const std::string& name) const {
        const auto it = asked_.find(name);
        return it == asked_.end() ? 0 : it->second;
    }

  private:
    bool ask(const char* name) const noexcept {
        ++asked_[name];
        return on_.count(name) != 0;
    }

    std::set<std::string> on_;
    mutable std::map<std::string, int> asked_;
};

}  // namespace qvtest
