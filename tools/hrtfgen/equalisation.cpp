#include "equalisation.h"

#include <kissfft/kissfft.hh>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <stdexcept>
#include <string>

namespace hrtfgen {

namespace {

using complex = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;

// Step 2: the largest boost over the equaliser's value at 1 kHz (dB).
constexpr double kReferenceFrequency = 1000.0;
constexpr double kLargestBoost = 30.0;
// Step 3: above `kTopFrom` the magnitude fades out towards the Nyquist
// frequency; below `kHoldBelow` it holds the level of the band up to
// `kHoldAbove`.
constexpr double kTopFrom = 21000.0;
constexpr double kHoldBelow = 150.0;
constexpr double kHoldAbove = 200.0;
// Step 4: the floor of the magnitudes under their largest, against the
// logarithm of zero.
constexpr double kMagnitudeFloor = 1e-5;
// Step 5: the correlation's low-pass (full weight below, none above) and the
// lags searched (seconds).
constexpr double kCorrelationPass = 1500.0;
constexpr double kCorrelationStop = 3000.0;
constexpr double kLargestInterauralDelay = 1e-3;
// Step 5: where the leading ear reaches a tenth of its peak (samples).
constexpr double kOnsetLevel = 0.1;
constexpr double kLead = 4.0;
// Step 6: the fade at the end of the span, as a share of it.
constexpr std::uint64_t kFadeShare = 64;
// Step 7.
constexpr double kPeak = 0.9;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Transforms of one power-of-two size: real signals to their n / 2 + 1 bins
// and back.
class Transforms {
public:
    explicit Transforms(std::size_t n) : n_(n), forward_(n, false), inverse_(n, true), in_(n), out_(n) {}

    std::size_t size() const { return n_; }
    std::size_t bins() const { return n_ / 2 + 1; }

    // The spectrum of `count` samples, zero beyond them.
    void forward(const double* x, std::size_t count, std::vector<complex>& spectrum)
    {
        std::fill(in_.begin(), in_.end(), complex{});
        for (std::size_t k = 0; k < std::min(count, n_); ++k)
            in_[k] = x[k];
        forward_.transform(in_.data(), out_.data());
        spectrum.assign(out_.begin(), out_.begin() + std::ptrdiff_t(bins()));
    }

    // The real signal (n samples) of a half spectrum.
    void inverse(const std::vector<complex>& spectrum, std::vector<double>& x)
    {
        for (std::size_t k = 0; k < bins(); ++k)
            in_[k] = spectrum[k];
        for (std::size_t k = bins(); k < n_; ++k)
            in_[k] = std::conj(spectrum[n_ - k]);
        inverse_.transform(in_.data(), out_.data());
        x.resize(n_);
        for (std::size_t k = 0; k < n_; ++k)
            x[k] = out_[k].real() / static_cast<double>(n_);
    }

private:
    std::size_t n_;
    kissfft<double> forward_;
    kissfft<double> inverse_;
    std::vector<complex> in_;
    std::vector<complex> out_;
};

// The minimum-phase response (n samples) of a magnitude (n / 2 + 1 bins):
// the real cepstrum of its logarithm, folded onto the positive times.
void minimumphase(Transforms& t, const std::vector<double>& magnitude, std::vector<double>& response)
{
    const std::size_t n = t.size();
    const double largest = *std::max_element(magnitude.begin(), magnitude.end());
    const double floor = largest > 0.0 ? largest * kMagnitudeFloor : 1e-300;
    std::vector<complex> spectrum(t.bins());
    for (std::size_t k = 0; k < t.bins(); ++k)
        spectrum[k] = std::log(std::max(magnitude[k], floor));
    std::vector<double> cepstrum;
    t.inverse(spectrum, cepstrum);
    for (std::size_t k = 1; k < n / 2; ++k)
        cepstrum[k] *= 2.0;
    std::fill(cepstrum.begin() + std::ptrdiff_t(n / 2 + 1), cepstrum.end(), 0.0);
    t.forward(cepstrum.data(), n, spectrum);
    for (complex& c : spectrum)
        c = std::exp(c);
    t.inverse(spectrum, response);
}

// The lag (samples, fractional) by which `b` follows `a`: the largest
// cross-correlation of the two low-passed spectra within +-`largestLag`,
// refined by a parabola through it and its neighbours.
double lagof(Transforms& t, const std::vector<complex>& a, const std::vector<complex>& b, const std::vector<double>& lowpass,
    double largestLag)
{
    std::vector<complex> cross(t.bins());
    for (std::size_t k = 0; k < t.bins(); ++k)
        cross[k] = std::conj(a[k]) * b[k] * lowpass[k];
    std::vector<double> c;
    t.inverse(cross, c);
    const std::size_t n = t.size();
    const auto at = [&](std::int64_t lag) { return c[static_cast<std::size_t>((lag + std::int64_t(n)) % std::int64_t(n))]; };
    const auto reach = static_cast<std::int64_t>(std::floor(largestLag));
    std::int64_t best = 0;
    for (std::int64_t lag = -reach; lag <= reach; ++lag)
        if (at(lag) > at(best))
            best = lag;
    const double y0 = at(best - 1), y1 = at(best), y2 = at(best + 1);
    const double curvature = y0 - 2.0 * y1 + y2;
    const double shift = curvature < 0.0 ? 0.5 * (y0 - y2) / curvature : 0.0;
    return static_cast<double>(best) + std::clamp(shift, -0.5, 0.5);
}

// x(t) of the band-limited signal whose samples are x[0..count) (zero
// elsewhere), t in samples.
template <typename Sample>
double between(const Sample* x, std::uint64_t count, double t)
{
    double sum = 0.0;
    for (std::uint64_t n = 0; n < count; ++n) {
        const double u = t - static_cast<double>(n);
        sum += static_cast<double>(x[n]) * (u == 0.0 ? 1.0 : std::sin(kPi * u) / (kPi * u));
    }
    return sum;
}

// When (samples, fractional) the band-limited signal of x first reaches
// `fraction` of its largest sample: between the last sample below and the
// first at or above (the silence before the first sample counts as below),
// by bisection.
double onset(const std::vector<double>& x, std::uint64_t count, double fraction)
{
    double peak = 0.0;
    for (std::uint64_t k = 0; k < count; ++k)
        peak = std::max(peak, std::abs(x[k]));
    const double level = fraction * peak;
    std::uint64_t first = 0;
    while (first < count && std::abs(x[first]) < level)
        ++first;
    if (first == count)
        return static_cast<double>(first);
    double lo = static_cast<double>(first) - 1.0, hi = static_cast<double>(first);
    for (int i = 0; i < 40; ++i) {
        const double mid = 0.5 * (lo + hi);
        (std::abs(between(x.data(), count, mid)) >= level ? hi : lo) = mid;
    }
    return hi;
}

} // namespace

std::vector<double> solidangles(const std::vector<double>& elevations)
{
    if (elevations.empty())
        fail("no directions to weigh");
    for (const double e : elevations)
        if (!(e >= -90.0 && e <= 90.0))
            fail("an elevation of " + std::to_string(e) + " degrees is off the sphere");

    // Rings of equal elevation (to a thousandth of a degree) and their sizes.
    std::map<long long, std::uint64_t> rings;
    const auto key = [](double e) { return std::llround(e * 1000.0); };
    for (const double e : elevations)
        ++rings[key(e)];
    std::vector<double> levels;
    for (const auto& ring : rings)
        levels.push_back(static_cast<double>(ring.first) / 1000.0);

    const std::size_t count = levels.size();
    std::map<long long, double> shares;
    for (std::size_t i = 0; i < count; ++i) {
        double below = -90.0, above = 90.0;
        if (count > 1) {
            below = i > 0 ? 0.5 * (levels[i - 1] + levels[i]) : levels[0] - 0.5 * (levels[1] - levels[0]);
            above = i + 1 < count ? 0.5 * (levels[i] + levels[i + 1]) : levels[i] + 0.5 * (levels[i] - levels[i - 1]);
        }
        below = std::max(below, -90.0);
        above = std::min(above, 90.0);
        const double band = 2.0 * kPi * (std::sin(above * kPi / 180.0) - std::sin(below * kPi / 180.0));
        const long long k = key(levels[i]);
        shares[k] = band / static_cast<double>(rings[k]);
    }
    std::vector<double> weights(elevations.size());
    for (std::size_t d = 0; d < elevations.size(); ++d)
        weights[d] = shares[key(elevations[d])];
    return weights;
}

Measurements equalise(const Measurements& raw, Equalisation* report)
{
    const std::uint64_t n = raw.directions();
    const std::uint64_t L = raw.length;
    if (n == 0 || L == 0 || !(raw.rate > 0.0) || raw.elevations.size() != n || raw.left.size() != n * L || raw.right.size() != n * L)
        fail("the measurements do not describe a set");
    const std::vector<std::uint64_t> images = mirrorimages(raw);

    // Eight times the span or more: room for the cepstrum of step 4 and for
    // the correlation of step 5 without wrapping round.
    std::size_t size = 4096;
    while (size < 8 * L)
        size *= 2;
    Transforms t(size);
    const std::size_t bins = t.bins();
    const double rate = raw.rate;
    const auto frequency = [&](std::size_t k) { return static_cast<double>(k) * rate / static_cast<double>(size); };

    // The spectra of every response, both ears.
    std::vector<std::vector<complex>> spectra(2 * n);
    std::vector<double> samples(L);
    for (std::uint64_t d = 0; d < n; ++d)
        for (int ear = 0; ear < 2; ++ear) {
            const float* x = (ear == 0 ? raw.left.data() : raw.right.data()) + d * L;
            std::copy(x, x + L, samples.begin());
            t.forward(samples.data(), L, spectra[2 * d + std::uint64_t(ear)]);
        }

    // Step 2: the diffuse-field response and its equaliser.
    const std::vector<double> weights = solidangles(raw.elevations);
    double totalWeight = 0.0;
    for (const double w : weights)
        totalWeight += w;
    std::vector<double> power(bins, 0.0);
    for (std::uint64_t d = 0; d < n; ++d)
        for (int ear = 0; ear < 2; ++ear) {
            const std::vector<complex>& s = spectra[2 * d + std::uint64_t(ear)];
            for (std::size_t k = 0; k < bins; ++k)
                power[k] += weights[d] * std::norm(s[k]);
        }
    for (double& p : power)
        p /= 2.0 * totalWeight;
    std::vector<double> equaliser(bins);
    for (std::size_t k = 0; k < bins; ++k)
        equaliser[k] = power[k] > 0.0 ? 1.0 / std::sqrt(power[k]) : 0.0;
    const auto reference = static_cast<std::size_t>(std::lround(kReferenceFrequency * size / rate));
    const double ceiling = equaliser[reference] * std::pow(10.0, kLargestBoost / 20.0);
    double largestBoost = -1e300, largestCut = 1e300;
    for (std::size_t k = 0; k < bins; ++k) {
        if (!(equaliser[k] > 0.0) || equaliser[k] > ceiling)
            equaliser[k] = ceiling;
        if (frequency(k) >= kHoldBelow) {
            largestBoost = std::max(largestBoost, 20.0 * std::log10(equaliser[k] / equaliser[reference]));
            largestCut = std::min(largestCut, 20.0 * std::log10(equaliser[k] / equaliser[reference]));
        }
    }

    // The weights of step 5's correlation.
    std::vector<double> lowpass(bins);
    for (std::size_t k = 0; k < bins; ++k) {
        const double f = frequency(k);
        const double x = std::clamp((f - kCorrelationPass) / (kCorrelationStop - kCorrelationPass), 0.0, 1.0);
        lowpass[k] = 0.5 * (1.0 + std::cos(kPi * x));
    }
    const double largestLag = kLargestInterauralDelay * rate;

    Measurements result = raw;
    std::fill(result.left.begin(), result.left.end(), 0.0f);
    std::fill(result.right.begin(), result.right.end(), 0.0f);
    std::vector<double> out(2 * n * L, 0.0);
    double smallestShare = 1.0;
    double largestDelay = 0.0;
    const std::uint64_t fade = std::max<std::uint64_t>(L / kFadeShare, 1);

    std::vector<double> magnitude(bins);
    std::vector<double> rebuilt[2];
    std::vector<complex> rebuiltSpectra[2];
    for (std::uint64_t d = 0; d < n; ++d) {
        // A direction at a negative azimuth is its image's, ears swapped.
        if (raw.azimuths[d] < 0.0 && images[d] != d)
            continue;
        for (int ear = 0; ear < 2; ++ear) {
            const std::vector<complex>& s = spectra[2 * d + std::uint64_t(ear)];
            // Step 3.
            double held = 0.0;
            std::size_t heldBins = 0;
            for (std::size_t k = 0; k < bins; ++k) {
                magnitude[k] = std::abs(s[k]) * equaliser[k];
                const double f = frequency(k);
                if (f >= kHoldBelow && f <= kHoldAbove) {
                    held += magnitude[k] * magnitude[k];
                    ++heldBins;
                }
            }
            held = heldBins > 0 ? std::sqrt(held / static_cast<double>(heldBins)) : 0.0;
            for (std::size_t k = 0; k < bins; ++k) {
                const double f = frequency(k);
                if (f > kTopFrom) {
                    const double x = std::min((f - kTopFrom) / (0.5 * rate - kTopFrom), 1.0);
                    magnitude[k] *= 0.5 * (1.0 + std::cos(kPi * x));
                } else if (f < kHoldBelow) {
                    magnitude[k] = held;
                } else if (f < kHoldAbove && held > 0.0 && magnitude[k] > 0.0) {
                    const double x = std::log(f / kHoldBelow) / std::log(kHoldAbove / kHoldBelow);
                    magnitude[k] = std::exp((1.0 - x) * std::log(held) + x * std::log(magnitude[k]));
                }
            }
            // Step 4.
            minimumphase(t, magnitude, rebuilt[ear]);
            t.forward(rebuilt[ear].data(), L, rebuiltSpectra[ear]);
        }

        // Step 5: the ears' delays.
        const double measured = lagof(t, spectra[2 * d], spectra[2 * d + 1], lowpass, largestLag);
        const double own = lagof(t, rebuiltSpectra[0], rebuiltSpectra[1], lowpass, largestLag);
        const double difference = images[d] == d ? 0.0 : measured - own;
        const int leading = difference >= 0.0 ? 0 : 1;
        const double start = kLead - onset(rebuilt[leading], L, kOnsetLevel);
        const double delay[2] = {start + std::max(-difference, 0.0), start + std::max(difference, 0.0)};
        largestDelay = std::max(largestDelay, std::abs(difference));

        // Step 6: each ear delayed through its spectrum's phase (exactly, to
        // a fraction of a sample) and cut to the span.
        for (int ear = 0; ear < 2; ++ear) {
            if (!(delay[ear] >= 0.0) || delay[ear] + static_cast<double>(fade) >= static_cast<double>(L))
                fail("an interaural delay of " + std::to_string(delay[ear]) + " samples leaves no response");
            std::vector<double>& r = rebuilt[ear];
            double total = 0.0, within = 0.0;
            for (const double v : r)
                total += v * v;
            std::vector<complex> spectrum;
            t.forward(r.data(), t.size(), spectrum);
            for (std::size_t k = 0; k < bins; ++k) {
                const double turn = -2.0 * kPi * static_cast<double>(k) * delay[ear] / static_cast<double>(size);
                spectrum[k] *= complex(std::cos(turn), std::sin(turn));
            }
            // The Nyquist bin of a real response stays real.
            spectrum[bins - 1] = spectrum[bins - 1].real();
            t.inverse(spectrum, r);
            double* to = out.data() + (2 * d + std::uint64_t(ear)) * L;
            for (std::uint64_t k = 0; k < L; ++k) {
                double v = r[k];
                if (k + fade >= L) {
                    const double x = static_cast<double>(k + fade + 1 - L) / static_cast<double>(fade);
                    v *= 0.5 * (1.0 + std::cos(kPi * x));
                }
                to[k] = v;
                within += v * v;
            }
            const double share = total > 0.0 ? within / total : 1.0;
            smallestShare = std::min(smallestShare, share);
        }
    }
    if (smallestShare < 0.998)
        fail("a rebuilt response would keep only " + std::to_string(100.0 * smallestShare) + " % of its energy at " + std::to_string(rate)
            + " Hz");

    // Mirror images.
    for (std::uint64_t d = 0; d < n; ++d)
        if (raw.azimuths[d] < 0.0 && images[d] != d) {
            const std::uint64_t m = images[d];
            std::copy_n(out.begin() + std::ptrdiff_t((2 * m + 1) * L), L, out.begin() + std::ptrdiff_t(2 * d * L));
            std::copy_n(out.begin() + std::ptrdiff_t(2 * m * L), L, out.begin() + std::ptrdiff_t((2 * d + 1) * L));
        }

    // Step 7.
    double peak = 0.0;
    for (const double v : out)
        peak = std::max(peak, std::abs(v));
    if (!(peak > 0.0) || !std::isfinite(peak))
        fail("the equalised responses are silent or not finite");
    const double gain = kPeak / peak;
    for (std::uint64_t d = 0; d < n; ++d)
        for (std::uint64_t k = 0; k < L; ++k) {
            result.left[d * L + k] = static_cast<float>(out[2 * d * L + k] * gain);
            result.right[d * L + k] = static_cast<float>(out[(2 * d + 1) * L + k] * gain);
        }

    if (report != nullptr) {
        report->smallestEnergyShare = smallestShare;
        report->largestDelay = largestDelay;
        report->largestBoost = largestBoost;
        report->largestCut = largestCut;
    }
    return result;
}

double peaktime(const Measurements& m)
{
    const std::uint64_t L = m.length;
    const std::uint64_t count = 2 * m.directions();
    if (L == 0 || count == 0 || !(m.rate > 0.0))
        fail("the measurements do not describe a set");
    const auto response = [&](std::uint64_t r) { return (r % 2 == 0 ? m.left.data() : m.right.data()) + (r / 2) * L; };
    float largest = 0.0f;
    for (std::uint64_t r = 0; r < count; ++r)
        for (std::uint64_t k = 0; k < L; ++k)
            largest = std::max(largest, std::abs(response(r)[k]));
    if (!(largest > 0.0f))
        fail("the responses are silent");

    // Responses whose largest sample is under half the set's largest are not
    // searched: between its samples a response whose band fades out below
    // the Nyquist frequency rises far less than that. Each of the others is
    // searched around its largest sample in steps of 1/64 sample, then the
    // best step is refined by halving.
    double best = -1.0, at = 0.0;
    for (std::uint64_t r = 0; r < count; ++r) {
        const float* x = response(r);
        std::uint64_t top = 0;
        for (std::uint64_t k = 1; k < L; ++k)
            if (std::abs(x[k]) > std::abs(x[top]))
                top = k;
        if (std::abs(x[top]) < 0.5f * largest)
            continue;
        double t = static_cast<double>(top), value = std::abs(between(x, L, t));
        for (int step = -64; step <= 64; ++step) {
            const double u = static_cast<double>(top) + step / 64.0;
            const double v = std::abs(between(x, L, u));
            if (v > value)
                value = v, t = u;
        }
        for (double h = 1.0 / 128.0; h > 1e-7; h *= 0.5)
            for (const double u : {t - h, t + h}) {
                const double v = std::abs(between(x, L, u));
                if (v > value)
                    value = v, t = u;
            }
        if (value > best)
            best = value, at = t;
    }
    return at / m.rate;
}

Measurements delayed(const Measurements& m, double seconds)
{
    const std::uint64_t L = m.length;
    if (L == 0 || !(m.rate > 0.0) || !(seconds >= 0.0) || m.left.size() != m.directions() * L || m.right.size() != m.directions() * L)
        fail("cannot delay the measurements by " + std::to_string(seconds) + " s");
    std::size_t size = 64;
    while (size < 2 * L)
        size *= 2;
    Transforms t(size);
    const double samples = seconds * m.rate;
    Measurements out = m;
    std::vector<double> x(size), y;
    std::vector<complex> spectrum;
    for (std::vector<float>* ear : {&out.left, &out.right})
        for (std::uint64_t d = 0; d < m.directions(); ++d) {
            float* r = ear->data() + d * L;
            std::fill(x.begin(), x.end(), 0.0);
            std::copy(r, r + L, x.begin());
            t.forward(x.data(), size, spectrum);
            for (std::size_t k = 0; k < t.bins(); ++k) {
                const double turn = -2.0 * kPi * static_cast<double>(k) * samples / static_cast<double>(size);
                spectrum[k] *= complex(std::cos(turn), std::sin(turn));
            }
            spectrum[t.bins() - 1] = spectrum[t.bins() - 1].real();
            t.inverse(spectrum, y);
            for (std::uint64_t k = 0; k < L; ++k)
                r[k] = static_cast<float>(y[k]);
        }
    return out;
}

Measurements alignpeak(const Measurements& m, double rate)
{
    if (!(rate > 0.0))
        fail("cannot align the set's peak for " + std::to_string(rate) + " Hz");
    const double when = peaktime(m) * rate;
    const double shift = std::ceil(when - 1e-6) - when;
    return delayed(m, std::max(shift, 0.0) / rate);
}

} // namespace hrtfgen
