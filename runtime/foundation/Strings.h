#pragma once

#include <cstddef>
#include <cstdint>

namespace DSPR {

// A growable, zero-terminated character string. Its block comes from the
// general-purpose heap; characters are copied and measured through the
// platform. The block starts at 16 bytes and doubles while the text and its
// terminator do not fit.
class String {
public:
    String() noexcept = default;
    String(const char* text);
    String(const String& other);
    String(String&& other) noexcept;
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    ~String();

    void append(const char* text);

    // A key for lookups only: it refers to `text`, which must outlive it,
    // without copying it or taking memory. A copy of it, or an append to it,
    // takes memory of its own.
    static String borrowed(const char* text) noexcept;

    // The characters; the empty text for a string that never held any.
    const char* c_str() const noexcept { return characters_ != nullptr ? characters_ : ""; }
    // The block itself, or null for a string that never held text (a
    // borrowed string's: the text it refers to).
    const char* data() const noexcept { return characters_; }
    std::size_t length() const noexcept { return length_; }
    std::size_t allocatedSize() const noexcept { return allocated_; }

    bool operator==(const String& other) const noexcept;
    bool operator!=(const String& other) const noexcept { return !(*this == other); }

private:
    void release() noexcept;

    char* characters_ = nullptr;
    std::size_t length_ = 0;
    std::size_t allocated_ = 0;
};

// Key hash of the state store and the data-ref tables: h = h * 65599 + c over
// the bytes of the text, each taken as a signed byte, in 32 bits.
struct StringHasher {
    static std::uint32_t hash(const char* text) noexcept;
    std::size_t operator()(const String& s) const noexcept { return hash(s.c_str()); }
};

} // namespace DSPR
