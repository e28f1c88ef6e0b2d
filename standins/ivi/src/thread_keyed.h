// Objects of the engine that belong to one thread and must outlive every call the thread can
// still make: the error information of calls without a session and the thread's session locks.
// Such an object lives until its thread ends and is never destroyed while the process ends:
// exit() destroys the calling thread's thread_local objects first, before the exit handlers and
// static destructors that may still fail an opening, record or read its error, or lock a
// session. So it hangs on a thread key, whose destructor runs when a thread ends and never at
// exit. The key is never deleted and its destructor is code of this library, which therefore
// stays loaded once it has made the key (as a library whose thread_local destructor is pending
// does).
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <new>

namespace ivistandin {
namespace detail {

template <typename T>
struct ThreadKey {
    static void destroy(void* object) noexcept { delete static_cast<T*>(object); }

    pthread_key_t key{};
    bool made = false;
};

template <typename T>
const ThreadKey<T>& threadKey() noexcept {
    static const ThreadKey<T> made = [] {
        ThreadKey<T> k;
        k.made = pthread_key_create(&k.key, &ThreadKey<T>::destroy) == 0;
        return k;
    }();
    // Pinned outside the guard of the static above: dladdr and dlopen wait for the loader's
    // lock, which a thread loading a library holds while the library's constructor runs, and
    // such a constructor may come here and wait for that guard. Threads that race pin twice;
    // none returns before the library is pinned, so before a destructor can hang on the key.
    static std::atomic<bool> pinned{false};
    if (made.made && !pinned.load(std::memory_order_acquire)) {
        Dl_info self;
        if (dladdr(reinterpret_cast<void*>(&ThreadKey<T>::destroy), &self) != 0 &&
            self.dli_fname != nullptr) {
            dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        }
        pinned.store(true, std::memory_order_release);
    }
    return made;
}

}  // namespace detail

// The calling thread's T, made on first use. Throws std::bad_alloc when it cannot be made.
template <typename T>
T& threadKeyed() {
    const detail::ThreadKey<T>& key = detail::threadKey<T>();
    if (!key.made) {
        // Out of thread keys: the thread's object is kept for the life of the process.
        thread_local T* unkeyed = nullptr;
        if (unkeyed == nullptr) {
            unkeyed = new T;
        }
        return *unkeyed;
    }
    auto* object = static_cast<T*>(pthread_getspecific(key.key));
    if (object == nullptr) {
        auto made = std::make_unique<T>();
        if (pthread_setspecific(key.key, made.get()) != 0) {
            throw std::bad_alloc();
        }
        object = made.release();
    }
    return *object;
}

// The calling thread's T when it has one (kept on the thread key), else null; never makes one.
template <typename T>
T* threadKeyedIfMade() noexcept {
    const detail::ThreadKey<T>& key = detail::threadKey<T>();
    return key.made ? static_cast<T*>(pthread_getspecific(key.key)) : nullptr;
}

}  // namespace ivistandin
