// Block FFT convolution on FFTW's single-precision real transforms.
//
// A filter fixes one power-of-two transform length nfft >= B + L for blocks of
// B samples and responses of L samples. fftforward turns the rows of a real
// matrix into half spectra; fftbackward turns rows of half spectra back into
// blocks of B samples and carries whatever lies beyond B samples into later
// calls, for frames that advance by B/2 samples per call.
//
// Construction makes the transform plans (FFTW_ESTIMATE: planning costs
// microseconds and runs no trial transforms) and destruction frees them, both
// under one process-wide lock, since FFTW's planner is not thread-safe; the
// planner is also made thread-safe for other users of the same FFTW library in
// the process. Keep both off the audio thread. After set-up (construction and
// preparetail, or the first fftbackward), and with outputs that already have
// their size, neither transform allocates, locks or plans. Transforms run on
// the filter's own aligned buffers, so rows of any alignment give the same
// bits. A filter is used by one thread at a time.
#pragma once

#include "matrix.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vozedi {

// The lock that serialises every FFTW plan creation and destruction of the
// library.
std::mutex& fftwplannerlock() noexcept;

// Asks for `bytes` bytes at `data` to be brought into the cache (a hint: it
// reads nothing that a caller sees and may be dropped).
void prefetchbytes(const void* data, std::size_t bytes) noexcept;

class fftfilt {
public:
    // No transform length and no plans; the transforms fail until a filter is
    // built for a block size.
    fftfilt() noexcept;

    // nfft = the next power of two at or above blockSize + responseLength. Both
    // must be non-negative and nfft between 2 and 2^30, otherwise the
    // construction fails.
    fftfilt(std::int32_t blockSize, std::int32_t responseLength);

    fftfilt(fftfilt&&) noexcept;
    fftfilt& operator=(fftfilt&&) noexcept;
    fftfilt(const fftfilt&) = delete;
    fftfilt& operator=(const fftfilt&) = delete;
    ~fftfilt();

    std::int32_t nfft() const noexcept { return nfft_; }

    // The transform length a filter for these sizes has (0: none; the
    // construction fails).
    static std::int32_t transformlength(std::int32_t blockSize, std::int32_t responseLength) noexcept;

    // The convolution tail still to be added, one row per channel.
    const matrix<float>& tail() const noexcept { return tail_; }

    // Sizes the tail for `rows` channels and output blocks of `blockSize`
    // samples and clears it, as the first fftbackward with such an output
    // would; lets the caller take that allocation off the audio thread.
    void preparetail(std::uint64_t rows, std::uint64_t blockSize);

    // Zeros the pending tail, keeping its size: the next fftbackward adds
    // nothing from earlier calls. Allocates nothing.
    void cleartail() noexcept;

    // Asks for the filter's memory (its buffers and its tail) to be brought
    // into the cache ahead of a transform; changes nothing.
    void prefetch() const noexcept;

    // Adds `other`'s pending tail to this one's and zeros it there, so that
    // what both filters still owe comes out of this one (the filters run in
    // step, frame for frame). Tails of different shapes: returns false and
    // nothing changes. Allocates nothing.
    bool absorbtail(fftfilt& other) noexcept;

    // Exchanges row `row` of the pending tail with `other`'s (tails of the
    // same shape, filters in step): what one channel still owes moves to the
    // other filter. Otherwise returns false and nothing changes. Allocates
    // nothing.
    bool exchangetailrow(fftfilt& other, std::uint64_t row) noexcept;

    // output = rows x (nfft/2 + 1): row i is the half spectrum of input row i
    // zero-padded to nfft. The input may not have more than nfft columns.
    void fftforward(const matrix<float>& input, matrix<complexbin>& output);

    // One row: output (nfft/2 + 1 bins, the caller's) = the half spectrum of
    // the `count` samples at `input` zero-padded to nfft (count <= nfft).
    // Allocates nothing.
    void fftforwardrow(const float* input, std::uint64_t count, complexbin* output);
    // The same, the half spectrum left in the filter's own buffer: valid
    // until its next transform.
    const complexbin* fftforwardrow(const float* input, std::uint64_t count);

    // input: rows x (nfft/2 + 1) spectra; output: rows x B, sized by the
    // caller, B <= nfft. Row r of the output receives the first B samples of
    // the inverse transform of input row r divided by nfft, with the pending
    // tail added to its second half; the rest of the inverse transform joins
    // the tail.
    void fftbackward(const matrix<complexbin>& input, matrix<float>& output);

    // fftbackward for row `row` alone: the other rows of the output and the
    // tail stay as they are.
    void fftbackwardrow(const matrix<complexbin>& input, matrix<float>& output, std::uint64_t row);

    // The same for one spectrum (nfft/2 + 1 bins at `input`) into `block`
    // samples at `output`, with tail row `row`, for a tail that preparetail
    // sized for blocks of `block` samples and more than `row` rows: one
    // scratch row serves every channel. Otherwise returns false and nothing
    // changes. Allocates nothing.
    bool fftbackwardrow(const complexbin* input, float* output, std::uint64_t block, std::uint64_t row) noexcept;

private:
    struct Plans;
    struct PlansDeleter {
        void operator()(Plans* plans) const noexcept;
    };

    void requireplans(const char* function) const;
    // Puts `count` (<= nfft) samples at the head of the zero-padded input
    // buffer.
    void padinput(const float* input, std::uint64_t count) noexcept;
    // Transforms the padded input buffer: the half spectrum, in the filter's
    // own buffer until its next transform.
    const complexbin* forwardpadded() noexcept;
    // Checks fftbackward's arguments and sizes the tail for them.
    void preparebackward(const char* function, const matrix<complexbin>& input, matrix<float>& output);
    // fftbackward's work for one row of checked arguments: the spectrum at
    // `input` into `block` samples at `output`, with tail row `row`.
    void backwardrow(const complexbin* input, float* output, std::uint64_t block, std::uint64_t row) noexcept;

    std::int32_t nfft_ = 0;
    matrix<float> tail_;
    // The plans with the aligned buffers they were made on.
    std::unique_ptr<Plans, PlansDeleter> plans_;
};

} // namespace vozedi
