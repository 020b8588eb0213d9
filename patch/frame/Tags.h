#pragma once

// Message tags and clock ids.
//
// Every object, message box and message name of the patch is addressed by a
// 32-bit tag: the sdbm hash of its name. An object's name is its path from the
// top level ("FDN/p_obj-43/number_obj-8"); a message's name is the bare word
// ("valin"). Compute tags from names, never type the numbers:
//
//     constexpr MessageTag box = tagOf("FDN/p_obj-43/number_obj-8");
//     static_assert("valin"_tag == 0x25a08786);

#include "runtime/foundation/Types.h"

#include <cstddef>
#include <cstdint>

namespace DSPR {

// sdbm: h = c + (h << 6) + (h << 16) - h for every byte, modulo 2^32.
constexpr MessageTag tagOf(const char* name) noexcept
{
    std::uint32_t h = 0;
    for (; *name != '\0'; ++name)
        h = static_cast<std::uint32_t>(static_cast<unsigned char>(*name)) + (h << 6) + (h << 16) - h;
    return h;
}

inline namespace tag_literals {
constexpr MessageTag operator""_tag(const char* name, std::size_t) noexcept { return tagOf(name); }
} // namespace tag_literals

// A clock id travels as the sign extension of its 32-bit value:
// clockId(0xCC0BCC09) is -871642103.
constexpr ClockId clockId(std::uint32_t id) noexcept { return static_cast<ClockId>(static_cast<std::int32_t>(id)); }

// The message names of the patch's protocols.
namespace Tags {
constexpr MessageTag setup = tagOf("setup");
constexpr MessageTag valin = tagOf("valin");
constexpr MessageTag valout = tagOf("valout");
constexpr MessageTag format = tagOf("format");
constexpr MessageTag listin = tagOf("listin");
constexpr MessageTag listout = tagOf("listout");
constexpr MessageTag bangin = tagOf("bangin");
constexpr MessageTag bangout = tagOf("bangout");
constexpr MessageTag startupbang = tagOf("startupbang");
} // namespace Tags

} // namespace DSPR
