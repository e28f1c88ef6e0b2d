// What one description by the Lua translator costs, next to the default translator and to
// a bare Lua state: every request builds its own translator state (twelve libraries,
// twelve compiled scripts), describes, and closes it. Goal: one description (static plus
// dynamic) costs at most 30 bare Lua states.
//
// The scripts are held as bytecode (QV_PRECOMPILE_LUA, the default) or as text; building
// both ways shows what precompiling changes.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include "koivi/mxlate.h"
#include "support/messageLanguage.h"
#include "translator/registration.h"
#include "translator/xlatorlua.h"

namespace {

constexpr uint32_t kStaticAndDynamic = qvmxl::kTranslateStatic | qvmxl::kTranslateDynamic;

const char* const kReport =
    "{\"error_constant\":\"ERROR_FUNCTION_REQUIRES_SINGLE_CHANNEL\",\"file\":\"zel/Session\",\"line\":12,"
    "\"component\":\"qvampora\",\"translator\":\"mxlator_qvAmpora\",\"translator_info\":{\"ordered_data\":["
    "{\"type\":\"usage\",\"usage\":\"kUsageTypeChannelName\",\"value\":\"0-1\"},"
    "{\"type\":\"usage\",\"usage\":\"kUsageTypeAttributeId\",\"value\":1150008}]}}";

void describe(benchmark::State& state, int32_t code, const char* report) {
    qverr::Status status;
    status.code = code;
    if (report != nullptr) {
        status.setReportText(report);
    }
    {
        qverr::Status result;
        qvhtl::BasicString text;
        qvmxl::translateStatus(status, 0, kStaticAndDynamic, text, result);
        if (result.code != 0 || text.empty()) {
            state.SkipWithError(result.report != nullptr ? result.report : "no description");
            return;
        }
    }
    for (auto _ : state) {
        qverr::Status result;
        qvhtl::BasicString text;
        qvmxl::translateStatus(status, 0, kStaticAndDynamic, text, result);
        benchmark::DoNotOptimize(text.c_str());
    }
}

// The code alone: the default translator reads the shared explanation files.
void BM_DescribeWithDefaultTranslator(benchmark::State& state) {
    describe(state, static_cast<int32_t>(0xBFFA0011u), nullptr);
}
BENCHMARK(BM_DescribeWithDefaultTranslator);

// A report naming the Lua translator: static text and dynamic items.
void BM_DescribeWithLuaTranslator(benchmark::State& state) {
    describe(state, static_cast<int32_t>(0xBFFA4086u), kReport);
}
BENCHMARK(BM_DescribeWithLuaTranslator);

// The unit of the goal.
void BM_BareLuaState(benchmark::State& state) {
    for (auto _ : state) {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        lua_close(L);
    }
}
BENCHMARK(BM_BareLuaState);

// The state alone: libraries, preloaded scripts and set-up, without a description.
void BM_CreateLuaTranslator(benchmark::State& state) {
    const char* info = qvxlatorlua::registrationInfo();
    for (auto _ : state) {
        qverr::Status status;
        qvxlator::Xlator* xlator = qvxlatorlua::createLocalXlator(qvxlatorlua::kTranslatorName, info, status);
        if (xlator == nullptr) {
            state.SkipWithError("no translator");
            return;
        }
        xlator->destroy(xlator);
    }
}
BENCHMARK(BM_CreateLuaTranslator);

}  // namespace
