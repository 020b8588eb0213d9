// Writes impulse-response sets in the ".bino" layout that
// vozedi::hrirtools::readstream reads (see hrirtools.h), optionally scrambled
// with the reader's own crypto generator.
#pragma once

#include "matrix.h"

#include <cstdint>
#include <vector>

namespace hrtfgen {

// The contents of a set as it reads back, before the reader scales each ear.
struct BinoSet {
    std::int32_t headerWord = 1;
    vozedi::matrix<float> azimuths;     // 1 x N, radians
    vozedi::matrix<float> elevations;   // 1 x N, radians
    vozedi::matrix<float> left;         // N x L
    vozedi::matrix<float> right;        // N x L
    vozedi::matrix<std::int32_t> table; // 1 x K
};

// How the stream ends.
enum class Flag {
    absent,    // no flag word: not scrambled
    plain,     // flag word 0
    scrambled, // responses stored as A x R x B, flag word 1
};

// Whether the stream stores each ear's peak after the flag word (hrirtools.h),
// so that a reader can take some directions' responses without the others.
enum class Peaks {
    absent,
    stored,
};

// The stream's bytes. Fails (vozedi::failure) when the angle rows and the
// response matrices do not describe N directions of L samples, or when peaks
// are asked for without a flag word.
std::vector<char> encodebino(const BinoSet& set, Flag flag, Peaks peaks = Peaks::absent);

// Byte offsets of the stream's sections for N directions of L samples.
struct BinoLayout {
    std::uint64_t directions;
    std::uint64_t length;
    std::uint64_t azimuths() const { return 16; }
    std::uint64_t elevations() const { return 16 + 4 * directions; }
    std::uint64_t left() const { return 16 + 8 * directions; }
    std::uint64_t right() const { return left() + 4 * directions * length; }
    std::uint64_t table() const { return left() + 8 * directions * length; }
};

// Little-endian words.
void appendword(std::vector<char>& bytes, std::uint32_t word);
void appendword(std::vector<char>& bytes, std::int32_t word);
void appendword(std::vector<char>& bytes, float word);
void putword(std::vector<char>& bytes, std::uint64_t offset, std::uint32_t word);
void putword(std::vector<char>& bytes, std::uint64_t offset, std::int32_t word);
void putword(std::vector<char>& bytes, std::uint64_t offset, float word);

} // namespace hrtfgen
