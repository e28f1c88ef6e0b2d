// What one description by the Lua translator costs, next to the default translator and to
// a bare Lua state: every request builds its own translator state (twelve libraries,
// twelve compiled scripts), describes, and closes it. Goal: one description (static plus
// dynamic) costs at most 30 bare Lua states.
//
// The last two benchmarks build the state without describing anything, once from the
// scripts' text as the library holds them and once from bytecode compiled beforehand, to
// show what precompiling the scripts would save.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "koivi/mxlate.h"
#include "support/messageLanguage.h"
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

// The code alone: the default translator reads the explanation files.
void BM_DescribeWithDefaultTranslator(benchmark::State& state) {
    describe(state, static_cast<int32_t>(0xBFFA4086u), nullptr);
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

int collect(lua_State*, const void* bytes, size_t size, void* data) {
    auto* out = static_cast<std::string*>(data);
    out->append(static_cast<const char*>(bytes), size);
    return 0;
}

void buildState(benchmark::State& state, const std::vector<qvxlatorlua::EmbeddedScript>& scripts) {
    for (auto _ : state) {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        if (qvxlatorlua::preloadEmbeddedModules(L, scripts.data(), scripts.size()) != 0) {
            state.SkipWithError("scripts failed to load");
        }
        lua_close(L);
    }
}

void BM_StateFromScriptText(benchmark::State& state) {
    buildState(state, std::vector<qvxlatorlua::EmbeddedScript>(
                          qvxlatorlua::kEmbeddedScripts,
                          qvxlatorlua::kEmbeddedScripts + qvxlatorlua::kEmbeddedScriptCount));
}
BENCHMARK(BM_StateFromScriptText);

void BM_StateFromBytecode(benchmark::State& state) {
    std::vector<std::string> names;
    std::vector<std::string> codes;
    lua_State* L = luaL_newstate();
    for (size_t i = 0; i < qvxlatorlua::kEmbeddedScriptCount; ++i) {
        const qvxlatorlua::EmbeddedScript& script = qvxlatorlua::kEmbeddedScripts[i];
        std::string name = script.fileName;
        names.push_back(name.substr(0, name.rfind('.')) + ".luac");
        codes.emplace_back();
        luaL_loadbuffer(L, reinterpret_cast<const char*>(script.bytes), script.length, script.fileName);
        lua_dump(L, &collect, &codes.back());
        lua_pop(L, 1);
    }
    lua_close(L);
    std::vector<qvxlatorlua::EmbeddedScript> scripts;
    for (size_t i = 0; i < names.size(); ++i) {
        scripts.push_back(
            {names[i].c_str(), reinterpret_cast<const unsigned char*>(codes[i].data()), codes[i].size()});
    }
    buildState(state, scripts);
}
BENCHMARK(BM_StateFromBytecode);

}  // namespace
