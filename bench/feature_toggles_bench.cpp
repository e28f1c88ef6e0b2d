// A toggle read after the first costs a defaults search and a cache search under the
// mutex; parsing the settings file happens once per object.
#include <benchmark/benchmark.h>

#include "support/ini_file.h"
#include "support/qvampora_feature_toggles.h"
#include "tests/files/fixture_files.h"

namespace {

std::string settingsText() {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "[qvamporaToggle" + std::to_string(i) + "]\nValue = True\n";
    }
    return text + "[qvamporagRPC_Device_Support]\nValue=False\n";
}

void BM_CachedToggleRead(benchmark::State& state) {
    qvtest::FixtureDir dir;
    dir.write("velmora/systemsettings/qvampora_features.ini", settingsText());
    qvamporafeaturetoggles::qvamporaRuntimeFeatureToggles toggles(dir.path().c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(toggles.gRPC_Device_Support());
    }
}
BENCHMARK(BM_CachedToggleRead);

void BM_ParseSettingsFile(benchmark::State& state) {
    qvtest::FixtureDir dir;
    const std::string path = dir.write("features.ini", settingsText());
    for (auto _ : state) {
        IniFile* file = IniFile::create();
        benchmark::DoNotOptimize(file->load(path.c_str()));
        IniFile::destroy(file);
    }
}
BENCHMARK(BM_ParseSettingsFile);

}  // namespace
