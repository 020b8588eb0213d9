/*
 * Renders sources into channel pairs by convolving them with left and right direction responses in
 * the frequency domain. prepare sizes the buffers; the setters for layout, direction and responses
 * rebuild routes_, whose entries name a pair and point at two spectra. A hop windows held plus new
 * input, multiplies its spectrum into accumulator_, and overlaps the result with the previous
 * half. Between hops a stream lives in heldInput_, heldOutput_ and the filter's tail, which
 * handOver and absorbPendingOutput pass between processors of equal sizes. Routes point into
 * spectra_ or ownSpectra_, so replacing either requires resolveRoutes before the next hop.
 */
#include "processor.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Orvik {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfPi = kPi / 2;

using vozedi::complexbin;

// a0 (+)= s x e0 and a1 (+)= s x e1, bin by bin, complex products in single
// precision: (p + iq)(u + iv) = (pu - qv) + i(pv + qu), each component added
// on its own; the first source of a pair stores its products instead of
// adding them to zeros. The vector form does the same operations in the same
// order, two bins at a time, so both give the same bits.
template <bool accumulate>
void multiplyAccumulate(const complexbin* __restrict s, const complexbin* __restrict e0, const complexbin* __restrict e1,
    complexbin* __restrict a0, complexbin* __restrict a1, std::uint64_t bins) noexcept
{
    std::uint64_t b = 0;
#if defined(__SSE2__)
    static_assert(sizeof(complexbin) == 2 * sizeof(float), "bins are two packed floats");
    // Negates the real lanes: (pu, pv) + (-qv, qu).
    const __m128 realSign = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
    auto product = [realSign](__m128 pp, __m128 qq, const complexbin* e) {
        const __m128 uv = _mm_loadu_ps(&e->r);
        // Swapping u and v lets one multiplication by q give both cross terms. For (1 + 2i)(3 +
        // 4i), pp times uv is (3, 4), qq times vu is (8, 6), and with the sign flip the sum is
        // (-5, 10).
        const __m128 vu = _mm_shuffle_ps(uv, uv, _MM_SHUFFLE(2, 3, 0, 1));
        return _mm_add_ps(_mm_mul_ps(pp, uv), _mm_xor_ps(_mm_mul_ps(qq, vu), realSign));
    };
    auto store = [](complexbin* a, __m128 x) {
        if constexpr (accumulate)
            x = _mm_add_ps(_mm_loadu_ps(&a->r), x);
        _mm_storeu_ps(&a->r, x);
    };
    for (; b + 2 <= bins; b += 2) {
        const __m128 pq = _mm_loadu_ps(&s[b].r);
        // Spreads p and q over both lanes of their bin, (p0, q0, p1, q1) becoming (p0, p0, p1, p1)
        // and (q0, q0, q1, q1), once for both products.
        const __m128 pp = _mm_shuffle_ps(pq, pq, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 qq = _mm_shuffle_ps(pq, pq, _MM_SHUFFLE(3, 3, 1, 1));
        store(a0 + b, product(pp, qq, e0 + b));
        store(a1 + b, product(pp, qq, e1 + b));
    }
#endif
    for (; b < bins; ++b) {
        const float p = s[b].r;
        const float q = s[b].i;
        const complexbin x0{p * e0[b].r - q * e0[b].i, p * e0[b].i + q * e0[b].r};
        const complexbin x1{p * e1[b].r - q * e1[b].i, p * e1[b].i + q * e1[b].r};
        if constexpr (accumulate) {
            a0[b].r += x0.r;
            a0[b].i += x0.i;
            a1[b].r += x1.r;
            a1[b].i += x1.i;
        } else {
            a0[b] = x0;
            a1[b] = x1;
        }
    }
}

} // namespace

// A binary search, so directions must be ascending, as makeResponseSpectra leaves them. In {3, 8,
// 20} direction 8 gives row 1 and 9 gives -1.
std::int64_t ResponseSpectra::rowOf(std::int32_t direction) const noexcept
{
    const auto found = std::lower_bound(directions.begin(), directions.end(), direction);
    return found != directions.end() && *found == direction ? found - directions.begin() : -1;
}

// Transforms the responses of the wanted directions in advance. Directions without a response are
// dropped silently, and the rest are sorted without duplicates, so row r of left and right belongs
// to directions[r].
std::shared_ptr<const ResponseSpectra> makeResponseSpectra(std::shared_ptr<const vozedi::hrirtools> set, std::int32_t nfft,
    std::vector<std::int32_t> directions)
{
    if (set == nullptr || !set->ready)
        VOZEDI_FAIL("makeResponseSpectra", "The set is not ready.");
    const std::uint64_t L = set->leftResponses.columns();
    if (nfft < 2 || static_cast<std::uint64_t>(nfft) < L)
        VOZEDI_FAIL("makeResponseSpectra", "The transform must be at least as long as the responses.");
    // A power of two: the filter keeps exactly this length.
    vozedi::fftfilt filter(nfft, 0);
    if (filter.nfft() != nfft)
        VOZEDI_FAIL("makeResponseSpectra", "The transform length must be a power of two.");

    const vozedi::hrirtools& held = *set;
    directions.erase(std::remove_if(directions.begin(), directions.end(), [&held](std::int32_t d) { return held.responseRow(d) < 0; }),
        directions.end());
    std::sort(directions.begin(), directions.end());
    directions.erase(std::unique(directions.begin(), directions.end()), directions.end());

    auto made = std::make_shared<ResponseSpectra>();
    made->set = std::move(set);
    made->nfft = nfft;
    const std::uint64_t bins = static_cast<std::uint64_t>(nfft) / 2 + 1;
    made->left = vozedi::matrix<complexbin>(directions.size(), bins);
    made->right = vozedi::matrix<complexbin>(directions.size(), bins);
    for (std::size_t r = 0; r < directions.size(); ++r) {
        filter.fftforwardrow(made->set->leftResponse(directions[r]), L, made->left.data() + r * bins);
        filter.fftforwardrow(made->set->rightResponse(directions[r]), L, made->right.data() + r * bins);
    }
    made->directions = std::move(directions);
    return made;
}

Processor::Processor() : Processor(6) {}

// A negative count becomes 0. The placeholder set keeps hrirSet_ from being null, so the other
// methods use it without a test.
Processor::Processor(std::int32_t numChannels)
    : numChannels_(std::max<std::int32_t>(numChannels, 0)), hrirSet_(std::make_shared<const vozedi::hrirtools>("unknown"))
{
    // Room for the largest layout, so that a layout change allocates nothing.
    azimuths_.resize(1, kMaxSources);
    elevations_.resize(1, kMaxSources);
    sourcePair_.resize(1, kMaxSources);
    // (1 x 0 keeps the room; 0 x 0 would give it back.)
    azimuths_.resize(1, 0);
    elevations_.resize(1, 0);
    sourcePair_.resize(1, 0);
}

void Processor::setResponseSet(vozedi::hrirtools set) { setResponseSet(std::make_shared<const vozedi::hrirtools>(std::move(set))); }

// Leaves the processor unprepared, so prepare must run again before it renders. The spectra cached
// per source belong to the old set, hence the cleared ownDirection_.
void Processor::setResponseSet(std::shared_ptr<const vozedi::hrirtools> set, std::shared_ptr<const ResponseSpectra> spectra)
{
    hrirSet_ = set != nullptr ? std::move(set) : std::make_shared<const vozedi::hrirtools>("unknown");
    // Compared with hrirSet_ after its replacement above: only spectra made from this very set
    // object are kept.
    spectra_ = spectra != nullptr && spectra->set == hrirSet_ ? std::move(spectra) : nullptr;
    prepared_ = false;
    ownDirection_.fill(-1);
    resolveRoutes();
}

// Null drops the shared spectra and falls back to the processor's own. Others must match the set
// and transform length in use, since their rows are read with the width of ownSpectra_. Until
// resolveRoutes runs, the routes still point into the old ones.
bool Processor::setResponseSpectra(std::shared_ptr<const ResponseSpectra> spectra)
{
    if (spectra != nullptr && (!prepared_ || spectra->set != hrirSet_ || spectra->nfft != filter_.nfft()))
        return false;
    spectra_ = std::move(spectra);
    resolveRoutes();
    return true;
}

void Processor::clearResponseSet() { setResponseSet(nullptr); }

// Starts a new stream and returns whether it can render. Buffers are rebuilt even when it cannot;
// an odd or too small block sets blockSize_ to 0, so process then runs no hop.
bool Processor::prepare(std::int32_t sampleRate, std::int32_t blockSize)
{
    prepared_ = false;
    sampleRate_ = sampleRate;
    const bool usableBlock = blockSize >= 2 && blockSize % 2 == 0;
    blockSize_ = usableBlock ? blockSize : 0;
    const std::uint64_t B = static_cast<std::uint64_t>(blockSize_);
    const std::uint64_t H = B / 2;
    const std::uint64_t channels = static_cast<std::uint64_t>(numChannels_);

    // The window is built as the B + 1 values of a full period, of which the
    // first B stay: w[k] + w[k + H] = 1.
    window_ = vozedi::matrix<float>(1, B);
    // For B = 4 the values are 0, 0.5, 1, 0.5. Frames half a block apart thus add up to the
    // unwindowed signal: 0 + 1 and 0.5 + 0.5.
    for (std::uint64_t k = 0; k < B; ++k) {
        const double s = std::sin(static_cast<double>(k) * kPi / static_cast<double>(B));
        window_.data()[k] = static_cast<float>(s * s);
    }
    timeBuffer_ = vozedi::matrix<float>(1, B, 0.0f);
    heldOutput_ = vozedi::matrix<float>(channels, H, 0.0f);
    // A new preparation starts a new stream: no input of the old one stays.
    frames_ = {};
    heldInput_ = vozedi::matrix<float>(kMaxSources, H, 0.0f);
    // Shrinking to no rows with the same column count keeps the room, so resizeBuffers can add
    // rows without allocating.
    heldInput_.resize(0, H);
    filter_ = vozedi::fftfilt();
    accumulator_ = {};
    ownSpectra_ = {};
    ownDirection_.fill(-1);

    if (usableBlock && sampleRate > 0 && hrirSet_->ready) {
        try {
            const auto L = static_cast<std::int32_t>(hrirSet_->leftResponses.columns());
            filter_ = vozedi::fftfilt(blockSize_, L);
            // Shared spectra serve only the transform length they were made for.
            if (spectra_ != nullptr && (spectra_->set != hrirSet_ || spectra_->nfft != filter_.nfft()))
                spectra_ = nullptr;
            filter_.preparetail(channels, B);
            const std::uint64_t bins = static_cast<std::uint64_t>(filter_.nfft()) / 2 + 1;
            accumulator_ = vozedi::matrix<complexbin>(channels, bins, complexbin{0.0f, 0.0f});
            pairWritten_.assign(channels / 2, false);
            frames_ = vozedi::matrix<float>(1, B, 0.0f);
            // Two rows for each source, left at 2 * s and right after it, as resolveRoutes
            // addresses them.
            ownSpectra_ = vozedi::matrix<complexbin>(2 * kMaxSources, bins, complexbin{0.0f, 0.0f});
            // Set last, so an exception above leaves it false; those other than failure, such as
            // std::bad_alloc, pass on to the caller.
            prepared_ = true;
        } catch (const vozedi::failure&) {
            filter_ = vozedi::fftfilt();
        }
    }
    resizeBuffers();
    return prepared_;
}

// Silences the stream but keeps layout, routes and spectra, so rendering can go on without
// prepare.
void Processor::reset() noexcept
{
    std::fill_n(heldInput_.data(), heldInput_.numel(), 0.0f);
    std::fill_n(heldOutput_.data(), heldOutput_.numel(), 0.0f);
    filter_.cleartail();
}

void Processor::prefetch() const noexcept
{
    auto matrixBytes = [](const auto& m) { vozedi::prefetchbytes(m.data(), m.numel() * sizeof(*m.data())); };
    matrixBytes(heldInput_);
    matrixBytes(heldOutput_);
    matrixBytes(frames_);
    matrixBytes(timeBuffer_);
    matrixBytes(window_);
    matrixBytes(accumulator_);
    filter_.prefetch();
    if (spectra_ != nullptr) {
        matrixBytes(spectra_->left);
        matrixBytes(spectra_->right);
    }
}

bool Processor::holdsSignal() const noexcept
{
    const auto nonzero
        = [](const vozedi::matrix<float>& m) { return std::any_of(m.data(), m.data() + m.numel(), [](float v) { return v != 0.0f; }); };
    return nonzero(heldInput_) || nonzero(heldOutput_) || nonzero(filter_.tail());
}

// Tests the sizes that the adding and swapping loops rely on. A processor is not alike itself,
// since absorbing itself would clear its own state.
bool Processor::alike(const Processor& other) const noexcept
{
    return &other != this && prepared_ && other.prepared_ && other.numChannels_ == numChannels_ && other.blockSize_ == blockSize_
        && other.filter_.nfft() == filter_.nfft() && other.heldOutput_.rows() == heldOutput_.rows()
        && other.heldOutput_.columns() == heldOutput_.columns() && other.filter_.tail().rows() == filter_.tail().rows()
        && other.filter_.tail().columns() == filter_.tail().columns();
}

// Adds the output that other still owes to this processor's own. alike has already matched the
// held sizes, so absorb cannot refuse after the tail has moved. other's held input is discarded,
// not added.
bool Processor::absorbPendingOutput(Processor& other) noexcept
{
    if (!alike(other) || !filter_.absorbtail(other.filter_))
        return false;
    absorb(heldOutput_, other.heldOutput_);
    std::fill_n(other.heldInput_.data(), other.heldInput_.numel(), 0.0f);
    return true;
}

// Swaps the held input of the chosen sources, and the held output and tail of the channels that
// depend on them alone. The tests all come before the first swap, so false means nothing has
// changed.
bool Processor::handOver(Processor& to, SourceSet sources) noexcept
{
    const std::uint64_t H = heldInput_.columns();
    for (std::size_t s = 0; s < kMaxSources; ++s)
        if (sources[s] && (s >= heldInput_.rows() || s >= to.heldInput_.rows()))
            return false;
    if (!alike(to) || to.heldInput_.columns() != H)
        return false;
    for (std::size_t s = 0; s < kMaxSources; ++s)
        if (sources[s])
            std::swap_ranges(heldInput_.data() + s * H, heldInput_.data() + (s + 1) * H, to.heldInput_.data() + s * H);
    const std::uint64_t channels = static_cast<std::uint64_t>(numChannels_);
    const std::uint64_t held = heldOutput_.columns();
    for (std::uint64_t o = 0; o < channels; ++o) {
        // True when a source outside the choice also feeds the pair, or when no source does; such
        // channels stay. If sources 0 and 1 share pair 0, handing over 0 alone moves its input but
        // not channels 0 and 1.
        if (rendersPair(o / 2, ~sources))
            continue;
        std::swap_ranges(heldOutput_.data() + o * held, heldOutput_.data() + (o + 1) * held, to.heldOutput_.data() + o * held);
        filter_.exchangetailrow(to.filter_, o);
    }
    return true;
}

// Arguments are tested before anything is stored, so false leaves the old layout. An empty layout
// is accepted only for preset 0, where the pointers may be null. The constructor reserved
// kMaxSources places, so these three resizes do not allocate.
bool Processor::setLayout(std::int32_t presetNumber, const float* azimuths, const float* elevations, const std::uint64_t* pairs,
    std::size_t count)
{
    if (count > kMaxSources || (count == 0 && presetNumber != 0))
        return false;
    if (count > 0 && (azimuths == nullptr || elevations == nullptr || pairs == nullptr))
        return false;
    presetNumber_ = presetNumber;
    numSources_ = count;
    azimuths_.resize(1, count);
    elevations_.resize(1, count);
    sourcePair_.resize(1, count);
    std::copy_n(azimuths, count, azimuths_.data());
    std::copy_n(elevations, count, elevations_.data());
    std::copy_n(pairs, count, sourcePair_.data());
    resizeBuffers();
    return true;
}

void Processor::resizeBuffers()
{
    resolveRoutes();
    if (presetNumber_ == 0 || blockSize_ == 0)
        return;
    const std::uint64_t B = static_cast<std::uint64_t>(blockSize_);
    heldInput_.resize(numSources_, B / 2, 0.0f);
}

void Processor::setDirectionTransform(float azimuthScale, float azimuthOffset, float elevationScale, float elevationOffset)
{
    azimuthScale_ = azimuthScale;
    azimuthOffset_ = azimuthOffset;
    elevationScale_ = elevationScale;
    elevationOffset_ = elevationOffset;
    resolveRoutes();
}

// Presets up to 100 get the scale and offset, with elevation limited to a quarter turn either way;
// higher ones use the angles as given. -1 stands for no usable direction and makes the source
// silent.
std::int32_t Processor::directionFor(std::int32_t presetNumber, float azimuth, float elevation) const noexcept
{
    const vozedi::hrirtools& set = *hrirSet_;
    float a = azimuth;
    float e = elevation;
    if (presetNumber <= 100) {
        a = a * azimuthScale_ + azimuthOffset_;
        e = e * elevationScale_ + elevationOffset_;
        double limited = static_cast<double>(e);
        limited = std::min(limited, kHalfPi);
        limited = std::max(limited, -kHalfPi);
        e = static_cast<float>(limited);
    }
    // Tested after the transform, so an azimuth that overflowed in scaling is caught as well.
    if (!set.ready || !std::isfinite(a) || !std::isfinite(e))
        return -1;
    try {
        // The lookup ignores the side of the azimuth; resolveRoutes recovers it by swapping left
        // and right.
        const std::int32_t d = set.sph2mes(std::fabs(a), e);
        if (set.responseRow(d) >= 0)
            return d;
    } catch (...) {
        // An angle the set cannot place: the source stays silent.
    }
    return -1;
}

// Rebuilds each route from scratch, so nothing from earlier spectra survives. It is noexcept, so
// exceptions from the transforms are caught below and turn into an inactive route.
void Processor::resolveRoutes() noexcept
{
    const std::uint64_t L = hrirSet_->leftResponses.columns();
    const std::uint64_t bins = ownSpectra_.columns();
    for (std::size_t s = 0; s < kMaxSources; ++s) {
        Route& route = routes_[s];
        route = Route{};
        if (s >= numSources_)
            continue;
        float a = azimuths_.data()[s];
        if (presetNumber_ <= 100)
            a = a * azimuthScale_ + azimuthOffset_;
        route.pair = sourcePair_.data()[s];
        // Azimuths a and -a share one direction, with the two responses exchanged. Exactly 0
        // counts as swapped.
        route.swapped = !(a > 0.0f);
        const bool pairFits = route.pair < static_cast<std::uint64_t>(numChannels_) / 2;
        const std::int32_t d = directionFor(presetNumber_, azimuths_.data()[s], elevations_.data()[s]);
        if (!pairFits || d < 0)
            continue;
        route.direction = d;
        route.active = true;
        if (!prepared_)
            continue;

        // The direction's spectra: shared, or transformed into the source's
        // own room when the direction is new to it.
        const complexbin* left = nullptr;
        const complexbin* right = nullptr;
        const std::int64_t row = spectra_ != nullptr ? spectra_->rowOf(d) : -1;
        if (row >= 0) {
            left = spectra_->left.data() + static_cast<std::uint64_t>(row) * bins;
            right = spectra_->right.data() + static_cast<std::uint64_t>(row) * bins;
        } else {
            complexbin* const ownLeft = ownSpectra_.data() + 2 * s * bins;
            complexbin* const ownRight = ownLeft + bins;
            if (ownDirection_[s] != d) {
                // Marked empty until both transforms succeed, so a half-written pair of rows is
                // not reused later.
                ownDirection_[s] = -1;
                try {
                    const float* const leftResponse = hrirSet_->leftResponse(d);
                    const float* const rightResponse = hrirSet_->rightResponse(d);
                    if (leftResponse == nullptr || rightResponse == nullptr) {
                        route.active = false;
                        continue;
                    }
                    filter_.fftforwardrow(leftResponse, L, ownLeft);
                    filter_.fftforwardrow(rightResponse, L, ownRight);
                    ownDirection_[s] = d;
                } catch (...) {
                    route.active = false;
                    continue;
                }
            }
            left = ownLeft;
            right = ownRight;
        }
        route.e0 = route.swapped ? right : left;
        route.e1 = route.swapped ? left : right;
    }
}

// Renders a whole block as two hops, the second continuing the state of the first; each buffer
// must hold blockSize_ samples.
template <typename T>
void Processor::process(const T* const* inputs, std::uint64_t numInputs, T* const* outputs, std::uint64_t numOutputs)
{
    const std::uint64_t H = static_cast<std::uint64_t>(blockSize_ / 2);
    for (std::uint64_t start = 0; start < 2 * H; start += H) {
        if (rendering())
            renderHop(inputs, numInputs, outputs, numOutputs, start, SourceSet().set());
        else
            bypassHop(outputs, numOutputs, start);
    }
}

// Renders half a block at the start of the buffers for the chosen sources; the others keep their
// held input untouched.
template <typename T>
void Processor::processHop(const T* const* inputs, std::uint64_t numInputs, T* const* outputs, std::uint64_t numOutputs, SourceSet rendered)
{
    if (rendering())
        renderHop(inputs, numInputs, outputs, numOutputs, 0, rendered);
    else
        bypassHop(outputs, numOutputs, 0);
}

// True when a chosen source feeds the pair, or none does, so that unfed channels still play out
// their tail. A pair fed only by sources outside the choice is left alone, buffers and state.
bool Processor::rendersPair(std::uint64_t pair, SourceSet rendered) const noexcept
{
    // A last odd channel has no pair and no source.
    if (pair >= static_cast<std::uint64_t>(numChannels_) / 2)
        return true;
    bool reached = false;
    for (std::size_t s = 0; s < numSources_; ++s) {
        if (routes_[s].pair != pair)
            continue;
        if (rendered[s])
            return true;
        reached = true;
    }
    return !reached;
}

// Reports once per run of bypassed hops; renderHop clears the flag, so the next run reports again.
template <typename T>
void Processor::bypassHop(T* const* outputs, std::uint64_t numOutputs, std::uint64_t start)
{
    if (!bypassReported_) {
        bypassReported_ = true;
        report("Bypassed processing");
    }
    const std::uint64_t H = static_cast<std::uint64_t>(blockSize_ / 2);
    for (std::uint64_t o = 0; outputs != nullptr && o < numOutputs; ++o)
        if (outputs[o] != nullptr)
            std::fill_n(outputs[o] + start, H, T(0));
}

// The output lags the input by one hop, because a sample is complete only after the two
// overlapping frames that contain it. Outputs are written after the last frame is taken, so input
// and output may share buffers.
template <typename T>
void Processor::renderHop(const T* const* inputs, std::uint64_t numInputs, T* const* outputs, std::uint64_t numOutputs, std::uint64_t start,
    SourceSet rendered)
{
    bypassReported_ = false;
    const std::uint64_t B = static_cast<std::uint64_t>(blockSize_);
    const std::uint64_t H = B / 2;
    const std::uint64_t S = numSources_;
    const float* const window = window_.data();
    const std::uint64_t bins = accumulator_.columns();
    // One frame and one result row of scratch serve every source and channel,
    // and spectra are summed straight from the filter's own buffer: a hop
    // touches little memory besides its running state, so a processor that
    // has been idle (the other voice of a change) starts without a long wait
    // for memory.
    float* const frame = frames_.data();
    float* const time = timeBuffer_.data();

    // A source's frame: the held half, then the new half scaled by 0.5,
    // windowed; the new half is held for the next hop.
    auto takeFrame = [&](std::uint64_t s) {
        float* const held = heldInput_.data() + s * H;
        const T* const in = inputs != nullptr && s < numInputs && inputs[s] != nullptr ? inputs[s] + start : nullptr;
        for (std::uint64_t k = 0; k < H; ++k)
            frame[k] = held[k] * window[k];
        for (std::uint64_t k = 0; k < H; ++k) {
            // Halved on entry and held that way, so the next hop uses the held half without
            // scaling it again. A missing input counts as silence.
            const float v = in != nullptr ? static_cast<float>(in[k]) * 0.5f : 0.0f;
            frame[H + k] = v * window[H + k];
            held[k] = v;
        }
    };

    // Back to time, and out: the first half of this hop's result over the
    // second half of the previous one.
    const double scale = 44100.0 / static_cast<double>(sampleRate_);
    // scale follows the rate: 1 at 44100, 0.5 at 88200. o also selects the channel's row of the
    // filter tail.
    auto emit = [&](std::uint64_t o, const complexbin* channelSpectrum) {
        filter_.fftbackwardrow(channelSpectrum, time, B, o);
        float* const held = heldOutput_.data() + o * H;
        T* const out = outputs != nullptr && o < numOutputs && outputs[o] != nullptr ? outputs[o] + start : nullptr;
        if (out != nullptr)
            for (std::uint64_t k = 0; k < H; ++k)
                out[k] = static_cast<T>(static_cast<double>(time[k] + held[k]) * scale);
        std::copy_n(time + H, H, held);
    };

    // Each source's spectrum times its responses, summed per pair in source
    // order (a source that reaches no channel only moves its input on); then
    // every rendered channel back to time.
    const std::uint64_t pairs = static_cast<std::uint64_t>(numChannels_) / 2;
    std::fill_n(pairWritten_.begin(), pairs, false);
    for (std::uint64_t s = 0; s < S; ++s) {
        if (!rendered[s])
            continue;
        takeFrame(s);
        const Route& route = routes_[s];
        if (!route.active || route.e0 == nullptr)
            continue;
        const complexbin* const spectrum = filter_.fftforwardrow(frame, B);
        // The rows of a pair lie together: pair 1 starts at row 2, and even + bins is row 3.
        complexbin* const even = accumulator_.data() + 2 * route.pair * bins;
        // The first source of a pair overwrites what the last hop left, so the accumulator needs
        // no clearing beforehand.
        if (pairWritten_[route.pair])
            multiplyAccumulate<true>(spectrum, route.e0, route.e1, even, even + bins, bins);
        else
            multiplyAccumulate<false>(spectrum, route.e0, route.e1, even, even + bins, bins);
        pairWritten_[route.pair] = true;
    }
    for (std::uint64_t d = 0; d < pairs; ++d) {
        if (!rendersPair(d, rendered))
            continue;
        complexbin* const even = accumulator_.data() + 2 * d * bins;
        // No active source wrote here, so the sums of an earlier hop are cleared; emit still plays
        // out the tail.
        if (!pairWritten_[d])
            std::fill_n(even, 2 * bins, complexbin{0.0f, 0.0f});
        emit(2 * d, even);
        emit(2 * d + 1, even + bins);
    }
    const std::uint64_t channels = static_cast<std::uint64_t>(numChannels_);
    // An odd last channel belongs to no pair; it gets a silent spectrum each hop.
    if (channels % 2 != 0) {
        complexbin* const last = accumulator_.data() + (channels - 1) * bins;
        std::fill_n(last, bins, complexbin{0.0f, 0.0f});
        emit(channels - 1, last);
    }
    // Buffers beyond the channel count are silenced rather than left with old samples.
    for (std::uint64_t o = channels; outputs != nullptr && o < numOutputs; ++o)
        if (outputs[o] != nullptr)
            std::fill_n(outputs[o] + start, H, T(0));
}

template void Processor::process<double>(const double* const*, std::uint64_t, double* const*, std::uint64_t);
template void Processor::process<float>(const float* const*, std::uint64_t, float* const*, std::uint64_t);
template void Processor::processHop<double>(const double* const*, std::uint64_t, double* const*, std::uint64_t, SourceSet);
template void Processor::processHop<float>(const float* const*, std::uint64_t, float* const*, std::uint64_t, SourceSet);

} // namespace Orvik
