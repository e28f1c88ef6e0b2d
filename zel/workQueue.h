// The work queue of one dispatch: one task per addressed child. A single task runs on
// the caller's thread; two or more run at once, each on a thread of its own that is
// started before any is awaited and joined before run() returns. No thread outlives the
// run and there is no pool.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "support/sync/cancellation.h"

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

// Starts a task on a new thread; never deferred.
struct AsyncLauncher {
    template <typename F>
    std::future<std::invoke_result_t<F>> operator()(F&& task) const {
        return std::async(std::launch::async, std::forward<F>(task));
    }
};

template <typename R, typename Launcher = AsyncLauncher>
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
    void runInParallel() {
        // A thread's cancellation waits until the fan-out has ended: the join of a task's
        // thread runs in a destructor, where the unwinding of a cancellation would end the
        // process.
        const qvapal::CancellationDeferred deferred;
        std::vector<std::future<R>> futures;
        futures.reserve(tasks_.size());
        // Leaving by an exception destroys the futures not yet awaited; the destructor
        // of a future of an asynchronous task waits for its thread, so every started
        // task has ended before the exception leaves.
        // Each thread calls the queue's own task: the tasks stay held until run() has
        // joined every thread, so no copy of the callable (and its arguments) is made.
        for (const Task& task : tasks_) {
            futures.push_back(launcher_([&task]() -> R { return task(); }));
        }
        results_.reserve(tasks_.size());
        for (std::future<R>& f : futures) {
            results_.push_back(f.get());
            f = std::future<R>();
        }
    }

    Launcher launcher_;
    std::vector<Task> tasks_;
    std::vector<R> results_;
};

// A queue with room for n tasks.
std::unique_ptr<WorkQueueInterface<int>> makeParallelWorkQueue(size_t n);

}  // namespace zel
