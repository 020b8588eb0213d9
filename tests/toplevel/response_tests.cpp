// The whole effect as a listener hears it, at 48 kHz and every SPHERE x
// CONTOUR: pink noise (20 Hz to 20 kHz) at -20 dBFS in both inputs (the same
// signal left and right), the patch with its real children in a real engine,
// settled after its start-up. Judged: each ear's third-octave response
// against a reference, the loudness against bypass, and (with hot input)
// the sample peak against the limiter's ceiling.
//
// The reference is the same patch with the binaural renderer replaced by a
// plain convolution of the test's own: every source convolved with the
// embedded set's responses of the direction where the setting places it, at
// the renderer's gain. It holds all the rest of the patch does (equalisers,
// delays, dynamics) and nothing of the renderer, so the whole effect must
// match it at each ear, band by band: a renderer that passed its sources
// through, or placed them elsewhere, or at another level, does not.
#include "BinaryData.h"
#include "Loudness.h"
#include "TopLevelTesting.h"
#include "../orvik/RendererTesting.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <kissfft/kissfft.hh>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>

using namespace DSPR;
using namespace topleveltest;

namespace {

constexpr double kRate = 48000;
constexpr double kPi = 3.14159265358979323846;
using complex = std::complex<double>;

// Gaussian noise with a 1/f power spectrum from 20 Hz to 20 kHz and nothing
// outside, scaled to `rms`: shaped in one transform of the whole length.
std::vector<double> pinkNoise(Index n, double rms, unsigned seed)
{
    std::size_t size = 1;
    while (size < n)
        size *= 2;
    std::mt19937 generator(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<complex> x(size), spectrum(size);
    for (auto& v : x)
        v = white(generator);
    kissfft<double>(size, false).transform(x.data(), spectrum.data());
    for (std::size_t k = 0; k < size; ++k) {
        const double f = static_cast<double>(std::min(k, size - k)) * kRate / static_cast<double>(size);
        spectrum[k] *= f >= 20.0 && f <= 20000.0 ? 1.0 / std::sqrt(f) : 0.0;
    }
    kissfft<double>(size, true).transform(spectrum.data(), x.data());
    std::vector<double> out(n);
    double sum = 0;
    for (Index i = 0; i < n; ++i) {
        out[i] = x[i].real();
        sum += out[i] * out[i];
    }
    const double gain = rms / std::sqrt(sum / static_cast<double>(n));
    for (double& v : out)
        v *= gain;
    return out;
}

// Where a setting places its three pairs: sources 2p and 2p + 1 at `azimuth`
// degrees to the left and to the right, at `elevation` degrees. SPHERE
// spreads the front pair, CONTOUR places the other two.
struct Place {
    double azimuth, elevation;
};
std::array<Place, 3> layout(int sphere, int contour)
{
    const double front[] = {45, 63, 89};
    const Place second[] = {{30, -5}, {53, -7}, {75, -7}};
    const Place third[] = {{95, 5}, {135, 7}, {150, 7}};
    return {Place{front[sphere], 0}, second[contour], third[contour]};
}

// The measured direction nearest to (azimuth, elevation) in degrees, left
// positive, by the angle between them (to a microradian); of equally near
// ones the one nearer the horizontal plane, then the one nearer the front.
std::int32_t nearestDirection(const vozedi::hrirtools& set, double azimuth, double elevation)
{
    const double a = azimuth * kPi / 180, e = elevation * kPi / 180;
    const auto order = [&](std::uint64_t d) {
        const double da = set.measuredAzimuths.data()[d], de = set.measuredElevations.data()[d];
        const double c = std::sin(e) * std::sin(de) + std::cos(e) * std::cos(de) * std::cos(a - da);
        return std::make_tuple(std::round(1e6 * std::acos(std::clamp(c, -1.0, 1.0))), std::abs(de), std::abs(da));
    };
    std::uint64_t best = 0;
    for (std::uint64_t d = 1; d < set.directionCount(); ++d)
        if (order(d) < order(best))
            best = d;
    return static_cast<std::int32_t>(best);
}

// Stands in for the binaural joint: each pair p of sources rendered into
// outputs 2p (left ear) and 2p + 1 (right ear) by convolution with the set's
// responses of the layout's directions (overlap-add in double precision,
// blocks of any length up to the prepared maximum), scaled by the renderer's
// 0.5 x 44100 / rate.
class ReferenceJoint : public SubpatcherFrame {
public:
    ReferenceJoint(const ChildSpec& spec, std::array<Place, 3> places)
        : SubpatcherFrame(FrameShape::ports(spec.inputs, spec.outputs)), places_(places)
    {
    }

protected:
    void prepareObjects(const PrepareInfo&) override
    {
        const auto rate = static_cast<int>(getSampleRate());
        const vozedi::hrirtools& set = renderertest::embeddedSet(rate);
        const std::uint64_t length = set.leftResponses.columns();
        size_ = 1;
        while (size_ < getMaxBlockSize() + length)
            size_ *= 2;
        forward_ = std::make_unique<kissfft<double>>(size_, false);
        inverse_ = std::make_unique<kissfft<double>>(size_, true);
        const double gain = 0.5 * 44100.0 / rate / static_cast<double>(size_);
        std::vector<complex> h(size_);
        for (int s = 0; s < 6; ++s) {
            const Place& place = places_[static_cast<std::size_t>(s / 2)];
            const std::int32_t d = nearestDirection(set, s % 2 == 0 ? place.azimuth : -place.azimuth, place.elevation);
            for (int ear = 0; ear < 2; ++ear) {
                const float* r = (ear == 0 ? set.leftResponses : set.rightResponses).data() + static_cast<std::uint64_t>(d) * length;
                std::fill(h.begin(), h.end(), complex{});
                for (std::uint64_t k = 0; k < length; ++k)
                    h[k] = gain * static_cast<double>(r[k]);
                auto& spectrum = spectra_[static_cast<std::size_t>(2 * s + ear)];
                spectrum.resize(size_);
                forward_->transform(h.data(), spectrum.data());
            }
        }
        for (auto& tail : tails_)
            tail.assign(size_, 0.0);
    }

    void processBlock(const BlockIO& io, Index n) override
    {
        std::array<std::vector<complex>, 6> in;
        std::vector<complex> x(size_), y(size_);
        for (Index s = 0; s < 6; ++s) {
            std::fill(x.begin(), x.end(), complex{});
            for (Index i = 0; i < n; ++i)
                x[i] = io.in(s)[i];
            in[s].resize(size_);
            forward_->transform(x.data(), in[s].data());
        }
        for (Index o = 0; o < 6; ++o) {
            const Index pair = o / 2, ear = o % 2;
            for (std::size_t k = 0; k < size_; ++k)
                x[k] = in[2 * pair][k] * spectra_[4 * pair + ear][k] + in[2 * pair + 1][k] * spectra_[4 * pair + 2 + ear][k];
            inverse_->transform(x.data(), y.data());
            std::vector<double>& tail = tails_[o];
            for (std::size_t k = 0; k < size_; ++k)
                tail[k] += y[k].real();
            std::copy_n(tail.begin(), n, io.out(o));
            std::copy(tail.begin() + static_cast<std::ptrdiff_t>(n), tail.end(), tail.begin());
            std::fill(tail.end() - static_cast<std::ptrdiff_t>(n), tail.end(), 0.0);
        }
    }

private:
    std::array<Place, 3> places_;
    std::size_t size_ = 0;
    std::unique_ptr<kissfft<double>> forward_, inverse_;
    // Source s, ear e: spectra_[2s + e].
    std::array<std::vector<complex>, 12> spectra_;
    std::array<std::vector<double>, 6> tails_;
};

struct Output {
    std::vector<double> left, right;
};

// The patch at one setting, with its own renderer or the reference: silence
// while it starts and takes the choices, then `input` in both channels; the
// output from the input's first sample.
Output render(int sphere, int contour, const std::vector<double>& input, bool reference = false)
{
    const juce::ScopedNoDenormals noDenormals;
    Engine engine;
    const auto children = [sphere, contour](const ChildSpec& spec) -> std::unique_ptr<SubpatcherFrame> {
        if (spec.kind == ChildKind::BinauralJoint)
            return std::make_unique<ReferenceJoint>(spec, layout(sphere, contour));
        return makeChild(spec, &BinaryData::getNamedResource);
    };
    engine.setPatcher(PatcherInterfacePtr(reference ? new EffectPatch(children) : new EffectPatch(&BinaryData::getNamedResource)));
    const Index block = EffectPatch::blockSizeFor(kRate);
    engine.prepareToProcess(kRate, block);
    auto client = engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, nullptr);
    client->setParameterValue(parameters::sphere, sphere, 0);
    client->setParameterValue(parameters::contour, contour, 0);

    std::vector<double> in(block), outLeft(block), outRight(block);
    const auto run = [&] {
        const double* ins[] = {in.data(), in.data()};
        double* outs[] = {outLeft.data(), outRight.data()};
        engine.process(ins, 2, outs, 2, block);
    };
    // The start-up, the choices' fades and the limiter's fade-in take less
    // than 0.6 s.
    for (Index done = 0; done < static_cast<Index>(kRate); done += block)
        run();

    Output out;
    for (Index done = 0; done < input.size(); done += block) {
        const Index n = std::min(block, static_cast<Index>(input.size()) - done);
        std::fill(in.begin(), in.end(), 0.0);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(done), n, in.begin());
        run();
        out.left.insert(out.left.end(), outLeft.begin(), outLeft.begin() + static_cast<std::ptrdiff_t>(n));
        out.right.insert(out.right.end(), outRight.begin(), outRight.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return out;
}

// Third-octave bands (nominal centres) from 31.5 Hz to 16 kHz.
const std::vector<double> kBands{31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150,
    4000, 5000, 6300, 8000, 10000, 12500, 16000};

// The power in each third-octave band (exact edges: the base-ten centres
// times 10^(+-1/20)), averaged over half-overlapping Hann-windowed segments.
std::vector<double> bandPowers(const std::vector<double>& x)
{
    constexpr std::size_t size = 16384;
    kissfft<double> fft(size, false);
    std::vector<complex> in(size), out(size);
    std::vector<double> power(size / 2 + 1, 0.0);
    for (std::size_t start = 0; start + size <= x.size(); start += size / 2) {
        for (std::size_t k = 0; k < size; ++k) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(k) / size);
            in[k] = x[start + k] * w;
        }
        fft.transform(in.data(), out.data());
        for (std::size_t k = 0; k < power.size(); ++k)
            power[k] += std::norm(out[k]);
    }
    std::vector<double> bands;
    for (const double nominal : kBands) {
        const double centre = 1000.0 * std::pow(10.0, std::round(10.0 * std::log10(nominal / 1000.0)) / 10.0);
        const double lo = centre * std::pow(10.0, -0.05), hi = centre * std::pow(10.0, 0.05);
        double sum = 0;
        for (std::size_t k = 0; k < power.size(); ++k) {
            const double f = static_cast<double>(k) * kRate / size;
            if (f >= lo && f < hi)
                sum += power[k];
        }
        bands.push_back(sum);
    }
    return bands;
}

// One ear over the input, per band, in dB.
std::vector<double> response(const std::vector<double>& in, const std::vector<double>& ear)
{
    const std::vector<double> input = bandPowers(in), output = bandPowers(ear);
    std::vector<double> db;
    for (std::size_t b = 0; b < input.size(); ++b)
        db.push_back(10.0 * std::log10(output[b] / input[b]));
    return db;
}

std::string row(const std::vector<double>& values)
{
    std::string text;
    char cell[16];
    for (const double v : values) {
        std::snprintf(cell, sizeof cell, " %6.1f", v);
        text += cell;
    }
    return text;
}

// Two seconds to settle the patch's own dynamics, then ten measured.
constexpr double kSettle = 2.0;
constexpr double kMeasured = 10.0;
const double kNoiseRms = std::pow(10.0, -20.0 / 20.0);

template <typename T>
std::vector<T> measuredPart(const std::vector<T>& x)
{
    const auto from = static_cast<std::ptrdiff_t>(kSettle * kRate);
    return std::vector<T>(x.begin() + from, x.end());
}

// The limiter's input gain (dB) for each SPHERE: the make-up gain of the
// setting's output, as the SPHERE settings store it.
constexpr double kMakeUpGain[] = {11.5, 12.4, 12.9};

// The loudness (LU, against `input` in both ears) of the front pair alone
// at a SPHERE: `input` from both sources of the pair, rendered at the
// renderer's gain from the embedded set's responses (plain convolution).
double frontPairLoudness(int sphere, const std::vector<double>& input)
{
    static std::map<int, double> cache;
    const auto found = cache.find(sphere);
    if (found != cache.end())
        return found->second;
    const vozedi::hrirtools& set = renderertest::embeddedSet(static_cast<int>(kRate));
    const std::uint64_t length = set.leftResponses.columns();
    const double azimuth = layout(sphere, 1)[0].azimuth;
    std::vector<std::vector<double>> ears(2, std::vector<double>(input.size(), 0.0));
    for (const double side : {azimuth, -azimuth}) {
        const std::int32_t d = nearestDirection(set, side, 0);
        for (int ear = 0; ear < 2; ++ear) {
            const float* h = (ear == 0 ? set.leftResponses : set.rightResponses).data() + static_cast<std::uint64_t>(d) * length;
            renderertest::convolveInto(ears[static_cast<std::size_t>(ear)], input, std::vector<double>(h, h + length),
                0.5 * 44100.0 / kRate, 0);
        }
    }
    return cache[sphere] = testsupport::integratedLoudness(ears, kRate) - testsupport::integratedLoudness({input, input}, kRate);
}

// The renders of a setting, each made once for all the tests that need it.
struct Renders {
    int sphere = 0, contour = 0;
    std::vector<double> noise, input;
    std::unique_ptr<Output> wet, expected;
    const Output& effect()
    {
        if (wet == nullptr) {
            const Output out = render(sphere, contour, noise);
            wet = std::make_unique<Output>(Output{measuredPart(out.left), measuredPart(out.right)});
        }
        return *wet;
    }
    const Output& reference()
    {
        if (expected == nullptr) {
            const Output out = render(sphere, contour, noise, true);
            expected = std::make_unique<Output>(Output{measuredPart(out.left), measuredPart(out.right)});
        }
        return *expected;
    }
};

Renders& renders(int sphere, int contour)
{
    static std::map<int, std::unique_ptr<Renders>> cache;
    auto& r = cache[3 * sphere + contour];
    if (r == nullptr) {
        r = std::make_unique<Renders>();
        r->sphere = sphere;
        r->contour = contour;
        r->noise = pinkNoise(static_cast<Index>((kSettle + kMeasured) * kRate), kNoiseRms, 7);
        r->input = measuredPart(r->noise);
    }
    return *r;
}

class WholeEffect : public ::testing::TestWithParam<std::tuple<int, int>> {};

} // namespace

TEST_P(WholeEffect, EachEarMatchesTheLayoutRenderedFromTheSets)
{
    const auto [sphere, contour] = GetParam();
    Renders& r = renders(sphere, contour);
    const Output& wet = r.effect();
    const Output& expected = r.reference();
    const char* ears[] = {"left", "right"};
    for (int e = 0; e < 2; ++e) {
        const std::vector<double> whole = response(r.input, e == 0 ? wet.left : wet.right);
        const std::vector<double> reference = response(r.input, e == 0 ? expected.left : expected.right);
        std::printf("SPHERE %d CONTOUR %d, %s ear, third octaves from 31.5 Hz to 16 kHz over the input (dB):\n"
                    "  whole effect  %s\n  reference     %s\n",
            sphere, contour, ears[e], row(whole).c_str(), row(reference).c_str());
        // The renderer computes in single precision and aligns its front pair
        // by whole samples: neither moves a band by a tenth of a decibel.
        for (std::size_t b = 0; b < kBands.size(); ++b)
            EXPECT_NEAR(whole[b], reference[b], 0.5) << ears[e] << " ear, " << kBands[b] << " Hz";
    }
}

TEST_P(WholeEffect, LoudnessIsBypassMovedByTheSettingsMakeUpGainAndFrontPair)
{
    // The design makes the default setting as loud as bypass (the bypassed
    // patch passes its input: the input's own loudness). The other settings
    // move from it by what changes with SPHERE: the limiter's make-up gain
    // and the front pair's angle (its own loudness, from the sets alone).
    // The retuned equalisers, left out, move it by a few tenths; 0.75 LU is
    // under the change of level a listener notices (about 1 dB).
    const auto [sphere, contour] = GetParam();
    Renders& r = renders(sphere, contour);
    const double bypassed = testsupport::integratedLoudness({r.input, r.input}, kRate);
    const double expected = kMakeUpGain[sphere] - kMakeUpGain[1] + frontPairLoudness(sphere, r.input) - frontPairLoudness(1, r.input);
    const Output& wet = r.effect();
    const double change = testsupport::integratedLoudness({wet.left, wet.right}, kRate) - bypassed;
    std::printf("SPHERE %d CONTOUR %d: %+.2f LU against bypass, expected %+.2f LU\n", sphere, contour, change, expected);
    EXPECT_NEAR(change, expected, 0.75);
}

TEST(WholeEffectPeak, HotInputStaysUnderTheLimitersCeiling)
{
    // Pink noise at -3 dBFS, its peaks beyond full scale, and full-scale
    // clicks at its end: the limiter holds every setting's output under its
    // ceiling (-0.2 dB, before its output gain of -0.1 dB).
    const double ceiling = std::pow(10.0, -0.2 / 20.0);
    std::vector<double> hot = pinkNoise(static_cast<Index>(3 * kRate), std::pow(10.0, -3.0 / 20.0), 13);
    for (Index k = 0; k < 8; ++k) {
        hot.insert(hot.end(), static_cast<std::size_t>(kRate / 16), 0.0);
        hot.push_back(k % 2 == 0 ? 1.0 : -1.0);
    }
    for (int sphere = 0; sphere < 3; ++sphere)
        for (int contour = 0; contour < 3; ++contour) {
            const Output out = render(sphere, contour, hot);
            EXPECT_LE(testsupport::samplePeak({out.left, out.right}), ceiling) << sphere << ", " << contour;
        }
}

INSTANTIATE_TEST_SUITE_P(Settings, WholeEffect, ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(0, 1, 2)),
    [](const ::testing::TestParamInfo<std::tuple<int, int>>& param) {
        return "sphere" + std::to_string(std::get<0>(param.param)) + "_contour" + std::to_string(std::get<1>(param.param));
    });
