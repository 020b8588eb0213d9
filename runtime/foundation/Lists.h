#pragma once

#include "runtime/foundation/Platform.h"
#include "runtime/foundation/Types.h"

#include <initializer_list>
#include <new>
#include <type_traits>

namespace DSPR {

namespace detail {
// Reports the first access outside a list or array of this loaded library.
void reportListIndexOutOfRange() noexcept;
} // namespace detail

// A growable list of plain numbers whose memory comes from the platform.
//
// Capacity rule: a list that must hold n elements and has room for fewer
// takes a new block of (n + 8) rounded down to a multiple of 8 elements; a
// copy of n elements receives exactly one such block, an empty copy none.
// An access at or beyond the length reports "list index out of range" once per
// loaded library and refers to a spare element that reads as 0.
template <typename T>
class listbase {
    static_assert(std::is_trivially_copyable<T>::value, "list elements are copied as bytes");

public:
    listbase() noexcept = default;

    listbase(std::initializer_list<T> values)
    {
        if (values.size() == 0)
            return;
        values_ = allocate(capacityFor(values.size()));
        allocated_ = capacityFor(values.size());
        for (const T& v : values)
            values_[length_++] = v;
    }

    listbase(const listbase& other)
    {
        if (other.length_ == 0)
            return;
        values_ = allocate(capacityFor(other.length_));
        allocated_ = capacityFor(other.length_);
        copyElements(values_, other.values_, other.length_);
        length_ = other.length_;
    }

    listbase(listbase&& other) noexcept : length_(other.length_), values_(other.values_), allocated_(other.allocated_)
    {
        other.length_ = 0;
        other.values_ = nullptr;
        other.allocated_ = 0;
    }

    listbase& operator=(const listbase& other)
    {
        if (this == &other)
            return *this;
        if (allocated_ < other.length_) {
            T* block = allocate(capacityFor(other.length_));
            release();
            values_ = block;
            allocated_ = capacityFor(other.length_);
        }
        copyElements(values_, other.values_, other.length_);
        length_ = other.length_;
        return *this;
    }

    listbase& operator=(listbase&& other) noexcept
    {
        if (this == &other)
            return *this;
        release();
        length_ = other.length_;
        values_ = other.values_;
        allocated_ = other.allocated_;
        other.length_ = 0;
        other.values_ = nullptr;
        other.allocated_ = 0;
        return *this;
    }

    ~listbase() { release(); }

    T& operator[](Index i) noexcept
    {
        if (i < length_)
            return values_[i];
        detail::reportListIndexOutOfRange();
        spare_ = T(0);
        return spare_;
    }

    const T& operator[](Index i) const noexcept
    {
        if (i < length_)
            return values_[i];
        detail::reportListIndexOutOfRange();
        spare_ = T(0);
        return spare_;
    }

    Index length() const noexcept { return length_; }
    Index allocatedLength() const noexcept { return allocated_; }
    bool empty() const noexcept { return length_ == 0; }
    T* data() noexcept { return values_; }
    const T* data() const noexcept { return values_; }
    T* begin() noexcept { return values_; }
    T* end() noexcept { return values_ + length_; }
    const T* begin() const noexcept { return values_; }
    const T* end() const noexcept { return values_ + length_; }

    // Appends one value (growing by the capacity rule).
    void push(T value)
    {
        ensureRoom(length_ + 1);
        values_[length_++] = value;
    }

    // Makes room for n elements without changing the contents, so that later
    // appends up to n allocate nothing (used at preparation time).
    void reserve(Index n) { ensureRoom(n); }

    // Empties the list and keeps its block.
    void clear() noexcept { length_ = 0; }

    // A new list: this list's elements followed by the other's.
    listbase concat(const listbase& other) const
    {
        listbase result(*this);
        result.ensureRoom(length_ + other.length_);
        copyElements(result.values_ + length_, other.values_, other.length_);
        result.length_ = length_ + other.length_;
        return result;
    }

    // A new list: this list's elements followed by the value.
    listbase concat(T value) const
    {
        listbase result(*this);
        result.push(value);
        return result;
    }

    // Removes up to deleteCount elements from position start and returns them
    // as a new list; the rest close up in order and the list keeps its block.
    listbase splice(Index start, Index deleteCount)
    {
        listbase removed;
        if (start >= length_)
            return removed;
        const Index available = length_ - start;
        const Index r = deleteCount < available ? deleteCount : available;
        if (r == 0)
            return removed;
        removed.values_ = allocate(capacityFor(r));
        removed.allocated_ = capacityFor(r);
        copyElements(removed.values_, values_ + start, r);
        removed.length_ = r;
        const Index rest = length_ - start - r;
        for (Index j = 0; j < rest; ++j)
            values_[start + j] = values_[start + r + j];
        length_ = start + rest;
        return removed;
    }

    static constexpr Index capacityFor(Index n) noexcept { return (n + 8) & ~Index(7); }

private:
    static T* allocate(Index elements)
    {
        if (elements > Index(-1) / sizeof(T))
            throw std::bad_alloc();
        void* block = Platform::instance().malloc(static_cast<std::size_t>(elements * sizeof(T)));
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }

    static void copyElements(T* dest, const T* src, Index n) noexcept
    {
        for (Index i = 0; i < n; ++i)
            dest[i] = src[i];
    }

    void ensureRoom(Index n)
    {
        if (n == 0 || allocated_ >= n)
            return;
        const Index capacity = capacityFor(n);
        T* block = allocate(capacity);
        if (values_ != nullptr) {
            Platform::instance().memcpy(block, values_, static_cast<std::size_t>(length_ * sizeof(T)));
            Platform::instance().free(values_);
        }
        values_ = block;
        allocated_ = capacity;
    }

    void release() noexcept
    {
        if (values_ != nullptr)
            Platform::instance().free(values_);
        values_ = nullptr;
        allocated_ = 0;
        length_ = 0;
    }

    Index length_ = 0;
    T* values_ = nullptr;
    Index allocated_ = 0;
    mutable T spare_ = T(0);
};

using list = listbase<double>;

// N values in order followed by one spare value; every element starts empty
// (lists) or 0 (numbers). An access outside reports like a list access and
// refers to the spare element, reset first.
template <typename T, std::size_t N>
class array {
public:
    array() = default;
    array(const array& other)
    {
        for (std::size_t i = 0; i < N; ++i)
            values_[i] = other.values_[i];
    }
    array& operator=(const array& other)
    {
        if (this != &other) {
            for (std::size_t i = 0; i < N; ++i)
                values_[i] = other.values_[i];
        }
        return *this;
    }
    array(array&&) noexcept = default;
    array& operator=(array&&) noexcept = default;

    T& operator[](Index i) noexcept
    {
        if (i < N)
            return values_[i];
        detail::reportListIndexOutOfRange();
        spare_ = T();
        return spare_;
    }
    const T& operator[](Index i) const noexcept
    {
        if (i < N)
            return values_[i];
        detail::reportListIndexOutOfRange();
        spare_ = T();
        return spare_;
    }

    static constexpr Index size() noexcept { return N; }

private:
    T values_[N]{};
    mutable T spare_{};
};

} // namespace DSPR
