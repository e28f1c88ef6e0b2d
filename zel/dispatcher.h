// Dispatchers: one call of a driver-table entry per child parameter tuple, run on the
// work queue. Expansion and channel-text conversion happen on the calling thread for
// every tuple before any child is called, so a conversion failure calls no child.
//
// The entry is a pointer to a const member of the table, or any callable taking the
// table first; the table type is a template parameter, so fakes stand in for it.
#pragma once

#include <functional>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "zel/childParams.h"
#include "zel/dispatchTargets.h"
#include "zel/workQueue.h"

namespace zel {

template <typename Fn, typename R, typename It>
class DispatcherInterface {
  public:
    virtual ~DispatcherInterface() = default;
    virtual void dispatch(Fn fn, It first, It last) = 0;
    virtual std::vector<R> statuses() const = 0;
};

template <typename Lib, typename Fn, typename R, typename It>
class DispatcherImpl : public DispatcherInterface<Fn, R, It> {
  public:
    DispatcherImpl(const Lib& library, std::unique_ptr<WorkQueueInterface<R>> workQueue)
        : library_(library), workQueue_(std::move(workQueue)) {}

    void dispatch(Fn fn, It first, It last) override {
        const Lib* library = &library_;
        for (It t = first; t != last; ++t) {
            // Values are taken now; pointers lead into the tuples and the caller's data,
            // which outlive the run.
            auto arguments = callArguments(*t);
            workQueue_->add([library, fn, arguments]() -> R {
                return std::apply([&](auto... a) { return static_cast<R>(std::invoke(fn, *library, a...)); },
                                  arguments);
            });
        }
        workQueue_->run();
    }

    std::vector<R> statuses() const override { return workQueue_->results(); }

  private:
    const Lib& library_;
    std::unique_ptr<WorkQueueInterface<R>> workQueue_;
};

// The dispatcher the operations build: its queue is made for the number of targets.
template <template <typename...> class WQ, typename Lib, typename Fn, typename R, typename It>
class DispatcherWithWorkQueueImpl : public DispatcherInterface<Fn, R, It> {
  public:
    DispatcherWithWorkQueueImpl(const Lib& library, size_t n) : inner_(library, std::make_unique<WQ<R>>(n)) {}

    void dispatch(Fn fn, It first, It last) override { inner_.dispatch(fn, first, last); }
    std::vector<R> statuses() const override { return inner_.statuses(); }

  private:
    DispatcherImpl<Lib, Fn, R, It> inner_;
};

// Runs `dispatch`; a call whose threads the system did not all start fails naming the channels
// of `targets` (one per task) it reached and those it did not, as what `effect` says the call does.
template <typename Dispatch>
void naming(const DispatchTargets& targets, CallEffect effect, Dispatch&& dispatch) {
    try {
        dispatch();
    } catch (const ThreadsNotStarted<int>& e) {
        raiseThreadsNotStarted(e, e.started(), e.answers(), targets, effect);
    }
}

// Calls `fn` on every child of `tuples` (one per target) and returns their statuses in tuple
// order.
template <typename Lib, typename Fn, typename Tuples>
std::vector<int> dispatch(const Lib& library, Fn fn, Tuples& tuples, const DispatchTargets& targets,
                          CallEffect effect = CallEffect::changes) {
    using It = typename Tuples::iterator;
    DispatcherWithWorkQueueImpl<ParallelWorkQueue, Lib, Fn, int, It> dispatcher(library, tuples.size());
    naming(targets, effect, [&] { dispatcher.dispatch(fn, tuples.begin(), tuples.end()); });
    return dispatcher.statuses();
}

}  // namespace zel
