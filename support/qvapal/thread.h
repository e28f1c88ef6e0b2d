// Threads of the platform layer: a body to run and a controller that starts and joins
// one thread at a time for it.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "support/qvapal/tstatus.h"

namespace QV_LIBRARY_NAMESPACE::nQVAPAL000 {

class iThread {
  public:
    virtual ~iThread() = default;
    // Runs on the new thread; must not let an exception out.
    virtual void run() = 0;
};

class tThreadController {
  public:
    tThreadController() noexcept = default;
    // Neither joins nor detaches: the owner joins before it destroys the controller.
    virtual ~tThreadController();
    tThreadController(const tThreadController&) = delete;
    tThreadController& operator=(const tThreadController&) = delete;

    // Starts a thread that runs `body`: real-time round-robin scheduling for a priority
    // above 0, normal time sharing otherwise, at exactly that priority. The thread
    // names itself with the first 15 bytes of `name`.
    void start(iThread& body, int32_t priority, const char* name, tStatus& status) noexcept;
    // Priority 0, named after the library.
    void startDefault(iThread& body, tStatus& status) noexcept;
    // Waits for a started thread to end.
    void join() noexcept;

    bool isRunning() const noexcept { return running_; }
    bool isJoinable() const noexcept { return joinable_; }

  private:
    static void* entry(void* controller);

    pthread_t thread_{};
    iThread* body_ = nullptr;
    void* (*entry_)(void*) = nullptr;
    char* name_ = nullptr;
    bool running_ = false;
    bool joinable_ = false;
};

}  // namespace QV_LIBRARY_NAMESPACE::nQVAPAL000
