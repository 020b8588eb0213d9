// The bytes of the fixture files made during the build: every byte value
// occurs, in an order that is not a simple ramp.
#pragma once

#include <cstddef>

inline unsigned char fixturePattern(std::size_t i) { return static_cast<unsigned char>((i * 131u + (i >> 8) + 7u) & 0xffu); }
