// A process-wide cache that hands out one object per key, made by a factory on the first
// request of the key and kept until the cache is destroyed. Objects are made without the
// cache's mutex (making one may wait for the dynamic loader, see get) and only published
// under it. A cache whose keys were all asked for once is only read: a child made by fork finds
// its mutex free (support/sync/fork_handled.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "support/qvapal/tstatus.h"
#include "support/sync/fork_handled.h"
#include "support/sync/synchronization.h"

namespace ukel {

template <typename Key, typename T>
class FactoryInterface {
  public:
    using KeyType = Key;
    using ObjectType = T;
    virtual ~FactoryInterface() = default;
    // A new object for the key, or an exception. Runs without the cache's mutex, on every
    // thread that asks for a key not cached yet, so it may run several times at once for one
    // key: what may happen only once belongs in setUp.
    virtual T* create(Key key) = 0;
    // The one-time set-up of the object the cache is about to keep for its key (the first one
    // made), run under the cache's mutex, so it must not call the dynamic loader. Answers a
    // warning (above 0) that reportSetUpWarning gets once the mutex is given back, else 0. An
    // exception leaves the object out of the cache.
    virtual int32_t setUp(T* object) = 0;
    virtual void reportSetUpWarning(int32_t warning) noexcept = 0;
    // Deletes an object made by create; null is ignored.
    virtual void destroy(T* object) noexcept = 0;
};

template <typename Factory>
class Multiton {
  public:
    using Key = typename Factory::KeyType;
    using T = typename Factory::ObjectType;

    // The mutex is made at once; a failure stays in `status` (-52003) and every get raises it.
    Multiton(Factory& factory, nQVAPAL000::tStatus& status) noexcept : factory_(factory) {
        nQVAPAL000::tMutex::initialise(mutex_, status);
    }
    virtual ~Multiton() {
        // Ascending key order; the factory decides what destroying means.
        for (auto& entry : objects_) {
            factory_.destroy(entry.second);
        }
        objects_.clear();
        nQVAPAL000::tMutex::finalise(mutex_);
    }
    Multiton(const Multiton&) = delete;
    Multiton& operator=(const Multiton&) = delete;

    // The object of the key, made on the first request. The factory makes it without the
    // mutex: making it calls the dynamic loader, which waits for the loader's lock, and a
    // thread that holds that lock while a library's constructor runs may ask this cache for
    // an object. Threads that ask for a new key at once each make one; the first to take the
    // mutex afterwards sets its object up and keeps it, the others destroy theirs (after the
    // mutex) and answer the kept one. A failing create or setUp leaves nothing cached and
    // passes its exception on; the next request tries again.
    T* get(Key key) {
        if (!mutex_.initialised) {
            // Without its mutex the cache cannot keep two threads from loading one kind twice.
            nQVAPAL000::tStatus status;
            status.setCode(qvapalerr_softwareFaultAPALInternalUseOnly, qverr::kComponent,
                           "quarks/synchronization", 588);
            status.throwIfError();
        }
        if (T* found = find(key)) {
            return found;
        }
        std::unique_ptr<T, Destroy> made(factory_.create(key), Destroy{factory_});
        T* kept = nullptr;
        int32_t warning = 0;
        {
            Hold hold(mutex_);
            const auto found = objects_.find(key);
            if (found != objects_.end()) {
                kept = found->second;
            } else {
                warning = factory_.setUp(made.get());
                objects_.emplace(key, made.get());
                kept = made.release();
            }
        }
        if (warning > 0) {
            factory_.reportSetUpWarning(warning);
        }
        return kept;
    }

    // The cached objects in ascending key order, copied under the mutex.
    std::vector<T*> snapshot() {
        Hold hold(mutex_);
        std::vector<T*> out;
        out.reserve(objects_.size());
        for (const auto& entry : objects_) {
            out.push_back(entry.second);
        }
        return out;
    }

  private:
    T* find(Key key) {
        Hold hold(mutex_);
        const auto found = objects_.find(key);
        return found != objects_.end() ? found->second : nullptr;
    }

    struct Destroy {
        Factory& factory;
        void operator()(T* object) const noexcept { factory.destroy(object); }
    };

    class Hold {
      public:
        explicit Hold(nQVAPAL000::tMutex& mutex) noexcept : mutex_(mutex) {
            if (mutex_.initialised) {
                nQVAPAL000::tMutex::lock(&mutex_);
            }
        }
        ~Hold() {
            if (mutex_.initialised) {
                nQVAPAL000::tMutex::unlock(&mutex_);
            }
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

      private:
        nQVAPAL000::tMutex& mutex_;
    };

    Factory& factory_;
    // Keys compare as signed 32-bit integers.
    std::map<Key, T*> objects_;
    nQVAPAL000::tMutex mutex_{};
    qvapal::RemadeInChild<nQVAPAL000::tMutex> remadeInChild_{mutex_};
};

}  // namespace ukel
