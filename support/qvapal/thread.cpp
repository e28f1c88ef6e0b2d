#include "support/qvapal/thread.h"

#include <sched.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <cstring>

#include "abi/signals_blocked.h"
#include "support/sync/cancellation.h"

namespace QV_LIBRARY_NAMESPACE::nQVAPAL000 {

tThreadController::~tThreadController() = default;

void tThreadController::start(iThread& body, int32_t priority, const char* name, tStatus& status) noexcept {
    if (running_) {
        raise(status, qvapalerr_threadStillRunning, site::kThreadStillRunning);
        return;
    }
    if (joinable_) {
        thread_ = pthread_t{};
    }
    running_ = false;
    joinable_ = false;
    if (status.isError()) {
        return;
    }
    body_ = &body;
    name_ = nullptr;
    entry_ = &tThreadController::entry;

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        raise(status, qvapalerr_osFault, site::kThreadAttributes);
        return;
    }
    sched_param parameters{};
    parameters.sched_priority = priority;
    const bool configured =
        pthread_attr_setschedpolicy(&attributes, priority > 0 ? SCHED_RR : SCHED_OTHER) == 0 &&
        pthread_attr_setschedparam(&attributes, &parameters) == 0 &&
        pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED) == 0;
    if (configured) {
        // Without a copy of the name the thread simply runs unnamed.
        name_ = name != nullptr ? strdup(name) : nullptr;
        bool created = false;
        {
            // The thread is the library's: the program's asynchronous signals go to its own.
            const qvapal::AsyncSignalsBlocked started;
            created = pthread_create(&thread_, &attributes, entry_, this) == 0;
        }
        pthread_attr_destroy(&attributes);
        if (created) {
            running_ = true;
            joinable_ = true;
            return;
        }
    } else {
        pthread_attr_destroy(&attributes);
    }
    raise(status, qvapalerr_osFault, site::kThreadCreate);
    std::free(name_);
    name_ = nullptr;
    running_ = !status.isError();
    joinable_ = running_;
}

void tThreadController::startDefault(iThread& body, tStatus& status) noexcept {
    start(body, 0, qverr::kComponent, status);
}

void tThreadController::join() noexcept {
    // A second join of the same thread would hand a dead thread's handle to the system.
    if (!joinable_ || !running_) {
        return;
    }
    // The join is a cancellation point, and no unwinding may leave this function: a thread
    // whose join was cut short would leave the joined one unjoined.
    const qvapal::CancellationDeferred deferred;
    pthread_join(thread_, nullptr);
    running_ = false;
}

void* tThreadController::entry(void* argument) {
    auto* controller = static_cast<tThreadController*>(argument);
    if (controller->name_ != nullptr) {
        // The kernel keeps the first 15 bytes.
        prctl(PR_SET_NAME, controller->name_, 0, 0, 0);
        std::free(controller->name_);
        controller->name_ = nullptr;
    }
    controller->body_->run();
    return nullptr;
}

}  // namespace QV_LIBRARY_NAMESPACE::nQVAPAL000
