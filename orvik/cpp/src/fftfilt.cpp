#include "fftfilt.h"

#include <fftw3.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace vozedi {

static_assert(sizeof(complexbin) == sizeof(fftwf_complex) && offsetof(complexbin, r) == 0 && offsetof(complexbin, i) == sizeof(float),
    "complexbin must be laid out like fftwf_complex");

namespace {

constexpr std::int64_t kLargestTransform = std::int64_t(1) << 30;

// Keeps the shared library that holds `function` loaded for the rest of the
// process, whoever unloads the library that loaded it.
void keeploaded(void* function) noexcept
{
    Dl_info info{};
    if (::dladdr(function, &info) != 0 && info.dli_fname != nullptr)
        (void)::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Once per load of this code: FFTW's own planner lock, for whoever else in the
// process plans with the same library (another plug-in in the same host).
// The lock's hooks, set in FFTW, point into FFTW's threads library, and FFTW
// keeps its planner and wisdom for the process: both libraries stay loaded
// when a plug-in built with this code is unloaded (a host may load it again,
// and others may plan on), so that no hook is left pointing at unloaded code
// and the planner is neither lost nor made anew on each load.
void makeplannerthreadsafe() noexcept
{
    static const bool made = [] {
        keeploaded(reinterpret_cast<void*>(&fftwf_execute));
        keeploaded(reinterpret_cast<void*>(&fftwf_make_planner_thread_safe));
        fftwf_make_planner_thread_safe();
        return true;
    }();
    (void)made;
}

} // namespace

std::mutex& fftwplannerlock() noexcept
{
    static std::mutex lock;
    return lock;
}

// The plans, and the SIMD-aligned buffers they were made on and run on.
struct fftfilt::Plans {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
    // nfft samples: the zero-padded input; the inverse's result.
    float* input = nullptr;
    float* result = nullptr;
    // nfft/2 + 1 bins: the forward's result; the inverse's input (which the
    // inverse transform overwrites).
    fftwf_complex* spectrum = nullptr;
    // How many leading samples of the input may not be zero: the forward
    // transform leaves its input as it is, so only what a longer input wrote
    // beyond a shorter one needs clearing.
    std::uint64_t inputUsed = 0;
};

void fftfilt::PlansDeleter::operator()(Plans* plans) const noexcept
{
    {
        const std::lock_guard<std::mutex> guard(fftwplannerlock());
        if (plans->forward != nullptr)
            fftwf_destroy_plan(plans->forward);
        if (plans->inverse != nullptr)
            fftwf_destroy_plan(plans->inverse);
    }
    fftwf_free(plans->input);
    fftwf_free(plans->result);
    fftwf_free(plans->spectrum);
    delete plans;
}

fftfilt::fftfilt() noexcept = default;

std::int32_t fftfilt::transformlength(std::int32_t blockSize, std::int32_t responseLength) noexcept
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
        return 0;
    return static_cast<std::int32_t>(length);
}

fftfilt::fftfilt(std::int32_t blockSize, std::int32_t responseLength)
{
    const std::int64_t length = transformlength(blockSize, responseLength);
    if (length == 0)
        VOZEDI_FAIL("fftfilt",
            "Block and response lengths must not be negative and must add up to between 2 and " + std::to_string(kLargestTransform) + ".");

    const auto n = static_cast<std::size_t>(length);
    std::unique_ptr<Plans, PlansDeleter> plans(new Plans);
    plans->input = fftwf_alloc_real(n);
    plans->result = fftwf_alloc_real(n);
    plans->spectrum = fftwf_alloc_complex(n / 2 + 1);
    if (plans->input == nullptr || plans->result == nullptr || plans->spectrum == nullptr)
        throw std::bad_alloc();
    std::fill_n(plans->input, n, 0.0f);
    std::fill_n(plans->result, n, 0.0f);
    std::memset(plans->spectrum, 0, (n / 2 + 1) * sizeof(fftwf_complex));
    {
        makeplannerthreadsafe();
        const std::lock_guard<std::mutex> guard(fftwplannerlock());
        const int size = static_cast<int>(length);
        plans->forward = fftwf_plan_dft_r2c_1d(size, plans->input, plans->spectrum, FFTW_ESTIMATE);
        plans->inverse = fftwf_plan_dft_c2r_1d(size, plans->spectrum, plans->result, FFTW_ESTIMATE);
    }
    if (plans->forward == nullptr || plans->inverse == nullptr)
        throw std::bad_alloc();

    nfft_ = static_cast<std::int32_t>(length);
    tail_ = matrix<float>();
    plans_ = std::move(plans);
}

fftfilt::fftfilt(fftfilt&& other) noexcept
    : nfft_(std::exchange(other.nfft_, 0)), tail_(std::move(other.tail_)), plans_(std::move(other.plans_))
{
}

fftfilt& fftfilt::operator=(fftfilt&& other) noexcept
{
    if (this != &other) {
        nfft_ = std::exchange(other.nfft_, 0);
        tail_ = std::move(other.tail_);
        plans_ = std::move(other.plans_);
    }
    return *this;
}

fftfilt::~fftfilt() = default;

void fftfilt::requireplans(const char* function) const
{
    if (!plans_)
        VOZEDI_FAIL(function, "The filter has no transform plans.");
}

void fftfilt::preparetail(std::uint64_t rows, std::uint64_t blockSize)
{
    requireplans("preparetail");
    const std::uint64_t length = static_cast<std::uint64_t>(nfft_);
    if (blockSize > length)
        VOZEDI_FAIL("preparetail", "Output buffer size must be smaller or equal to " + std::to_string(nfft_));
    tail_.resize(rows, length - blockSize, 0.0f);
    std::fill_n(tail_.data(), tail_.numel(), 0.0f);
}

void fftfilt::cleartail() noexcept { std::fill_n(tail_.data(), tail_.numel(), 0.0f); }

void prefetchbytes(const void* data, std::size_t bytes) noexcept
{
    const char* const start = static_cast<const char*>(data);
    if (start == nullptr)
        return;
    // One request per 64-byte cache line.
    for (std::size_t at = 0; at < bytes; at += 64)
        __builtin_prefetch(start + at, 0, 3);
}

void fftfilt::prefetch() const noexcept
{
    prefetchbytes(tail_.data(), tail_.numel() * sizeof(float));
    if (!plans_)
        return;
    const std::size_t n = static_cast<std::size_t>(nfft_);
    prefetchbytes(plans_->input, n * sizeof(float));
    prefetchbytes(plans_->result, n * sizeof(float));
    prefetchbytes(plans_->spectrum, (n / 2 + 1) * sizeof(fftwf_complex));
}

bool fftfilt::absorbtail(fftfilt& other) noexcept { return &other != this && absorb(tail_, other.tail_); }

bool fftfilt::exchangetailrow(fftfilt& other, std::uint64_t row) noexcept
{
    if (&other == this || tail_.rows() != other.tail_.rows() || tail_.columns() != other.tail_.columns() || row >= tail_.rows())
        return false;
    const std::uint64_t n = tail_.columns();
    std::swap_ranges(tail_.data() + row * n, tail_.data() + (row + 1) * n, other.tail_.data() + row * n);
    return true;
}

void fftfilt::fftforward(const matrix<float>& input, matrix<complexbin>& output)
{
    requireplans("fftforward");
    const std::uint64_t length = static_cast<std::uint64_t>(nfft_);
    if (input.columns() > length)
        VOZEDI_FAIL("fftforward", "Input buffer size must be smaller or equal to " + std::to_string(nfft_));

    const std::uint64_t binCount = length / 2 + 1;
    if (output.rows() != input.rows() || output.columns() != binCount)
        output.resize(input.rows(), binCount, complexbin{0.0f, 0.0f});

    const std::uint64_t n = input.columns();
    for (std::uint64_t i = 0; i < input.rows(); ++i) {
        padinput(input.data() + i * n, n);
        std::memcpy(output.data() + i * binCount, forwardpadded(), binCount * sizeof(complexbin));
    }
}

void fftfilt::fftforwardrow(const float* input, std::uint64_t count, complexbin* output)
{
    std::memcpy(output, fftforwardrow(input, count), (static_cast<std::size_t>(nfft_) / 2 + 1) * sizeof(complexbin));
}

const complexbin* fftfilt::fftforwardrow(const float* input, std::uint64_t count)
{
    requireplans("fftforwardrow");
    if (count > static_cast<std::uint64_t>(nfft_))
        VOZEDI_FAIL("fftforwardrow", "Input buffer size must be smaller or equal to " + std::to_string(nfft_));
    padinput(input, count);
    return forwardpadded();
}

void fftfilt::padinput(const float* input, std::uint64_t count) noexcept
{
    Plans& plans = *plans_;
    std::copy_n(input, count, plans.input);
    if (plans.inputUsed > count)
        std::fill(plans.input + count, plans.input + plans.inputUsed, 0.0f);
    plans.inputUsed = count;
}

const complexbin* fftfilt::forwardpadded() noexcept
{
    fftwf_execute(plans_->forward);
    return reinterpret_cast<const complexbin*>(plans_->spectrum);
}

void fftfilt::preparebackward(const char* function, const matrix<complexbin>& input, matrix<float>& output)
{
    requireplans(function);
    const std::uint64_t length = static_cast<std::uint64_t>(nfft_);
    const std::uint64_t binCount = length / 2 + 1;
    if (input.columns() != binCount)
        VOZEDI_FAIL(function, "Input buffer size must be equal to " + std::to_string(binCount));
    if (output.rows() != input.rows())
        VOZEDI_FAIL(function, "Output channel size must be equal to input.");
    const std::uint64_t block = output.columns();
    if (block > length)
        VOZEDI_FAIL(function, "Output buffer size must be smaller or equal to " + std::to_string(nfft_));
    const std::uint64_t tailLength = length - block;
    if (tail_.rows() != input.rows() || tail_.columns() != tailLength)
        tail_.resize(input.rows(), tailLength, 0.0f);
}

void fftfilt::fftbackward(const matrix<complexbin>& input, matrix<float>& output)
{
    preparebackward("fftbackward", input, output);
    const std::uint64_t binCount = input.columns();
    const std::uint64_t block = output.columns();
    for (std::uint64_t r = 0; r < input.rows(); ++r)
        backwardrow(input.data() + r * binCount, output.data() + r * block, block, r);
}

void fftfilt::fftbackwardrow(const matrix<complexbin>& input, matrix<float>& output, std::uint64_t row)
{
    preparebackward("fftbackwardrow", input, output);
    if (row >= input.rows())
        VOZEDI_FAIL("fftbackwardrow", "Row " + std::to_string(row) + " is beyond the input's " + std::to_string(input.rows()) + " rows.");
    backwardrow(input.data() + row * input.columns(), output.data() + row * output.columns(), output.columns(), row);
}

bool fftfilt::fftbackwardrow(const complexbin* input, float* output, std::uint64_t block, std::uint64_t row) noexcept
{
    const std::uint64_t length = static_cast<std::uint64_t>(nfft_);
    if (!plans_ || input == nullptr || output == nullptr || block > length || row >= tail_.rows() || tail_.columns() != length - block)
        return false;
    backwardrow(input, output, block, row);
    return true;
}

void fftfilt::backwardrow(const complexbin* input, float* output, std::uint64_t block, std::uint64_t row) noexcept
{
    const std::uint64_t length = static_cast<std::uint64_t>(nfft_);
    const std::uint64_t binCount = length / 2 + 1;
    const std::uint64_t tailLength = length - block;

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
    float* const result = plans_->result;
    // The inverse transform overwrites its input: it runs on a copy.
    std::memcpy(plans_->spectrum, input, binCount * sizeof(fftwf_complex));
    fftwf_execute(plans_->inverse);
    float* const out = output;
    float* const pending = tail_.data() + row * tailLength;

    for (std::uint64_t k = 0; k < block; ++k)
        out[k] = result[k] * scale;
    for (std::uint64_t k = 0; k < landing; ++k)
        out[hop + k] = out[hop + k] + pending[k];
    for (std::uint64_t k = 0; k < carried; ++k)
        pending[k] = pending[hop + k] + result[block + k] * scale;
    for (std::uint64_t k = carried; k < tailLength; ++k)
        pending[k] = 0.0f + result[block + k] * scale;
}

} // namespace vozedi
