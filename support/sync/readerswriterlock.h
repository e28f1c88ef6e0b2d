// The lock of the session registry and the language accessor: readers share, a writer
// excludes readers and other writers. A reader count under a recursive mutex, and a binary
// semaphore held from the first reader to the last and by each writer.
#pragma once

#include <cstdint>

#include "support/qvapal/tstatus.h"
#include "support/sync/synchronization.h"

namespace koivi {

class ReadersWriterLock {
  public:
    // A mutex that cannot be made records -52003, a semaphore that cannot be made its own
    // code; the owner raises `status` and never uses a lock that failed.
    explicit ReadersWriterLock(nQVAPAL000::tStatus& status) noexcept;
    ~ReadersWriterLock();
    ReadersWriterLock(const ReadersWriterLock&) = delete;
    ReadersWriterLock& operator=(const ReadersWriterLock&) = delete;

    // A thread may nest reader sections; a thread inside a writer section must not enter
    // the same lock again. A lock whose creation failed must not be used at all.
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
    // The mutex kept in place, made before the semaphore.
    struct Mutex {
        explicit Mutex(nQVAPAL000::tStatus& status) noexcept;
        ~Mutex();
        nQVAPAL000::tMutex block;
    };

    int32_t readers_ = 0;
    Mutex mutex_;
    nQVAPAL000::tSemaphore semaphore_;
};

class ReadSection {
  public:
    explicit ReadSection(ReadersWriterLock& lock) noexcept : lock_(lock) { lock_.beginRead(); }
    ~ReadSection() { lock_.endRead(); }
    ReadSection(const ReadSection&) = delete;
    ReadSection& operator=(const ReadSection&) = delete;

  private:
    ReadersWriterLock& lock_;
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
