#include "fftfilt.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace vozedi {

static_assert(std::is_same<kiss_fft_scalar, float>::value, "the filter works on single-precision KISS FFT");
static_assert(sizeof(ckiss) == sizeof(kiss_fft_cpx) && offsetof(ckiss, r) == offsetof(kiss_fft_cpx, r) &&
                  offsetof(ckiss, i) == offsetof(kiss_fft_cpx, i),
              "ckiss must be laid out like kiss_fft_cpx");

namespace {

constexpr std::int64_t kLargestTransform = std::int64_t(1) << 30;

kiss_fft_cpx* bins(ckiss* row) { return reinterpret_cast<kiss_fft_cpx*>(row); }
const kiss_fft_cpx* bins(const ckiss* row) { return reinterpret_cast<const kiss_fft_cpx*>(row); }

} // namespace

void fftfilt::PlanDeleter::operator()(kiss_fftr_state* plan) const noexcept
{
    kiss_fftr_free(plan);
}

fftfilt::fftfilt() noexcept = default;

fftfilt::fftfilt(std::int32_t blockSize, std::int32_t responseLength)
{
    // The next power of two at or above B + L. The sum is taken in 64 bits so
    // that no pair of sizes can overflow it; negative sizes, a sum below 2 or
    // above the largest supported transform leave no valid length.
    const std::int64_t sum = std::int64_t(blockSize) + std::int64_t(responseLength);
    std::int64_t length = 0;
    if (blockSize >= 0 && responseLength >= 0 && sum >= 1 && sum <= kLargestTransform)
        length = static_cast<std::int64_t>(std::pow(2.0, std::ceil(std::log2(static_cast<double>(sum)))));
    const double exponent = length > 0 ? std::log2(static_cast<double>(length)) : -1.0;
    if (length < 2 || exponent != std::floor(exponent))
        VOZEDI_FAIL("fftfilt", "Audio buffer size must be of multiple 2.");

    nfft_ = static_cast<std::int32_t>(length);
    forwardPlan_.reset(kiss_fftr_alloc(nfft_, 0, nullptr, nullptr));
    inversePlan_.reset(kiss_fftr_alloc(nfft_, 1, nullptr, nullptr));
    if (!forwardPlan_ || !inversePlan_)
        throw std::bad_alloc();

    inputBuffer_ = matrix<float>(1, static_cast<std::uint64_t>(nfft_), 0.0f);
    tail_ = matrix<float>();
    outputBuffer_ = matrix<float>(1, static_cast<std::uint64_t>(nfft_), 0.0f);
}

fftfilt::fftfilt(fftfilt&& other) noexcept
    : nfft_(std::exchange(other.nfft_, 0)),
      inputBuffer_(std::move(other.inputBuffer_)),
      tail_(std::move(other.tail_)),
      outputBuffer_(std::move(other.outputBuffer_)),
      forwardPlan_(std::move(other.forwardPlan_)),
      inversePlan_(std::move(other.inversePlan_))
{
}

fftfilt& fftfilt::operator=(fftfilt&& other) noexcept
{
    if (this != &other) {
        nfft_ = std::exchange(other.nfft_, 0);
        inputBuffer_ = std::move(other.inputBuffer_);
        tail_ = std::move(other.tail_);
        outputBuffer_ = std::move(other.outputBuffer_);
        forwardPlan_ = std::move(other.forwardPlan_);
        inversePlan_ = std::move(other.inversePlan_);
    }
    return *this;
}

fftfilt::~fftfilt() = default;

void fftfilt::requireplans(const char* function) const
{
    if (!forwardPlan_ || !inversePlan_)
        VOZEDI_FAIL(function, "The filter has no transform plans.");
}

void fftfilt::preparetail(std::uint64_t rows, std::uint64_t blockSize)
{
    requireplans("preparetail");
    const std::uint64_t length = static_cast<std::uint64_t>(nfft_);
    if (blockSize > length)
        VOZEDI_FAIL("preparetail", "Ouput buffer size must be smaller or equal to " + std::to_string(nfft_));
    tail_.resize(rows, length - blockSize, 0.0f);
    std::fill_n(tail_.data(), tail_.numel(), 0.0f);
}

void fftfilt::fftforward(const matrix<float>& input, matrix<ckiss>& output)
{
    requireplans("fftforward");
    const std::uint64_t length = static_cast<std::uint64_t>(nfft_);
    if (input.columns() > length)
        VOZEDI_FAIL("fftforward", "Input buffer size must be smaller or equal to " + std::to_string(nfft_));

    const std::uint64_t binCount = length / 2 + 1;
    if (output.rows() != input.rows() || output.columns() != binCount)
        output.resize(input.rows(), binCount, ckiss{0.0f, 0.0f});

    // Rows of the full length are transformed where they are.
    const std::uint64_t n = input.columns();
    if (n == length) {
        for (std::uint64_t i = 0; i < input.rows(); ++i)
            kiss_fftr(forwardPlan_.get(), input.data() + i * n, bins(output.data() + i * binCount));
        return;
    }

    // The padding is cleared once per call: every row is copied over the
    // same leading n columns, so it stays zero for all of them.
    float* padded = inputBuffer_.data();
    std::fill(padded + n, padded + length, 0.0f);
    for (std::uint64_t i = 0; i < input.rows(); ++i) {
        std::copy_n(input.data() + i * n, n, padded);
        kiss_fftr(forwardPlan_.get(), padded, bins(output.data() + i * binCount));
    }
}

void fftfilt::fftbackward(const matrix<ckiss>& input, matrix<float>& output)
{
    requireplans("fftbackward");
    const std::uint64_t length = static_cast<std::uint64_t>(nfft_);
    const std::uint64_t binCount = length / 2 + 1;
    if (input.columns() != binCount)
        VOZEDI_FAIL("fftbackward", "Input buffer size must be equal to " + std::to_string(binCount));
    if (output.rows() != input.rows())
        VOZEDI_FAIL("fftbackward", "Output channel size must be equal to input.");
    const std::uint64_t block = output.columns();
    if (block > length)
        VOZEDI_FAIL("fftbackward", "Ouput buffer size must be smaller or equal to " + std::to_string(nfft_));

    const std::uint64_t rows = input.rows();
    const std::uint64_t tailLength = length - block;
    if (tail_.rows() != rows || tail_.columns() != tailLength)
        tail_.resize(rows, tailLength, 0.0f);

    // Each call is one frame, half a block after the previous one: tail entry
    // k holds what earlier frames left for block position hop + k. When the
    // tail is shorter than the hop (block sizes that are not powers of two),
    // all of it lands in this block and nothing older carries over.
    const std::uint64_t hop = block / 2;
    const std::uint64_t landing = std::min(hop, tailLength);
    const std::uint64_t carried = tailLength > hop ? tailLength - hop : 0;

    // Multiplying by the reciprocal of a power of two rounds exactly like
    // dividing by it.
    const float scale = 1.0f / static_cast<float>(nfft_);
    float* const result = outputBuffer_.data();
    for (std::uint64_t r = 0; r < rows; ++r) {
        kiss_fftri(inversePlan_.get(), bins(input.data() + r * binCount), result);
        float* const out = output.data() + r * block;
        float* const pending = tail_.data() + r * tailLength;

        for (std::uint64_t k = 0; k < block; ++k)
            out[k] = result[k] * scale;
        for (std::uint64_t k = 0; k < landing; ++k)
            out[hop + k] = out[hop + k] + pending[k];
        for (std::uint64_t k = 0; k < carried; ++k)
            pending[k] = pending[hop + k] + result[block + k] * scale;
        for (std::uint64_t k = carried; k < tailLength; ++k)
            pending[k] = 0.0f + result[block + k] * scale;
    }
}

} // namespace vozedi
