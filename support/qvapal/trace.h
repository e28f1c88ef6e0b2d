// The platform layer's trace object and its console destination. Each library makes one
// of each at load; nothing in the system opens the trace or writes through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/sync/synchronization.h"
#include "support/qvapal/tstatus.h"

namespace QV_LIBRARY_NAMESPACE::nQVAPAL000 {

class iTraceDestination {
  public:
    virtual ~iTraceDestination() = default;
    virtual void writeText(const char* text) noexcept = 0;
    // At most `count` bytes of `data`.
    virtual void writeBytes(const char* data, size_t count) noexcept = 0;
    virtual void flush() noexcept = 0;
    // The destination's option text, cut to the buffer; `needed` receives its size with
    // the terminator.
    virtual void describe(char* buffer, size_t size, size_t* needed) const noexcept = 0;
    virtual bool isReady() const noexcept = 0;
    virtual void reset() noexcept = 0;
    virtual const char* name() const noexcept = 0;
};

// Writes through qvsdbg_printf.
class tConsoleTraceDestination : public iTraceDestination {
  public:
    ~tConsoleTraceDestination() override;
    void writeText(const char* text) noexcept override;
    void writeBytes(const char* data, size_t count) noexcept override;
    void flush() noexcept override {}
    void describe(char* buffer, size_t size, size_t* needed) const noexcept override;
    bool isReady() const noexcept override { return true; }
    void reset() noexcept override {}
    const char* name() const noexcept override { return "qvsdbg_printf"; }
};

class tTrace {
  public:
    explicit tTrace(iTraceDestination& destination) noexcept : destination_(&destination) {}
    // Clears the enabled flag and, when open, destroys the mutex and closes.
    virtual ~tTrace();
    tTrace(const tTrace&) = delete;
    tTrace& operator=(const tTrace&) = delete;

    bool isEnabled() const noexcept { return enabled_; }
    bool isOpen() const noexcept { return open_; }
    iTraceDestination& destination() const noexcept { return *destination_; }

  private:
    iTraceDestination* destination_;
    bool enabled_ = true;
    [[maybe_unused]] uint32_t options_ = 0;
    bool open_ = false;
    tMutex* mutex_ = nullptr;
    [[maybe_unused]] char line_[256] = {};
};

// The library's trace object and its console destination, defined with the other
// load-time objects of the library, which fixes their place in the load order.
extern tConsoleTraceDestination& consoleTraceDestination;
extern tTrace& libraryTrace;

// The library's trace object.
tTrace& processTrace() noexcept;

}  // namespace QV_LIBRARY_NAMESPACE::nQVAPAL000
