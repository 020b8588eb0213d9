// A set of head-related impulse responses: the directions at which they were
// measured, the left-ear and right-ear response of every direction, and a
// table that assigns a measured direction to every point of a one-degree grid
// around the listener.
//
// Sets are read from a byte stream in the ".bino" layout (all words 4 bytes,
// little-endian; floats IEEE-754 single precision):
//
//   header word (int32, kept, unused)  N (int32)  L (int32)  K (int32)
//   N azimuths, N elevations (float32, radians)
//   N x L left-ear samples, then N x L right-ear samples (float32, row by row)
//   K direction-table entries (int32; entry e x 360 + a: the grid point at
//     azimuth a degrees and elevation e - 90 degrees)
//   scramble flag (int32, optional; non-zero: the responses are scrambled)
//   peaks (optional, after the flag: the word 0x4B414550, "PEAK" in ASCII,
//     then the largest absolute sample of the left-ear and of the right-ear
//     responses as stored, float32), which let a reader scale the responses
//     of some directions without reading the others
//
// Angles follow the library's convention: azimuth in the horizontal plane
// from the x axis (front) towards the y axis (left), elevation from that plane
// towards z (up).
#pragma once

#include "matrix.h"
#include "smatrix.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace vozedi {

class hrirtools {
public:
    hrirtools() = default;
    explicit hrirtools(std::string name) : setName(std::move(name)) {}

    // The fields of a set. They are read once by readstream and then only
    // read; nothing changes them afterwards.

    // True once readstream has read the set and every check has passed.
    bool ready = false;
    // Name of the set; readstream leaves it as it is.
    std::string setName;
    // The stream's first word, kept as read.
    std::int32_t headerWord = 0;
    // 1 x N: azimuth and elevation of every measured direction, radians.
    matrix<float> measuredAzimuths;
    matrix<float> measuredElevations;
    // Row r holds the response of measured direction r, or of
    // heldDirections[r] when that list is not empty (a set read with
    // readdirections); each ear's largest absolute value over the whole set
    // is 0.9.
    matrix<float> leftResponses;
    matrix<float> rightResponses;
    // The measured directions whose responses the set holds, ascending and
    // distinct; empty when it holds all N.
    std::vector<std::int32_t> heldDirections;
    // 1 x K, K >= 65160: the measured direction of every grid point.
    matrix<std::int32_t> directionTable;
    // Non-zero when the responses were stored scrambled.
    std::int32_t scrambled = 0;

    // Reads a set from the stream into this object. On success `ready` is
    // true. Any fault of the stream - a header that cannot describe a set, a
    // stream that ends early, non-finite angles or samples, an ear that is all
    // zero, table entries that name no measured direction, a table that does
    // not match the measured directions - hands the library's failure report
    // to the failure reporter (matrix.h) and leaves the object as a new one (empty, `ready`
    // false, `setName` kept). Nothing is read past the flag word, and no
    // exception leaves the call.
    void readstream(std::istream& in);

    // Picks, from a set whose angles and direction table have been read and
    // checked (no responses yet, `ready` false), the measured directions
    // whose responses to read.
    using DirectionChoice = std::function<std::vector<std::int32_t>(const hrirtools& index)>;

    // Reads a whole stream held in memory like readstream, but keeps the
    // responses only of the directions `choose` names (those the set does
    // not have and repeats are left out; heldDirections lists the rest):
    // every one holds exactly the values that readstream gives it. With the
    // peaks stored, the responses of other directions are neither read nor
    // decoded, and nothing allocated grows with the set's size beyond the
    // angles, the table and a few words per direction; without them (or with
    // a scramble that is no signed permutation) the whole set is read first
    // and the rest dropped. Fails like readstream, and also when a response
    // read exceeds the stored peak of its ear or no direction is chosen; a
    // partial read checks only the responses it reads.
    void readdirections(const char* bytes, std::size_t size, const DirectionChoice& choose);

    // The number of measured directions N.
    std::uint64_t directionCount() const noexcept { return measuredAzimuths.numel(); }
    // The row of `direction`'s responses, or -1 when the set does not hold
    // them.
    std::int64_t responseRow(std::int32_t direction) const noexcept;
    // The first of the L samples of `direction`'s left-ear (right-ear)
    // response, or null when the set does not hold them.
    const float* leftResponse(std::int32_t direction) const noexcept;
    const float* rightResponse(std::int32_t direction) const noexcept;

    // The consistency checks of a read set: both angle rows and both ears have
    // matching sizes, the responses' rows match the directions (or the held
    // ones), and every measured direction's own grid point leads
    // through the table to a measured direction at the same place. A failed
    // check reports and throws vozedi::failure.
    void checkdata() const;

    // For every direction (two operands of one shape), the number of the
    // measured direction that the table assigns to it; the result has the
    // operands' shape. Fails like sph2idx, and on a table too short for the
    // grid.
    matrix<std::int32_t> sph2mes(const matrix<float>& az, const matrix<float>& el) const;

    // The same for one direction; allocates nothing unless it fails.
    std::int32_t sph2mes(float az, float el) const;

    // The generator of the descrambling step: for a size n, an n x n signed
    // permutation matrix (one entry of +1 or -1 in every row and every
    // column). It is orthogonal, so a set stored as A x R x B reads back as
    // transpose(A) x (A x R x B) x transpose(B) = R exactly, with A built for
    // the number of directions and B for the response length.
    static smatrix<double> crypto(std::uint64_t n);

    // The smallest table that covers the grid.
    static constexpr std::uint64_t kMinimumTableSize = kGridPoints;
    // The word that starts the peaks after the flag.
    static constexpr std::int32_t kPeaksTag = 0x4B414550;
};

} // namespace vozedi
