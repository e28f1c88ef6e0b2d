// The link to the optional outside call logger: the switch that says whether calls are
// being recorded, the binding of the logger's functions, and the forwarding operations the
// traced exported functions record through. Without the logger every operation does
// nothing and logging reads as off.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ivi/iviengine.h"
#include "koivi/iviwrapper.h"

namespace kestreltools {

class KestrelLinker {
  public:
    // Points at a static zero until the first question binds the logger's mode word.
    constexpr KestrelLinker() noexcept : modeWord_(&kLoggingOff) {}
    virtual ~KestrelLinker() = default;
    KestrelLinker(const KestrelLinker&) = delete;
    KestrelLinker& operator=(const KestrelLinker&) = delete;

    // True while the logger's mode word is non-zero. The first call binds the word (and
    // so tries to load the logger) once: the logger is loaded without the logging lock, and
    // the word is published under it; later calls take no lock and allocate nothing, so the
    // logger can switch logging at any moment.
    // A logger without a mode word leaves logging off.
    bool isTracing() noexcept;

  private:
    static const int32_t kLoggingOff;
    std::atomic<const int32_t*> modeWord_;
};

// The process-wide switch, built at load.
KestrelLinker& processKestrelLinker() noexcept;

// Opens the logger and looks its functions up; true when the library was opened. What the
// first attempt to finish found is kept for the process (the loader is called without the
// logging lock, so threads that race may each open it once); later calls answer that.
bool callscopeLoad() noexcept;

// The logger's functions. Each calls the logger when it provides the function; otherwise
// callscopeGetCookie answers null, callscopeModeLocation a static zero and every other
// operation does nothing. The logger (its loading and constructor too) runs with the thread's
// cancellation held off: it may write files, and its unwinding could not leave these
// functions; a cancellation requested meanwhile acts at the caller's next cancellation point.
void* callscopeGetCookie(int32_t apiType, int32_t functionNumber, int32_t one, const char* name) noexcept;
void callscopeFreeCookie(void* cookie) noexcept;
void callscopeEndParams(void* cookie, int32_t recordCount) noexcept;
void callscopeSetParamElementSize(void* cookie, int32_t index, const void* data, int32_t elementSize,
                                  int64_t byteCount, const char* label, int32_t typeCode) noexcept;
void callscopeEndReturns(void** cookieVariable, int32_t recordCount) noexcept;
void callscopeSetReturnElementSize(void* cookie, int32_t index, const void* data, int32_t elementSize,
                                   int64_t byteCount, const char* label, int32_t typeCode) noexcept;
void callscopeSetFuncReturnElementSize(void* cookie, int32_t index, const void* data, int32_t elementSize,
                                       int64_t byteCount, const char* label, int32_t typeCode,
                                       int32_t success) noexcept;
const int32_t* callscopeModeLocation() noexcept;

// Takes every pending interchange-check string off the session's list and joins them with
// CR LF CR LF. Engine failures are raised as qverr::Exception. Reading consumes the
// strings, which is why call records never use it.
void readAllInterchangeCheckStrings(koivi::IviWrapperInterface& wrapper, std::string& text);
const char* getInterchangeCheckText(ViSession handle, std::string& text);

}  // namespace kestreltools
