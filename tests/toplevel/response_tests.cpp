// The whole effect as a listener hears it, at 48 kHz and every SPHERE x
// CONTOUR: pink noise (20 Hz to 20 kHz) at -20 dBFS in both inputs (the same
// signal left and right), the patch with its real children in a real engine, settled after
// its start-up. Judged: the third-octave response of the power mean of the
// ears over the input, the loudness against bypass (the bypassed patch passes
// its input, so the input's own loudness), and the sample peak against the
// limiter's ceiling.
//
// The same patch with a pass-through in place of the binaural renderer (each
// source straight to its ear) shows what the patch's own equalisers do. They
// cut the low frequencies by up to 8 dB, which the renderer makes up (at low
// frequencies both sources of a pair reach each ear alike and add); the
// whole effect stays within 6 dB of its level at 1 kHz except in a few
// bands, where the directions the setting renders colour it themselves
// (their own responses, equalised to the diffuse field, are that far from
// flat there, and the patch's own equalisers are not): those bands are
// pinned to their measured level.
#include "BinaryData.h"
#include "Loudness.h"
#include "TopLevelTesting.h"

#include <gtest/gtest.h>
#include <kissfft/kissfft.hh>

#include <cmath>
#include <complex>
#include <map>
#include <memory>
#include <cstdio>
#include <random>
#include <string>
#include <xmmintrin.h>

using namespace DSPR;
using namespace topleveltest;

namespace {

constexpr double kRate = 48000;
constexpr Index kBlock = 512;
constexpr double kPi = 3.14159265358979323846;

// Denormals off, as the processor runs every block.
struct NoDenormals {
    unsigned int saved = _mm_getcsr();
    NoDenormals() { _mm_setcsr(saved | 0x8040); }
    ~NoDenormals() { _mm_setcsr(saved); }
};

// Gaussian noise with a 1/f power spectrum from 20 Hz to 20 kHz and nothing
// outside, scaled to `rms`: shaped in one transform of the whole length.
std::vector<double> pinkNoise(Index n, double rms, unsigned seed)
{
    std::size_t size = 1;
    while (size < n)
        size *= 2;
    std::mt19937 generator(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<std::complex<double>> x(size), spectrum(size);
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

// Stands in for the binaural joint: source k straight to output k (the
// sources' pairs are the ear pairs: even sources left, odd sources right).
class PassThroughJoint : public SubpatcherFrame {
public:
    explicit PassThroughJoint(const ChildSpec& spec) : SubpatcherFrame(FrameShape::ports(spec.inputs, spec.outputs)) {}

protected:
    void processBlock(const BlockIO& io, Index n) override
    {
        for (Index k = 0; k < io.numOutputs(); ++k)
            for (Index i = 0; i < n; ++i)
                io.out(k)[i] = k < io.numInputs() ? io.in(k)[i] : 0.0;
    }
};

std::unique_ptr<SubpatcherFrame> passThroughChild(const ChildSpec& spec)
{
    if (spec.kind == ChildKind::BinauralJoint)
        return std::make_unique<PassThroughJoint>(spec);
    return makeChild(spec, &BinaryData::getNamedResource);
}

struct Output {
    std::vector<double> left, right;
};

// The patch at one setting: silence while it starts and takes the choices,
// then `input` in both channels; the output from the input's first sample.
Output render(int sphere, int contour, const std::vector<double>& input, bool passThrough = false)
{
    NoDenormals noDenormals;
    Engine engine;
    engine.setPatcher(
        PatcherInterfacePtr(passThrough ? new EffectPatch(&passThroughChild) : new EffectPatch(&BinaryData::getNamedResource)));
    engine.prepareToProcess(kRate, kBlock);
    auto client = engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, nullptr);
    client->setParameterValue(parameters::sphere, sphere, 0);
    client->setParameterValue(parameters::contour, contour, 0);

    std::vector<double> in(kBlock), outLeft(kBlock), outRight(kBlock);
    const auto run = [&](Index n) {
        const double* ins[] = {in.data(), in.data()};
        double* outs[] = {outLeft.data(), outRight.data()};
        engine.process(ins, 2, outs, 2, n);
    };
    // The start-up, the choices' fades and the limiter's fade-in take less
    // than 0.6 s.
    for (Index done = 0; done < static_cast<Index>(kRate); done += kBlock)
        run(kBlock);

    Output out;
    for (Index done = 0; done < input.size(); done += kBlock) {
        const Index n = std::min(kBlock, static_cast<Index>(input.size()) - done);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(done), n, in.begin());
        run(n);
        out.left.insert(out.left.end(), outLeft.begin(), outLeft.begin() + static_cast<std::ptrdiff_t>(n));
        out.right.insert(out.right.end(), outRight.begin(), outRight.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return out;
}

// Third-octave bands (nominal centres) from 31.5 Hz to 16 kHz.
const std::vector<double> kBands{31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150,
    4000, 5000, 6300, 8000, 10000, 12500, 16000};

std::size_t bandIndex(double centre) { return static_cast<std::size_t>(std::find(kBands.begin(), kBands.end(), centre) - kBands.begin()); }

// The power in each third-octave band (exact edges: the base-ten centres
// times 10^(+-1/20)), averaged over half-overlapping Hann-windowed segments.
std::vector<double> bandPowers(const std::vector<double>& x)
{
    constexpr std::size_t size = 16384;
    kissfft<double> fft(size, false);
    std::vector<std::complex<double>> in(size), out(size);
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

// The power mean of the ears over the input, per band, in dB.
std::vector<double> response(const std::vector<double>& input, const Output& out)
{
    const std::vector<double> in = bandPowers(input), left = bandPowers(out.left), right = bandPowers(out.right);
    std::vector<double> db;
    for (std::size_t b = 0; b < in.size(); ++b)
        db.push_back(10.0 * std::log10(0.5 * (left[b] + right[b]) / in[b]));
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

// How far a band of the whole effect may stray from its level at 1 kHz.
constexpr double kAllowed = 6.0;

// The bands where the rendered directions' own colour takes the whole effect
// further, with its measured level against 1 kHz (the mean over CONTOUR):
// SPHERE 0 renders its front pair at +-45 degrees, whose responses dip near
// 8 kHz (7 dB in the power mean of the ears, on top of the patch's own 4 dB
// cut there). SPHERE 1 renders it at +-63 degrees: both sources reach each
// ear, 0.53 ms apart, and their sum's first notch falls near 1 kHz, so the
// reference band itself sits 1 to 3 dB under its neighbours; its near ears
// gain near 2.5 and 12.5 kHz. SPHERE 2's pair at +-89 degrees gains near
// 12.5 kHz.
struct Pinned {
    int sphere;
    double band, level;
};
const Pinned kPinned[] = {{0, 8000, -6.3}, {1, 2500, 5.7}, {1, 12500, 6.6}, {2, 12500, 7.5}};
constexpr double kPinnedTolerance = 1.5;

const Pinned* pinned(int sphere, double band)
{
    for (const Pinned& p : kPinned)
        if (p.sphere == sphere && p.band == band)
            return &p;
    return nullptr;
}

// The limiter's ceiling (-0.2 dB) before its output gain (-0.1 dB).
const double kCeiling = std::pow(10.0, -0.2 / 20.0);

// The renders of a setting, each made once for all the tests that need it.
struct Renders {
    int sphere = 0, contour = 0;
    std::vector<double> noise, input;
    std::unique_ptr<Output> wet, own;
    const Output& effect()
    {
        if (wet == nullptr)
            wet = std::make_unique<Output>(render(sphere, contour, noise));
        return *wet;
    }
    const Output& patchAlone()
    {
        if (own == nullptr)
            own = std::make_unique<Output>(render(sphere, contour, noise, true));
        return *own;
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

TEST_P(WholeEffect, ResponseStaysNearItsLevelAtOneKilohertz)
{
    const auto [sphere, contour] = GetParam();
    Renders& r = renders(sphere, contour);
    const Output& wet = r.effect();
    const Output& own = r.patchAlone();
    const std::vector<double> whole = response(r.input, {measuredPart(wet.left), measuredPart(wet.right)});
    const std::vector<double> patch = response(r.input, {measuredPart(own.left), measuredPart(own.right)});
    const std::size_t reference = bandIndex(1000);
    std::vector<double> wholeRelative, patchRelative;
    for (std::size_t b = 0; b < kBands.size(); ++b) {
        wholeRelative.push_back(whole[b] - whole[reference]);
        patchRelative.push_back(patch[b] - patch[reference]);
    }
    std::printf("SPHERE %d CONTOUR %d, third octaves from 31.5 Hz to 16 kHz against 1 kHz (dB):\n"
                "  whole effect  %s\n  pass-through  %s\n",
        sphere, contour, row(wholeRelative).c_str(), row(patchRelative).c_str());

    for (std::size_t b = bandIndex(50); b <= bandIndex(12500); ++b) {
        if (const Pinned* p = pinned(sphere, kBands[b])) {
            EXPECT_NEAR(wholeRelative[b], p->level, kPinnedTolerance) << kBands[b] << " Hz, pinned";
            EXPECT_NEAR(patchRelative[b], 0.0, kAllowed) << kBands[b] << " Hz: the patch's own equalisers";
        } else {
            EXPECT_NEAR(wholeRelative[b], 0.0, kAllowed) << kBands[b] << " Hz";
        }
    }
}

TEST_P(WholeEffect, LoudnessAgainstBypassAndPeak)
{
    // The bypassed patch passes its input: bypass is as loud as the input.
    const auto [sphere, contour] = GetParam();
    Renders& r = renders(sphere, contour);
    const Output& wet = r.effect();
    const double bypassed = testsupport::integratedLoudness({r.input, r.input}, kRate);
    const double change = testsupport::integratedLoudness({measuredPart(wet.left), measuredPart(wet.right)}, kRate) - bypassed;
    const double peak = testsupport::samplePeak({wet.left, wet.right});
    std::printf("SPHERE %d CONTOUR %d: %+.2f LU against bypass, sample peak %.2f dBFS\n", sphere, contour, change, 20.0 * std::log10(peak));
    if (sphere == 1 && contour == 1) {
        EXPECT_NEAR(change, 0.0, 1.0) << "the default setting";
    }
    EXPECT_LE(peak, kCeiling);
}

TEST(WholeEffectPeak, HotInputStaysUnderTheLimitersCeiling)
{
    // Pink noise at -3 dBFS, its peaks beyond full scale, and full-scale
    // clicks at its end: the limiter holds every setting's output under its
    // ceiling.
    std::vector<double> hot = pinkNoise(static_cast<Index>(3 * kRate), std::pow(10.0, -3.0 / 20.0), 13);
    for (Index k = 0; k < 8; ++k) {
        hot.insert(hot.end(), static_cast<std::size_t>(kRate / 16), 0.0);
        hot.push_back(k % 2 == 0 ? 1.0 : -1.0);
    }
    for (int sphere = 0; sphere < 3; ++sphere)
        for (int contour = 0; contour < 3; ++contour) {
            const Output out = render(sphere, contour, hot);
            EXPECT_LE(testsupport::samplePeak({out.left, out.right}), kCeiling) << sphere << ", " << contour;
        }
}

INSTANTIATE_TEST_SUITE_P(Settings, WholeEffect, ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(0, 1, 2)),
    [](const ::testing::TestParamInfo<std::tuple<int, int>>& param) {
        return "sphere" + std::to_string(std::get<0>(param.param)) + "_contour" + std::to_string(std::get<1>(param.param));
    });
