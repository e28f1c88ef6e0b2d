// How the parsers of outside input scale with the size of a hostile input: channel
// lists, resource names with and without DriverSetup groups, the two DriverSetup
// grammars and the INI reader, each over inputs of 1 KB to 1 MB written by
// tools/gen_parser_inputs.py. Time per parse should grow with the input (each 16-fold
// step at most 32-fold), and "peak_MB" (the growth of the resident set during one parse,
// measured in a forked child) should stay within 64 MB at 1 MB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "qvslid/AmporaDriverSetupParser.h"
#include "qvslid/ChannelParser.h"
#include "qvslid/DriverSetupParser.h"
#include "qvslid/driverSetup/utilities.h"
#include "qvslid/sessionManagement/parseResourceName.h"
#include "support/exception.h"
#include "support/ini_file.h"

namespace {

const std::string& input(const std::string& shape, int64_t size) {
    static std::map<std::string, std::string> loaded;
    const std::string path = std::string(QV_PARSER_INPUTS_DIR) + "/" + shape + "_" + std::to_string(size);
    auto it = loaded.find(path);
    if (it == loaded.end()) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "missing input %s\n", path.c_str());
            std::abort();
        }
        std::ostringstream text;
        text << in.rdbuf();
        it = loaded.emplace(path, text.str()).first;
    }
    return it->second;
}

// A field of /proc/self/status in kilobytes; -1 when it cannot be read.
long statusKilobytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(field));
        }
    }
    return -1;
}

// Growth of the resident set while `work` runs once, in megabytes; -1 when it cannot be
// measured. A forked child runs it after handing the memory its inherited heap holds
// free back to the system and resetting its high-water mark, so that every page the
// parse touches counts, even where the timed runs before it left freed memory behind.
double peakMegabytes(const std::function<void()>& work) {
    int channel[2];
    if (pipe(channel) != 0) {
        return -1;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        malloc_trim(0);
        long growth = -1;
        const int reset = open("/proc/self/clear_refs", O_WRONLY);
        if (reset >= 0 && write(reset, "5", 1) == 1) {
            const long before = statusKilobytes("VmRSS:");
            work();
            const long peak = statusKilobytes("VmHWM:");
            growth = before >= 0 && peak >= 0 ? peak - before : -1;
        }
        const ssize_t written = write(channel[1], &growth, sizeof growth);
        _exit(written == sizeof growth ? 0 : 1);
    }
    close(channel[1]);
    long growth = -1;
    if (child < 0 || read(channel[0], &growth, sizeof growth) != sizeof growth) {
        growth = -1;
    }
    close(channel[0]);
    int status = 0;
    if (child > 0) {
        waitpid(child, &status, 0);
    }
    return growth < 0 ? -1.0 : static_cast<double>(growth) / 1024.0;
}

void measure(benchmark::State& state, const std::string& shape, const std::function<void()>& once) {
    const int64_t bytes = static_cast<int64_t>(input(shape, state.range(0)).size());
    for (auto _ : state) {
        once();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["peak_MB"] = peakMegabytes(once);
}

class ProductByName : public qvamporazel::DeviceInfoGetterInterface {
  public:
    uint32_t getProductID(const char*, const char* optionString) override {
        return optionString[0] != '\0' ? 1 : 2;
    }
    uint32_t getChannelCount(uint32_t) override { return 4; }
    bool hasDeviceCapability(const char*, uint32_t) override { return false; }
};

void BM_ChannelList(benchmark::State& state) {
    const std::string& text = input("channel_list", state.range(0));
    qverr::Status built;
    const qvslid::ChanCapInfo channels(1000, built);
    measure(state, "channel_list", [&] {
        qvslid::ChannelParser parser(&channels);
        qverr::Status status;
        parser.parse(text.c_str(), status);
        benchmark::DoNotOptimize(status.code);
    });
}

void resourceName(benchmark::State& state, const std::string& shape) {
    const std::string& text = input(shape, state.range(0));
    const size_t newline = text.find('\n');
    const std::string names = text.substr(0, newline);
    const std::string options = newline == std::string::npos ? "" : text.substr(newline + 1);
    ProductByName devices;
    measure(state, shape, [&] {
        try {
            const auto parsed = qvamporazel::parseResourceName(devices, names.c_str(), options.c_str());
            benchmark::DoNotOptimize(parsed.deviceNames.size());
        } catch (const qverr::Exception&) {
            std::abort();
        }
    });
}

void BM_ResourceNameDevices(benchmark::State& state) {
    resourceName(state, "resource_devices");
}

void BM_ResourceNameWithGroups(benchmark::State& state) {
    resourceName(state, "resource_groups");
}

void BM_DriverSetupParserTags(benchmark::State& state) {
    const std::string& text = input("driver_setup_tags", state.range(0));
    measure(state, "driver_setup_tags", [&] {
        qvslid::DriverSetupParser parser;
        qverr::Status status;
        parser.parseDriverSetup(text.c_str(), false, status);
        bool found = false;
        int64_t value = 0;
        parser.getInt64("T0", &value, &found, status);
        benchmark::DoNotOptimize(value);
    });
}

void BM_SplitDriverSetupTags(benchmark::State& state) {
    const std::string& text = input("driver_setup_tags", state.range(0));
    measure(state, "driver_setup_tags", [&] {
        const hedron::TagGroups groups = hedron::splitDriverSetup(text, {});
        benchmark::DoNotOptimize(hedron::getTagValue(groups, "T0"));
    });
}

void BM_AmporaDriverSetupGroups(benchmark::State& state) {
    const std::string& text = input("driver_setup_groups", state.range(0));
    measure(state, "driver_setup_groups", [&] {
        qvamporasharedsource::AmporaDriverSetupParser parser;
        parser.parse(text);
        benchmark::DoNotOptimize(parser.getModel());
    });
}

void BM_OptionStringLanguage(benchmark::State& state) {
    const std::string options = "DriverSetup=" + input("driver_setup_tags", state.range(0));
    measure(state, "driver_setup_tags", [&] {
        qvamporasharedsource::AmporaDriverSetupParser parser;
        int32_t language = 0;
        std::string rest;
        benchmark::DoNotOptimize(parser.getLanguage(options.c_str(), language, rest));
    });
}

void BM_IniKeys(benchmark::State& state) {
    const std::string& text = input("ini_keys", state.range(0));
    const std::string lastKey = text.substr(text.rfind('\n', text.size() - 2) + 1);
    const std::string key = lastKey.substr(0, lastKey.find('='));
    measure(state, "ini_keys", [&] {
        std::FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
        IniFile* file = IniFile::create();
        file->parseStream(stream);
        benchmark::DoNotOptimize(file->hasKey("Section", key.c_str()));
        IniFile::destroy(file);
        std::fclose(stream);
    });
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int64_t size : {1024, 16 * 1024, 256 * 1024, 1024 * 1024}) {
        b->Arg(size);
    }
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_ChannelList)->Apply(sizes);
BENCHMARK(BM_ResourceNameDevices)->Apply(sizes);
BENCHMARK(BM_ResourceNameWithGroups)->Apply(sizes);
BENCHMARK(BM_DriverSetupParserTags)->Apply(sizes);
BENCHMARK(BM_SplitDriverSetupTags)->Apply(sizes);
BENCHMARK(BM_AmporaDriverSetupGroups)->Apply(sizes);
BENCHMARK(BM_OptionStringLanguage)->Apply(sizes);
BENCHMARK(BM_IniKeys)->Apply(sizes);
