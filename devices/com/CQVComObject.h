// The driver's own COM-style objects: reference counts under one process-wide mutex, the
// interface query over an interface map, and the object template that adds the three
// common operations to a class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "abi/qvsysapi_abi.h"
#include "support/sync/cqvmutex.h"

// The process-wide mutex of every reference count, built with the library's load-time
// objects.
CQVMutex& processComMutex() noexcept;

struct CQVComMultiThreadModelNoCS {
    static int32_t increment(int32_t& count);
    static int32_t decrement(int32_t& count);
};

// One entry of an interface map. `kind` 1 means the interface lies at `offset` within
// the object; any other non-zero kind is a query function; 0 ends the map. A null `iid`
// matches every identifier.
using QVQueryFunction = qvsysapi::HResult (*)(void* object, const qvsysapi::Guid& iid, void** out,
                                              ptrdiff_t offset);
struct QVInterfaceMapEntry {
    const qvsysapi::Guid* iid;
    ptrdiff_t offset;
    uintptr_t kind;
};
constexpr uintptr_t kQVSimpleMapEntry = 1;

class CQVComObjectRootBase {
  public:
    // Answers an interface of `object` from its map; see the map entry for the rules.
    static qvsysapi::HResult internalQueryInterface(void* object, const QVInterfaceMapEntry* map,
                                                    const qvsysapi::Guid& iid, void** out);

    int32_t refCount_ = 0;

  protected:
    CQVComObjectRootBase() = default;
    ~CQVComObjectRootBase() = default;
};

template <typename ThreadModel>
class CQVComObjectRootEx : public CQVComObjectRootBase {
  public:
    int32_t internalAddRef() { return ThreadModel::increment(refCount_); }
    int32_t internalRelease() { return ThreadModel::decrement(refCount_); }
};

// The byte offset of the base `Interface` within `Derived` (non-virtual bases only).
template <typename Derived, typename Interface>
ptrdiff_t qvInterfaceOffset() {
    alignas(Derived) static char probe[sizeof(Derived)];
    auto* derived = reinterpret_cast<Derived*>(probe);
    return reinterpret_cast<char*>(static_cast<Interface*>(derived)) - probe;
}

// Adds the three common operations and the destruction to T. T names its map through a
// static `interfaceMap()` and derives virtually from CQVComObjectRootEx.
template <typename T>
class CQVComObject : public T {
  public:
    template <typename... Args>
    explicit CQVComObject(Args&&... args) : T(static_cast<Args&&>(args)...) {}

    qvsysapi::HResult queryInterface(const qvsysapi::Guid& iid, void** out) override {
        return CQVComObjectRootBase::internalQueryInterface(this, T::interfaceMap(), iid, out);
    }
    // The count is judged by the value the locked step produced, never read outside the
    // mutex: an add-reference from -1 or a release below 1 is a programming error.
    uint32_t addRef() override {
        const int32_t count = this->internalAddRef();
        if (count == 0) {
            stopProcess();
        }
        return static_cast<uint32_t>(count);
    }
    uint32_t release() override {
        const int32_t count = this->internalRelease();
        if (count < 0) {
            stopProcess();
        }
        if (count == 0) {
            delete this;
        }
        return static_cast<uint32_t>(count);
    }

    // References taken and given back while the members go never reach 0 again.
    virtual ~CQVComObject() { this->refCount_ = 1; }

    // A new object with one reference. Raises the int 0x8007000E when memory runs out.
    template <typename... Args>
    static CQVComObject* createInstance(Args&&... args) {
        // The members may allocate too (a bag's critical section): any allocation failure
        // of the creation leaves as the same int.
        CQVComObject* object = nullptr;
        try {
            object = new CQVComObject(static_cast<Args&&>(args)...);
        } catch (const std::bad_alloc&) {
            throw static_cast<int>(qvsysapi::kOutOfMemory);
        }
        object->internalAddRef();
        return object;
    }

  private:
    [[noreturn]] static void stopProcess();
};

[[noreturn]] void qvComStopProcess(const char* why);

template <typename T>
void CQVComObject<T>::stopProcess() {
    qvComStopProcess("reference count out of range");
}

// Holds one reference to a COM-style object and releases it at the end of its scope.
template <typename I>
class QVComRef {
  public:
    QVComRef() noexcept = default;
    // Takes over a reference the caller owns.
    explicit QVComRef(I* object) noexcept : object_(object) {}
    ~QVComRef() { reset(); }
    QVComRef(const QVComRef&) = delete;
    QVComRef& operator=(const QVComRef&) = delete;
    QVComRef(QVComRef&& other) noexcept : object_(other.detach()) {}
    QVComRef& operator=(QVComRef&& other) noexcept {
        if (this != &other) {
            reset(other.detach());
        }
        return *this;
    }

    I* get() const noexcept { return object_; }
    I* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // For out arguments: releases what is held and answers the address of the pointer.
    I** out() noexcept {
        reset();
        return &object_;
    }
    I* detach() noexcept {
        I* object = object_;
        object_ = nullptr;
        return object;
    }
    void reset(I* object = nullptr) noexcept {
        if (object_ != nullptr) {
            object_->release();
        }
        object_ = object;
    }

  private:
    I* object_ = nullptr;
};
