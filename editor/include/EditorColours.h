// The editor's colours, and the pixel a colour makes in a window of a
// true-colour visual: one place for the editor's own windows (the
// framework's) and for the page's helper process (GTK's, without the
// framework), so that both fill their windows alike before anything is
// drawn. Plain C++ for that reason: no framework, no toolkit. Any thread.
#pragma once

#include <cstdint>

namespace Vantide::EditorColours {
/** A colour by its red, green and blue, each 0 to 255. */
struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;

    /** The colour as 0xAARRGGBB, opaque. */
    constexpr std::uint32_t argb() const
    {
        return 0xff000000u | static_cast<std::uint32_t>(red) << 16 | static_cast<std::uint32_t>(green) << 8 | blue;
    }
};

/** The editor's background: wherever the page is not, or has not drawn yet
    (the page's own background starts from it). */
inline constexpr Rgb background{0x10, 0x12, 0x14};

/** The failure notice's text, which says in place of the page why it cannot show. */
inline constexpr Rgb noticeText{0xd8, 0xda, 0xdc};

/** `colour` as a pixel of a true-colour visual with these channel masks and
    this depth: each channel scaled to its mask's bits; a 32-bit visual holds
    opacity in the bits the channels leave, made opaque. */
constexpr unsigned long pixelOf(Rgb colour, unsigned long redMask, unsigned long greenMask, unsigned long blueMask, int depth)
{
    const auto place = [](std::uint8_t value, unsigned long mask) {
        if (mask == 0)
            return 0ul;
        int shift = 0;
        while (((mask >> shift) & 1ul) == 0)
            ++shift;
        return ((static_cast<unsigned long>(value) * (mask >> shift) + 127ul) / 255ul) << shift;
    };
    auto pixel = place(colour.red, redMask) | place(colour.green, greenMask) | place(colour.blue, blueMask);
    if (depth == 32)
        pixel |= 0xfffffffful & ~(redMask | greenMask | blueMask);
    return pixel;
}
} // namespace Vantide::EditorColours
