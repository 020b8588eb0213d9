// Copies a framework input stream into a byte vector. Needs the framework
// (link vantide_juce).
#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

/** Reads the whole stream from its start into a vector of the stream's total
    length, stopping early at a read that delivers nothing; bytes not
    delivered stay 0. Throws std::length_error when the length is unknown. */
inline std::vector<std::byte> streamToVector(juce::InputStream& stream)
{
    constexpr std::size_t largestRead = 1879048192;

    const auto total = stream.getTotalLength();
    if (total < 0)
        throw std::length_error("streamToVector: the stream's length is unknown");

    std::vector<std::byte> bytes(static_cast<std::size_t>(total));
    stream.setPosition(0);

    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto wanted = static_cast<int>(std::min(bytes.size() - filled, largestRead));
        const auto got = stream.read(bytes.data() + filled, wanted);
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}
