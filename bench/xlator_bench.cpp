// What one description costs. Every request builds its translator session and its
// translators afresh, so these figures are the price of each error that is described.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>

#include "koivi/mxlate.h"
#include "koivi/xlator.h"
#include "xlator/qvxlator_standin_hooks.h"

namespace {

void describe(benchmark::State& state, const char* report, uint32_t flags) {
    qverr::Status status;
    status.code = -20;  // explained in the install root's explanation files
    if (report != nullptr) {
        status.setReportText(report);
    }
    {
        // Only a description that works is worth measuring.
        qverr::Status result;
        qvhtl::BasicString text;
        qvmxl::translateStatus(status, 0, flags, text, result);
        if (result.code != 0 || text.empty()) {
            state.SkipWithError(result.report != nullptr ? result.report : "no description");
            return;
        }
    }
    for (auto _ : state) {
        qverr::Status result;
        qvhtl::BasicString text;
        qvmxl::translateStatus(status, 0, flags, text, result);
        benchmark::DoNotOptimize(text.c_str());
    }
}

// The code alone, described by the default translator.
void BM_DescribeWithDefaultTranslator(benchmark::State& state) {
    describe(state, nullptr, 0x4000000B);
}
BENCHMARK(BM_DescribeWithDefaultTranslator);

// A report naming a translator that the manager makes from its library for each request; the
// manager and that library are loaded by the first request only and stay loaded.
void BM_DescribeWithManagerTranslator(benchmark::State& state) {
    void* manager = dlopen(QV_XLATOR_STANDIN, RTLD_NOW | RTLD_LOCAL);
    if (manager == nullptr) {
        state.SkipWithError("translator manager stand-in not found");
        return;
    }
    using AddProvider = void (*)(const char*, const char*, const char*);
    reinterpret_cast<AddProvider>(dlsym(manager, "qvxlatorstandin_addProvider"))(
        "fake_full", QV_FAKE_XLATOR_LIBRARY, nullptr);
    describe(state, "{\"translator\":\"fake_full\"}", 0x4000000B);
    dlclose(manager);
}
BENCHMARK(BM_DescribeWithManagerTranslator);

}  // namespace
