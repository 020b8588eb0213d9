/*
 * Holds text in heap blocks that grow by doubling, and hashes it for lookups. The field allocated_
 * decides ownership: 0 means the characters are absent or borrowed, so release does not free them
 * and append moves to a new block before writing. Equality and the hasher both read c_str(), so a
 * null string and an empty one match as keys.
 */
#include "runtime/foundation/Strings.h"

#include "runtime/foundation/Platform.h"

namespace DSPR {

String::String(const char* text)
{
    if (text == nullptr)
        text = "";
    PlatformInterface& platform = Platform::instance();
    const std::size_t n = platform.strlen(text);
    std::size_t size = 16;
    // The size must exceed n to leave room for the terminator: 15 characters fit in 16 bytes, 16
    // take 32.
    while (n >= size)
        size *= 2;
    characters_ = new char[size];
    allocated_ = size;
    platform.memcpy(characters_, text, n);
    characters_[n] = '\0';
    length_ = n;
}

String::String(const String& other) : String()
{
    if (other.characters_ != nullptr) {
        // Building from the text gives the copy its own block even when other is borrowed.
        String copy(other.characters_);
        *this = static_cast<String&&>(copy);
    }
}

String::String(String&& other) noexcept : characters_(other.characters_), length_(other.length_), allocated_(other.allocated_)
{
    other.characters_ = nullptr;
    other.length_ = 0;
    other.allocated_ = 0;
}

String& String::operator=(const String& other)
{
    if (this != &other) {
        String copy(other);
        *this = static_cast<String&&>(copy);
    }
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other) {
        release();
        characters_ = other.characters_;
        length_ = other.length_;
        allocated_ = other.allocated_;
        other.characters_ = nullptr;
        other.length_ = 0;
        other.allocated_ = 0;
    }
    return *this;
}

String::~String() { release(); }

String String::borrowed(const char* text) noexcept
{
    String view;
    // The const is cast away only for storage: allocated_ stays 0, so append and release neither
    // write to this text nor free it.
    view.characters_ = const_cast<char*>(text != nullptr ? text : "");
    view.length_ = Platform::instance().strlen(view.characters_);
    return view;
}

void String::release() noexcept
{
    // A borrowed text (no allocated size) is not this string's to free.
    if (allocated_ != 0)
        delete[] characters_;
    characters_ = nullptr;
    length_ = 0;
    allocated_ = 0;
}

void String::append(const char* text)
{
    if (text == nullptr)
        return;
    PlatformInterface& platform = Platform::instance();
    const std::size_t a = platform.strlen(text);
    const std::size_t newLength = length_ + a;
    // True for an allocated_ of 0 even when text is empty, so the writes below do not touch null
    // or borrowed characters.
    if (newLength >= allocated_) {
        std::size_t size = allocated_ <= 15 ? 16 : allocated_;
        while (newLength >= size)
            size *= 2;
        char* block = new char[size];
        if (characters_ != nullptr)
            platform.memcpy(block, characters_, length_);
        if (allocated_ != 0)
            delete[] characters_;
        characters_ = block;
        allocated_ = size;
    }
    platform.memcpy(characters_ + length_, text, a);
    characters_[newLength] = '\0';
    length_ = newLength;
}

bool String::operator==(const String& other) const noexcept { return Platform::instance().strcmp(c_str(), other.c_str()) == 0; }

std::uint32_t StringHasher::hash(const char* text) noexcept
{
    std::uint32_t h = 0;
    if (text == nullptr)
        return h;
    // The arithmetic wraps at 32 bits. "ab" gives 97, then 97 * 65599 + 98 = 6363201. The signed
    // char cast makes bytes above 127 hash alike whether plain char is signed or not.
    for (const char* p = text; *p != '\0'; ++p)
        h = h * 65599u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
    return h;
}

} // namespace DSPR
