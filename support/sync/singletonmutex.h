// The mutexes that guard the first-use creation of process-wide singletons.
#pragma once

#include "support/qvapal/tstatus.h"
#include "support/sync/fork_handled.h"
#include "support/sync/synchronization.h"

namespace qvapal {

// A process-wide recursive priority-inheritance mutex that guards the first-use creation
// of one singleton. Making it cannot fail the load: a failure stays in its creation
// status and is raised by every lock instead. A child made by fork finds it free
// (fork_handled.h); what a creation half-way at the fork made is the child's to not rely on.
class SingletonMutex {
  public:
    SingletonMutex() noexcept;
    ~SingletonMutex();
    SingletonMutex(const SingletonMutex&) = delete;
    SingletonMutex& operator=(const SingletonMutex&) = delete;

    // Raises the creation failure as qverr::Exception, or locks. The same thread may lock
    // again; each lock needs its own unlock.
    void lock();
    // requires: held by this thread.
    void unlock() noexcept;

    bool initialised() const noexcept { return mutex_.initialised; }

  private:
    nQVAPAL000::tStatus creationStatus_;
    nQVAPAL000::tMutex mutex_{};
    RemadeInChild<nQVAPAL000::tMutex> remadeInChild_{mutex_};
};

// Holds a singleton mutex for a scope; the constructor raises a creation failure.
class SingletonLock {
  public:
    explicit SingletonLock(SingletonMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~SingletonLock() { mutex_.unlock(); }
    SingletonLock(const SingletonLock&) = delete;
    SingletonLock& operator=(const SingletonLock&) = delete;

  private:
    SingletonMutex& mutex_;
};

}  // namespace qvapal
