// Runs a test's code on a thread whose cancellation is already pending, for code that must hold
// a cancellation off (or let it pass) at the cancellation points inside it.
#pragma once

#include <pthread.h>

#include <functional>

namespace qvtest {

// Runs `body` on a new thread that has cancelled itself just before, then gives the
// cancellation the next point after the body. True when the thread ended cancelled (the
// cancellation was held until the body was done, or acted inside it); `bodyReturned` says
// which.
inline bool endsCancelled(const std::function<void()>& body, bool& bodyReturned) {
    struct Work {
        const std::function<void()>* body;
        bool returned;
    } work{&body, false};
    pthread_t thread{};
    if (pthread_create(
            &thread, nullptr,
            [](void* p) -> void* {
                auto* w = static_cast<Work*>(p);
                pthread_cancel(pthread_self());
                (*w->body)();
                w->returned = true;
                pthread_testcancel();
                return nullptr;
            },
            &work) != 0) {
        return false;
    }
    void* ended = nullptr;
    const bool joined = pthread_join(thread, &ended) == 0;
    bodyReturned = work.returned;
    return joined && ended == PTHREAD_CANCELED;
}

}  // namespace qvtest
