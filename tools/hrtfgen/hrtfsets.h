// Conversion of measured head-related impulse responses into the sets the
// renderer reads: loading a SOFA file, resampling, the one-degree direction
// table and the checks that keep a set usable by the renderer.
#pragma once

#include "binowriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hrtfgen {

// Impulse-response pairs measured at a list of directions.
struct Measurements {
    double rate = 0;                // Hz
    std::uint64_t length = 0;       // samples per response
    std::vector<double> azimuths;   // degrees in (-180, 180], left positive
    std::vector<double> elevations; // degrees, up positive
    std::vector<float> left;        // direction by direction, `length` each
    std::vector<float> right;

    std::uint64_t directions() const { return azimuths.size(); }
};

// Reads the measurements of a SOFA file of the SimpleFreeFieldHRIR kind: two
// receivers (left ear first), spherical source positions in degrees, one
// sampling rate, no per-response delays. Throws std::runtime_error.
Measurements loadsofa(const std::string& path);

// The responses at another rate, converted with libsamplerate's best sinc
// converter, amplitude kept. Each keeps the measured span: ceil(length x rate
// / source rate) samples. Throws std::runtime_error when a response would
// keep less than 99.9 % of its energy. `energyKept` (if given) receives the
// smallest share of energy kept by any response.
Measurements resample(const Measurements& source, double rate, double* energyKept = nullptr);

// The number of every direction's mirror image (-a, e), the direction itself
// on the median plane. Throws std::runtime_error when a direction has none.
std::vector<std::uint64_t> mirrorimages(const Measurements& measurements);

// Throws std::runtime_error unless every direction (a, e) has a mirror image
// (-a, e) whose left-ear response equals the direction's right-ear response
// sample for sample, and the other way round. The renderer looks sources up by
// their absolute azimuth and swaps the ears for negative azimuths, which is
// right only for such a symmetric head.
void requiremirrored(const Measurements& measurements);

// For every point of the one-degree grid (entry row x 360 + column: azimuth
// `column` degrees, elevation row - 90 degrees), the number of the nearest
// direction by angle. Equally near directions are told apart by, in turn: the
// smaller absolute elevation, the smaller absolute azimuth, a positive azimuth
// before a negative one, the lower number.
vozedi::matrix<std::int32_t> directiontable(const std::vector<double>& azimuths, const std::vector<double>& elevations);

// The set of the measurements: angles in radians, the responses as measured,
// the direction table. Throws std::runtime_error unless every direction's own
// grid point (as vozedi::sph2idx places it) leads back to that direction.
BinoSet makeset(const Measurements& measurements);

} // namespace hrtfgen
