// The recursive critical section of the shared COM-style code, with an owner check.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace Wareloft {

class CqvSyncObject {
  public:
    CqvSyncObject() noexcept = default;
    virtual ~CqvSyncObject();
    CqvSyncObject(const CqvSyncObject&) = delete;
    CqvSyncObject& operator=(const CqvSyncObject&) = delete;

    // Kept for the interface; nothing reads it.
    virtual void storeValue(int32_t value) noexcept { value_ = value; }
    virtual bool lock(int32_t timeout) noexcept = 0;
    virtual void unlock() noexcept = 0;

  protected:
    int32_t value_ = 0;
};

struct MutexHolder {
    std::atomic<pthread_t> owner;  // 0 when free
    pthread_mutex_t mutex;
    int32_t depth;
};

// A holder with a recursive mutex; priority inheritance only on a real-time kernel.
// std::bad_alloc when there is no memory for it.
MutexHolder* createMutex();
// Makes the holder's mutex free again, owner and depth none, in a child made by fork whatever
// the parent's threads held (support/sync/fork_handled.h).
// requires: the only thread of a child made by fork.
void remakeMutexInChild(MutexHolder* holder) noexcept;
// requires: held by no thread.
void destroyMutex(MutexHolder* holder) noexcept;

class CqvCS : public CqvSyncObject {
  public:
    CqvCS();
    ~CqvCS() override;

    // Blocks until the caller holds the section; the timeout is not used. The owner may
    // lock again; each lock needs its own unlock.
    bool lock(int32_t timeout) noexcept override;
    // Releases one level when the caller owns the section; otherwise nothing, so a thread
    // that does not hold it cannot release it for the owner.
    void unlock() noexcept override;

    // requires: the only thread of a child made by fork.
    void remakeInChild() noexcept { remakeMutexInChild(holder_); }

  private:
    MutexHolder* holder_;
};

}  // namespace Wareloft
