// The embedded sets against the raw measurements they come from, at every
// rate: what every direction shares is gone (their diffuse-field average is
// flat), what tells directions apart stays (each direction's interaural time
// and level differences), and the direct sound arrives at one time whatever
// the direction. The raw reference is the measurements converted to each
// rate as they are; the embedded sets are read through the resource table,
// as the plug-in reads them.
#include "BinaryData.h"
#include "equalisation.h"
#include "hrirtools.h"
#include "hrtfsets.h"
#include "membuf.h"

#include <gtest/gtest.h>
#include <kissfft/kissfft.hh>

#include <algorithm>
#include <cmath>
#include <complex>
#include <istream>
#include <map>
#include <memory>
#include <numeric>
#include <ostream>

namespace {

using complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// One rate's responses, direction by direction, both ears, in double.
struct Responses {
    double rate = 0;
    std::uint64_t directions = 0, length = 0;
    std::vector<double> azimuths, elevations; // degrees
    std::vector<double> left, right;
    const double* ear(int e, std::uint64_t d) const { return (e == 0 ? left : right).data() + d * length; }
};

Responses fromMeasurements(const hrtfgen::Measurements& m)
{
    Responses r;
    r.rate = m.rate;
    r.directions = m.directions();
    r.length = m.length;
    r.azimuths = m.azimuths;
    r.elevations = m.elevations;
    r.left.assign(m.left.begin(), m.left.end());
    r.right.assign(m.right.begin(), m.right.end());
    return r;
}

const Responses& raw(int rate)
{
    static std::map<int, std::unique_ptr<Responses>> cache;
    auto& r = cache[rate];
    if (r == nullptr) {
        static const hrtfgen::Measurements measured = hrtfgen::loadsofa(VANTIDE_KEMAR_SOFA);
        r = std::make_unique<Responses>(fromMeasurements(hrtfgen::resample(measured, rate)));
    }
    return *r;
}

const Responses& embedded(int rate)
{
    static std::map<int, std::unique_ptr<Responses>> cache;
    auto& r = cache[rate];
    if (r == nullptr) {
        int size = 0;
        const char* data = BinaryData::getNamedResource(("hrtf_" + std::to_string(rate) + "_bino").c_str(), size);
        membuf buffer(data, data != nullptr ? static_cast<std::size_t>(size) : 0);
        std::istream in(&buffer);
        vozedi::hrirtools set("embedded");
        set.readstream(in);
        r = std::make_unique<Responses>();
        if (!set.ready)
            return *r;
        r->rate = rate;
        r->directions = set.leftResponses.rows();
        r->length = set.leftResponses.columns();
        for (std::uint64_t d = 0; d < r->directions; ++d) {
            r->azimuths.push_back(static_cast<double>(set.measuredAzimuths(d)) * 180.0 / kPi);
            r->elevations.push_back(static_cast<double>(set.measuredElevations(d)) * 180.0 / kPi);
        }
        r->left.assign(set.leftResponses.data(), set.leftResponses.data() + set.leftResponses.numel());
        r->right.assign(set.rightResponses.data(), set.rightResponses.data() + set.rightResponses.numel());
    }
    return *r;
}

// The spectra of every response, zero-padded to a power of two of at least
// four times the span and bins no wider than `resolution` Hz.
struct Spectra {
    std::size_t size = 0;
    double rate = 0;
    std::vector<std::vector<complex>> ears[2];
    double frequency(std::size_t k) const { return static_cast<double>(k) * rate / static_cast<double>(size); }
    std::size_t bins() const { return size / 2 + 1; }
};

Spectra spectraOf(const Responses& r, double resolution = 1e9)
{
    Spectra s;
    s.rate = r.rate;
    s.size = 1;
    while (s.size < 4 * r.length || r.rate / static_cast<double>(s.size) > resolution)
        s.size *= 2;
    kissfft<double> fft(s.size, false);
    std::vector<complex> in(s.size), out(s.size);
    for (int e = 0; e < 2; ++e)
        for (std::uint64_t d = 0; d < r.directions; ++d) {
            std::fill(in.begin(), in.end(), complex{});
            std::copy_n(r.ear(e, d), r.length, in.begin());
            fft.transform(in.data(), out.data());
            s.ears[e].emplace_back(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(s.bins()));
        }
    return s;
}

// The interaural time difference (seconds, the right ear behind the left) as
// the generator defines what it keeps: the lag, within +-1 ms, at which the
// cross-correlation of the two responses low-passed alike peaks (full weight
// to 1.5 kHz, a raised-cosine fall to nothing at 3 kHz; other bands give
// other times, tens of microseconds apart at lateral directions). Measured
// here in a way of its own: the correlation is the continuous function of the
// lag that the band-limited responses give, summed from their cross-spectrum
// at any lag, and its peak is found exactly, by golden-section search around
// the largest whole-sample lag, with no curve fitted between samples.
double interauralTime(const Spectra& s, std::uint64_t d)
{
    // The one-sided cross-spectrum, weighted, up to the band's end.
    std::vector<complex> cross;
    for (std::size_t k = 0; k < s.bins() && s.frequency(k) < 3000.0; ++k) {
        const double f = s.frequency(k);
        const double weight = f <= 1500.0 ? 1.0 : 0.5 + 0.5 * std::cos(kPi * (f - 1500.0) / 1500.0);
        cross.push_back(std::conj(s.ears[0][d][k]) * s.ears[1][d][k] * weight * (k == 0 ? 1.0 : 2.0));
    }
    const auto correlation = [&](double lag) {
        const complex step = std::polar(1.0, 2.0 * kPi * lag / static_cast<double>(s.size));
        complex turn = 1.0;
        double sum = 0;
        for (const complex& c : cross) {
            sum += (c * turn).real();
            turn *= step;
        }
        return sum;
    };
    const long reach = static_cast<long>(1e-3 * s.rate);
    long best = -reach;
    double largest = correlation(static_cast<double>(best));
    for (long lag = -reach + 1; lag <= reach; ++lag) {
        const double c = correlation(static_cast<double>(lag));
        if (c > largest) {
            largest = c;
            best = lag;
        }
    }
    const double golden = 0.5 * (std::sqrt(5.0) - 1.0);
    double lo = static_cast<double>(best) - 1.0, hi = static_cast<double>(best) + 1.0;
    while (hi - lo > 1e-6) {
        const double left = hi - golden * (hi - lo), right = lo + golden * (hi - lo);
        if (correlation(left) > correlation(right))
            hi = right;
        else
            lo = left;
    }
    return 0.5 * (lo + hi) / s.rate;
}

// How far the set may move a direction's interaural time difference: half the
// smallest change a listener notices (about 10 microseconds), a quarter of a
// sample at 44.1 kHz.
constexpr double kTimeTolerance = 5e-6;

// The level difference between the ears (dB, left over right) in the octave
// band around `centre`: the band's mean of the difference at each frequency,
// on a logarithmic frequency axis. A direction-independent equaliser, which
// multiplies both ears alike, leaves it as it is.
double levelDifference(const Spectra& s, std::uint64_t d, double centre)
{
    double sum = 0, weights = 0;
    for (std::size_t k = 1; k < s.bins(); ++k) {
        const double f = s.frequency(k);
        if (f < centre / std::sqrt(2.0) || f >= centre * std::sqrt(2.0))
            continue;
        const double l = std::norm(s.ears[0][d][k]), r = std::norm(s.ears[1][d][k]);
        sum += 10.0 * std::log10(std::max(l, 1e-30) / std::max(r, 1e-30)) / f;
        weights += 1.0 / f;
    }
    return sum / weights;
}

struct Rate {
    int rate;
};

void PrintTo(const Rate& r, std::ostream* out) { *out << r.rate << "Hz"; }

class EqualisedSet : public testing::TestWithParam<Rate> {};

} // namespace

TEST(SolidAngles, RingsShareTheSphereByTheirBands)
{
    // Rings at every 30 degrees from pole to pole: the bands meet half-way
    // and the poles reach the caps; together they are the whole sphere.
    std::vector<double> elevations;
    for (int e = -90; e <= 90; e += 30)
        for (int k = 0; k < (std::abs(e) == 90 ? 1 : 12); ++k)
            elevations.push_back(e);
    const std::vector<double> w = hrtfgen::solidangles(elevations);
    EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 4 * kPi, 1e-9);
    // The pole stands for the cap above 75 degrees; each of twelve directions
    // on the horizontal plane for a twelfth of the band within +-15 degrees.
    EXPECT_NEAR(w.back(), 2 * kPi * (1 - std::sin(75 * kPi / 180)), 1e-12);
    EXPECT_NEAR(w[1 + 2 * 12], 2 * kPi * 2 * std::sin(15 * kPi / 180) / 12, 1e-12);

    // The measured rings of the KEMAR set (-40 to 90 degrees) cover the
    // sphere from -45 degrees up, and a direction stands for less the
    // higher its ring (the rings hold fewer directions, but less so than
    // their bands shrink).
    const hrtfgen::Measurements m = hrtfgen::loadsofa(VANTIDE_KEMAR_SOFA);
    const std::vector<double> kemar = hrtfgen::solidangles(m.elevations);
    EXPECT_NEAR(std::accumulate(kemar.begin(), kemar.end(), 0.0), 2 * kPi * (1 + std::sin(45 * kPi / 180)), 1e-9);

    EXPECT_THROW(hrtfgen::solidangles({}), std::runtime_error);
    EXPECT_THROW(hrtfgen::solidangles({0, 91}), std::runtime_error);
}

TEST(PeakAlignment, PutsTheLargestPeakOnTheSampleGridOfTheRate)
{
    // A band-limited pulse 10.4 samples in, and a smaller one elsewhere.
    hrtfgen::Measurements m;
    m.rate = 44100;
    m.length = 64;
    m.azimuths = {0};
    m.elevations = {0};
    m.left.assign(64, 0.0f);
    for (std::size_t n = 0; n < 64; ++n) {
        const auto pulse = [&](double at, double height) {
            const double u = static_cast<double>(n) - at;
            // A raised-cosine window keeps the pulse short.
            const double w = std::abs(u) < 16 ? 0.5 + 0.5 * std::cos(kPi * u / 16) : 0.0;
            return height * w * (u == 0 ? 1.0 : std::sin(0.8 * kPi * u) / (0.8 * kPi * u));
        };
        m.left[n] = static_cast<float>(pulse(10.4, 1.0) + pulse(40.0, 0.5));
    }
    m.right = m.left;
    EXPECT_NEAR(hrtfgen::peaktime(m) * m.rate, 10.4, 0.01);

    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const hrtfgen::Measurements aligned = hrtfgen::alignpeak(m, rate);
        const double at = hrtfgen::peaktime(aligned) * rate;
        EXPECT_NEAR(at, std::round(at), 0.01);
        EXPECT_GE(at, 10.4 * rate / 44100 - 0.01);
        EXPECT_LT(at, 10.4 * rate / 44100 + 1.0);
    }
    // A whole sample of delay is exact.
    const hrtfgen::Measurements later = hrtfgen::delayed(m, 3.0 / 44100);
    for (std::size_t n = 3; n < 60; ++n)
        EXPECT_NEAR(later.left[n], m.left[n - 3], 1e-5) << n;
}

TEST_P(EqualisedSet, DiffuseFieldAverageIsFlat)
{
    // Third-octave bands from 50 Hz to 16 kHz, and 20 kHz where the rate
    // holds the band; within a band, what lies above the measurements' own
    // band (22.05 kHz) cannot be there at any rate and is not counted.
    const Responses& set = embedded(GetParam().rate);
    ASSERT_GT(set.directions, 0u);
    const Spectra s = spectraOf(set, 4.0);
    // (The measured elevations: the set's own have passed through radians in
    // single precision.)
    const std::vector<double> weights = hrtfgen::solidangles(raw(GetParam().rate).elevations);
    std::vector<double> power(s.bins(), 0.0);
    for (std::uint64_t d = 0; d < set.directions; ++d)
        for (int e = 0; e < 2; ++e)
            for (std::size_t k = 0; k < s.bins(); ++k)
                power[k] += weights[d] * std::norm(s.ears[e][d][k]);

    std::vector<double> bands, levels;
    for (int i = -13; i <= 13; ++i) {
        const double centre = 1000.0 * std::pow(2.0, i / 3.0);
        const double lo = centre * std::pow(2.0, -1.0 / 6), hi = centre * std::pow(2.0, 1.0 / 6);
        if (hi > set.rate / 2)
            break;
        double sum = 0;
        std::size_t count = 0;
        for (std::size_t k = 0; k < s.bins(); ++k)
            if (s.frequency(k) >= lo && s.frequency(k) < std::min(hi, 22050.0)) {
                sum += power[k];
                ++count;
            }
        bands.push_back(centre);
        levels.push_back(10.0 * std::log10(sum / static_cast<double>(count)));
    }
    ASSERT_GE(bands.size(), 26u);
    const double mean = std::accumulate(levels.begin(), levels.end(), 0.0) / static_cast<double>(levels.size());
    double worst = 0;
    for (std::size_t b = 0; b < bands.size(); ++b) {
        EXPECT_NEAR(levels[b], mean, 1.5) << bands[b] << " Hz";
        worst = std::max(worst, std::abs(levels[b] - mean));
    }
    RecordProperty("largest departure from the mean (dB)", std::to_string(worst));
}

TEST_P(EqualisedSet, EveryDirectionKeepsItsInterauralTimeAndLevelDifferences)
{
    const int rate = GetParam().rate;
    const Responses& set = embedded(rate);
    const Responses& measured = raw(rate);
    ASSERT_EQ(set.directions, measured.directions);
    ASSERT_EQ(set.length, measured.length);
    const Spectra s = spectraOf(set), m = spectraOf(measured);
    double worstTime = 0, worstLevel = 0;
    for (std::uint64_t d = 0; d < set.directions; ++d) {
        ASSERT_NEAR(set.azimuths[d], measured.azimuths[d], 1e-4);
        ASSERT_NEAR(set.elevations[d], measured.elevations[d], 1e-4);
        const double time = interauralTime(s, d) - interauralTime(m, d);
        EXPECT_LE(std::abs(time), kTimeTolerance) << "azimuth " << measured.azimuths[d] << ", elevation " << measured.elevations[d];
        worstTime = std::max(worstTime, std::abs(time));
        for (const double centre : {250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0}) {
            const double level = levelDifference(s, d, centre) - levelDifference(m, d, centre);
            EXPECT_LE(std::abs(level), 1.0) << centre << " Hz, azimuth " << measured.azimuths[d] << ", elevation "
                                            << measured.elevations[d];
            worstLevel = std::max(worstLevel, std::abs(level));
        }
    }
    RecordProperty("largest time difference change (microseconds)", std::to_string(1e6 * worstTime));
    RecordProperty("largest level difference change (dB)", std::to_string(worstLevel));
}

TEST_P(EqualisedSet, DirectSoundArrivesAtOneTimeForEveryDirection)
{
    // The leading ear's onset, its first sample at a quarter of its peak, is
    // one sample for every direction, where the measurements spread it over
    // 0.7 ms. (At the higher rates the band-limited rise ripples up to a
    // tenth of the peak in the last few samples before it.)
    const Responses& set = embedded(GetParam().rate);
    ASSERT_GT(set.directions, 0u);
    const auto onset = [&](int e, std::uint64_t d) {
        const double* x = set.ear(e, d);
        double peak = 0;
        for (std::uint64_t k = 0; k < set.length; ++k)
            peak = std::max(peak, std::abs(x[k]));
        std::uint64_t k = 0;
        while (std::abs(x[k]) < 0.25 * peak)
            ++k;
        return k;
    };
    std::uint64_t first = set.length, last = 0;
    for (std::uint64_t d = 0; d < set.directions; ++d) {
        const std::uint64_t leading = std::min(onset(0, d), onset(1, d));
        first = std::min(first, leading);
        last = std::max(last, leading);
    }
    EXPECT_EQ(first, last);
    // About 0.1 ms after the start (0.09 ms to a tenth of the peak, up to
    // one sample of the rate to put the set's peak on its grid).
    EXPECT_NEAR(static_cast<double>(first) / set.rate, 1.05e-4, 2.5e-5);
}

INSTANTIATE_TEST_SUITE_P(Rates, EqualisedSet, testing::Values(Rate{44100}, Rate{48000}, Rate{88200}, Rate{96000}, Rate{192000}),
    [](const testing::TestParamInfo<Rate>& param) { return std::to_string(param.param.rate); });
