#include "driver/kestreltools/kestrellinker.h"

#include <dlfcn.h>

#include "abi/callscope_abi.h"
#include "support/process_lifetime.h"
#include "support/startup.h"
#include "support/sync/cancellation.h"

namespace kestreltools {

const int32_t KestrelLinker::kLoggingOff = 0;

namespace {

// The logger's library and functions as one attempt to open it found them.
struct LoggerFunctions {
    void* library = nullptr;
    CallscopeGetCookieFn getCookie = nullptr;
    CallscopeFreeCookieFn freeCookie = nullptr;
    CallscopeEndParamsFn endParams = nullptr;
    CallscopeSetElementSizeFn setParamElementSize = nullptr;
    CallscopeEndReturnsFn endReturns = nullptr;
    CallscopeSetElementSizeFn setReturnElementSize = nullptr;
    CallscopeSetFuncReturnElementSizeFn setFuncReturnElementSize = nullptr;
    CallscopeModeLocationFn modeLocation = nullptr;
};

// What the library knows of the logger. Written once, under the logging lock, by the
// first attempt to finish; read without a lock afterwards (the functions are published by
// the release store of `attempted`).
struct LoggerBinding {
    std::atomic<bool> attempted{false};
    LoggerFunctions functions;
};

const int32_t kNoModeWord = 0;

// Built at load, constant-initialised, so that no order among load-time objects matters.
// The switch is never destroyed (its destructor does nothing): calls still running while the
// process ends, and exit handlers of the program, still ask it.
union LinkerStorage {
    constexpr LinkerStorage() noexcept : linker() {}
    ~LinkerStorage() {}
    KestrelLinker linker;
};
LinkerStorage gLinker;
LoggerBinding gBinding;
std::atomic<bool> gBindingNeeded{true};

// The logging lock: recursive with priority inheritance; when it cannot be made,
// logging stays off for the life of the process. Never destroyed.
qvapal::SingletonMutex& loggingLock() noexcept {
    static qvapal::NeverDestroyed<qvapal::SingletonMutex> lock;
    return *lock;
}

template <typename Fn>
Fn lookUp(void* library, const char* name) noexcept {
    return reinterpret_cast<Fn>(dlsym(library, name));
}

// Opens the logger and looks its functions up; all null when it is not installed, which is
// no error.
LoggerFunctions openLogger() noexcept {
    LoggerFunctions found;
    void* library = dlopen(CALLSCOPE_LIBRARY_NAME, RTLD_NOW);
    if (library == nullptr) {
        return found;
    }
    found.library = library;
    found.getCookie = lookUp<CallscopeGetCookieFn>(library, "CallscopeGetCookie");
    found.freeCookie = lookUp<CallscopeFreeCookieFn>(library, "CallscopeFreeCookie");
    found.endParams = lookUp<CallscopeEndParamsFn>(library, "CallscopeEndParams");
    found.setParamElementSize =
        lookUp<CallscopeSetElementSizeFn>(library, "CallscopeSetParamElementSize_generic");
    found.endReturns = lookUp<CallscopeEndReturnsFn>(library, "CallscopeEndReturns");
    found.setReturnElementSize =
        lookUp<CallscopeSetElementSizeFn>(library, "CallscopeSetReturnElementSize_generic");
    found.setFuncReturnElementSize =
        lookUp<CallscopeSetFuncReturnElementSizeFn>(library, "CallscopeSetFuncReturnElementSize_generic");
    found.modeLocation = lookUp<CallscopeModeLocationFn>(library, "CallscopeModeLocation");
    return found;
}

// The logger's functions once loading was attempted (loading it first when it was not).
// requires: cancellation held off by the caller, which goes on to call the logger (a logger
// writes its records to files, and no unwinding may leave the functions below).
const LoggerFunctions& binding() noexcept {
    if (!gBinding.attempted.load(std::memory_order_acquire)) {
        callscopeLoad();
    }
    return gBinding.functions;
}

}  // namespace

KestrelLinker& processKestrelLinker() noexcept {
    return gLinker.linker;
}

bool KestrelLinker::isTracing() noexcept {
    qvapal::SingletonMutex& lock = loggingLock();
    if (!lock.initialised()) {
        return false;
    }
    if (gBindingNeeded.load(std::memory_order_acquire)) {
        try {
            // The logger is loaded and asked for its word before the lock is taken (see
            // callscopeLoad); every thread that races here finds the same word. Nothing here
            // acts on a cancellation: the logger is called with it held off.
            const int32_t* word = callscopeModeLocation();
            qvapal::SingletonLock held(lock);
            if (gBindingNeeded.load(std::memory_order_relaxed)) {
                modeWord_.store(word != nullptr ? word : &kLoggingOff, std::memory_order_release);
                gBindingNeeded.store(false, std::memory_order_release);
            }
        } catch (...) {
            return false;
        }
    }
    // The logger switches the word from its own threads; read it atomically.
    return __atomic_load_n(modeWord_.load(std::memory_order_acquire), __ATOMIC_RELAXED) != 0;
}

bool callscopeLoad() noexcept {
    qvapal::SingletonMutex& lock = loggingLock();
    if (!lock.initialised()) {
        return false;
    }
    if (gBinding.attempted.load(std::memory_order_acquire)) {
        return gBinding.functions.library != nullptr;
    }
    // The logger's constructor runs inside the loader and may write its log, and so may its
    // destructor when a racing opening is given back: no cancellation may unwind through
    // them or through this function. It stays pending for the caller's next cancellation point.
    const qvapal::CancellationDeferred deferred;
    // Opened before the lock is taken: the loader waits for its own lock, which a thread
    // loading a library holds while the library's constructor runs, and a constructor that
    // calls the driver asks for the logging lock. Threads that race here each open the
    // logger; the first to take the lock publishes what it found, and the others give their
    // opening back, after the lock, while the published one keeps the library loaded.
    LoggerFunctions found = openLogger();
    try {
        qvapal::SingletonLock held(lock);
        if (!gBinding.attempted.load(std::memory_order_relaxed)) {
            gBinding.functions = found;
            found.library = nullptr;  // kept: opened once and never closed
            gBinding.attempted.store(true, std::memory_order_release);
        }
    } catch (...) {
        // Without the lock nothing is published: the next question tries again.
    }
    if (found.library != nullptr) {
        dlclose(found.library);
    }
    return gBinding.attempted.load(std::memory_order_acquire) && gBinding.functions.library != nullptr;
}

void* callscopeGetCookie(int32_t apiType, int32_t functionNumber, int32_t one, const char* name) noexcept {
    const qvapal::CancellationDeferred deferred;
    const LoggerFunctions& b = binding();
    return b.getCookie != nullptr ? b.getCookie(apiType, functionNumber, one, name) : nullptr;
}

void callscopeFreeCookie(void* cookie) noexcept {
    const qvapal::CancellationDeferred deferred;
    const LoggerFunctions& b = binding();
    if (b.freeCookie != nullptr) {
        b.freeCookie(cookie);
    }
}

void callscopeEndParams(void* cookie, int32_t recordCount) noexcept {
    const qvapal::CancellationDeferred deferred;
    const LoggerFunctions& b = binding();
    if (b.endParams != nullptr) {
        b.endParams(cookie, recordCount);
    }
}

void callscopeSetParamElementSize(void* cookie, int32_t index, const void* data, int32_t elementSize,
                                  int64_t byteCount, const char* label, int32_t typeCode) noexcept {
    const qvapal::CancellationDeferred deferred;
    const LoggerFunctions& b = binding();
    if (b.setParamElementSize != nullptr) {
        b.setParamElementSize(cookie, index, data, elementSize, byteCount, label, typeCode);
    }
}

void callscopeEndReturns(void** cookieVariable, int32_t recordCount) noexcept {
    const qvapal::CancellationDeferred deferred;
    const LoggerFunctions& b = binding();
    if (b.endReturns != nullptr) {
        b.endReturns(cookieVariable, recordCount);
    }
}

void callscopeSetReturnElementSize(void* cookie, int32_t index, const void* data, int32_t elementSize,
                                   int64_t byteCount, const char* label, int32_t typeCode) noexcept {
    const qvapal::CancellationDeferred deferred;
    const LoggerFunctions& b = binding();
    if (b.setReturnElementSize != nullptr) {
        b.setReturnElementSize(cookie, index, data, elementSize, byteCount, label, typeCode);
    }
}

void callscopeSetFuncReturnElementSize(void* cookie, int32_t index, const void* data, int32_t elementSize,
                                       int64_t byteCount, const char* label, int32_t typeCode,
                                       int32_t success) noexcept {
    const qvapal::CancellationDeferred deferred;
    const LoggerFunctions& b = binding();
    if (b.setFuncReturnElementSize != nullptr) {
        b.setFuncReturnElementSize(cookie, index, data, elementSize, byteCount, label, typeCode, success);
    }
}

const int32_t* callscopeModeLocation() noexcept {
    const qvapal::CancellationDeferred deferred;
    const LoggerFunctions& b = binding();
    if (b.modeLocation != nullptr) {
        const int32_t* word = b.modeLocation();
        return word != nullptr ? word : &kNoModeWord;
    }
    return &kNoModeWord;
}

void readAllInterchangeCheckStrings(koivi::IviWrapperInterface& wrapper, std::string& text) {
    ViInt32 needed = wrapper.GetNextInterchangeCheckString(0, nullptr, 0);
    while (needed > 1) {
        const size_t start = text.size();
        text.resize(start + static_cast<size_t>(needed));
        if (wrapper.GetNextInterchangeCheckString(needed, &text[start], 0) != 0) {
            text.resize(start + std::char_traits<char>::length(&text[start]));
            break;
        }
        text.resize(start + std::char_traits<char>::length(&text[start]));
        needed = wrapper.GetNextInterchangeCheckString(0, nullptr, 0);
        if (needed < 2) {
            break;
        }
        text.append("\r\n\r\n");
    }
}

const char* getInterchangeCheckText(ViSession handle, std::string& text) {
    koivi::IviWrapper wrapper(handle);
    readAllInterchangeCheckStrings(wrapper, text);
    return text.c_str();
}

}  // namespace kestreltools
