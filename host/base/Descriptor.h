// A descriptor the render tool opened, owned by one object and closed once,
// when that object is dropped or given another: every descriptor the tool
// opens has one owner, whatever path leaves the code. Closing keeps errno as
// it was, so that the reason of a failure read after the owner is dropped is
// still the failure's. Move-only; used by one thread at a time.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vantide::host {

class Descriptor {
public:
    Descriptor() = default;
    // Takes over `fd` (a descriptor, or -1 for none).
    explicit Descriptor(int fd) : owned(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : owned(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    // The descriptor, or -1 for none: still owned here.
    int get() const { return owned; }
    // Whether it holds a descriptor.
    explicit operator bool() const { return owned >= 0; }
    // Gives the descriptor away, unclosed: the caller owns it now.
    int release() { return std::exchange(owned, -1); }
    // Closes the descriptor held, if any, and takes over `fd`.
    void reset(int fd = -1)
    {
        if (owned >= 0) {
            const int error = errno;
            ::close(owned);
            errno = error;
        }
        owned = fd;
    }

private:
    int owned = -1;
};

} // namespace vantide::host
