// qvapal::AsyncSignalsBlocked: while it lives, the calling thread blocks every signal delivered
// asynchronously, and afterwards has its own mask again. A thread inherits its creator's mask, so
// a thread the libraries start for their own work is started inside one: the program's signals
// (a timer's, a Ctrl-C) then go to the program's own threads, and a handler never runs on a
// thread of ours in the middle of a step, where a fork or another call of the handler's would
// wait for that very step. A thread waiting at a fork step gate that a fork keeps closed waits
// inside one too (abi/fork_step_gate.h). The signals a fault raises on the faulting thread stay
// open: blocked, the kernel would kill the process with them without running the program's handler.
// Every library keeps this rule alike, the stand-ins too, which is why it lives here.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

namespace qvapal {

class AsyncSignalsBlocked {
  public:
    AsyncSignalsBlocked() noexcept {
        sigset_t blocked;
        sigfillset(&blocked);
        for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
            sigdelset(&blocked, fault);
        }
        // The C library keeps its own signals out of any mask set here.
        restore_ = pthread_sigmask(SIG_BLOCK, &blocked, &saved_) == 0;
    }
    ~AsyncSignalsBlocked() {
        if (restore_) {
            (void)pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
        }
    }
    AsyncSignalsBlocked(const AsyncSignalsBlocked&) = delete;
    AsyncSignalsBlocked& operator=(const AsyncSignalsBlocked&) = delete;

  private:
    sigset_t saved_;
    bool restore_ = false;
};

}  // namespace qvapal
