// The in-house growable array. Inserting takes a status last and records -52000 instead
// of throwing when memory runs out; the array is then unchanged.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "support/qvapal_codes.h"
#include "support/qvhtl/allocation_site.h"
#include "support/status.h"

namespace qvhtl {

// Storage is one raw malloc block of capacity_ slots, and only the first count_ hold live objects.
// Elements are therefore built with placement new and destroyed by hand; free alone would run no
// destructor. data_ stays null until the first growth.
template <typename T>
class Vector {
  public:
    Vector() noexcept = default;
    ~Vector() {
        clear();
        std::free(data_);
    }
    Vector(Vector&& other) noexcept
        : capacity_(std::exchange(other.capacity_, 0)),
          count_(std::exchange(other.count_, 0)),
          data_(std::exchange(other.data_, nullptr)) {}
    Vector& operator=(Vector&& other) noexcept {
        if (this != &other) {
            // The elements held so far are destroyed while their block still exists; the exchanges
            // then leave `other` empty, so its destructor has nothing to release.
            clear();
            std::free(data_);
            capacity_ = std::exchange(other.capacity_, 0);
            count_ = std::exchange(other.count_, 0);
            data_ = std::exchange(other.data_, nullptr);
        }
        return *this;
    }
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;

    size_t size() const noexcept { return count_; }
    size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return count_ == 0; }
    T& operator[](size_t i) noexcept { return data_[i]; }
    const T& operator[](size_t i) const noexcept { return data_[i]; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + count_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + count_; }
    T& back() noexcept { return data_[count_ - 1]; }

    // Exactly `capacity` slots (used where a fixed first size is wanted).
    bool reserve(size_t capacity, qverr::Status& status) noexcept {
        if (status.isError()) {
            return false;
        }
        return capacity <= capacity_ || reallocate(capacity, status);
    }

    template <typename... Args>
    T* emplaceBack(qverr::Status& status, Args&&... args) noexcept {
        // A status already in error turns the call into a no-op, so a run of insertions can share
        // one status and be checked once at the end.
        if (status.isError() || !makeRoomFor(count_ + 1, status)) {
            return nullptr;
        }
        T* slot = new (data_ + count_) T(std::forward<Args>(args)...);
        // Counted only once the object exists, as clear() destroys exactly count_ elements.
        ++count_;
        return slot;
    }
    bool pushBack(T&& value, qverr::Status& status) noexcept {
        return emplaceBack(status, std::move(value)) != nullptr;
    }
    bool pushBack(const T& value, qverr::Status& status) noexcept {
        return emplaceBack(status, value) != nullptr;
    }

    // Destroys from last to first and keeps the block, so refilling up to the old capacity
    // allocates nothing.
    void clear() noexcept {
        for (size_t i = count_; i > 0; --i) {
            data_[i - 1].~T();
        }
        count_ = 0;
    }

  private:
    // A move that threw halfway through reallocate would leave the elements split between two
    // blocks.
    static_assert(std::is_nothrow_move_constructible<T>::value, "elements move when the array grows");

    bool makeRoomFor(size_t needed, qverr::Status& status) noexcept {
        if (needed <= capacity_) {
            return true;
        }
        // Grows by half with a floor of 8, giving capacities 8, 12, 18, 27 for single appends, so
        // most appends move nothing.
        size_t grown = capacity_ + capacity_ / 2;
        if (grown < 8) {
            grown = 8;
        }
        return reallocate(needed > grown ? needed : grown, status);
    }

    bool reallocate(size_t capacity, qverr::Status& status) noexcept {
        // Dividing first keeps capacity * sizeof(T) from wrapping to a small block; an oversized
        // request takes the same failure path as a failed malloc.
        T* fresh = capacity <= std::numeric_limits<size_t>::max() / sizeof(T)
                       ? static_cast<T*>(std::malloc(capacity * sizeof(T)))
                       : nullptr;
        // Leaves before the old block is touched, which is what keeps the array unchanged on
        // failure.
        if (fresh == nullptr) {
            status.setCode(qvapalerr_memoryFull, detail::kAllocationFailureSite);
            return false;
        }
        for (size_t i = 0; i < count_; ++i) {
            new (fresh + i) T(std::move(data_[i]));
            data_[i].~T();
        }
        std::free(data_);
        data_ = fresh;
        capacity_ = capacity;
        return true;
    }

    size_t capacity_ = 0;
    size_t count_ = 0;
    T* data_ = nullptr;
};

}  // namespace qvhtl
