// The test stand-in of the independent-channels plug-in (tests/driver/zel_test_plugin.cpp),
// loaded by path with global binding so that the driver finds it under its bare file name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "qvAmpora.h"

namespace qvtest {

class ZelTestPlugin {
  public:
    ZelTestPlugin() {
        handle_ = dlopen(QV_ZEL_TEST_PLUGIN, RTLD_NOW | RTLD_GLOBAL);
        EXPECT_NE(handle_, nullptr) << dlerror();
    }

    // The calls since the last take, one per line.
    std::string takeCalls() const {
        const auto take = fn<int32_t (*)(char*, int32_t)>("zeltest_TakeCalls");
        std::string text(static_cast<size_t>(take(nullptr, 0)) + 1, '\0');
        take(text.data(), static_cast<int32_t>(text.size()));
        text.pop_back();
        return text;
    }
    void setNextResult(ViStatus result) const { fn<void (*)(ViStatus)>("zeltest_SetNextResult")(result); }
    int32_t openCount() const { return fn<int32_t (*)()>("zeltest_OpenCount")(); }

  private:
    template <typename Fn>
    Fn fn(const char* name) const {
        return reinterpret_cast<Fn>(dlsym(handle_, name));
    }

    void* handle_ = nullptr;
};

}  // namespace qvtest
