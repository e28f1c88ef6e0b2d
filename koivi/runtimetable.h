// The machinery shared by the tables of functions that libqvamporazel binds at run time (the IVI
// engine and libqvampora): binding positions by name, the call of a position that was never
// bound, and the process-wide library that opens once, retries a failed open and binds once.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "support/exception.h"
#include "support/status.h"
#include "support/sync/plainmutex.h"

namespace koivi {

// Binds pointers[k] to prefix + names[k] + suffix in `handle`, for every k. With an error already
// in `status` nothing happens. Every name is looked up; a missing one leaves its pointer null and
// the first of them is reported in `status` (-52005 with the loader's report of that name).
void loadSymbols(void* handle, const char* const* names, void** pointers, std::size_t count,
                 qverr::Status& status, const char* prefix, const char* suffix) noexcept;

// A position whose symbol is not bound is never called: the call raises 0xBFFA0011 with a
// report that names the symbol.
[[noreturn]] void throwUnboundEntry(const char* symbol);

// Closes a library handle; a handle that was never opened is left alone.
void closeLibraryHandle(void** handle) noexcept;

// One library opened by file name (immediate, global binding) and bound into a table of type
// Table on first use. A failed open raises and is retried by the next call; a table with
// missing symbols is created all the same: only the call that published it raises, and the
// missing positions stay unbound. The library is opened and bound without the mutex, which only
// publishes: the loader waits for its own lock, which a thread loading a library holds while
// the library's constructor runs, and such a constructor may call in here. Threads that race
// each open and bind; the first to take the mutex publishes, the others give their opening back.
// The library would be closed when this object is destroyed, after its table; the process-wide
// instances are held in qvapal::NeverDestroyed, so that never happens
// (support/process_lifetime.h).
template <class Table>
class BoundLibrary {
  public:
    explicit BoundLibrary(const char* file) noexcept : file_(file) {}
    ~BoundLibrary() {
        table_.reset();
        closeLibraryHandle(&handle_);
    }
    BoundLibrary(const BoundLibrary&) = delete;
    BoundLibrary& operator=(const BoundLibrary&) = delete;

    const Table& get() {
        if (const Table* ready = ready_.load(std::memory_order_acquire)) {
            return *ready;
        }
        qverr::Status status;
        auto table = std::make_unique<Table>();
        void* handle = openLibrary(file_, status);
        if (handle == nullptr) {
            qverr::throwStatus(status);
        }
        Table::loadSymbols(handle, table->pointers(), status, "", "");
        const Table* published = nullptr;
        {
            qvapal::PlainLock lock(mutex_);
            if (ready_.load(std::memory_order_relaxed) == nullptr) {
                handle_ = handle;
                table_ = std::move(table);
                ready_.store(table_.get(), std::memory_order_release);
                published = table_.get();
            }
        }
        if (published == nullptr) {
            closeLibraryHandle(&handle);
            return *ready_.load(std::memory_order_acquire);
        }
        if (status.isError()) {
            qverr::throwStatus(status);
        }
        return *published;
    }

  private:
    static void* openLibrary(const char* file, qverr::Status& status) noexcept;

    const char* file_;
    qvapal::PlainMutex mutex_;
    void* handle_ = nullptr;
    std::unique_ptr<Table> table_;
    std::atomic<const Table*> ready_{nullptr};
};

// Opens `file` with immediate binding and global symbols; null with the loader's report in
// `status` when it cannot be opened.
void* openBoundLibrary(const char* file, qverr::Status& status) noexcept;

template <class Table>
void* BoundLibrary<Table>::openLibrary(const char* file, qverr::Status& status) noexcept {
    return openBoundLibrary(file, status);
}

}  // namespace koivi
