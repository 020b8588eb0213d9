#include "hrirtools.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace vozedi {

namespace {

// Words are read in chunks of this many, so that memory grows with what the
// stream actually holds rather than with what its header claims.
constexpr std::uint64_t kChunkWords = std::uint64_t(1) << 16;

std::uint32_t decodeword(const unsigned char* bytes)
{
    return std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) | (std::uint32_t(bytes[2]) << 16) | (std::uint32_t(bytes[3]) << 24);
}

// int32_t and float both take the word's bits as they are.
template <typename T>
T fromword(std::uint32_t word)
{
    static_assert(sizeof(T) == 4, "a .bino word is 4 bytes");
    T value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

// Appends `count` words to `out`. False when the stream ends first; `out`
// then holds the words that were complete.
template <typename T>
bool readwords(std::istream& in, std::uint64_t count, std::vector<T>& out)
{
    std::vector<unsigned char> bytes;
    // Room for the words the stream says it holds at once (a buffer over
    // memory knows), never more than asked for: no regrowth on the way.
    const std::streamsize available = in.rdbuf() != nullptr ? in.rdbuf()->in_avail() : 0;
    if (available > 0)
        out.reserve(out.size() + static_cast<std::size_t>(std::min(count, static_cast<std::uint64_t>(available) / 4)));
    while (count > 0) {
        const std::uint64_t chunk = count < kChunkWords ? count : kChunkWords;
        bytes.resize(static_cast<std::size_t>(chunk * 4));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const std::uint64_t complete = static_cast<std::uint64_t>(in.gcount()) / 4;
        const std::size_t start = out.size();
        out.resize(start + static_cast<std::size_t>(complete));
        for (std::uint64_t w = 0; w < complete; ++w)
            out[start + w] = fromword<T>(decodeword(bytes.data() + 4 * w));
        if (complete < chunk)
            return false;
        count -= chunk;
    }
    return true;
}

template <typename T>
matrix<T> makematrix(std::uint64_t rows, std::uint64_t columns, const std::vector<T>& values)
{
    matrix<T> M(rows, columns);
    std::copy(values.begin(), values.end(), M.data());
    return M;
}

// Reads a rows x columns section of the stream.
template <typename T>
matrix<T> readsection(std::istream& in, std::uint64_t rows, std::uint64_t columns, const char* section)
{
    std::vector<T> values;
    if (!readwords(in, rows * columns, values))
        VOZEDI_FAIL("readstream", std::string("The stream ends before the end of the ") + section + ".");
    return makematrix(rows, columns, values);
}

void requirefinite(const matrix<float>& M, const std::string& message)
{
    for (std::uint64_t k = 0, n = M.numel(); k < n; ++k)
        if (!std::isfinite(M.data()[k]))
            VOZEDI_FAIL("readstream", message);
}

// Scales one ear so that its largest absolute value becomes 0.9.
void normalise(matrix<float>& ear, const char* name)
{
    const float peak = norm(ear, "inf");
    if (peak == 0.0f)
        VOZEDI_FAIL("readstream", std::string("The ") + name + "-ear responses are all zero.");
    const float gain = static_cast<float>(0.9 / static_cast<double>(peak));
    if (!std::isfinite(gain))
        VOZEDI_FAIL("readstream", std::string("The ") + name + "-ear responses are too small to normalise.");
    ear *= matrix<float>(1, 1, gain);
}

// Writes a report for a failure that did not come as the library's own.
void report(const std::string& message)
{
    try {
        VOZEDI_FAIL("readstream", message);
    } catch (const failure&) {
    }
}

// The state of splitmix64: a fixed, portable sequence for crypto.
class sequence {
public:
    explicit sequence(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

// For each row of a square sparse matrix S that is a signed permutation (one
// entry in every row and every column): the column of its entry and its
// value. False for any other matrix.
bool permutationof(const smatrix<float>& S, std::vector<std::uint64_t>& column, std::vector<float>& value)
{
    const std::uint64_t n = S.rows();
    if (S.columns() != n || S.nnz() != n)
        return false;
    column.assign(n, n);
    value.assign(n, 0.0f);
    std::vector<bool> taken(n, false);
    for (std::size_t e = 0; e < S.nnz(); ++e) {
        const std::uint64_t i = S.indices()[e] / n;
        const std::uint64_t j = S.indices()[e] % n;
        if (column[i] != n || taken[j])
            return false;
        column[i] = j;
        value[i] = S.values()[e];
        taken[j] = true;
    }
    return true;
}

// transpose(A) x R x transpose(B), element by element as the two sparse
// products compute it: with A's entry (p, q, a) and B's entry (c, k, b),
// element (q, c) is 0 + (0 + a x R(p, k)) x b. Only for signed permutations:
// false (R unchanged) for other matrices.
bool descramble(matrix<float>& R, const smatrix<float>& A, const smatrix<float>& B)
{
    std::vector<std::uint64_t> rowColumn, columnColumn;
    std::vector<float> rowValue, columnValue;
    if (A.rows() != R.rows() || B.rows() != R.columns() || !permutationof(A, rowColumn, rowValue)
        || !permutationof(B, columnColumn, columnValue))
        return false;
    const std::uint64_t N = R.rows();
    const std::uint64_t L = R.columns();
    matrix<float> result(N, L);
    for (std::uint64_t p = 0; p < N; ++p) {
        const float a = rowValue[p];
        const float* source = R.data() + p * L;
        float* target = result.data() + rowColumn[p] * L;
        for (std::uint64_t c = 0; c < L; ++c)
            target[c] = 0.0f + (0.0f + a * source[columnColumn[c]]) * columnValue[c];
    }
    R = std::move(result);
    return true;
}

// The header's counts: at least one direction, one sample and the smallest
// direction table.
void checkcounts(std::int32_t directions, std::int32_t length, std::int32_t entries)
{
    if (directions < 1)
        VOZEDI_FAIL("readstream", "A set needs at least one measured direction (N is " + std::to_string(directions) + ").");
    if (length < 1)
        VOZEDI_FAIL("readstream", "Impulse responses need at least one sample (L is " + std::to_string(length) + ").");
    if (static_cast<std::int64_t>(entries) < static_cast<std::int64_t>(hrirtools::kMinimumTableSize))
        VOZEDI_FAIL("readstream",
            "The direction table needs at least " + std::to_string(hrirtools::kMinimumTableSize) + " entries (K is "
                + std::to_string(entries) + ").");
}

// Every entry of the direction table names one of the set's directions.
void checktable(const matrix<std::int32_t>& table, std::int32_t directions)
{
    for (std::uint64_t k = 0, n = table.numel(); k < n; ++k) {
        const std::int32_t entry = table.data()[k];
        if (entry < 0 || entry >= directions)
            VOZEDI_FAIL("readstream",
                "Direction table entry " + std::to_string(k) + " is " + std::to_string(entry) + "; entries must lie between 0 and "
                    + std::to_string(directions - 1) + ".");
    }
}

// Reads and checks everything; the caller keeps the result only on success.
void readset(std::istream& in, hrirtools& set)
{
    std::vector<std::int32_t> header;
    if (!readwords(in, 4, header))
        VOZEDI_FAIL("readstream", "The stream ends before the end of the header.");
    set.headerWord = header[0];
    const std::int32_t directions = header[1];
    const std::int32_t length = header[2];
    const std::int32_t entries = header[3];
    checkcounts(directions, length, entries);
    const std::uint64_t N = static_cast<std::uint64_t>(directions);
    const std::uint64_t L = static_cast<std::uint64_t>(length);
    const std::uint64_t K = static_cast<std::uint64_t>(entries);

    set.measuredAzimuths = readsection<float>(in, 1, N, "azimuths");
    set.measuredElevations = readsection<float>(in, 1, N, "elevations");
    requirefinite(set.measuredAzimuths, "Measured directions need finite azimuths.");
    requirefinite(set.measuredElevations, "Measured directions need finite elevations.");

    set.leftResponses = readsection<float>(in, N, L, "left-ear responses");
    set.rightResponses = readsection<float>(in, N, L, "right-ear responses");

    set.directionTable = readsection<std::int32_t>(in, 1, K, "direction table");
    checktable(set.directionTable, directions);

    // The optional flag: absent reads as not scrambled; a partial word is a
    // truncated stream.
    unsigned char flag[4];
    in.read(reinterpret_cast<char*>(flag), sizeof flag);
    const std::streamsize got = in.gcount();
    if (got == 0)
        set.scrambled = 0;
    else if (got == static_cast<std::streamsize>(sizeof flag))
        set.scrambled = fromword<std::int32_t>(decodeword(flag));
    else
        VOZEDI_FAIL("readstream", "The stream ends inside the scramble flag.");

    if (set.scrambled != 0) {
        const smatrix<float> A(hrirtools::crypto(N));
        const smatrix<float> B(hrirtools::crypto(L));
        // The generators give signed permutations, undone by gathering rows
        // and columns; the general products stay for any other matrix.
        if (!descramble(set.leftResponses, A, B) || !descramble(set.rightResponses, A, B)) {
            const smatrix<float> At = transpose(A);
            const smatrix<float> Bt = transpose(B);
            set.leftResponses = mtimes(mtimes(At, set.leftResponses), Bt);
            set.rightResponses = mtimes(mtimes(At, set.rightResponses), Bt);
        }
    }

    requirefinite(set.leftResponses, "The left-ear responses hold a non-finite sample.");
    requirefinite(set.rightResponses, "The right-ear responses hold a non-finite sample.");
    normalise(set.leftResponses, "left");
    normalise(set.rightResponses, "right");

    set.checkdata();
    set.ready = true;
}

// Serves bytes held in memory to readset without copying them.
class bytebuffer : public std::streambuf {
public:
    bytebuffer(const char* bytes, std::size_t size)
    {
        // The get area is only ever read; the interface takes non-const pointers.
        char* begin = const_cast<char*>(bytes);
        setg(begin, begin, begin + (begin != nullptr ? size : 0));
    }
};

// Words of a stream held in memory, every access within its bounds.
class wordspan {
public:
    wordspan(const char* bytes, std::size_t size)
        : bytes_(reinterpret_cast<const unsigned char*>(bytes)), size_(bytes != nullptr ? size : 0)
    {
    }

    std::uint64_t size() const noexcept { return size_; }
    // Whether `count` words start at `offset`.
    bool holds(std::uint64_t offset, std::uint64_t count) const noexcept { return offset <= size_ && count <= (size_ - offset) / 4; }
    // The word at `offset`, which holds() has vouched for.
    std::uint32_t word(std::uint64_t offset) const noexcept { return decodeword(bytes_ + offset); }

    // The section of rows x columns words at `offset`, or a failure naming it.
    template <typename T>
    matrix<T> section(std::uint64_t offset, std::uint64_t rows, std::uint64_t columns, const char* name) const
    {
        requiresection(offset, rows * columns, name);
        matrix<T> M(rows, columns);
        T* out = M.data();
        for (std::uint64_t k = 0, n = rows * columns; k < n; ++k)
            out[k] = fromword<T>(word(offset + 4 * k));
        return M;
    }

    void requiresection(std::uint64_t offset, std::uint64_t count, const char* name) const
    {
        if (!holds(offset, count))
            VOZEDI_FAIL("readstream", std::string("The stream ends before the end of the ") + name + ".");
    }

private:
    const unsigned char* bytes_;
    std::uint64_t size_;
};

// The directions a choice names that a set of N directions has, ascending
// and distinct.
std::vector<std::int32_t> chosendirections(std::vector<std::int32_t> directions, std::uint64_t N)
{
    directions.erase(
        std::remove_if(directions.begin(), directions.end(), [N](std::int32_t d) { return d < 0 || static_cast<std::uint64_t>(d) >= N; }),
        directions.end());
    std::sort(directions.begin(), directions.end());
    directions.erase(std::unique(directions.begin(), directions.end()), directions.end());
    return directions;
}

// Keeps only the responses of `directions` (chosendirections) of a whole set.
void keeponly(hrirtools& set, const std::vector<std::int32_t>& directions)
{
    const std::uint64_t N = set.leftResponses.rows();
    if (directions.size() == N)
        return;
    const std::uint64_t L = set.leftResponses.columns();
    matrix<float> left(directions.size(), L);
    matrix<float> right(directions.size(), L);
    for (std::size_t r = 0; r < directions.size(); ++r) {
        const std::uint64_t first = static_cast<std::uint64_t>(directions[r]) * L;
        std::copy_n(set.leftResponses.data() + first, L, left.data() + r * L);
        std::copy_n(set.rightResponses.data() + first, L, right.data() + r * L);
    }
    set.leftResponses = std::move(left);
    set.rightResponses = std::move(right);
    set.heldDirections = directions;
}

// One ear's responses of the chosen directions, decoded from the stream at
// `offset` as readset gives them: descrambled (when `rowOf` is not empty)
// with the very operations of descramble, checked, and scaled by the gain
// that the ear's stored peak gives.
matrix<float> readears(const wordspan& words, std::uint64_t offset, std::uint64_t L, const std::vector<std::int32_t>& directions,
    const std::vector<std::uint64_t>& rowOf, const std::vector<float>& rowValue, const std::vector<std::uint64_t>& columnColumn,
    const std::vector<float>& columnValue, float peak, const char* name)
{
    if (peak == 0.0f)
        VOZEDI_FAIL("readstream", std::string("The ") + name + "-ear responses are all zero.");
    if (!std::isfinite(peak) || peak < 0.0f)
        VOZEDI_FAIL("readstream", std::string("The stored peak of the ") + name + "-ear responses is not a positive number.");
    const float gain = static_cast<float>(0.9 / static_cast<double>(peak));
    if (!std::isfinite(gain))
        VOZEDI_FAIL("readstream", std::string("The ") + name + "-ear responses are too small to normalise.");

    const bool scrambled = !rowOf.empty();
    matrix<float> ear(directions.size(), L);
    for (std::size_t r = 0; r < directions.size(); ++r) {
        const auto d = static_cast<std::uint64_t>(directions[r]);
        const std::uint64_t stored = scrambled ? rowOf[d] : d;
        const std::uint64_t first = offset + 4 * stored * L;
        float* out = ear.data() + r * L;
        for (std::uint64_t c = 0; c < L; ++c) {
            float value;
            if (scrambled)
                value = 0.0f + (0.0f + rowValue[stored] * fromword<float>(words.word(first + 4 * columnColumn[c]))) * columnValue[c];
            else
                value = fromword<float>(words.word(first + 4 * c));
            if (!std::isfinite(value))
                VOZEDI_FAIL("readstream", std::string("The ") + name + "-ear responses hold a non-finite sample.");
            if (std::fabs(value) > peak)
                VOZEDI_FAIL("readstream", std::string("A ") + name + "-ear sample exceeds the ear's stored peak.");
            out[c] = value * gain;
        }
    }
    return ear;
}

// readdirections: the index, then the chosen responses.
void readchosen(const char* bytes, std::size_t size, const hrirtools::DirectionChoice& choose, hrirtools& set)
{
    const wordspan words(bytes, size);
    if (!words.holds(0, 4))
        VOZEDI_FAIL("readstream", "The stream ends before the end of the header.");
    set.headerWord = fromword<std::int32_t>(words.word(0));
    const auto directions = fromword<std::int32_t>(words.word(4));
    const auto length = fromword<std::int32_t>(words.word(8));
    const auto entries = fromword<std::int32_t>(words.word(12));
    checkcounts(directions, length, entries);
    const auto N = static_cast<std::uint64_t>(directions);
    const auto L = static_cast<std::uint64_t>(length);
    const auto K = static_cast<std::uint64_t>(entries);

    // Each offset is computed once the sections before it are known to be in
    // the stream, so none exceeds its size (N x L < 2^62 words).
    set.measuredAzimuths = words.section<float>(16, 1, N, "azimuths");
    set.measuredElevations = words.section<float>(16 + 4 * N, 1, N, "elevations");
    requirefinite(set.measuredAzimuths, "Measured directions need finite azimuths.");
    requirefinite(set.measuredElevations, "Measured directions need finite elevations.");
    const std::uint64_t left = 16 + 8 * N;
    words.requiresection(left, N * L, "left-ear responses");
    const std::uint64_t right = left + 4 * N * L;
    words.requiresection(right, N * L, "right-ear responses");
    const std::uint64_t table = right + 4 * N * L;
    set.directionTable = words.section<std::int32_t>(table, 1, K, "direction table");
    checktable(set.directionTable, directions);
    const std::uint64_t flag = table + 4 * K;
    const std::uint64_t rest = words.size() - flag;
    if (rest == 0)
        set.scrambled = 0;
    else if (rest >= 4)
        set.scrambled = fromword<std::int32_t>(words.word(flag));
    else
        VOZEDI_FAIL("readstream", "The stream ends inside the scramble flag.");
    const bool peaksStored = words.holds(flag + 4, 3) && fromword<std::int32_t>(words.word(flag + 4)) == hrirtools::kPeaksTag;

    const std::vector<std::int32_t> chosen = chosendirections(choose(set), N);
    if (chosen.empty())
        VOZEDI_FAIL("readstream", "None of the chosen directions is a measured direction of the set.");

    std::vector<std::uint64_t> rowOf;
    std::vector<float> rowValue, columnValue;
    std::vector<std::uint64_t> columnColumn;
    bool partial = peaksStored;
    if (partial && set.scrambled != 0) {
        std::vector<std::uint64_t> rowColumn;
        partial = permutationof(smatrix<float>(hrirtools::crypto(N)), rowColumn, rowValue)
            && permutationof(smatrix<float>(hrirtools::crypto(L)), columnColumn, columnValue);
        // Row p of the stream is row rowColumn[p] of the set.
        rowOf.assign(N, 0);
        for (std::uint64_t p = 0; p < rowColumn.size(); ++p)
            rowOf[rowColumn[p]] = p;
    }
    if (!partial) {
        // Without the peaks (or with a scramble that is no permutation) the
        // gain needs every response: read the whole set, keep the chosen.
        bytebuffer buffer(bytes, size);
        std::istream in(&buffer);
        hrirtools whole(set.setName);
        readset(in, whole);
        keeponly(whole, chosen);
        set = std::move(whole);
        return;
    }

    const float leftPeak = fromword<float>(words.word(flag + 8));
    const float rightPeak = fromword<float>(words.word(flag + 12));
    set.leftResponses = readears(words, left, L, chosen, rowOf, rowValue, columnColumn, columnValue, leftPeak, "left");
    set.rightResponses = readears(words, right, L, chosen, rowOf, rowValue, columnColumn, columnValue, rightPeak, "right");
    if (chosen.size() != N)
        set.heldDirections = chosen;
    set.checkdata();
    set.ready = true;
}

} // namespace

void hrirtools::readstream(std::istream& in)
{
    hrirtools fresh(setName);
    *this = fresh;
    try {
        readset(in, fresh);
        *this = std::move(fresh);
    } catch (const failure&) {
        // Reported where it failed.
    } catch (const std::bad_alloc&) {
        report("Not enough memory to read the set.");
    } catch (const std::exception& e) {
        report(std::string("The stream could not be read: ") + e.what());
    }
}

void hrirtools::readdirections(const char* bytes, std::size_t size, const DirectionChoice& choose)
{
    hrirtools fresh(setName);
    *this = fresh;
    try {
        readchosen(bytes, size, choose, fresh);
        *this = std::move(fresh);
    } catch (const failure&) {
        // Reported where it failed.
    } catch (const std::bad_alloc&) {
        report("Not enough memory to read the set.");
    } catch (const std::exception& e) {
        report(std::string("The stream could not be read: ") + e.what());
    }
}

std::int64_t hrirtools::responseRow(std::int32_t direction) const noexcept
{
    if (direction < 0)
        return -1;
    if (heldDirections.empty())
        return static_cast<std::uint64_t>(direction) < leftResponses.rows() ? direction : -1;
    const auto found = std::lower_bound(heldDirections.begin(), heldDirections.end(), direction);
    if (found == heldDirections.end() || *found != direction
        || static_cast<std::uint64_t>(found - heldDirections.begin()) >= leftResponses.rows())
        return -1;
    return found - heldDirections.begin();
}

const float* hrirtools::leftResponse(std::int32_t direction) const noexcept
{
    const std::int64_t row = responseRow(direction);
    return row >= 0 ? leftResponses.data() + static_cast<std::uint64_t>(row) * leftResponses.columns() : nullptr;
}

const float* hrirtools::rightResponse(std::int32_t direction) const noexcept
{
    const std::int64_t row = responseRow(direction);
    return row >= 0 && leftResponses.rows() == rightResponses.rows() && leftResponses.columns() == rightResponses.columns()
        ? rightResponses.data() + static_cast<std::uint64_t>(row) * rightResponses.columns()
        : nullptr;
}

void hrirtools::checkdata() const
{
    if (measuredAzimuths.numel() != measuredElevations.numel())
        VOZEDI_FAIL("checkdata", "Azimut and elevation dimensions must agree.");
    if (leftResponses.numel() != rightResponses.numel())
        VOZEDI_FAIL("checkdata", "Left and right HRTF dimensions must agree.");
    // A set holding some directions' responses has a row for each of them.
    const bool held = !heldDirections.empty();
    if ((held ? heldDirections.size() : measuredAzimuths.numel()) != leftResponses.rows()
        || (held && static_cast<std::uint64_t>(heldDirections.back()) >= measuredAzimuths.numel()))
        VOZEDI_FAIL("checkdata", "Positions and HRTF dimensions must agree.");

    // Every measured direction's own grid point must lead to a measured
    // direction at the same place.
    const matrix<std::int32_t> found = sph2mes(measuredAzimuths, measuredElevations);
    imatrix positions(found.rows(), found.columns());
    for (std::uint64_t k = 0; k < found.numel(); ++k)
        positions.data()[k] = static_cast<std::uint64_t>(static_cast<std::int64_t>(found.data()[k]));
    const matrix<float> azimuths = cview<float>(measuredAzimuths, positions).eval();
    const matrix<float> elevations = cview<float>(measuredElevations, std::move(positions)).eval();
    const matrix<float> ones(measuredAzimuths.rows(), measuredAzimuths.columns(), 1.0f);
    const auto [x1, y1, z1] = sph2cart(azimuths, elevations, ones);
    const auto [x0, y0, z0] = sph2cart(measuredAzimuths, measuredElevations, ones);
    constexpr double tolerance = 1e-6;
    if (static_cast<double>(norm(x1 - x0, "inf")) > tolerance || static_cast<double>(norm(y1 - y0, "inf")) > tolerance
        || static_cast<double>(norm(z1 - z0, "inf")) > tolerance)
        VOZEDI_FAIL("checkdata", "Corresponding table don't match to measures, please recompute data.");
}

namespace {

std::int32_t tableentry(const matrix<std::int32_t>& table, std::uint64_t position)
{
    // Only a table shorter than the grid can miss.
    if (position >= table.numel())
        VOZEDI_FAIL("sph2mes", "Index exceeds array bounds.");
    return table.data()[position];
}

} // namespace

std::int32_t hrirtools::sph2mes(float az, float el) const { return tableentry(directionTable, sph2idx(az, el)); }

matrix<std::int32_t> hrirtools::sph2mes(const matrix<float>& az, const matrix<float>& el) const
{
    const imatrix positions = sph2idx(az, el);
    matrix<std::int32_t> found(positions.rows(), positions.columns());
    for (std::uint64_t k = 0; k < positions.numel(); ++k)
        found.data()[k] = tableentry(directionTable, positions.data()[k]);
    return found;
}

smatrix<double> hrirtools::crypto(std::uint64_t n)
{
    // A shuffle and a sign per row from one fixed sequence per size.
    sequence random(0x76A1D3C5E0B94F27ull ^ (n * 0x9E3779B97F4A7C15ull));
    std::vector<std::uint64_t> rows(n);
    std::vector<std::uint64_t> columns(n);
    std::vector<double> values(n);
    std::iota(rows.begin(), rows.end(), std::uint64_t(0));
    std::iota(columns.begin(), columns.end(), std::uint64_t(0));
    for (std::uint64_t i = n; i > 1; --i)
        std::swap(columns[i - 1], columns[random.next() % i]);
    for (double& v : values)
        v = (random.next() >> 63) != 0 ? -1.0 : 1.0;
    return smatrix<double>(n, n, rows, columns, values);
}

} // namespace vozedi
