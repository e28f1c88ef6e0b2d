// Objects that exist for the whole life of the library: built while the dynamic loader
// loads it, before any exported function can run, and destroyed in reverse order when it
// is unloaded. All of them are defined in startup/startup.cpp, in load order; those owned by other
// units are declared in those units' headers.
#pragma once

#include "support/qvapal/synchronization.h"
#include "support/qvapal/tstatus.h"

namespace qvapal {

// A process-wide recursive priority-inheritance mutex that guards the first-use creation
// of one singleton. Making it cannot fail the load: a failure stays in its creation
// status and is raised by every lock instead.
class SingletonMutex {
  public:
    SingletonMutex() noexcept;
    ~SingletonMutex();
    SingletonMutex(const SingletonMutex&) = delete;
    SingletonMutex& operator=(const SingletonMutex&) = delete;

    // Raises the creation failure as qverr::Exception, or locks.
    void lock();
    void unlock() noexcept;

    bool initialised() const noexcept { return mutex_.initialised; }
    const nQVAPAL000::tStatus& creationStatus() const noexcept { return creationStatus_; }

  private:
    nQVAPAL000::tStatus creationStatus_;
    nQVAPAL000::tMutex mutex_;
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

// Guards the creation of the session registry.
SingletonMutex& registryMutex() noexcept;
// Guards the creation of the language accessor; that creation takes this mutex first and
// the registry's inside it, and nothing takes them in the other order.
SingletonMutex& languageMutex() noexcept;

}  // namespace qvapal

namespace qvamporazel {

// Written by the attribute configuration export into its "generatedBy" record.
extern const char* const kProductVersion;

}  // namespace qvamporazel
