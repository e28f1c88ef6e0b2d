#include "support/sync/readerswriterlock.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>

#include "support/process_lifetime.h"

namespace koivi {

// Each lock that was made whole is on the library's fork list. The parent's fork takes a reader's
// place on its own thread's slot: a writer changes only once it holds every slot, so no change is
// then half-way and none begins until the fork is done. It waits only for a writer that holds that
// slot, which waits for nothing while it holds one (beginWrite): never for the forking thread,
// whose signal handler may fork inside a reader section on that slot (the fork's place goes in
// beside it: readers go first, nested ones too), nor for a reader of another slot whose handler
// forks and waits for this fork to end. The program's fork handlers that look sessions up after
// the library's prepare read on that slot as well. The child makes every
// slot and the writers' mutex anew: the sections of the parent's threads, the fork's too, end with
// them. No thread holds two of these locks' slots as a writer at once.
void ReadersWriterLock::prepareFork() noexcept {
    forkSlot_ = &forkersSlot().lock;
    // Only running out of reader places fails; it waits as a reader would.
    while (pthread_rwlock_rdlock(forkSlot_) == EAGAIN) {
    }
}

void ReadersWriterLock::parentAfterFork() noexcept {
    pthread_rwlock_unlock(forkSlot_);
    forkSlot_ = nullptr;
}

void ReadersWriterLock::childAfterFork() noexcept {
    // The fork's own place is given back first, for a race detector's sake only (it would take
    // the slot for held by this thread for ever, and a writer's section on it for a second hold).
    pthread_rwlock_unlock(forkSlot_);
    forkSlot_ = nullptr;
    new (&writer_) std::mutex;
    // With attributes that were accepted before, which does not fail.
    (void)makeSlots();
}

ReadersWriterLock::ReadersWriterLock(nQVAPAL000::tStatus& status) noexcept {
    if (status.isError()) {
        return;
    }
    if (!makeSlots()) {
        nQVAPAL000::raise(status, qvapalerr_softwareFaultAPALInternalUseOnly, nQVAPAL000::site::kMutexCreate);
        return;
    }
    joinForkList();
}

ReadersWriterLock::~ReadersWriterLock() {
    leaveForkList();
    for (unsigned i = 0; i < made_; ++i) {
        pthread_rwlock_destroy(&slots_[i].lock);
    }
}

bool ReadersWriterLock::makeSlots() noexcept {
    made_ = 0;
    pthread_rwlockattr_t attributes;
    if (pthread_rwlockattr_init(&attributes) != 0) {
        return false;
    }
    // Nested reader sections rely on readers going first.
    bool made = pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_READER_NP) == 0;
    while (made && made_ < kSlots) {
        made = pthread_rwlock_init(&slots_[made_].lock, &attributes) == 0;
        made_ += made ? 1 : 0;
    }
    pthread_rwlockattr_destroy(&attributes);
    return made;
}

namespace {

constexpr unsigned kThreadSlots = 32;

// The thread (kernel id) that owns each slot number, 0 for none yet. The numbers are shared
// by every lock of the process.
std::atomic<pid_t> gSlotOwners[kThreadSlots];
std::atomic<unsigned> gNextSlot{0};

// Where each thread keeps its slot number plus one, as the key's pointer value (zero: none
// yet). A thread key and not a thread-local variable: the thread-local storage of a library
// loaded at run time is not followed correctly by the thread sanitizer. Made at the first
// section and never deleted: a thread may still be inside a section that must end on the slot
// it began on while the process ends; without a key, every thread uses its hashed slot.
class SlotKey {
  public:
    SlotKey() noexcept : made_(pthread_key_create(&key_, nullptr) == 0) {}
    ~SlotKey() {
        if (made_) {
            made_ = false;
            pthread_key_delete(key_);
        }
    }
    SlotKey(const SlotKey&) = delete;
    SlotKey& operator=(const SlotKey&) = delete;

    bool made() const noexcept { return made_; }
    pthread_key_t key() const noexcept { return key_; }

  private:
    pthread_key_t key_{};
    bool made_;
};

const SlotKey& slotKey() noexcept {
    static const qvapal::NeverDestroyed<SlotKey> key;
    return *key;
}

unsigned hashedSlot() noexcept {
    // Thread descriptors lie far apart; a multiplicative hash spreads their high bits.
    const auto self = static_cast<uint64_t>(pthread_self());
    return static_cast<unsigned>((self * 0x9E3779B97F4A7C15ull) >> 59);
}

bool threadLives(pid_t tid) noexcept {
    // A thread id the kernel gave again to a new thread counts as living: that only makes
    // the slot wait for another round.
    return syscall(SYS_tgkill, getpid(), tid, 0) == 0 || errno != ESRCH;
}

// A slot number no living thread owns, tried from a place that moves on with every thread,
// so that threads which come and go do not all compete for the lowest numbers. With more
// living threads than slots, the thread shares one, which is still correct.
unsigned takeSlot() noexcept {
    const int savedErrno = errno;
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    const unsigned first = gNextSlot.fetch_add(1, std::memory_order_relaxed);
    unsigned taken = first % kThreadSlots;
    for (unsigned k = 0; k < kThreadSlots; ++k) {
        const unsigned slot = (first + k) % kThreadSlots;
        pid_t owner = gSlotOwners[slot].load(std::memory_order_relaxed);
        if ((owner == 0 || !threadLives(owner)) &&
            gSlotOwners[slot].compare_exchange_strong(owner, self, std::memory_order_relaxed)) {
            taken = slot;
            break;
        }
    }
    errno = savedErrno;
    return taken;
}

}  // namespace

ReadersWriterLock::Slot& ReadersWriterLock::ownSlot() noexcept {
    // Each living thread has a slot of its own (up to kSlots threads): threads that share a
    // slot fight over its cache line on every section, even as readers.
    static_assert(kSlots == kThreadSlots && kSlotBits == 5, "every lock has one slot per slot number");
    const SlotKey& key = slotKey();
    if (!key.made()) {
        return slots_[hashedSlot()];
    }
    auto own = reinterpret_cast<uintptr_t>(pthread_getspecific(key.key()));
    if (own == 0) {
        own = takeSlot() + 1;
        // Only the thread's first store under a key can fail, for want of memory; it waits
        // for it, as a reader waits for reader places, so that the thread never changes slot.
        while (pthread_setspecific(key.key(), reinterpret_cast<void*>(own)) != 0) {
            sched_yield();
        }
    }
    return slots_[own - 1];
}

ReadersWriterLock::Slot& ReadersWriterLock::forkersSlot() noexcept {
    // A thread that never read has no slot yet, and needs none of its own: any slot keeps writers
    // out. Its first slot would be taken here, where a signal handler's fork may not allocate.
    const SlotKey& key = slotKey();
    const auto own = key.made() ? reinterpret_cast<uintptr_t>(pthread_getspecific(key.key())) : 0;
    return own != 0 ? slots_[own - 1] : slots_[hashedSlot()];
}

void ReadersWriterLock::beginRead() noexcept {
    beginReadOnOwnSlot();
}

void ReadersWriterLock::endRead() noexcept {
    endReadOn(ownSlot().lock);
}

pthread_rwlock_t& ReadersWriterLock::beginReadOnOwnSlot() noexcept {
    pthread_rwlock_t& slot = ownSlot().lock;
    // Only running out of reader places fails; it waits as a writer would make it wait.
    while (pthread_rwlock_rdlock(&slot) == EAGAIN) {
    }
    return slot;
}

void ReadersWriterLock::endReadOn(pthread_rwlock_t& slot) noexcept {
    pthread_rwlock_unlock(&slot);
}

void ReadersWriterLock::beginWrite() noexcept {
    // One writer at a time. It waits for a reader holding no slot: a fork waits for a writer that
    // holds the forking thread's slot, and that writer must not wait for a reader whose signal
    // handler forks meanwhile (forks take turns, so that fork would wait for the first). It takes
    // the row without waiting, and where a slot is busy gives back what it took, waits for that
    // slot alone, and tries again.
    writer_.lock();
    unsigned waited = kSlots;  // the slot it waited for and holds, kSlots for none
    for (;;) {
        unsigned busy = kSlots;
        for (unsigned i = 0; i < kSlots; ++i) {
            if (i != waited && pthread_rwlock_trywrlock(&slots_[i].lock) != 0) {
                busy = i;
                break;
            }
        }
        if (busy == kSlots) {
            return;
        }
        for (unsigned i = 0; i < busy; ++i) {
            if (i != waited) {
                pthread_rwlock_unlock(&slots_[i].lock);
            }
        }
        if (waited != kSlots) {
            pthread_rwlock_unlock(&slots_[waited].lock);
        }
        pthread_rwlock_wrlock(&slots_[busy].lock);
        waited = busy;
    }
}

void ReadersWriterLock::endWrite() noexcept {
    for (unsigned i = kSlots; i > 0; --i) {
        pthread_rwlock_unlock(&slots_[i - 1].lock);
    }
    writer_.unlock();
}

}  // namespace koivi
