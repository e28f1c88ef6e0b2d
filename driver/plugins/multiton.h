// A process-wide cache that hands out one object per key, made by a factory on the first
// request of the key and kept until the cache is destroyed.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "support/qvapal/tstatus.h"
#include "support/sync/synchronization.h"

namespace ukel {

template <typename Key, typename T>
class FactoryInterface {
  public:
    using KeyType = Key;
    using ObjectType = T;
    virtual ~FactoryInterface() = default;
    // A new object for the key, or an exception.
    virtual T* create(Key key) = 0;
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

    // The object of the key, made on the first request with the mutex held, so that two
    // threads asking for a new key make it once. A failing create leaves nothing cached and
    // passes its exception on; the next request tries again.
    T* get(Key key) {
        if (!mutex_.initialised) {
            // Without its mutex the cache cannot keep two threads from loading one kind twice.
            nQVAPAL000::tStatus status;
            status.setCode(qvapalerr_softwareFaultAPALInternalUseOnly, qverr::kComponent,
                           "quarks/synchronization", 588);
            status.throwIfError();
        }
        Hold hold(mutex_);
        const auto found = objects_.find(key);
        if (found != objects_.end()) {
            return found->second;
        }
        T* made = factory_.create(key);
        try {
            objects_.emplace(key, made);
        } catch (...) {
            factory_.destroy(made);
            throw;
        }
        return made;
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
};

}  // namespace ukel
