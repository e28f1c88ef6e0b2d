/*
 * Keeps a held flag and a holder beside a pthread mutex; lock() and unlock() change both while
 * holding it, so the check in lock() needs no atomics.
 */
#include "support/sync/cqvmutex.h"

#include <cstdio>
#include <cstdlib>

CQVMutex::CQVMutex() : block_(new Block) {
    block_->held = 0;
    block_->holder = pthread_t{};
    pthread_mutex_init(&block_->mutex, nullptr);
}

CQVMutex::~CQVMutex() {
    pthread_mutex_destroy(&block_->mutex);
    delete block_;
}

void CQVMutex::lock() {
    pthread_mutex_lock(&block_->mutex);
    if (block_->held != 0) {
        std::fputs("COM-style object fault: reference-count mutex taken twice\n", stderr);
        std::abort();
    }
    block_->holder = pthread_self();
    block_->held = 1;
}

void CQVMutex::remakeInChild() noexcept {
    block_->held = 0;
    block_->holder = pthread_t{};
    pthread_mutex_init(&block_->mutex, nullptr);
}

void CQVMutex::unlock() {
    // Cleared before the release: afterwards, the next thread to lock could still read held as 1
    // and abort.
    block_->held = 0;
    block_->holder = pthread_t{};
    pthread_mutex_unlock(&block_->mutex);
}
