#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/isolated.h"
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
    std::vector<std::thread::id> ids(n);
    for (int i = 0; i < n; ++i) {
        q.add([&, i] {
            ids[i] = std::this_thread::get_id();
            ++arrived;
            // Each waits for all: only tasks that run at the same time get past this.
            while (arrived.load() < n) {
                std::this_thread::yield();
            }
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
    EXPECT_EQ(q.results(), std::vector<int>{1});
}

TEST(ParallelWorkQueue, OfTwoFailingTasksTheFirstIsRaised) {
    Queue q(2);
    q.add([]() -> int {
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
    EXPECT_EQ(calls, 2);
}

TEST(ParallelWorkQueue, ASecondRunWithoutNewTasksLeavesResultsEmpty) {
    Queue q(3);
    for (int i = 0; i < 3; ++i) {
        q.add([i] { return i; });
    }
    q.run();
    EXPECT_EQ(q.results().size(), 3u);
    q.run();
    EXPECT_TRUE(q.results().empty());
}

TEST(ParallelWorkQueue, DestroyingWithoutRunCallsNoTask) {
    int calls = 0;
    {
        Queue q(2);
        q.add([&] { return ++calls; });
        q.add([&] { return ++calls; });
    }
    EXPECT_EQ(calls, 0);
}

// Starts threads as the queue does but refuses the k-th start as the system does when it
// runs out of threads.
struct FailingLauncher {
    int failAt;
    std::shared_ptr<int> started = std::make_shared<int>(0);
    template <typename F>
    std::thread operator()(F&& task) const {
        if (++*started == failAt) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::forward<F>(task));
    }
};

// What a run with a failing third start showed.
struct FailedStart {
    bool systemError = false;
    size_t started = 0;
    // What the failure told of each task: its answer, or -1 for none.
    std::vector<int> answers;
    int ran = -1;
    int left = -1;  // tasks that ended, by an answer or by being stopped
    bool resultsEmpty = false;
};

// How the started tasks behave: answer after a while that has no cancellation point in it, or
// wait at one (as a child's wait for an event does) for ever.
enum class Tasks { kAnswer, kWaitForEver };

// Written into the caller's record: a result on the stack of a thread that then ends by a
// cancellation would leave the address sanitizer's marks of its scope behind.
void runWithAFailingThirdStart(Tasks kind, FailedStart& out) {
    FailingLauncher launcher{3};
    zel::ParallelWorkQueue<int, FailingLauncher> q(4, launcher);
    std::atomic<int> left{0};
    std::atomic<int> ran{0};
    for (int i = 0; i < 4; ++i) {
        q.add([&, kind, i] {
            struct Left {
                std::atomic<int>& left;
                ~Left() { ++left; }
            } counted{left};
            ++ran;
            if (kind == Tasks::kWaitForEver) {
                for (;;) {
                    std::this_thread::sleep_for(1h);
                }
            }
            const auto until = std::chrono::steady_clock::now() + 20ms;
            while (std::chrono::steady_clock::now() < until) {
            }
            return 10 + i;
        });
    }
    try {
        q.run();
    } catch (const zel::ThreadsNotStarted<int>& e) {
        out.systemError = e.code() == std::errc::resource_unavailable_try_again;
        out.started = e.started();
        for (const std::optional<int>& answer : e.answers()) {
            out.answers.push_back(answer ? *answer : -1);
        }
    }
    out.ran = ran.load();
    out.left = left.load();
    out.resultsEmpty = q.results().empty();
}

struct FailedStartCase {
    const char* name;
    Tasks tasks;
    bool cancelled;  // a cancellation of the run's thread is pending
};

// A start the system refuses stops the started tasks as a cancellation of the caller does: one
// that meets no cancellation point answers, one that waits ends there, and the run answers the
// refusal at once, not when the waits would have ended. A caller cancelled meanwhile ends with its
// tasks. Each case in its own process with a deadline: the fault would hang.
TEST(ParallelWorkQueue, AThreadThatCannotStartStopsTheStartedTasksAndFailsTheRun) {
    const FailedStartCase cases[] = {
        {"tasks that answer", Tasks::kAnswer, false},
        {"tasks that wait for ever", Tasks::kWaitForEver, false},
        {"tasks that wait, on a thread with a cancellation pending", Tasks::kWaitForEver, true},
    };
    for (const FailedStartCase& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::runBounded(std::chrono::seconds(60), [c] {
            struct Run {
                FailedStartCase c;
                FailedStart seen;
                bool returned = false;
            } run{c, {}};
            pthread_t thread{};
            ASSERT_EQ(pthread_create(
                          &thread, nullptr,
                          [](void* p) -> void* {
                              auto* r = static_cast<Run*>(p);
                              if (r->c.cancelled) {
                                  pthread_cancel(pthread_self());
                              }
                              runWithAFailingThirdStart(r->c.tasks, r->seen);
                              pthread_testcancel();
                              r->returned = true;
                              return nullptr;
                          },
                          &run),
                      0);
            void* ended = nullptr;
            ASSERT_EQ(pthread_join(thread, &ended), 0);
            EXPECT_EQ(ended == PTHREAD_CANCELED, c.cancelled);
            EXPECT_EQ(run.returned, !c.cancelled);
            if (c.cancelled) {
                // The run left by the cancellation, with nothing recorded.
                EXPECT_TRUE(run.seen.answers.empty());
                return;
            }
            EXPECT_TRUE(run.seen.systemError);
            EXPECT_EQ(run.seen.started, 2u);
            // The started tasks' answers where they gave one, none for the others.
            const std::vector<int> answers = c.tasks == Tasks::kAnswer ? std::vector<int>{10, 11, -1, -1}
                                                                       : std::vector<int>{-1, -1, -1, -1};
            EXPECT_EQ(run.seen.answers, answers);
            EXPECT_EQ(run.seen.ran, 2);   // no task after the failing start was started
            EXPECT_EQ(run.seen.left, 2);  // and the started ones had ended
            EXPECT_TRUE(run.seen.resultsEmpty);
        });
    }
}

TEST(MakeParallelWorkQueue, MakesAQueueThatRunsTasks) {
    auto q = zel::makeParallelWorkQueue(2);
    q->add([] { return 1; });
    q->add([] { return 2; });
    q->run();
    EXPECT_EQ(q->results(), (std::vector<int>{1, 2}));
}

}  // namespace
