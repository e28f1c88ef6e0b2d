// How the library's process-wide objects end: they do not.
//
// The rule: nothing a call can reach is destroyed, neither while the process ends nor at any
// other time. A program may end however it likes: by returning from main or calling exit()
// while other threads are still inside the library, or are making their first call into it;
// from a forked child while threads of the parent held the library's locks; with exit handlers
// and static destructors of its own that use the library; and with its first calls made before
// it started (in a constructor of a library loaded with it) or racing its end. The C++ runtime
// runs the exit handlers and the static destructors of every library in one order of
// registration that depends on when each object was first used, so a destructor of ours that
// did its work at exit would pull an object from under a call.
//
// Why not only at exit: a library cannot reliably tell its unload by dlclose from the end of the
// process. Both run its static destructors through __cxa_finalize, and whether an exit handler
// of its own ran first depends on whether that handler was registered before or after the
// program started, which the library does not choose. So neither product library is ever
// unloaded: both are linked with `-z nodelete` (cmake/QvHelpers.cmake), dlclose leaves them in
// place and a later dlopen finds them as they were, so loading and unloading again and again
// builds nothing twice. Their process-wide objects are held in NeverDestroyed and the process
// takes their memory back when it ends: the load-time objects (startup/startup.cpp, the plug-in
// host's container, the translator registrations and the accepted DriverSetup tags) and the
// objects made on first use (the session registry with the sessions still open, the language
// accessor, the run-time bound tables with their library handles, the directory table, the
// product tables, the object factory, the document schema texts and attribute names, the logging
// lock, the thread-slot key of the readers-writer locks, the frameworks of the configuration
// service).
// Constant values of the JSON library keep their own static destructors, which leave them as
// they are.
#pragma once

#include <new>
#include <utility>

namespace qvapal {

// A process-wide object built in place by the constructor and never destroyed. The object lies
// at the wrapper's own address.
template <typename T>
class NeverDestroyed {
  public:
    template <typename... Args>
    explicit NeverDestroyed(Args&&... args) : object_(std::forward<Args>(args)...) {}
    // Does nothing. It is declared all the same (a union with such a member needs one), so the
    // runtime registers it when the object is built, as for any static object.
    ~NeverDestroyed() {}
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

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
