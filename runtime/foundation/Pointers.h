#pragma once

#include <type_traits>

namespace DSPR {

// Unique ownership of an object released through its virtual destructor; on
// release the holder clears its own pointer before the object is destroyed.
template <typename T>
class HolderPtr {
public:
    HolderPtr() noexcept = default;
    explicit HolderPtr(T* object) noexcept : object_(object) {}
    HolderPtr(const HolderPtr&) = delete;
    HolderPtr& operator=(const HolderPtr&) = delete;
    HolderPtr(HolderPtr&& other) noexcept : object_(other.release()) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    HolderPtr(HolderPtr<U>&& other) noexcept : object_(other.release())
    {
    }
    HolderPtr& operator=(HolderPtr&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~HolderPtr() { reset(); }

    T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    T* release() noexcept
    {
        T* object = object_;
        object_ = nullptr;
        return object;
    }

    void reset(T* object = nullptr) noexcept
    {
        T* old = object_;
        object_ = object;
        delete old;
    }

private:
    T* object_ = nullptr;
};

// The owner of a parameter interface handed to a client.
template <typename T>
using UniquePtr = HolderPtr<T>;

} // namespace DSPR
