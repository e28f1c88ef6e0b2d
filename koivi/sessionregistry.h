// The process-wide table of a library's open sessions, from session handle to a shared
// session object. Exported functions find their session here and keep their own
// reference for the whole call, so a session closed on another thread lives until the
// calls running on it return.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "ivi/iviengine.h"
#include "support/exception.h"
#include "support/ivierrors.h"
#include "support/json_report.h"
#include "support/process_lifetime.h"
#include "support/qvhtl/shared_ptr.h"
#include "support/startup.h"
#include "support/sync/readerswriterlock.h"

namespace koivi {

// Sessions are shared: the last reference deletes them through their virtual destructor.
template <typename T>
using SessionPtr = qvhtl::SharedPtr<T>;

template <typename T>
class SessionRegistryInterface {
  public:
    virtual ~SessionRegistryInterface() = default;
    // A handle already present keeps its session; the new reference is dropped.
    virtual void add(ViSession handle, SessionPtr<T> session) = 0;
    // An absent handle is no error.
    virtual void remove(ViSession handle) = 0;
    // An absent handle raises 0xBFFA1190.
    virtual SessionPtr<T> getOrThrow(ViSession handle) = 0;
    // Empty for an absent handle.
    virtual SessionPtr<T> get(ViSession handle) = 0;
};

namespace detail {

// Allocates each element on cache lines of its own.
template <typename U>
struct LineAllocator {
    using value_type = U;
    static constexpr std::align_val_t kLine{128};
    LineAllocator() noexcept = default;
    template <typename V>
    LineAllocator(const LineAllocator<V>&) noexcept {}
    U* allocate(std::size_t n) { return static_cast<U*>(::operator new(n * sizeof(U), kLine)); }
    void deallocate(U* p, std::size_t) noexcept { ::operator delete(p, kLine); }
    template <typename V>
    bool operator==(const LineAllocator<V>&) const noexcept {
        return true;
    }
    template <typename V>
    bool operator!=(const LineAllocator<V>&) const noexcept {
        return false;
    }
};
[[noreturn]] void raiseUnknownSession();
}  // namespace detail

template <typename T>
class SessionRegistry : public SessionRegistryInterface<T> {
  public:
    // The library's registry, created on first use under the registry mutex made at load.
    // A failure to make that mutex, or the registry's own lock, is raised on every call
    // until creation succeeds.
    static SessionRegistry& instance();

    ~SessionRegistry() override = default;
    SessionRegistry(const SessionRegistry&) = delete;
    SessionRegistry& operator=(const SessionRegistry&) = delete;

    void add(ViSession handle, SessionPtr<T> session) override {
        WriteSection section(lock_);
        sessions_.emplace(handle, std::move(session));
        // A refused reference is released here, inside the section: sessions never use
        // the registry from their destructor.
    }

    void remove(ViSession handle) override {
        SessionPtr<T> removed;
        {
            WriteSection section(lock_);
            const auto found = sessions_.find(handle);
            if (found == sessions_.end()) {
                return;
            }
            removed = std::move(found->second);
            sessions_.erase(found);
        }
    }

    SessionPtr<T> getOrThrow(ViSession handle) override {
        SessionPtr<T> session = get(handle);
        if (!session) {
            detail::raiseUnknownSession();
        }
        return session;
    }

    // Whether a session is registered under `handle`, without taking a reference to it.
    bool holds(ViSession handle) {
        ReadSection section(lock_);
        return sessions_.find(handle) != sessions_.end();
    }

    SessionPtr<T> get(ViSession handle) override {
        ReadSection section(lock_);
        const auto found = sessions_.find(handle);
        return found != sessions_.end() ? found->second : SessionPtr<T>();
    }

    // What `read` answers for the session under `handle`, read inside the reader section
    // without taking a reference: for what outlives the session (its plug-in), this spares
    // every call two indivisible steps on the session's count. An absent handle raises
    // 0xBFFA1190.
    template <typename Read>
    auto readOrThrow(ViSession handle, Read&& read) {
        {
            ReadSection section(lock_);
            const auto found = sessions_.find(handle);
            if (found != sessions_.end()) {
                return read(static_cast<const T&>(*found->second));
            }
        }
        detail::raiseUnknownSession();
    }

    // Finds and removes the session in one writer section, so that of several threads
    // taking the same handle exactly one gets it; the others see 0xBFFA1190. The caller
    // holds the last reference the registry gave out.
    SessionPtr<T> take(ViSession handle) {
        SessionPtr<T> taken;
        {
            WriteSection section(lock_);
            const auto found = sessions_.find(handle);
            if (found != sessions_.end()) {
                taken = std::move(found->second);
                sessions_.erase(found);
            }
        }
        if (!taken) {
            detail::raiseUnknownSession();
        }
        return taken;
    }

    // The lock, for exports that open a reader section by hand.
    ReadersWriterLock& readersWriterLock() noexcept { return lock_; }
    static void endRead(ReadersWriterLock& lock) noexcept { lock.endRead(); }

  private:
    explicit SessionRegistry(nQVAPAL000::tStatus& status) noexcept : lock_(status) {}

    bool holdsSessions() {
        WriteSection section(lock_);
        return !sessions_.empty();
    }

    // Every call walks the map; a node that shared its cache line with memory a thread
    // writes on every call of its own session would be fetched anew by every other caller.
    std::map<ViSession, SessionPtr<T>, std::less<ViSession>,
             detail::LineAllocator<std::pair<const ViSession, SessionPtr<T>>>>
        sessions_;
    ReadersWriterLock lock_;
};

template <typename T>
SessionRegistry<T>& SessionRegistry<T>::instance() {
    // Every exported call comes here: once the registry exists it is found without the
    // process-wide mutex, which would otherwise serialise all calls of all threads.
    static std::atomic<SessionRegistry*> published{nullptr};
    if (SessionRegistry* ready = published.load(std::memory_order_acquire)) {
        return *ready;
    }
    qvapal::SingletonLock guard(qvapal::registryMutex());
    // Never destroyed (support/process_lifetime.h): calls of other threads, and exit handlers
    // and static destructors of the program, may still look their sessions up, open and close
    // them while the process ends. Sessions still open when the process ends are left to the
    // operating system with the registry that holds them: closing them would reach their
    // plug-ins and the IVI engine while those, too, may be ending. The end of the process
    // releases what the sessions hold, as it does for a program killed with its sessions open.
    // Nothing on that path takes a lock: a forked child that exits may hold a copy of a lock
    // whose owner does not exist in it.
    struct Holder {
        std::unique_ptr<SessionRegistry> registry;
    };
    static qvapal::NeverDestroyed<Holder> holder;
    if (!holder->registry) {
        nQVAPAL000::tStatus status;
        std::unique_ptr<SessionRegistry> made(new SessionRegistry(status));
        status.throwIfError();
        holder->registry = std::move(made);
        published.store(holder->registry.get(), std::memory_order_release);
    }
    return *holder->registry;
}

}  // namespace koivi
