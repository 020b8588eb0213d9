// The hash under which the embedded resource table finds a name. The table's
// generator and its lookup share this one definition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Vantide {
/** One step of the name hash: h = 31 h + byte, the byte taken as a signed
    8-bit value, in 32-bit two's-complement arithmetic with wrap-around. */
constexpr std::uint32_t resourceNameHashStep(std::uint32_t h, char byte) noexcept
{
    return 31u * h + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(byte)));
}

/** The hash of a name over all of its bytes. */
constexpr std::int32_t resourceNameHash(std::string_view name) noexcept
{
    std::uint32_t h = 0;
    for (const char c : name)
        h = resourceNameHashStep(h, c);
    return static_cast<std::int32_t>(h);
}

/** The name a file is embedded under: its file name with every "." replaced by "_". */
inline std::string resourceNameOf(std::string_view fileName)
{
    std::string name(fileName);
    for (auto& c : name)
        if (c == '.')
            c = '_';
    return name;
}
} // namespace Vantide
