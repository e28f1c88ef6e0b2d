// The message language of a session handle: the registered session's own language, or, for
// handle 0 and for handles without a session, the calling thread's default.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "koivi/iviwrapper.h"
#include "koivi/sessionregistry.h"
#include "support/messageLanguage.h"
#include "support/process_lifetime.h"
#include "support/startup.h"

namespace koivi {

// What a call of the calling thread speaks where it has no session: the language an opening under
// way on the thread read for its own refusals, or the one a call of the graphical host set (the
// host's); -1 when no call set one, which reads as English. Per thread and per library, never
// process-wide: an opening in one thread must not speak for a failure in another. Kept under a
// thread key, for the reason koivi/entryguard.cpp gives, and without a lock a forked child could
// find held.
int32_t threadDefaultLanguage() noexcept;
// No range test; -1 sets none.
void setThreadDefaultLanguage(int32_t language) noexcept;

// The calling thread's default is `language` for the guard's scope, and what it was before after
// it: a call that sets it (an opening, with what its option string names) leaves no trace in the
// thread's later calls.
class ThreadDefaultLanguage {
  public:
    explicit ThreadDefaultLanguage(int32_t language) noexcept : before_(threadDefaultLanguage()) {
        setThreadDefaultLanguage(language);
    }
    ~ThreadDefaultLanguage() { setThreadDefaultLanguage(before_); }
    ThreadDefaultLanguage(const ThreadDefaultLanguage&) = delete;
    ThreadDefaultLanguage& operator=(const ThreadDefaultLanguage&) = delete;

  private:
    const int32_t before_;
};

class LanguageAccessorInterface {
  public:
    virtual ~LanguageAccessorInterface() = default;
    virtual int32_t getLanguage(const IviWrapperInterface& wrapper) = 0;
    // The calling thread's default (setThreadDefaultLanguage). No range test.
    virtual void setDefaultLanguage(int32_t language) = 0;
    // The default the library began with (the host program's language), whatever was set since.
    virtual int32_t startingLanguage() const = 0;
};

template <typename T>
class LanguageAccessor : public LanguageAccessorInterface {
  public:
    // Created on first use under the language mutex made at load, together with the
    // session registry, and found without it afterwards; the host program's language is asked
    // before that mutex is taken (see instance()).
    static LanguageAccessor& instance();

    ~LanguageAccessor() override = default;
    LanguageAccessor(const LanguageAccessor&) = delete;
    LanguageAccessor& operator=(const LanguageAccessor&) = delete;

    int32_t getLanguage(const IviWrapperInterface& wrapper) override {
        const ViSession handle = wrapper.getSession();
        if (handle != 0) {
            if (const SessionPtr<T> session = registry_.get(handle)) {
                return session->getLanguage();
            }
        }
        const int32_t language = threadDefaultLanguage();
        return language >= 0 ? language : qvmxl::kLanguageEnglish;
    }

    void setDefaultLanguage(int32_t language) override { setThreadDefaultLanguage(language); }

    int32_t startingLanguage() const override { return startingLanguage_; }

  private:
    LanguageAccessor(SessionRegistry<T>& registry, int32_t startingLanguage) noexcept
        : registry_(registry), startingLanguage_(startingLanguage) {}

    SessionRegistry<T>& registry_;
    const int32_t startingLanguage_;
};

template <typename T>
LanguageAccessor<T>& LanguageAccessor<T>::instance() {
    // Every description asks it: once it exists it is found without the language mutex, so that
    // a child made by fork never meets that mutex as another thread of the parent held it.
    static std::atomic<LanguageAccessor*> published{nullptr};
    if (LanguageAccessor* ready = published.load(std::memory_order_acquire)) {
        return *ready;
    }
    // Never destroyed: exit handlers and static destructors of the program read errors through
    // it (support/process_lifetime.h).
    static qvapal::NeverDestroyed<std::unique_ptr<LanguageAccessor>> accessor;
    {
        qvapal::SingletonLock guard(qvapal::languageMutex());
        if (*accessor) {
            return **accessor;
        }
    }
    // The host's language is looked up in the loader's global scope, which waits for the
    // loader's lock. A thread loading a library holds that lock while the library's constructor
    // runs, and a constructor that opens a session waits for the language mutex: so the lookup
    // is made without the mutex (threads that race each make it, and all find the same).
    const int32_t hostLanguage = qvmxl::detectHostLanguage();
    qvapal::SingletonLock guard(qvapal::languageMutex());
    if (!*accessor) {
        SessionRegistry<T>& registry = SessionRegistry<T>::instance();
        *accessor = std::unique_ptr<LanguageAccessor>(new LanguageAccessor(registry, hostLanguage));
        published.store(accessor->get(), std::memory_order_release);
    }
    return **accessor;
}

}  // namespace koivi
