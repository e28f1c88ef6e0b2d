// The lock of the session registry: readers share, a writer
// excludes readers and other writers. Every exported call looks its session up as a reader,
// so readers must neither wait for each other nor write to memory other threads' readers
// write: the lock is a row of reader-preferring locks, each on its own pair of cache lines
// (neighbouring lines travel between cores together); a reader takes the one its thread
// owns, a writer takes them all. (A single reader count, under a mutex or not, makes every
// call of every thread fight for one cache line.)
//
// A fork waits for the writer of every lock of the library that is changing it and keeps new
// changes out (it reads on its own thread's slot, which every writer needs), then the child makes
// each lock anew: so a child forked by a thread that holds a session's lock finds every lock free,
// whatever the other threads were doing with it. Readers change nothing, so the child may drop the
// sections of threads it does not have; no thread waits for a session's lock inside a section, so
// the fork never waits for a thread that waits for the forker. Nor does it wait for any reader,
// its own thread's included: a fork by a signal handler that interrupted a reader section (even
// while a writer waits for that section), and the program's fork handlers that look sessions up
// after the library's prepare, go on.
#pragma once

#include <pthread.h>

#include <mutex>

#include "support/qvapal/tstatus.h"
#include "support/sync/fork_handled.h"

namespace koivi {

class ReadersWriterLock final : private qvapal::ForkHandled {
  public:
    // A lock that cannot be made records -52003; the owner raises `status` and never uses
    // a lock that failed.
    explicit ReadersWriterLock(nQVAPAL000::tStatus& status) noexcept;
    ~ReadersWriterLock() override;
    ReadersWriterLock(const ReadersWriterLock&) = delete;
    ReadersWriterLock& operator=(const ReadersWriterLock&) = delete;

    // A thread may nest reader sections: readers are preferred, so a nested reader never
    // waits for a writer that queued behind the outer section. As with every lock that
    // prefers readers, a steady stream of readers on one slot keeps writers waiting.
    // requires: not in a writer section of this lock on this thread.
    void beginRead() noexcept;
    // requires: in a reader section of this lock on this thread.
    void endRead() noexcept;
    // requires: in no section of this lock on this thread (a reader upgrading waits for
    // ever).
    void beginWrite() noexcept;
    // requires: in the writer section of this lock on this thread.
    void endWrite() noexcept;

  private:
    friend class ReadSection;

    void prepareFork() noexcept override;
    void parentAfterFork() noexcept override;
    void childAfterFork() noexcept override;

    // A reader section that keeps its slot, so the thread's slot is looked up once per
    // section.
    pthread_rwlock_t& beginReadOnOwnSlot() noexcept;
    static void endReadOn(pthread_rwlock_t& slot) noexcept;

    static constexpr unsigned kSlotBits = 5;
    static constexpr unsigned kSlots = 1u << kSlotBits;
    struct alignas(128) Slot {
        pthread_rwlock_t lock;
    };

    // The slot of the calling thread: always the same one for a thread, so that a section
    // ends on the lock it began on; no other living thread has it while fewer than kSlots
    // threads live.
    Slot& ownSlot() noexcept;

    // The slot the forking thread reads on for its fork.
    Slot& forkersSlot() noexcept;

    // Makes every slot anew (in a child made by fork, where the writer the parent's fork was
    // is a thread id the child does not have); false when one could not be made.
    bool makeSlots() noexcept;

    Slot slots_[kSlots];
    unsigned made_ = 0;
    // Held by a writer from before its first slot to after its last: writers take the row one at
    // a time.
    std::mutex writer_;
    // The slot the fork under way reads on (forks take turns on the fork list).
    pthread_rwlock_t* forkSlot_ = nullptr;
};

class ReadSection {
  public:
    explicit ReadSection(ReadersWriterLock& lock) noexcept : slot_(lock.beginReadOnOwnSlot()) {}
    ~ReadSection() { ReadersWriterLock::endReadOn(slot_); }
    ReadSection(const ReadSection&) = delete;
    ReadSection& operator=(const ReadSection&) = delete;

  private:
    pthread_rwlock_t& slot_;
};

class WriteSection {
  public:
    explicit WriteSection(ReadersWriterLock& lock) noexcept : lock_(lock) { lock_.beginWrite(); }
    ~WriteSection() { lock_.endWrite(); }
    WriteSection(const WriteSection&) = delete;
    WriteSection& operator=(const WriteSection&) = delete;

  private:
    ReadersWriterLock& lock_;
};

}  // namespace koivi
