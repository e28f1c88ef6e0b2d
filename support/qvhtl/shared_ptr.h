// The reference-counted owner handle of the in-house template library: an object pointer
// and a control block with indivisible use and weak counts. Like the other containers it
// records -52000 in a status instead of throwing when memory runs out.
#pragma once

#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "support/qvapal_codes.h"
#include "support/status.h"

namespace qvhtl {

template <typename Derived>
class NonCopyableT {
  protected:
    NonCopyableT() noexcept = default;
    ~NonCopyableT() = default;

  public:
    NonCopyableT(const NonCopyableT&) = delete;
    NonCopyableT& operator=(const NonCopyableT&) = delete;
};

struct DeallocatorUsingDelete {
    template <typename T>
    void operator()(T* object) const noexcept {
        delete object;
    }
};

namespace apal {
// Blocks from the system allocator.
struct Allocator {
    static void* allocate(size_t size) noexcept { return std::malloc(size); }
    static void release(void* block) noexcept { std::free(block); }
};
}  // namespace apal

namespace err {
// Blocks from the general allocator.
struct Allocator {
    static void* allocate(size_t size) noexcept { return ::operator new(size, std::nothrow); }
    static void release(void* block) noexcept { ::operator delete(block); }
};
}  // namespace err

namespace internal {

class SharedPtrStorageBase : private NonCopyableT<SharedPtrStorageBase> {
  public:
    // Destroys the held object and forgets it.
    virtual void dispose() noexcept = 0;
    // Runs the block's destructor and returns its memory to its allocator.
    virtual void destroy() noexcept = 0;
    virtual ~SharedPtrStorageBase() = default;

    void addUse() noexcept { __atomic_add_fetch(&useCount_, 1, __ATOMIC_RELAXED); }
    // Takes a use only while the object still lives (for weak owners).
    bool addUseIfAlive() noexcept {
        int32_t uses = __atomic_load_n(&useCount_, __ATOMIC_RELAXED);
        while (uses != 0) {
            if (__atomic_compare_exchange_n(&useCount_, &uses, uses + 1, true, __ATOMIC_ACQ_REL,
                                            __ATOMIC_RELAXED)) {
                return true;
            }
        }
        return false;
    }
    void addWeak() noexcept { __atomic_add_fetch(&weakCount_, 1, __ATOMIC_RELAXED); }

    // Drops one use; the last one destroys the object and the block's own reference.
    static void release(SharedPtrStorageBase* block) noexcept {
        if (__atomic_sub_fetch(&block->useCount_, 1, __ATOMIC_ACQ_REL) == 0) {
            releaseLast(block);
        }
    }
    static void releaseLast(SharedPtrStorageBase* block) noexcept {
        block->dispose();
        // A weak count of 1 is the uses' own reference: nobody else can reach the block.
        if (__atomic_load_n(&block->weakCount_, __ATOMIC_ACQUIRE) == 1) {
            block->destroy();
            return;
        }
        releaseWeak(block);
    }
    static void releaseWeak(SharedPtrStorageBase* block) noexcept {
        if (__atomic_sub_fetch(&block->weakCount_, 1, __ATOMIC_ACQ_REL) == 0) {
            block->destroy();
        }
    }

    int32_t useCount() const noexcept { return __atomic_load_n(&useCount_, __ATOMIC_RELAXED); }

  protected:
    SharedPtrStorageBase() noexcept = default;

  private:
    int32_t useCount_ = 1;
    int32_t weakCount_ = 1;
};

template <typename T, typename Allocator, typename Deallocator>
class SharedPtrStorageIndirect final : public SharedPtrStorageBase {
  public:
    explicit SharedPtrStorageIndirect(T* object) noexcept : object_(object) {}

    // Null when the block cannot be allocated.
    static SharedPtrStorageIndirect* create(T* object) noexcept {
        void* memory = Allocator::allocate(sizeof(SharedPtrStorageIndirect));
        return memory != nullptr ? new (memory) SharedPtrStorageIndirect(object) : nullptr;
    }

    void dispose() noexcept override {
        T* object = object_;
        object_ = nullptr;
        Deallocator()(object);
    }
    void destroy() noexcept override {
        this->~SharedPtrStorageIndirect();
        Allocator::release(this);
    }

  private:
    T* object_;
};

}  // namespace internal

template <typename T>
class WeakPtr;

template <typename T>
class SharedPtr {
  public:
    SharedPtr() noexcept = default;

    // Takes ownership of `object`. When the status already holds an error or the control
    // block cannot be made (-52000), the object is destroyed and the pointer stays empty.
    template <typename U, typename Allocator = apal::Allocator, typename Deallocator = DeallocatorUsingDelete>
    SharedPtr(U* object, qverr::Status& status, Allocator = Allocator(),
              Deallocator = Deallocator()) noexcept {
        if (object == nullptr) {
            return;
        }
        if (!status.isError()) {
            control_ = internal::SharedPtrStorageIndirect<U, Allocator, Deallocator>::create(object);
            if (control_ == nullptr) {
                QVERR_SET_CODE(status, qvapalerr_memoryFull);
            }
        }
        if (control_ == nullptr) {
            Deallocator()(object);
            return;
        }
        object_ = object;
    }

    SharedPtr(const SharedPtr& other) noexcept : object_(other.object_), control_(other.control_) {
        if (control_ != nullptr) {
            control_->addUse();
        }
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SharedPtr(const SharedPtr<U>& other) noexcept : object_(other.object_), control_(other.control_) {
        if (control_ != nullptr) {
            control_->addUse();
        }
    }
    SharedPtr(SharedPtr&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), control_(std::exchange(other.control_, nullptr)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SharedPtr(SharedPtr<U>&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), control_(std::exchange(other.control_, nullptr)) {}

    SharedPtr& operator=(const SharedPtr& other) noexcept {
        SharedPtr(other).swap(*this);
        return *this;
    }
    SharedPtr& operator=(SharedPtr&& other) noexcept {
        SharedPtr(std::move(other)).swap(*this);
        return *this;
    }
    ~SharedPtr() { reset(); }

    void reset() noexcept {
        internal::SharedPtrStorageBase* control = std::exchange(control_, nullptr);
        object_ = nullptr;
        if (control != nullptr) {
            internal::SharedPtrStorageBase::release(control);
        }
    }
    void swap(SharedPtr& other) noexcept {
        std::swap(object_, other.object_);
        std::swap(control_, other.control_);
    }

    T* get() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    T* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    int32_t useCount() const noexcept { return control_ != nullptr ? control_->useCount() : 0; }

  private:
    template <typename U>
    friend class SharedPtr;
    friend class WeakPtr<T>;

    T* object_ = nullptr;
    internal::SharedPtrStorageBase* control_ = nullptr;
};

// Makes a T on the heap and shares it; empty (and -52000) when memory runs out.
template <typename T, typename... Args>
SharedPtr<T> makeShared(qverr::Status& status, Args&&... args) noexcept {
    if (status.isError()) {
        return SharedPtr<T>();
    }
    T* object = new (std::nothrow) T(std::forward<Args>(args)...);
    if (object == nullptr) {
        QVERR_SET_CODE(status, qvapalerr_memoryFull);
        return SharedPtr<T>();
    }
    return SharedPtr<T>(object, status);
}

// A reference that keeps the control block, not the object.
template <typename T>
class WeakPtr {
  public:
    WeakPtr() noexcept = default;
    WeakPtr(const SharedPtr<T>& shared) noexcept : object_(shared.object_), control_(shared.control_) {
        if (control_ != nullptr) {
            control_->addWeak();
        }
    }
    WeakPtr(const WeakPtr& other) noexcept : object_(other.object_), control_(other.control_) {
        if (control_ != nullptr) {
            control_->addWeak();
        }
    }
    WeakPtr& operator=(const WeakPtr& other) noexcept {
        WeakPtr copy(other);
        std::swap(object_, copy.object_);
        std::swap(control_, copy.control_);
        return *this;
    }
    ~WeakPtr() {
        if (control_ != nullptr) {
            internal::SharedPtrStorageBase::releaseWeak(control_);
        }
    }

    // A shared pointer to the object while it lives, else an empty one.
    SharedPtr<T> lock() const noexcept {
        SharedPtr<T> result;
        if (control_ != nullptr && control_->addUseIfAlive()) {
            result.object_ = object_;
            result.control_ = control_;
        }
        return result;
    }

  private:
    T* object_ = nullptr;
    internal::SharedPtrStorageBase* control_ = nullptr;
};

}  // namespace qvhtl
