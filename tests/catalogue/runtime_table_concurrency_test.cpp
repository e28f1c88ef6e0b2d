// Threads that ask for a run-time bound table at the same time share one binding.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "koivi/qvamporalibrary.h"
#include "support/exception.h"

namespace {

using Library = koivi::BoundLibrary<qvampora_wrapper::QVAmporaLibrary>;

TEST(RuntimeTableConcurrency, ConcurrentFirstCallsBindOnce) {
    Library library(QV_DRIVER_STUB_FULL);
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

// Threads that race each open and bind the library outside the mutex; of a table with missing
// symbols only the call whose table is kept reports them, and the others answer that table. A
// round decides nothing when one thread is done before the others start, so there are several.
TEST(RuntimeTableConcurrency, OnlyTheCallThatKeepsATableWithMissingSymbolsRaises) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Library library(QV_DRIVER_STUB_MISSING);
        std::atomic<bool> go{false};
        std::atomic<int> raised{0};
        std::vector<const qvampora_wrapper::QVAmporaLibrary*> seen(8, nullptr);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&, i] {
                while (!go.load()) {
                }
                try {
                    seen[i] = &library.get();
                } catch (const qverr::Exception&) {
                    ++raised;
                }
            });
        }
        go.store(true);
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(raised.load(), 1);
        const qvampora_wrapper::QVAmporaLibrary& kept = library.get();
        for (const auto* table : seen) {
            if (table != nullptr) {
                EXPECT_EQ(table, &kept);
            }
        }
    }
}

}  // namespace
