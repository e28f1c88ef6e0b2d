#include "support/sync/fork_handled.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "abi/fork_host.h"
#include "support/process_lifetime.h"

namespace qvapal {

// The library's objects with fork handlers, newest first. No thread holds two of their locks at
// once in a way the list's order could contradict: the order of the list is no order of nesting.
// Never destroyed, like the handlers that use it.
//
// Beside them, the fork work of libraries loaded later that this library took into its handlers
// (abi/fork_host.h): it nests around the objects as the libraries' own handlers, put in place after
// this library's, would have: the latest one's prepare first, before the objects', and their parent
// and child work after the objects', the latest one's last.
struct ForkList {
    std::mutex mutex;
    ForkHandled* first = nullptr;
    // Whether the fork handlers are in place: without them nothing joins the list.
    bool handled = false;
    // Forks that made this process from the one that loaded the library, counted in each child.
    std::atomic<uint64_t> generation{0};

    // The fork work taken so far: written once each, under takenMutex, before the count that
    // publishes it. A fork runs the works counted when its prepare began, and their parent and
    // child work only: one taken in meanwhile (a library loaded while another thread forks) begins
    // with the next fork, as the C library does with handlers put in place during a fork. No mutex
    // is held around the taken works' prepare: a signal handler may fork while its thread reads
    // under a lock on the list, and a mutex nested around the list's would order that lock
    // between the two.
    std::mutex takenMutex;
    static constexpr size_t kTakenCapacity = 16;
    QvForkWork taken[kTakenCapacity] = {};
    std::atomic<size_t> takenCount{0};
    // How many taken works the fork under way prepared. The C library runs the handlers of two
    // threads' forks side by side, so it is written and read under `mutex`, which the fork holds
    // from its prepare to its parent or child work.
    size_t forkTaken = 0;

    static ForkList& instance() noexcept {
        static NeverDestroyed<ForkList> list;
        static const bool handled = [] {
            list->handled = putForkWorkInPlace(&prepare, &parent, &child);
            if (list->handled) {
                handling_.store(&*list, std::memory_order_release);
            }
            return list->handled;
        }();
        (void)handled;
        return *list;
    }

    // The list once its fork handlers are in place; null before (while the library loads).
    static ForkList* handling() noexcept { return handling_.load(std::memory_order_acquire); }

    // The list's mutex stays held from before the fork to after it, so that no object joins or
    // leaves meanwhile.
    static void prepare() noexcept {
        ForkList& l = instance();
        const size_t taken = l.takenCount.load(std::memory_order_acquire);
        for (size_t i = taken; i > 0; --i) {
            l.taken[i - 1].prepare();
        }
        l.mutex.lock();
        l.forkTaken = taken;
        for (ForkHandled* object = l.first; object != nullptr; object = object->listNext_) {
            object->prepareFork();
        }
    }
    static void parent() noexcept {
        ForkList& l = instance();
        for (ForkHandled* object = l.first; object != nullptr; object = object->listNext_) {
            object->parentAfterFork();
        }
        const size_t taken = l.forkTaken;
        l.mutex.unlock();
        for (size_t i = 0; i < taken; ++i) {
            l.taken[i].parent();
        }
    }
    static void child() noexcept {
        ForkList& l = instance();
        l.generation.fetch_add(1, std::memory_order_acq_rel);
        for (ForkHandled* object = l.first; object != nullptr; object = object->listNext_) {
            object->childAfterFork();
        }
        const size_t taken = l.forkTaken;
        l.mutex.unlock();
        for (size_t i = 0; i < taken; ++i) {
            l.taken[i].child();
        }
    }

  private:
    static inline std::atomic<ForkList*> handling_{nullptr};
};

bool takeForkWork(const QvForkWork& work) noexcept {
    ForkList* const l = ForkList::handling();
    if (l == nullptr || work.prepare == nullptr || work.parent == nullptr || work.child == nullptr) {
        return false;
    }
    const std::lock_guard<std::mutex> guard(l->takenMutex);
    const size_t n = l->takenCount.load(std::memory_order_relaxed);
    if (n == ForkList::kTakenCapacity) {
        return false;
    }
    l->taken[n] = work;
    l->takenCount.store(n + 1, std::memory_order_release);
    return true;
}

uint64_t forkGeneration() noexcept {
    return ForkList::instance().generation.load(std::memory_order_acquire);
}

void ForkHandled::joinForkList() noexcept {
    ForkList& l = ForkList::instance();
    if (!l.handled) {
        return;
    }
    std::lock_guard<std::mutex> guard(l.mutex);
    listNext_ = l.first;
    if (l.first != nullptr) {
        l.first->listPrevious_ = this;
    }
    l.first = this;
    listed_ = true;
}

void ForkHandled::leaveForkList() noexcept {
    if (!listed_) {
        return;
    }
    ForkList& l = ForkList::instance();
    std::lock_guard<std::mutex> guard(l.mutex);
    (listPrevious_ != nullptr ? listPrevious_->listNext_ : l.first) = listNext_;
    if (listNext_ != nullptr) {
        listNext_->listPrevious_ = listPrevious_;
    }
    listNext_ = listPrevious_ = nullptr;
    listed_ = false;
}

}  // namespace qvapal
