// Exports among imports on one session of each kind: seven threads, two importing a small and a
// large document in turn (one from a buffer, one from a file), two asking the size and exporting
// into a buffer of it, one exporting into a buffer larger than any document, two exporting to
// files of their own. Every document an export gives is one of the two imported states whole,
// whatever the import under way on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/configuration_files.h"
#include "tests/support/isolated.h"

namespace {

using qvtest::errorOf;
using qvtest::exportBuffer;
using qvtest::fileText;
using qvtest::KindCase;
using qvtest::put;
using qvtest::TemporaryFolder;
using qvtest::withoutTimeStamp;

constexpr int kSequences = 10;

// Every channel of the case's sequences "part0".."part9" holds `steps` steps, the channel
// sources `level`; the names are those of the other state too, so that each import replaces
// the other's sequences whole.
void configure(ViSession vi, const KindCase& c, double level, int steps) {
    const ViInt32 ids[] = {static_cast<ViInt32>(IVIDCPWR_ATTR_VOLTAGE_LEVEL)};
    for (const char* channel : {c.channel, c.grown}) {
        for (int k = 0; k < kSequences; ++k) {
            const std::string name = "part" + std::to_string(k);
            (void)qvAmpora_DeleteAdvancedSequenceWithChannels(vi, channel, name.c_str());
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, channel, name.c_str(), 1, ids, VI_TRUE),
                      0)
                << errorOf(vi);
            for (int step = 0; step < steps; ++step) {
                ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, channel, VI_TRUE), 0)
                    << errorOf(vi);
                ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL,
                                                        level + 0.001 * step),
                          0)
                    << errorOf(vi);
            }
        }
        ASSERT_EQ(qvAmpora_SetAttributeViString(vi, channel, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE, ""), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, level), 0);
    }
}

ViStatus importBuffer(ViSession vi, const std::string& document) {
    return qvAmpora_ImportAttributeConfigurationBuffer(vi, static_cast<ViInt32>(document.size()),
                                                       reinterpret_cast<const ViInt8*>(document.data()));
}

// A state's document as an import of it leaves the session: the first export after an import
// carries what the import set, and an import of that export gives the same document again.
std::string settled(ViSession vi, const std::string& document) {
    EXPECT_EQ(importBuffer(vi, document), 0) << errorOf(vi);
    const std::string once = exportBuffer(vi);
    EXPECT_EQ(importBuffer(vi, once), 0) << errorOf(vi);
    const std::string again = exportBuffer(vi);
    EXPECT_EQ(withoutTimeStamp(again), withoutTimeStamp(once));
    return again;
}

struct States {
    std::string small;
    std::string large;
    // What a size query answers in each state.
    ViInt32 smallSize = 0;
    ViInt32 largeSize = 0;
};

States makeStates(ViSession vi, const KindCase& c, size_t largeSize) {
    States s;
    configure(vi, c, 1.25, 2);
    s.small = exportBuffer(vi);
    // Steps enough for the large document, from what two more steps in each sequence add.
    configure(vi, c, 2.5, 4);
    const size_t perStep = (exportBuffer(vi).size() - s.small.size()) / (2 * 2 * kSequences);
    const int steps = 4 + static_cast<int>((largeSize + perStep) / (perStep * 2 * kSequences));
    configure(vi, c, 2.5, steps);
    s.large = settled(vi, exportBuffer(vi));
    s.largeSize = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    s.small = settled(vi, s.small);
    s.smallSize = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    EXPECT_GE(s.large.size(), largeSize);
    EXPECT_LT(s.small.size() * 2, s.large.size());
    return s;
}

// How large the larger state's document is, and how many calls each thread makes. A sanitizer's
// build runs the small table only: each call takes it many times longer.
struct Shape {
    const char* name;
    size_t largeSize;
    int rounds;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr Shape kShapes[] = {
    {"30 KB", 30000, 30},
};
#else
constexpr Shape kShapes[] = {
    {"1 MB", 1000000, 4},
    {"30 KB", 30000, 200},
};
#endif

class ExportsAmongImports : public ::testing::TestWithParam<KindCase> {};

INSTANTIATE_TEST_SUITE_P(BothKinds, ExportsAmongImports, ::testing::ValuesIn(qvtest::kConfigurationKinds),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             return std::string(info.param.name);
                         });

// The seven threads of one shape on a session opened for it. Each export is compared whole (but
// for its time stamp, whose length is fixed) with the two states, and each size query with
// theirs. An export sized by a query may find the document grown meanwhile, which it refuses as
// a buffer too small, as documented.
void runShape(const KindCase& c, const Shape& shape) {
    TemporaryFolder folder;
    const ViSession vi = qvtest::openSession(c.kind);
    const States states = makeStates(vi, c, shape.largeSize);
    const std::string expected[] = {withoutTimeStamp(states.small), withoutTimeStamp(states.large)};
    const std::string files[] = {folder.path + "/small.json", folder.path + "/large.json"};
    put(files[0], states.small);
    put(files[1], states.large);

    std::mutex reporting;
    std::atomic<int> wrong{0};
    std::atomic<int> whole{0};
    // `document` ends at its first NUL: the buffers hold one more byte than the export writes, so
    // that the ordinary block, which carries none, ends there too.
    const auto check = [&](const char* how, int round, const std::string& document) {
        const std::string text = withoutTimeStamp(document);
        if (text == expected[0] || text == expected[1]) {
            ++whole;
        } else if (wrong++ < 3) {
            const std::lock_guard<std::mutex> lock(reporting);
            ADD_FAILURE() << how << ", call " << round << ": " << document.size()
                          << " bytes, of neither state (" << states.small.size() << " and "
                          << states.large.size() << " bytes)";
        }
    };
    const auto answered = [&](const char* how, int round, ViStatus status, ViStatus allowed = 0) {
        if (status != 0 && status != allowed) {
            const std::lock_guard<std::mutex> lock(reporting);
            ADD_FAILURE() << how << ", call " << round << ": " << status << ", " << errorOf(vi);
        }
        return status == 0;
    };
    const auto sizeThenExport = [&](int round) {
        const ViInt32 needed = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
        if (!answered("size query", round, needed > 0 ? 0 : needed)) {
            return;
        }
        if (needed != states.smallSize && needed != states.largeSize && wrong++ < 3) {
            const std::lock_guard<std::mutex> lock(reporting);
            ADD_FAILURE() << "size query, call " << round << ": " << needed << " bytes, of neither state ("
                          << states.smallSize << " and " << states.largeSize << " bytes)";
        }
        std::vector<ViInt8> buffer(static_cast<size_t>(needed) + 1);
        if (answered("export sized by the query", round,
                     qvAmpora_ExportAttributeConfigurationBuffer(vi, needed, buffer.data()),
                     QVAMPORA_ERROR_CONFIGURATION_BUFFER_TOO_SMALL)) {
            check("export sized by the query", round, reinterpret_cast<const char*>(buffer.data()));
        }
    };
    const auto exportToFile = [&](const std::string& path, int round) {
        if (answered("export to a file", round,
                     qvAmpora_ExportAttributeConfigurationFile(vi, path.c_str()))) {
            check("export to a file", round, fileText(path));
        }
    };
    const std::function<void(int)> work[] = {
        [&](int round) {
            const std::string& document = round % 2 == 0 ? states.large : states.small;
            answered("import from a buffer", round, importBuffer(vi, document));
        },
        [&](int round) {
            answered("import from a file", round,
                     qvAmpora_ImportAttributeConfigurationFile(vi, files[round % 2].c_str()));
        },
        sizeThenExport,
        sizeThenExport,
        [&](int round) {
            std::vector<ViInt8> buffer((8 << 20) + 1);
            if (answered("export into 8 MB", round,
                         qvAmpora_ExportAttributeConfigurationBuffer(vi, 8 << 20, buffer.data()))) {
                check("export into 8 MB", round, reinterpret_cast<const char*>(buffer.data()));
            }
        },
        [&](int round) { exportToFile(folder.path + "/first.json", round); },
        [&](int round) { exportToFile(folder.path + "/second.json", round); },
    };
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (const auto& calls : work) {
        threads.emplace_back([&] {
            while (!go) {
                std::this_thread::yield();
            }
            for (int round = 0; round < shape.rounds; ++round) {
                calls(round);
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // The exports into 8 MB and to files cannot be refused.
    EXPECT_GE(whole.load(), 3 * shape.rounds);
    EXPECT_EQ(qvAmpora_close(vi), 0);
}

TEST_P(ExportsAmongImports, EveryExportIsOneImportedStateWhole) {
    const KindCase c = GetParam();
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        qvtest::runBounded(std::chrono::seconds(240), [&] { runShape(c, shape); });
    }
}

}  // namespace
