/*
 * Reads measured head-related responses from a SOFA file, converts them to other sample rates,
 * checks their left-right symmetry and packs them into the set a renderer looks up by direction.
 * Throughout, a response is found by its direction's index d: its samples start at d * length in
 * the left and in the right array, and the angles keep the same order. The lookup table holds
 * these indices too, so reordering one array without the others breaks the set. The functions
 * share no state, and a failed check throws std::runtime_error.
 */
#include "hrtfsets.h"

#include <mysofa.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace hrtfgen {

namespace {

constexpr double kPi = 3.14159265358979323846;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// A missing attribute and one without a value both come back empty, so the callers' comparisons
// reject them like a wrong value.
std::string attribute(MYSOFA_ATTRIBUTE* attributes, const char* name)
{
    for (MYSOFA_ATTRIBUTE* a = attributes; a != nullptr; a = a->next)
        if (a->name != nullptr && std::strcmp(a->name, name) == 0)
            return a->value != nullptr ? a->value : "";
    return "";
}

// Degrees into (-180, 180].
double canonicalazimuth(double degrees)
{
    // The remainder lies in [-180, 180], and a tie goes to the even quotient: 270 gives -90, while
    // 540 gives -180 and needs the step below to become 180.
    double a = std::remainder(degrees, 360.0);
    if (a == -180.0)
        a = 180.0;
    return a;
}

struct Unit {
    double x, y, z;
};

// Exact at whole quarter turns, so that grid points at the poles are one
// point whatever their azimuth.
void sincosdegrees(double degrees, double& s, double& c)
{
    // The reduction is exact, so 270 lands on -90 itself and the equality tests hit. Going through
    // kPi instead would leave about 6e-17 for the cosine of 90 degrees.
    const double r = std::remainder(degrees, 360.0);
    if (r == 0.0) {
        s = 0.0, c = 1.0;
    } else if (r == 90.0) {
        s = 1.0, c = 0.0;
    } else if (r == -90.0) {
        s = -1.0, c = 0.0;
    } else if (r == 180.0 || r == -180.0) {
        s = 0.0, c = -1.0;
    } else {
        s = std::sin(r * kPi / 180.0);
        c = std::cos(r * kPi / 180.0);
    }
}

// x points to azimuth 0, y to azimuth 90 and z to elevation 90; azimuth 90 at elevation 0 gives
// (0, 1, 0).
Unit unitvector(double azimuthDegrees, double elevationDegrees)
{
    double sa, ca, se, ce;
    sincosdegrees(azimuthDegrees, sa, ca);
    sincosdegrees(elevationDegrees, se, ce);
    return {ce * ca, ce * sa, se};
}

struct SofaDeleter {
    void operator()(MYSOFA_HRTF* hrtf) const noexcept { mysofa_free(hrtf); }
};

struct ResamplerDeleter {
    void operator()(SRC_STATE* state) const noexcept { src_delete(state); }
};

// Summed in double, so that the small squares of a long tail are not rounded away before the
// shares are compared.
double energy(const float* x, std::uint64_t count)
{
    double sum = 0.0;
    for (std::uint64_t n = 0; n < count; ++n)
        sum += static_cast<double>(x[n]) * static_cast<double>(x[n]);
    return sum;
}

} // namespace

Measurements loadsofa(const std::string& path)
{
    int error = 0;
    // Owned before the first check, so that the throws below release it.
    const std::unique_ptr<MYSOFA_HRTF, SofaDeleter> hrtf(mysofa_load(path.c_str(), &error));
    if (hrtf == nullptr || error != MYSOFA_OK)
        fail("cannot read the measurements in " + path + " (libmysofa error " + std::to_string(error) + ")");

    const MYSOFA_HRTF& h = *hrtf;
    if (h.R != 2 || h.E != 1 || h.C != 3 || h.M == 0 || h.N == 0)
        fail(path + ": expected two receivers, one emitter and at least one measurement");
    // The copy loop below indexes by this layout: two responses of N samples and three coordinates
    // per measurement.
    if (h.DataIR.elements != h.M * h.R * h.N || h.SourcePosition.elements != h.M * h.C)
        fail(path + ": the responses or the source positions do not have the sizes the file declares");
    // Measurements holds a single rate for the whole set. The negated comparison turns away NaN as
    // well as zero and negative rates.
    if (h.DataSamplingRate.elements != 1 || !(h.DataSamplingRate.values[0] > 0.0f))
        fail(path + ": expected one sampling rate");
    if (attribute(h.SourcePosition.attributes, "Type") != "spherical")
        fail(path + ": expected spherical source positions");
    // rfind from position 0 tests the start of the text, so "degree, degree, metre" and "degrees"
    // both pass.
    if (attribute(h.SourcePosition.attributes, "Units").rfind("degree", 0) != 0)
        fail(path + ": expected source positions in degrees");
    // The copy below takes samples alone. A delay stored beside them would be lost, and with it
    // part of the time difference between the ears.
    for (unsigned k = 0; k < h.DataDelay.elements; ++k)
        if (h.DataDelay.values[k] != 0.0f)
            fail(path + ": responses with separate delays are not supported");
    // Receiver 0 must be the left ear (+y), receiver 1 the right ear.
    if (h.ReceiverPosition.elements < 6 || !(h.ReceiverPosition.values[1] > 0.0f) || !(h.ReceiverPosition.values[4] < 0.0f))
        fail(path + ": expected the left ear as the first receiver and the right ear as the second");

    Measurements m;
    m.rate = h.DataSamplingRate.values[0];
    m.length = h.N;
    m.azimuths.resize(h.M);
    m.elevations.resize(h.M);
    m.left.resize(std::size_t(h.M) * h.N);
    m.right.resize(std::size_t(h.M) * h.N);
    for (unsigned d = 0; d < h.M; ++d) {
        // Azimuths counted from 0 to 360 become signed here, 270 turning into -90; equalise tells
        // the sides apart by that sign.
        m.azimuths[d] = canonicalazimuth(h.SourcePosition.values[3 * d]);
        m.elevations[d] = h.SourcePosition.values[3 * d + 1];
        // The file alternates the ears within a measurement. With d = 3 and N = 256 the left
        // response starts at 1536 and the right at 1792, and both go to 768 in their own arrays.
        const float* left = h.DataIR.values + std::size_t(2 * d) * h.N;
        const float* right = left + h.N;
        std::copy(left, left + h.N, m.left.begin() + std::ptrdiff_t(d) * h.N);
        std::copy(right, right + h.N, m.right.begin() + std::ptrdiff_t(d) * h.N);
    }
    // A NaN has to stop here, because comparisons with it are false: in resample a NaN total is
    // not above zero, and the share would count as 1.
    for (const float v : m.left)
        if (!std::isfinite(v))
            fail(path + ": a response holds a non-finite sample");
    for (const float v : m.right)
        if (!std::isfinite(v))
            fail(path + ": a response holds a non-finite sample");
    return m;
}

Measurements resample(const Measurements& source, double rate, double* energyKept)
{
    if (!(rate > 0.0) || !(source.rate > 0.0) || source.length == 0)
        fail("cannot resample to " + std::to_string(rate) + " Hz");

    Measurements target;
    target.rate = rate;
    target.azimuths = source.azimuths;
    target.elevations = source.elevations;
    // Equal rates bypass the converter, whose filter would otherwise alter the samples.
    if (rate == source.rate) {
        target.length = source.length;
        target.left = source.left;
        target.right = source.right;
        if (energyKept != nullptr)
            *energyKept = 1.0;
        return target;
    }

    // Output rate over input rate, as libsamplerate expects. From 44100 to 48000 Hz, 256 samples
    // span 278.64 and the length becomes 279; the 1e-9 below keeps a product that rounding pushed
    // just past a whole number from gaining a sample.
    const double ratio = rate / source.rate;
    // The measured span at the new rate.
    target.length = static_cast<std::uint64_t>(std::ceil(static_cast<double>(source.length) * ratio - 1e-9));
    // Trailing zeros let the converter's filter ring out completely, so that
    // the energy beyond the span is counted too.
    const std::uint64_t padding = 256;
    // The loop overwrites the first source.length samples and leaves the padding at zero for the
    // next response.
    std::vector<float> input(source.length + padding, 0.0f);
    // Room for the whole converted input, padding included, so that one call can deliver it: 512
    // samples at a ratio of 1.0884 get 558 + 64.
    std::vector<float> output(static_cast<std::size_t>(std::ceil(static_cast<double>(input.size()) * ratio)) + 64);

    int error = 0;
    const std::unique_ptr<SRC_STATE, ResamplerDeleter> converter(src_new(SRC_SINC_BEST_QUALITY, 1, &error));
    if (converter == nullptr)
        fail(std::string("cannot make a sample-rate converter: ") + src_strerror(error));

    const std::uint64_t directions = source.directions();
    target.left.resize(directions * target.length);
    target.right.resize(directions * target.length);
    double smallestShare = 1.0;
    for (int ear = 0; ear < 2; ++ear) {
        const std::vector<float>& from = ear == 0 ? source.left : source.right;
        std::vector<float>& to = ear == 0 ? target.left : target.right;
        for (std::uint64_t d = 0; d < directions; ++d) {
            std::copy_n(from.begin() + std::ptrdiff_t(d * source.length), source.length, input.begin());
            // Every response starts from a cleared converter, so equal
            // responses come out equal.
            src_reset(converter.get());
            SRC_DATA data{};
            data.data_in = input.data();
            data.input_frames = static_cast<long>(input.size());
            data.data_out = output.data();
            data.output_frames = static_cast<long>(output.size());
            data.src_ratio = ratio;
            // Tells the converter that no more input follows, so that it also hands out what its
            // filter still holds.
            data.end_of_input = 1;
            error = src_process(converter.get(), &data);
            if (error != 0)
                fail(std::string("sample-rate conversion failed: ") + src_strerror(error));
            const std::uint64_t produced = static_cast<std::uint64_t>(data.output_frames_gen);
            // The output buffer is reused, so a short result would be followed by samples of the
            // previous response.
            if (produced < target.length)
                fail("the sample-rate converter produced too few samples");

            const double total = energy(output.data(), produced);
            const double kept = energy(output.data(), target.length);
            // A silent response loses nothing and counts as fully kept. A total of 2.0 with 1.997
            // inside the span gives 0.9985, which is refused.
            const double share = total > 0.0 ? kept / total : 1.0;
            if (share < 0.999)
                fail("a response would keep only " + std::to_string(100.0 * share) + " % of its energy at " + std::to_string(rate) + " Hz");
            smallestShare = std::min(smallestShare, share);
            std::copy_n(output.begin(), target.length, to.begin() + std::ptrdiff_t(d * target.length));
        }
    }
    if (energyKept != nullptr)
        *energyKept = smallestShare;
    return target;
}

std::vector<std::uint64_t> mirrorimages(const Measurements& m)
{
    const std::uint64_t n = m.directions();
    // The value n, one past the last index, marks a direction whose image is still to be found; it
    // also ends the inner search at the first match.
    std::vector<std::uint64_t> images(n, n);
    for (std::uint64_t d = 0; d < n; ++d) {
        // Azimuth 180 mirrors to itself, since -180 is folded back to 180, as does 0. The
        // difference below is folded too, so that 179.9999 and -179.9999 count as neighbours.
        const double mirrored = canonicalazimuth(-m.azimuths[d]);
        for (std::uint64_t e = 0; e < n && images[d] == n; ++e)
            if (std::abs(m.elevations[e] - m.elevations[d]) < 1e-3 && std::abs(canonicalazimuth(m.azimuths[e] - mirrored)) < 1e-3)
                images[d] = e;
        if (images[d] == n)
            fail("the direction at azimuth " + std::to_string(m.azimuths[d]) + " and elevation " + std::to_string(m.elevations[d])
                + " has no mirror image: the head is not symmetric");
    }
    return images;
}

void requiremirrored(const Measurements& m)
{
    const std::uint64_t L = m.length;
    const std::vector<std::uint64_t> images = mirrorimages(m);
    for (std::uint64_t d = 0; d < m.directions(); ++d) {
        const auto left = m.left.begin() + std::ptrdiff_t(d * L);
        const auto right = m.right.begin() + std::ptrdiff_t(images[d] * L);
        // The samples must be equal exactly, not nearly. resample preserves this, as it clears the
        // converter before each response.
        if (!std::equal(left, left + std::ptrdiff_t(L), right))
            fail("the left ear at azimuth " + std::to_string(m.azimuths[d]) + " and elevation " + std::to_string(m.elevations[d])
                + " differs from the right ear at its mirror image: the head is "
                  "not symmetric");
    }
}

// Finds the nearest direction for each grid point by the largest dot product of unit vectors,
// which falls steadily as the angle between them grows.
vozedi::matrix<std::int32_t> directiontable(const std::vector<double>& azimuths, const std::vector<double>& elevations)
{
    const std::size_t n = azimuths.size();
    if (n == 0 || elevations.size() != n)
        fail("a direction table needs one elevation per azimuth and at least one direction");

    std::vector<Unit> units(n);
    for (std::size_t d = 0; d < n; ++d)
        units[d] = unitvector(azimuths[d], elevations[d]);
    // Order among equally near directions.
    const auto rank = [&](std::size_t d) {
        // Tuples compare field by field: nearest the horizon, then nearest azimuth 0, then the
        // positive side, then the lower index. Between 30 and -30 at equal elevation, azimuth 0
        // goes to 30. The index makes ranks distinct, so the choice does not hang on the loop's
        // order.
        const double a = canonicalazimuth(azimuths[d]);
        return std::make_tuple(std::abs(elevations[d]), std::abs(a), a < 0.0, d);
    };
    // Dot products closer than this are the same distance.
    constexpr double tie = 1e-12;

    vozedi::matrix<std::int32_t> table(1, vozedi::kGridPoints);
    std::vector<double> dots(n);
    for (std::uint64_t row = 0; row < vozedi::kGridRows; ++row)
        for (std::uint64_t column = 0; column < vozedi::kGridColumns; ++column) {
            // Columns are azimuths in whole degrees from 0, rows elevations from -90: azimuth 45
            // at elevation 10 is column 45 of row 100.
            const Unit p = unitvector(static_cast<double>(column), static_cast<double>(row) - 90.0);
            // Below the least dot product of two unit vectors, -1.
            double best = -2.0;
            for (std::size_t d = 0; d < n; ++d) {
                dots[d] = p.x * units[d].x + p.y * units[d].y + p.z * units[d].z;
                best = std::max(best, dots[d]);
            }
            std::size_t chosen = n;
            // A second pass, because the tolerance must be measured from the final maximum;
            // against a running one, an early direction could be kept that a later one beats.
            for (std::size_t d = 0; d < n; ++d)
                if (dots[d] >= best - tie && (chosen == n || rank(d) < rank(chosen)))
                    chosen = d;
            table.data()[row * vozedi::kGridColumns + column] = static_cast<std::int32_t>(chosen);
        }
    return table;
}

BinoSet makeset(const Measurements& m)
{
    const std::uint64_t n = m.directions();
    if (n == 0 || m.length == 0 || m.elevations.size() != n || m.left.size() != n * m.length || m.right.size() != n * m.length)
        fail("the measurements do not describe a set");

    BinoSet set;
    set.azimuths = vozedi::matrix<float>(1, n);
    set.elevations = vozedi::matrix<float>(1, n);
    for (std::uint64_t d = 0; d < n; ++d) {
        set.azimuths.data()[d] = static_cast<float>(m.azimuths[d] * kPi / 180.0);
        set.elevations.data()[d] = static_cast<float>(m.elevations[d] * kPi / 180.0);
    }
    set.left = vozedi::matrix<float>(n, m.length);
    set.right = vozedi::matrix<float>(n, m.length);
    // One straight copy per ear is enough, as the samples already lie direction after direction.
    std::copy(m.left.begin(), m.left.end(), set.left.data());
    std::copy(m.right.begin(), m.right.end(), set.right.data());
    set.table = directiontable(m.azimuths, m.elevations);

    // The reader finds every measured direction at its own grid point.
    const vozedi::imatrix positions = vozedi::sph2idx(set.azimuths, set.elevations);
    for (std::uint64_t d = 0; d < n; ++d) {
        // A grid point holds one index, so two directions that share a point cannot both pass:
        // duplicates, or directions closer than the grid can separate, are refused here.
        const std::int32_t found = set.table.data()[positions.data()[d]];
        if (found != static_cast<std::int32_t>(d))
            fail("the grid point of the direction at azimuth " + std::to_string(m.azimuths[d]) + " and elevation "
                + std::to_string(m.elevations[d]) + " leads to direction " + std::to_string(found) + " instead");
    }
    return set;
}

} // namespace hrtfgen
