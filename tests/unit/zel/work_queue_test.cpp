/*
 * Runs int tasks through the queue and checks what comes back. Tasks are added first, run()
 * executes them and returns after they have ended, and results() then gives the answers in the
 * order of adding. A single task runs on the calling thread, several run on threads of their own,
 * and a task's exception comes out of run(). Tasks report through locals captured by reference,
 * which are read after run() or the queue's destruction.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zel/workQueue.h"

namespace {

using namespace std::chrono_literals;
using Queue = zel::ParallelWorkQueue<int>;

TEST(ParallelWorkQueue, EmptyRunReturnsNoResults) {
    Queue q(0);
    q.run();
    EXPECT_TRUE(q.results().empty());
}

TEST(ParallelWorkQueue, OneTaskRunsOnTheCallersThread) {
    Queue q(1);
    std::thread::id ran;
    q.add([&] {
        ran = std::this_thread::get_id();
        return 7;
    });
    q.run();
    EXPECT_EQ(ran, std::this_thread::get_id());
    EXPECT_EQ(q.results(), std::vector<int>{7});
}

TEST(ParallelWorkQueue, SeveralTasksRunConcurrentlyOnDistinctThreadsAndReturnInTaskOrder) {
    constexpr int n = 4;
    Queue q(n);
    std::atomic<int> arrived{0};
    // Sized before any task runs, so each task writes its own element without a lock and the
    // vector never moves.
    std::vector<std::thread::id> ids(n);
    for (int i = 0; i < n; ++i) {
        // The index is copied because the loop variable is gone by the time run() calls the task.
        q.add([&, i] {
            ids[i] = std::this_thread::get_id();
            ++arrived;
            // Each waits for all: only tasks that run at the same time get past this.
            while (arrived.load() < n) {
                std::this_thread::yield();
            }
            // With n = 4 the sleeps are 20, 15, 10 and 5 ms, so answers collected by finishing
            // time would tend to come out as 30, 20, 10, 0.
            std::this_thread::sleep_for(std::chrono::milliseconds((n - i) * 5));  // last finishes first
            return i * 10;
        });
    }
    q.run();
    EXPECT_EQ(q.results(), (std::vector<int>{0, 10, 20, 30}));
    for (int i = 0; i < n; ++i) {
        EXPECT_NE(ids[i], std::this_thread::get_id());
        for (int j = i + 1; j < n; ++j) {
            EXPECT_NE(ids[i], ids[j]);
        }
    }
}

TEST(ParallelWorkQueue, FirstExceptionInTaskOrderLeavesAfterLaterTasksEnded) {
    Queue q(3);
    std::atomic<bool> thirdEnded{false};
    q.add([] { return 1; });
    q.add([]() -> int { throw std::runtime_error("second"); });
    q.add([&] {
        // Keeps the third task busy after the second has thrown; a run() that raised at once would
        // leave thirdEnded false.
        std::this_thread::sleep_for(30ms);
        thirdEnded = true;
        return 3;
    });
    try {
        q.run();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "second");
        EXPECT_TRUE(thirdEnded.load());
    }
    // The third task's 3 is dropped although it ended: answers stop at the first failure.
    EXPECT_EQ(q.results(), std::vector<int>{1});
}

TEST(ParallelWorkQueue, OfTwoFailingTasksTheFirstIsRaised) {
    Queue q(2);
    q.add([]() -> int {
        // The later task fails about 20 ms sooner, so picking by time would raise logic_error,
        // which is no runtime_error.
        std::this_thread::sleep_for(20ms);
        throw std::runtime_error("first");
    });
    q.add([]() -> int { throw std::logic_error("second"); });
    EXPECT_THROW(q.run(), std::runtime_error);
}

TEST(ParallelWorkQueue, AFailingSingleTaskStaysHeldAndResultsStayEmpty) {
    Queue q(1);
    int calls = 0;
    q.add([&]() -> int {
        ++calls;
        throw std::runtime_error("alone");
    });
    EXPECT_THROW(q.run(), std::runtime_error);
    EXPECT_TRUE(q.results().empty());
    EXPECT_THROW(q.run(), std::runtime_error);  // still held
    // Two calls show that the second run executed the task again instead of raising a stored
    // exception.
    EXPECT_EQ(calls, 2);
}

// A run that answered lets go of its tasks, on the caller's thread as on the tasks' own: a second
// run without new tasks runs none of them again and answers nothing.
TEST(ParallelWorkQueue, ASecondRunWithoutNewTasksRunsNoneAndLeavesResultsEmpty) {
    for (const int n : {1, 3}) {
        SCOPED_TRACE(std::to_string(n) + " tasks");
        Queue q(n);
        // Atomic because with n = 3 the tasks may count at the same time.
        std::atomic<int> calls{0};
        for (int i = 0; i < n; ++i) {
            q.add([i, &calls] {
                ++calls;
                return i;
            });
        }
        q.run();
        EXPECT_EQ(q.results().size(), static_cast<size_t>(n));
        q.run();
        EXPECT_TRUE(q.results().empty());
        EXPECT_EQ(calls.load(), n);
    }
}

TEST(ParallelWorkQueue, DestroyingWithoutRunCallsNoTask) {
    int calls = 0;
    {
        Queue q(2);
        q.add([&] { return ++calls; });
        q.add([&] { return ++calls; });
    }
    // Checked outside the inner scope, once the queue's destructor has finished.
    EXPECT_EQ(calls, 0);
}

TEST(MakeParallelWorkQueue, MakesAQueueThatRunsTasks) {
    auto q = zel::makeParallelWorkQueue(2);
    q->add([] { return 1; });
    q->add([] { return 2; });
    q->run();
    EXPECT_EQ(q->results(), (std::vector<int>{1, 2}));
}

}  // namespace
