// A read-only standard stream buffer over a block of memory, for reading an
// embedded resource through a standard input stream without copying it.
#pragma once

#include <cstddef>
#include <streambuf>

/** Serves the bytes data .. data + size in order, then end of file. It does
    not support positioning (seeks fail with -1) nor writing. The block is not
    copied: it must outlive the buffer and every stream over it. */
class membuf : public std::streambuf {
public:
    membuf(const char* data, std::size_t size)
    {
        // The get area is only ever read; the standard interface takes non-const pointers.
        char* begin = const_cast<char*>(data);
        if (begin == nullptr)
            size = 0;
        setg(begin, begin, begin + size);
    }

    ~membuf() override = default;
};
