// The work queue of one dispatch: one task per addressed child. A single task runs on
// the caller's thread; two or more run at once, each on a thread of its own that is
// started before any is awaited and joined before run() returns. No thread outlives the
// run and there is no pool.
//
// The caller's wait for those threads is where a cancellation of the caller acts, as it
// would in the child's own wait on one channel: the threads still running are cancelled
// then (the child calls they run end at their next cancellation point, a child's wait
// included) and joined, and only then does the caller's unwinding go on, so nothing is
// left running for a call that ended.
#pragma once

#include <cxxabi.h>
#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "abi/signals_blocked.h"
#include "support/sync/cancellation.h"
#include "support/sync/ended_tasks.h"

namespace zel {

template <typename R>
class WorkQueueInterface {
  public:
    using Task = std::function<R()>;

    virtual ~WorkQueueInterface() = default;
    virtual void add(Task task) = 0;
    // Runs every task held. Values come back in the order the tasks were added; the
    // first exception in that order leaves run() once every started task has ended.
    virtual void run() = 0;
    virtual std::vector<R> results() const = 0;
};

// What a run raises when the system refused to start one of its threads, once the threads
// started before it were stopped and joined: the system's refusal, how many threads started
// (the k-th refusal leaves tasks k and after unrun), and what each task answered, in the order
// the tasks were added (nothing for a task that raised, was stopped before it answered, or whose
// thread never started).
template <typename R>
class ThreadsNotStarted : public std::system_error {
  public:
    ThreadsNotStarted(const std::system_error& refusal, size_t started, std::vector<std::optional<R>> answers)
        : std::system_error(refusal), started_(started), answers_(std::move(answers)) {}
    size_t started() const noexcept { return started_; }
    const std::vector<std::optional<R>>& answers() const noexcept { return answers_; }

  private:
    size_t started_;
    std::vector<std::optional<R>> answers_;
};

// Starts a task on a new thread of the run's own, which the run joins and may cancel. The
// thread takes none of the program's asynchronous signals: a handler that ran on it would run
// inside a child's step, where a fork in the handler waits for that step.
struct ThreadLauncher {
    template <typename F>
    std::thread operator()(F&& task) const {
        const qvapal::AsyncSignalsBlocked started;
        return std::thread(std::forward<F>(task));
    }
};

template <typename R, typename Launcher = ThreadLauncher>
class ParallelWorkQueue : public WorkQueueInterface<R> {
  public:
    using Task = typename WorkQueueInterface<R>::Task;

    explicit ParallelWorkQueue(size_t expected, Launcher launcher = Launcher())
        : launcher_(std::move(launcher)) {
        tasks_.reserve(expected);
        results_.reserve(expected);
    }

    void add(Task task) override { tasks_.push_back(std::move(task)); }

    void run() override {
        results_.clear();
        const size_t n = tasks_.size();
        if (n == 0) {
            return;
        }
        if (n == 1) {
            results_.push_back(tasks_.front()());
        } else {
            runInParallel();
        }
        tasks_.clear();
    }

    std::vector<R> results() const override { return results_; }

  private:
    // What one task's thread left: its value, or what it raised.
    struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };

    // The threads of one run, joined on the way out. Leaving before every task ended (a failed
    // start, the caller's cancellation) cancels them first.
    class Threads {
      public:
        explicit Threads(size_t n) { threads_.reserve(n); }
        Threads(const Threads&) = delete;
        Threads& operator=(const Threads&) = delete;
        ~Threads() {
            // The joins wait, and a join is a cancellation point: no unwinding may leave here.
            const qvapal::CancellationDeferred deferred;
            // Left before every task ended (a start that failed otherwise than by a refusal):
            // the started tasks stop too, or a waiting one would hold these joins.
            if (cancelling_ || !awaited_) {
                for (std::thread& t : threads_) {
                    if (t.joinable()) {
                        (void)pthread_cancel(t.native_handle());
                    }
                }
            }
            for (std::thread& t : threads_) {
                if (t.joinable()) {
                    t.join();
                }
            }
        }

        void add(std::thread t) { threads_.push_back(std::move(t)); }
        size_t size() const noexcept { return threads_.size(); }
        // Tells every started task to stop, as a cancellation of the caller does: each ends at
        // its next cancellation point (a child's wait), or answers first where it meets none.
        void stopTasks() noexcept {
            for (std::thread& t : threads_) {
                (void)pthread_cancel(t.native_handle());
            }
        }
        // Waits until every task ended; a cancellation of the caller acts here. The threads
        // are joined on the way out, where only their ends remain to be waited for.
        void awaitTasks(qvapal::EndedTasks& ended) {
            try {
                ended.waitFor(threads_.size());
                awaited_ = true;
            } catch (...) {
                // A cancellation (or anything else) leaves the caller here: its tasks go too.
                // (A catch of the forced unwind by type binds a reference to no object, which the
                // undefined-behaviour checks refuse.)
                cancelling_ = true;
                throw;
            }
        }

      private:
        std::vector<std::thread> threads_;
        bool cancelling_ = false;
        bool awaited_ = false;
    };

    void runInParallel() {
        const size_t n = tasks_.size();
        // Each slot is written by its task's thread only and read after that thread was joined.
        std::vector<Outcome> outcomes(n);
        // Made before the threads and so given back after they were joined.
        qvapal::EndedTasks ended;
        std::optional<std::system_error> refusal;
        size_t started = 0;
        {
            Threads threads(n);
            // Each thread calls the queue's own task: the tasks stay held until run() has
            // joined every thread, so no copy of the callable (and its arguments) is made.
            // A start the system refuses starts no more: the call cannot be whole, so the
            // started tasks are told to stop (one waiting for an event would otherwise hold the
            // call, and the session's lock, until its timeout, or for ever) and are awaited,
            // where a cancellation of the caller acts as in every run; then the run raises
            // ThreadsNotStarted. Any other failure to start leaves by its exception once the
            // started threads were stopped and joined.
            for (size_t i = 0; i < n && !refusal; ++i) {
                try {
                    threads.add(startTask(&tasks_[i], &outcomes[i], ended));
                } catch (const std::system_error& e) {
                    refusal.emplace(e);
                }
            }
            if (refusal) {
                threads.stopTasks();
            }
            threads.awaitTasks(ended);
            started = threads.size();
        }
        if (refusal) {
            std::vector<std::optional<R>> answers;
            answers.reserve(n);
            for (Outcome& o : outcomes) {
                answers.push_back(o.error ? std::nullopt : std::move(o.value));
            }
            throw ThreadsNotStarted<R>(*refusal, started, std::move(answers));
        }
        results_.reserve(n);
        for (Outcome& o : outcomes) {
            if (o.error) {
                std::rethrow_exception(o.error);
            }
            // A task whose thread ended by a cancellation the caller did not send (from code the
            // child ran) has no answer: the call fails instead of reading one.
            if (!o.value) {
                throw std::runtime_error("a child's part of the call ended without an answer");
            }
            results_.push_back(std::move(*o.value));
        }
    }

    // Starts `task` on a thread of its own, which keeps what it answers or raises in `outcome`.
    std::thread startTask(Task* task, Outcome* outcome, qvapal::EndedTasks& ended) {
        return launcher_([task, outcome, &ended] {
            // Counted however the task ends, a cancellation's unwinding included.
            struct Counted {
                qvapal::EndedTasks& ended;
                ~Counted() { ended.post(); }
            } counted{ended};
            try {
                outcome->value.emplace((*task)());
            } catch (...) {
                // A cancellation's unwinding is no C++ exception (it has no object to
                // bind, and none to keep): it goes on; what the task raised is kept.
                std::exception_ptr raised = std::current_exception();
                if (!raised) {
                    throw;
                }
                outcome->error = std::move(raised);
            }
        });
    }

    Launcher launcher_;
    std::vector<Task> tasks_;
    std::vector<R> results_;
};

// A queue with room for n tasks.
std::unique_ptr<WorkQueueInterface<int>> makeParallelWorkQueue(size_t n);

}  // namespace zel
