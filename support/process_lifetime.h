// How the library's process-wide objects end.
//
// The rule: nothing a call can reach is destroyed while the process ends. A program may end
// however it likes: by returning from main or calling exit() while other threads are still
// inside the library; from a forked child while threads of the parent held the library's
// locks; or with exit handlers and static destructors of its own that use the library,
// registered before or after the library was loaded and before or after its first call. The
// C++ runtime runs all of these in one reverse order of registration, interleaved with the
// library's own static destructors, and the objects the library makes on first use register
// theirs late, so a destructor of ours that did its work at exit would pull an object from
// under a call. So at process exit the library destroys nothing: its objects stay as they are,
// a call in flight may finish or not, no exit step waits for a lock, and the operating system
// takes the memory back.
//
// Destroyed, in reverse order of construction, when the library is unloaded by dlclose (a
// program that unloads a library has given up its calls into it): every object held in
// UntilUnload. Those are the load-time objects (startup/startup.cpp, the plug-in host's
// container, the translator registrations and the accepted DriverSetup tags) and the objects
// made on first use (the session registry, the language accessor, the run-time bound tables
// with their library handles, the directory table, the product tables, the object factory,
// the document schema texts, the logging lock, the thread-slot key of the readers-writer
// locks; with the framework loaders, the frameworks of the configuration service). Never
// destroyed, not even then: the call-log switch (its destructor does nothing), sessions still
// open (a library that holds one pins itself), the plug-in libraries and the background
// framework of the device search. Constant values of the JSON library keep their own static
// destructors, which leave them as they are.
//
// Telling an unload from the end of the process. Both run the destructors the library
// registered: dlclose through __cxa_finalize; exit through the exit handlers and, for a
// library loaded with the program, through the dynamic loader's final step, which calls
// __cxa_finalize for it after every exit handler registered since the program started. What
// differs is where the library's finaliser (its .fini_array entry) runs: at dlclose before
// __cxa_finalize, so before any of those destructors; at exit in that final step, after the
// exit handlers. An exit handler of the library marks the end of the process; the finaliser
// marks an unload unless that mark is set; the destructors of UntilUnload do their work only
// once an unload is marked. The exit handler is registered each time an object is built
// into UntilUnload, so that one of them comes after the program's start (a library loaded
// with the program builds its load-time objects before the start, its first call comes
// after it) and so runs before the final step. A registration that fails because the
// process is already ending marks the end at once.
#pragma once

#include <new>
#include <utility>

namespace qvapal {

// True only while this library is being unloaded by dlclose: never during process exit.
bool libraryUnloading() noexcept;

namespace detail {
// Registers the exit handler that marks the end of the process (see above).
void noteProcessWideObject() noexcept;
}  // namespace detail

// A process-wide object built in place by the constructor and destroyed only when the
// library is unloaded (never at process exit). The object lies at the wrapper's own address.
template <typename T>
class UntilUnload {
  public:
    template <typename... Args>
    explicit UntilUnload(Args&&... args) : object_(std::forward<Args>(args)...) {
        detail::noteProcessWideObject();
    }
    ~UntilUnload() {
        if (libraryUnloading()) {
            object_.~T();
        }
    }
    UntilUnload(const UntilUnload&) = delete;
    UntilUnload& operator=(const UntilUnload&) = delete;

    constexpr T& get() noexcept { return object_; }
    constexpr const T& get() const noexcept { return object_; }
    constexpr T& operator*() noexcept { return object_; }
    constexpr const T& operator*() const noexcept { return object_; }
    constexpr T* operator->() noexcept { return &object_; }
    constexpr const T* operator->() const noexcept { return &object_; }

  private:
    // A union member is never destroyed implicitly.
    union {
        T object_;
    };
};

}  // namespace qvapal
