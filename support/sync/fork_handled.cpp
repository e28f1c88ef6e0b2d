#include "support/sync/fork_handled.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "support/process_lifetime.h"

namespace qvapal {

// The library's objects with fork handlers, newest first. No thread holds two of their locks at
// once in a way the list's order could contradict: the order of the list is no order of nesting.
// Never destroyed, like the handlers that use it.
struct ForkList {
    std::mutex mutex;
    ForkHandled* first = nullptr;
    // Whether the fork handlers are in place: without them nothing joins the list.
    bool handled = false;
    // Forks that made this process from the one that loaded the library, counted in each child.
    std::atomic<uint64_t> generation{0};

    static ForkList& instance() noexcept {
        static NeverDestroyed<ForkList> list;
        static const bool handled = [] {
            list->handled = pthread_atfork(&prepare, &parent, &child) == 0;
            return list->handled;
        }();
        (void)handled;
        return *list;
    }

    // The list's mutex stays held from before the fork to after it, so that no object joins or
    // leaves meanwhile.
    static void prepare() noexcept {
        ForkList& l = instance();
        l.mutex.lock();
        for (ForkHandled* object = l.first; object != nullptr; object = object->listNext_) {
            object->prepareFork();
        }
    }
    static void parent() noexcept {
        ForkList& l = instance();
        for (ForkHandled* object = l.first; object != nullptr; object = object->listNext_) {
            object->parentAfterFork();
        }
        l.mutex.unlock();
    }
    static void child() noexcept {
        ForkList& l = instance();
        l.generation.fetch_add(1, std::memory_order_acq_rel);
        for (ForkHandled* object = l.first; object != nullptr; object = object->listNext_) {
            object->childAfterFork();
        }
        l.mutex.unlock();
    }
};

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
