// A thread cancelled while it waits for the tasks of a run with several tasks: the run cancels
// the tasks' threads, which end at their next cancellation point, joins them, and only then lets
// the caller's cancellation go on; a task that has no cancellation point left ends as it would;
// a caller cancelled once all but one task ended is still waiting for the last; a task's thread
// cancelled by another thread fails the run.
// Cases run in processes of their own with a deadline, so that a hang fails them.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/isolated.h"
#include "zel/workQueue.h"

namespace {

using std::chrono::milliseconds;

// What the tasks of one run did.
struct Seen {
    std::atomic<int> waiting{0};
    std::atomic<int> unwound{0};   // left their wait by a cancellation
    std::atomic<int> returned{0};  // returned a value
    std::atomic<bool> callerReturned{false};
};

// Counts a task's frame left by unwinding.
struct CountsUnwinding {
    std::atomic<int>& unwound;
    bool done = false;
    ~CountsUnwinding() {
        if (!done) {
            ++unwound;
        }
    }
};

// Rows: how many tasks; whether one of them keeps its cancellation off and returns a while later.
TEST(ParallelWorkQueueCancelled, ACancelledCallerCancelsAndJoinsTheTasksThreadsBeforeItEnds) {
    struct Row {
        int tasks;
        bool oneHoldsOff;
    };
    const Row rows[] = {{2, false}, {3, false}, {3, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.tasks) + (row.oneHoldsOff ? " tasks, one holding off" : " tasks"));
        qvtest::runBounded(std::chrono::seconds(60), [row] {
            struct Run {
                Row row;
                Seen seen;
            } run{row, {}};
            pthread_t caller{};
            ASSERT_EQ(pthread_create(
                          &caller, nullptr,
                          [](void* p) -> void* {
                              auto* r = static_cast<Run*>(p);
                              zel::ParallelWorkQueue<int> q(static_cast<size_t>(r->row.tasks));
                              for (int i = 0; i < r->row.tasks; ++i) {
                                  const bool holdsOff = r->row.oneHoldsOff && i == 0;
                                  q.add([r, holdsOff] {
                                      CountsUnwinding guard{r->seen.unwound};
                                      if (holdsOff) {
                                          int previous = 0;
                                          pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
                                          ++r->seen.waiting;
                                          std::this_thread::sleep_for(milliseconds(600));
                                          pthread_setcancelstate(previous, &previous);
                                      } else {
                                          ++r->seen.waiting;
                                          // Waits for ever at a cancellation point.
                                          for (;;) {
                                              pause();
                                          }
                                      }
                                      guard.done = true;
                                      ++r->seen.returned;
                                      return 1;
                                  });
                              }
                              q.run();
                              r->seen.callerReturned = true;
                              return nullptr;
                          },
                          &run),
                      0);
            while (run.seen.waiting.load() < row.tasks) {
                std::this_thread::sleep_for(milliseconds(1));
            }
            ASSERT_EQ(pthread_cancel(caller), 0);
            void* ended = nullptr;
            ASSERT_EQ(pthread_join(caller, &ended), 0);
            EXPECT_EQ(ended, PTHREAD_CANCELED);
            EXPECT_FALSE(run.seen.callerReturned.load());
            // Every task had ended when the caller did: none is left running for it.
            const int holdingOff = row.oneHoldsOff ? 1 : 0;
            EXPECT_EQ(run.seen.unwound.load(), row.tasks - holdingOff) << "a waiting task was not cancelled";
            EXPECT_EQ(run.seen.returned.load(), holdingOff) << "the task holding off did not finish first";
        });
    }
}

}  // namespace

namespace {

// Starts each task on a thread of its own and counts the threads whose task has ended
// completely (its end counted by the run).
struct CountingLauncher {
    std::atomic<int>* finished;
    template <typename F>
    std::thread operator()(F&& task) const {
        return std::thread([task = std::forward<F>(task), finished = finished]() mutable {
            task();
            ++*finished;
        });
    }
};

// Whether a thread of this process sleeps in a call of the system (a wait).
bool sleepsInTheSystem(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// A caller cancelled once all but one of its tasks ended still waits in the count of ended tasks
// (the last is not counted yet): the cancellation acts there, the last task is cancelled and
// joined, and the caller ends. Had the count let it past the wait, it would join the last task
// with its cancellation held off, and wait for ever for a task that waits for ever.
TEST(ParallelWorkQueueCancelled, ACallerCancelledAfterAllButOneTaskEndedCancelsTheLast) {
    qvtest::runBounded(std::chrono::seconds(20), [] {
        struct Run {
            Seen seen;
            std::atomic<int> finished{0};
            std::atomic<pid_t> caller{0};
        } run;
        pthread_t caller{};
        ASSERT_EQ(pthread_create(
                      &caller, nullptr,
                      [](void* p) -> void* {
                          auto* r = static_cast<Run*>(p);
                          r->caller = static_cast<pid_t>(syscall(SYS_gettid));
                          zel::ParallelWorkQueue<int, CountingLauncher> q(3, CountingLauncher{&r->finished});
                          for (int i = 0; i < 3; ++i) {
                              q.add([r, i] {
                                  CountsUnwinding guard{r->seen.unwound};
                                  ++r->seen.waiting;
                                  while (i == 2) {
                                      pause();
                                  }
                                  guard.done = true;
                                  ++r->seen.returned;
                                  return 1;
                              });
                          }
                          q.run();
                          r->seen.callerReturned = true;
                          return nullptr;
                      },
                      &run),
                  0);
        // Two tasks ended and were counted; the caller went on to wait where it waits next.
        while (run.finished.load() < 2 || run.seen.waiting.load() < 3 || !sleepsInTheSystem(run.caller.load())) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_EQ(pthread_cancel(caller), 0);
        void* ended = nullptr;
        ASSERT_EQ(pthread_join(caller, &ended), 0);
        EXPECT_EQ(ended, PTHREAD_CANCELED);
        EXPECT_FALSE(run.seen.callerReturned.load());
        EXPECT_EQ(run.seen.returned.load(), 2);
        EXPECT_EQ(run.seen.unwound.load(), 1) << "the last task was not cancelled";
    });
}

}  // namespace

namespace {

// A task's thread cancelled by someone other than the caller (here a thread of the test, as a
// child's own code might do) leaves that task without an answer: the run fails instead of handing
// back a made-up value (0, which a dispatch would read as the child's success).
// Rows: which of the tasks is cancelled.
TEST(ParallelWorkQueueCancelled, ATaskThreadCancelledByAnotherThreadFailsTheRunInsteadOfAnsweringZero) {
    for (const int cancelled : {0, 1, 2}) {
        SCOPED_TRACE("task " + std::to_string(cancelled) + " of 3 cancelled");
        qvtest::runBounded(std::chrono::seconds(20), [cancelled] {
            std::atomic<bool> published{false};
            pthread_t victim{};
            std::thread canceller([&] {
                while (!published.load()) {
                    std::this_thread::sleep_for(milliseconds(1));
                }
                ASSERT_EQ(pthread_cancel(victim), 0);
            });
            zel::ParallelWorkQueue<int> q(3);
            for (int i = 0; i < 3; ++i) {
                q.add([&, i] {
                    if (i == cancelled) {
                        victim = pthread_self();
                        published = true;
                        for (;;) {
                            pause();  // a cancellation point, where the other thread's cancellation acts
                        }
                    }
                    return 10 + i;
                });
            }
            bool raised = false;
            try {
                q.run();
            } catch (const std::exception&) {
                raised = true;
            }
            canceller.join();
            EXPECT_TRUE(raised) << "a task without an answer was read as a value";
        });
    }
}

}  // namespace
