// The message language of a session handle: the registered session's own language, or
// the process default for handle 0 and for handles without a session.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "koivi/iviwrapper.h"
#include "koivi/sessionregistry.h"
#include "support/messageLanguage.h"
#include "support/process_lifetime.h"
#include "support/startup.h"
#include "support/sync/readerswriterlock.h"

namespace koivi {

class LanguageAccessorInterface {
  public:
    virtual ~LanguageAccessorInterface() = default;
    virtual int32_t getLanguage(const IviWrapperInterface& wrapper) = 0;
    // No range test.
    virtual void setDefaultLanguage(int32_t language) = 0;
    // The default the library began with (the host program's language), whatever was set since.
    virtual int32_t startingLanguage() const = 0;
};

template <typename T>
class LanguageAccessor : public LanguageAccessorInterface {
  public:
    // Created on first use under the language mutex made at load, together with the
    // session registry, and found without it afterwards; the default starts as the host
    // program's language, which is asked before that mutex is taken (see instance()).
    static LanguageAccessor& instance();

    ~LanguageAccessor() override = default;
    LanguageAccessor(const LanguageAccessor&) = delete;
    LanguageAccessor& operator=(const LanguageAccessor&) = delete;

    int32_t getLanguage(const IviWrapperInterface& wrapper) override {
        // The registry's lock and the accessor's are never held together.
        const ViSession handle = wrapper.getSession();
        if (handle != 0) {
            if (const SessionPtr<T> session = registry_.get(handle)) {
                return session->getLanguage();
            }
        }
        ReadSection section(lock_);
        return defaultLanguage_;
    }

    void setDefaultLanguage(int32_t language) override {
        WriteSection section(lock_);
        defaultLanguage_ = language;
    }

    int32_t startingLanguage() const override { return startingLanguage_; }

  private:
    LanguageAccessor(SessionRegistry<T>& registry, int32_t defaultLanguage,
                     nQVAPAL000::tStatus& status) noexcept
        : registry_(registry),
          startingLanguage_(defaultLanguage),
          defaultLanguage_(defaultLanguage),
          lock_(status) {}

    SessionRegistry<T>& registry_;
    const int32_t startingLanguage_;
    int32_t defaultLanguage_;
    ReadersWriterLock lock_;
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
        nQVAPAL000::tStatus status;
        std::unique_ptr<LanguageAccessor> made(new LanguageAccessor(registry, hostLanguage, status));
        status.throwIfError();
        *accessor = std::move(made);
        published.store(accessor->get(), std::memory_order_release);
    }
    return **accessor;
}

}  // namespace koivi
