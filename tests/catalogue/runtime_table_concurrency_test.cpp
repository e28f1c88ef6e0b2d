// Threads that ask for a run-time bound table at the same time share one binding.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "koivi/qvamporalibrary.h"

namespace {

TEST(RuntimeTableConcurrency, ConcurrentFirstCallsBindOnce) {
    koivi::BoundLibrary<qvampora_wrapper::QVAmporaLibrary> library(QV_DRIVER_STUB_FULL);
    std::atomic<bool> go{false};
    std::vector<const qvampora_wrapper::QVAmporaLibrary*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) {
            }
            seen[i] = &library.get();
            EXPECT_EQ(seen[i]->qvAmpora_Commit(1), 49);
        });
    }
    go.store(true);
    for (auto& t : threads) {
        t.join();
    }
    for (const auto* table : seen) {
        EXPECT_EQ(table, seen[0]);
    }
}

}  // namespace
