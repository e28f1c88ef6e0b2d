// A thread cancelled while it waits for the tasks of a run with several tasks: the run cancels
// the tasks' threads, which end at their next cancellation point, joins them, and only then lets
// the caller's cancellation go on; a task that has no cancellation point left ends as it would;
// a caller cancelled once all but one task ended is still waiting for the last; a task's thread
// cancelled by another thread fails the run; a start the system refuses stops the started tasks
// and fails the run at once, and a caller cancelled meanwhile ends with them; the refusal tells
// how many tasks started and what each answered, whichever start it was; a start that fails
// otherwise stops the waiting tasks too and leaves by its own failure.
// Cases run in processes of their own with a deadline, so that a hang fails them.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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
        while (run.finished.load() < 2 || run.seen.waiting.load() < 3 ||
               !sleepsInTheSystem(run.caller.load())) {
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

namespace {

using namespace std::chrono_literals;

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
                // pause(): no temporaries whose scope a cancellation's unwinding would leave
                // marked for the address sanitizer.
                for (;;) {
                    pause();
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

}  // namespace

namespace {

// Starts threads as the queue does but fails the k-th start: with the system's refusal (by the
// given code), or with another failure (memory).
struct RefusingLauncher {
    int failAt;
    bool bySystem;
    int error = EAGAIN;
    std::shared_ptr<int> started = std::make_shared<int>(0);
    template <typename F>
    std::thread operator()(F&& task) const {
        if (++*started == failAt) {
            if (bySystem) {
                throw std::system_error(error, std::generic_category());
            }
            throw std::bad_alloc();
        }
        return std::thread(std::forward<F>(task));
    }
};

struct RefusedAtCase {
    const char* name;
    int failAt;     // of four starts
    bool bySystem;  // else the start fails by running out of memory
    // The refusal's count of started tasks and what it tells of each task (-1: no answer).
    size_t started;
    std::vector<int> answers;
    int error = EAGAIN;  // the refusal's code
};

// Four tasks: the second raises, the others answer 10 + their position. A start the system refuses
// makes the run raise ThreadsNotStarted, whatever a started task raised: how many tasks started
// (those before the refused one), each started task's answer and none for one that raised or one
// never started, and the system's code; no task after the refused one runs, and every started one ended first. Another
// failure to start leaves by that failure, once the started tasks ended.
TEST(ParallelWorkQueue, ARefusedStartTellsHowManyTasksStartedAndWhatEachAnswered) {
    const RefusedAtCase cases[] = {
        {"the first start refused", 1, true, 0, {-1, -1, -1, -1}},
        {"the second start refused", 2, true, 1, {10, -1, -1, -1}},
        {"the third start refused, after a task that raised", 3, true, 2, {10, -1, -1, -1}},
        {"the last start refused", 4, true, 3, {10, -1, 12, -1}},
        {"the third start out of memory", 3, false, 0, {}},
        // Whatever the system's reason: not allowed, or attributes it will not take.
        {"the third start refused as not permitted", 3, true, 2, {10, -1, -1, -1}, EPERM},
        {"the third start refused as invalid", 3, true, 2, {10, -1, -1, -1}, EINVAL},
    };
    for (const RefusedAtCase& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::runBounded(std::chrono::seconds(60), [c] {
            zel::ParallelWorkQueue<int, RefusingLauncher> q(4, RefusingLauncher{c.failAt, c.bySystem, c.error});
            std::atomic<int> ran{0};
            std::atomic<int> ended{0};
            for (int i = 0; i < 4; ++i) {
                q.add([&ran, &ended, i]() -> int {
                    struct Ended {
                        std::atomic<int>& ended;
                        ~Ended() { ++ended; }
                    } counted{ended};
                    ++ran;
                    if (i == 1) {
                        throw std::runtime_error("the second task fails");
                    }
                    return 10 + i;
                });
            }
            bool refused = false;
            bool outOfMemory = false;
            size_t started = 0;
            std::vector<int> answers;
            try {
                q.run();
            } catch (const zel::ThreadsNotStarted<int>& e) {
                refused = e.code() == std::error_code(c.error, std::generic_category());
                started = e.started();
                for (const std::optional<int>& answer : e.answers()) {
                    answers.push_back(answer ? *answer : -1);
                }
            } catch (const std::bad_alloc&) {
                outOfMemory = true;
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the run raised " << e.what();
            }
            EXPECT_EQ(refused, c.bySystem);
            EXPECT_EQ(outOfMemory, !c.bySystem);
            EXPECT_EQ(started, c.started);
            EXPECT_EQ(answers, c.answers);
            EXPECT_EQ(ran.load(), c.failAt - 1);
            EXPECT_EQ(ended.load(), c.failAt - 1);
            EXPECT_TRUE(q.results().empty());
        });
    }
}

}  // namespace

namespace {

// A start that fails otherwise than by the system's refusal (memory) leaves the run by that
// failure at once: the tasks started before it, which wait at a cancellation point for ever (as
// a child's wait for an event may), are stopped and joined first instead of holding the run. In a
// process of its own with a deadline: the fault would hang.
TEST(ParallelWorkQueue, AStartOutOfMemoryStopsTheWaitingTasksAndLeavesByItsFailure) {
    for (const int failAt : {2, 3}) {
        SCOPED_TRACE("start " + std::to_string(failAt) + " of three out of memory");
        qvtest::runBounded(std::chrono::seconds(30), [failAt] {
            zel::ParallelWorkQueue<int, RefusingLauncher> q(3, RefusingLauncher{failAt, false});
            std::atomic<int> ended{0};
            for (int i = 0; i < 3; ++i) {
                q.add([&ended]() -> int {
                    struct Ended {
                        std::atomic<int>& ended;
                        ~Ended() { ++ended; }
                    } counted{ended};
                    for (;;) {
                        pause();
                    }
                });
            }
            bool outOfMemory = false;
            try {
                q.run();
            } catch (const std::bad_alloc&) {
                outOfMemory = true;
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the run raised " << e.what();
            }
            EXPECT_TRUE(outOfMemory);
            EXPECT_EQ(ended.load(), failAt - 1);
            EXPECT_TRUE(q.results().empty());
        });
    }
}

}  // namespace
