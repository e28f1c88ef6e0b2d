#include "driver/kestreltools/kestrellinker.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include "abi/callscope_abi.h"
#include "support/process_lifetime.h"
#include "support/startup.h"

namespace kestreltools {

const int32_t KestrelLinker::kLoggingOff = 0;

namespace {

// What the library knows of the logger. Written once, under the logging lock, by the
// first binding; read without a lock afterwards (the pointers are published by the
// release store of `attempted`).
struct LoggerBinding {
    std::atomic<bool> attempted{false};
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

// The binding once loading was attempted (loading it first when it was not).
const LoggerBinding& binding() noexcept {
    if (!gBinding.attempted.load(std::memory_order_acquire)) {
        callscopeLoad();
    }
    return gBinding;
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
            qvapal::SingletonLock held(lock);
            if (gBindingNeeded.load(std::memory_order_relaxed)) {
                bindModeLocation();
                gBindingNeeded.store(false, std::memory_order_release);
            }
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (...) {
            return false;
        }
    }
    // The logger switches the word from its own threads; read it atomically.
    return __atomic_load_n(modeWord_.load(std::memory_order_acquire), __ATOMIC_RELAXED) != 0;
}

void KestrelLinker::bindModeLocation() noexcept {
    const int32_t* word = callscopeModeLocation();
    modeWord_.store(word != nullptr ? word : &kLoggingOff, std::memory_order_release);
}

bool callscopeLoad() noexcept {
    qvapal::SingletonMutex& lock = loggingLock();
    if (!lock.initialised()) {
        return false;
    }
    try {
        qvapal::SingletonLock held(lock);
        if (!gBinding.attempted.load(std::memory_order_relaxed)) {
            // Opened once and never closed; a logger that is not installed is no error.
            void* library = dlopen(CALLSCOPE_LIBRARY_NAME, RTLD_NOW);
            if (library != nullptr) {
                gBinding.library = library;
                gBinding.getCookie = lookUp<CallscopeGetCookieFn>(library, "CallscopeGetCookie");
                gBinding.freeCookie = lookUp<CallscopeFreeCookieFn>(library, "CallscopeFreeCookie");
                gBinding.endParams = lookUp<CallscopeEndParamsFn>(library, "CallscopeEndParams");
                gBinding.setParamElementSize =
                    lookUp<CallscopeSetElementSizeFn>(library, "CallscopeSetParamElementSize_generic");
                gBinding.endReturns = lookUp<CallscopeEndReturnsFn>(library, "CallscopeEndReturns");
                gBinding.setReturnElementSize =
                    lookUp<CallscopeSetElementSizeFn>(library, "CallscopeSetReturnElementSize_generic");
                gBinding.setFuncReturnElementSize = lookUp<CallscopeSetFuncReturnElementSizeFn>(
                    library, "CallscopeSetFuncReturnElementSize_generic");
                gBinding.modeLocation = lookUp<CallscopeModeLocationFn>(library, "CallscopeModeLocation");
            }
            gBinding.attempted.store(true, std::memory_order_release);
        }
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return false;
    }
    return gBinding.library != nullptr;
}

void* callscopeGetCookie(int32_t apiType, int32_t functionNumber, int32_t one, const char* name) noexcept {
    const LoggerBinding& b = binding();
    return b.getCookie != nullptr ? b.getCookie(apiType, functionNumber, one, name) : nullptr;
}

void callscopeFreeCookie(void* cookie) noexcept {
    const LoggerBinding& b = binding();
    if (b.freeCookie != nullptr) {
        b.freeCookie(cookie);
    }
}

void callscopeEndParams(void* cookie, int32_t recordCount) noexcept {
    const LoggerBinding& b = binding();
    if (b.endParams != nullptr) {
        b.endParams(cookie, recordCount);
    }
}

void callscopeSetParamElementSize(void* cookie, int32_t index, const void* data, int32_t elementSize,
                                  int64_t byteCount, const char* label, int32_t typeCode) noexcept {
    const LoggerBinding& b = binding();
    if (b.setParamElementSize != nullptr) {
        b.setParamElementSize(cookie, index, data, elementSize, byteCount, label, typeCode);
    }
}

void callscopeEndReturns(void** cookieVariable, int32_t recordCount) noexcept {
    const LoggerBinding& b = binding();
    if (b.endReturns != nullptr) {
        b.endReturns(cookieVariable, recordCount);
    }
}

void callscopeSetReturnElementSize(void* cookie, int32_t index, const void* data, int32_t elementSize,
                                   int64_t byteCount, const char* label, int32_t typeCode) noexcept {
    const LoggerBinding& b = binding();
    if (b.setReturnElementSize != nullptr) {
        b.setReturnElementSize(cookie, index, data, elementSize, byteCount, label, typeCode);
    }
}

void callscopeSetFuncReturnElementSize(void* cookie, int32_t index, const void* data, int32_t elementSize,
                                       int64_t byteCount, const char* label, int32_t typeCode,
                                       int32_t success) noexcept {
    const LoggerBinding& b = binding();
    if (b.setFuncReturnElementSize != nullptr) {
        b.setFuncReturnElementSize(cookie, index, data, elementSize, byteCount, label, typeCode, success);
    }
}

const int32_t* callscopeModeLocation() noexcept {
    const LoggerBinding& b = binding();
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
