/*
 * Turns a set of two-ear impulse responses into one byte stream: four header words, the angle
 * rows, both response matrices, the table, then an optional flag word and peaks. Sizes are checked
 * before a byte is written, and scrambling comes before the responses are appended. Each append
 * ends in the unsigned putword, which alone fixes the byte order.
 */
#include "binowriter.h"

#include "hrirtools.h"
#include "smatrix.h"

#include <cstring>

namespace hrtfgen {

namespace {

// Copies the bit pattern rather than converting the value, so 1.0f gives 0x3F800000, not 1.
std::uint32_t bitsof(float value)
{
    std::uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

template <typename T>
void appendall(std::vector<char>& bytes, const vozedi::matrix<T>& M)
{
    for (std::uint64_t k = 0; k < M.numel(); ++k)
        appendword(bytes, M.data()[k]);
}

} // namespace

void putword(std::vector<char>& bytes, std::uint64_t offset, std::uint32_t word)
{
    // Shifting makes the order low byte first on any host: 0x01020304 is stored as 04 03 02 01. An
    // offset past the end makes at() throw; the vector never grows here.
    for (int b = 0; b < 4; ++b)
        bytes.at(offset + static_cast<std::uint64_t>(b)) = static_cast<char>((word >> (8 * b)) & 0xFFu);
}

void putword(std::vector<char>& bytes, std::uint64_t offset, std::int32_t word)
{
    putword(bytes, offset, static_cast<std::uint32_t>(word));
}

void putword(std::vector<char>& bytes, std::uint64_t offset, float word) { putword(bytes, offset, bitsof(word)); }

void appendword(std::vector<char>& bytes, std::uint32_t word)
{
    bytes.resize(bytes.size() + 4);
    putword(bytes, bytes.size() - 4, word);
}

void appendword(std::vector<char>& bytes, std::int32_t word) { appendword(bytes, static_cast<std::uint32_t>(word)); }

void appendword(std::vector<char>& bytes, float word) { appendword(bytes, bitsof(word)); }

std::vector<char> encodebino(const BinoSet& set, Flag flag, Peaks peaks)
{
    if (peaks == Peaks::stored && flag == Flag::absent)
        VOZEDI_FAIL("encodebino", "Peaks follow the flag word: a stream with peaks needs one.");
    const std::uint64_t N = set.left.rows();
    const std::uint64_t L = set.left.columns();
    if (set.azimuths.numel() != N || set.elevations.numel() != N || set.right.rows() != N || set.right.columns() != L)
        VOZEDI_FAIL("encodebino", "Matrix dimensions must agree.");
    // The counts are cast to signed 32-bit words below; 0x80000000 would be written as a negative
    // size.
    constexpr std::uint64_t largest = 0x7FFFFFFF;
    if (N > largest || L > largest || set.table.numel() > largest)
        VOZEDI_FAIL("encodebino", "A set's sizes must fit 32-bit words.");

    vozedi::matrix<float> left = set.left;
    vozedi::matrix<float> right = set.right;
    if (flag == Flag::scrambled) {
        // The reader applies transpose(A) and transpose(B), which undo A and B
        // exactly: both are signed permutations.
        const vozedi::smatrix<float> A(vozedi::hrirtools::crypto(N));
        // A mixes the N rows and B the L columns; both ears share the pair.
        const vozedi::smatrix<float> B(vozedi::hrirtools::crypto(L));
        left = mtimes(mtimes(A, left), B);
        right = mtimes(mtimes(A, right), B);
    }

    std::vector<char> bytes;
    // Room for the longest form: 16 header bytes, 4 for the flag and 12 for the tag and two peaks
    // make 32. N = 2, L = 3 and an empty table give 32 + 16 + 48 = 96.
    bytes.reserve(32 + 8 * N + 8 * N * L + 4 * set.table.numel());
    appendword(bytes, set.headerWord);
    appendword(bytes, static_cast<std::int32_t>(N));
    appendword(bytes, static_cast<std::int32_t>(L));
    appendword(bytes, static_cast<std::int32_t>(set.table.numel()));
    appendall(bytes, set.azimuths);
    appendall(bytes, set.elevations);
    appendall(bytes, left);
    appendall(bytes, right);
    appendall(bytes, set.table);
    if (flag != Flag::absent)
        appendword(bytes, std::int32_t(flag == Flag::scrambled ? 1 : 0));
    // With no directions or no samples the stream ends at the flag word, even when peaks were
    // requested.
    if (peaks == Peaks::stored && N > 0 && L > 0) {
        // The largest absolute sample of each ear as stored: a signed
        // permutation keeps it.
        appendword(bytes, vozedi::hrirtools::kPeaksTag);
        appendword(bytes, norm(left, "inf"));
        appendword(bytes, norm(right, "inf"));
    }
    return bytes;
}

} // namespace hrtfgen
