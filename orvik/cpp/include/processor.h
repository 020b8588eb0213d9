// The binaural renderer: a set of virtual speakers (sources), each one input
// channel with a direction and an output pair, rendered through the measured
// head-related impulse responses of a set by overlapped FFT filtering.
//
// The processor works on blocks of B samples (B even, fixed at preparation),
// each handled as two hops of H = B/2 samples. At every hop it forms, per
// source, a frame of B samples from the previous and the new half of the
// input (both scaled by 0.5), weights it with a sin^2 window whose
// overlapping halves sum to one, transforms it, multiplies the spectrum with
// the precomputed spectra of the source's response pair, sums the products
// into per-channel spectra, transforms each channel back (the filter carries
// the part beyond B samples into later hops) and emits H samples by
// overlapping the first half of the new result with the second half of the
// previous one. A source with a positive azimuth renders the left-ear response
// on the even channel of its pair and the right-ear response on the odd one; a
// source with any other azimuth the other way round. So for a fixed layout the
// output is the linear convolution of every source with its responses, times
// 0.5 x 44100 / sample rate, delayed by H samples.
//
// Everything between the input conversion and the output scaling is single
// precision; inputs and outputs are double (or float).
//
// Spectra: a source renders with its direction's spectra from the shared
// ResponseSpectra in hand when they hold its direction; otherwise the
// processor transforms that direction's responses into room of its own,
// reserved at preparation, when the source's direction changes (a layout, a
// direction transform or a preparation). A user whose layouts are known hands
// in spectra of all their directions, so that a layout change transforms
// nothing; spectra memory then grows with the directions in use, never with
// the set's direction count.
//
// Threads: prepare, setResponseSet and setResponseSpectra allocate and belong
// to the preparing thread; the layout calls belong to it too, or to the audio
// thread between hops (a layout change reuses the room reserved at
// preparation and allocates nothing). A set and its spectra, once made, are
// only read: processors may share them.
// process and processHop allocate nothing, take no lock and look nothing up:
// each source's measured direction is found when the layout, the direction
// transform or the set changes. The processor never throws a vozedi::failure:
// a failed step leaves it bypassed.
#pragma once

#include "fftfilt.h"
#include "hrirtools.h"
#include "matrix.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace Orvik {

// The forward transforms of the responses of some of a set's directions (the
// ones a user's layouts render), for one transform length: what a processor
// multiplies its frames with. Made off the audio thread, then only read, so
// processors may share them.
struct ResponseSpectra {
    // The set they were made from.
    std::shared_ptr<const vozedi::hrirtools> set;
    // The transform length.
    std::int32_t nfft = 0;
    // The measured directions transformed, ascending and distinct.
    std::vector<std::int32_t> directions;
    // Row r: the half spectrum of directions[r]'s left-ear (right-ear) response.
    vozedi::matrix<vozedi::complexbin> left;
    vozedi::matrix<vozedi::complexbin> right;

    // The row of a measured direction, -1 for one that was not transformed.
    std::int64_t rowOf(std::int32_t direction) const noexcept;
};

// The spectra of the given measured directions of a ready set for transforms
// of nfft samples (a power of two no shorter than the responses); duplicates
// and directions the set does not have are left out. Allocates, and plans a
// filter of its own: not for the audio thread. Fails (vozedi::failure) for a
// set that is not ready or an unusable length.
std::shared_ptr<const ResponseSpectra> makeResponseSpectra(std::shared_ptr<const vozedi::hrirtools> set, std::int32_t nfft,
    std::vector<std::int32_t> directions);

class Processor {
public:
    // Where the processor reports its state changes ("Bypassed processing").
    // Called on the audio thread; null reports nothing.
    using LogSink = void (*)(std::string_view message);

    // Most sources a layout may have.
    static constexpr std::size_t kMaxSources = 12;
    // Some of a layout's sources, by number.
    using SourceSet = std::bitset<kMaxSources>;

    // Six channels, 44100 Hz, no block, no layout, no set.
    Processor();
    explicit Processor(std::int32_t numChannels);

    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    void setLogSink(LogSink sink) noexcept { logSink_ = sink; }

    // The response set ---------------------------------------------------------

    // Replaces the set. The processor cannot render with it before the next
    // prepare, which transforms its responses.
    void setResponseSet(vozedi::hrirtools set);
    // Replaces the set with a shared one (null: no set), and with spectra
    // already made from it, which the next prepare takes instead of
    // transforming the responses again when their transform length is the
    // one it needs (spectra of another set are ignored).
    void setResponseSet(std::shared_ptr<const vozedi::hrirtools> set, std::shared_ptr<const ResponseSpectra> spectra = nullptr);
    // Hands in spectra made from the current set for the transform length of
    // the last successful preparation (null: none); others are refused
    // (returns false, nothing changes). Sources re-resolve their spectra.
    bool setResponseSpectra(std::shared_ptr<const ResponseSpectra> spectra);
    // An empty set named "unknown", not ready: the processor is bypassed.
    void clearResponseSet();
    const vozedi::hrirtools& responseSet() const noexcept { return *hrirSet_; }
    // The set as shared, and the shared spectra in hand (null: none).
    const std::shared_ptr<const vozedi::hrirtools>& sharedResponseSet() const noexcept { return hrirSet_; }
    const std::shared_ptr<const ResponseSpectra>& responseSpectra() const noexcept { return spectra_; }

    // Preparation --------------------------------------------------------------

    // Sets the rate (whole hertz) and the block size B, rebuilds every
    // block-sized buffer with zeros (held halves, frames and the filter's tail
    // included) and, with a ready set, builds the filter for B and the set's
    // response length, keeps the spectra in hand if they were made for its
    // transform length (drops them otherwise) and transforms the responses of
    // the layout's sources that they do not hold. Reserves room for a
    // layout of up to kMaxSources sources. Returns whether the processor can
    // render once it has a layout: false for a set that is not ready, a block
    // size that is odd or below 2, a rate that is not positive, or a failed
    // step.
    bool prepare(std::int32_t sampleRate, std::int32_t blockSize);

    // Layout -------------------------------------------------------------------

    // Sets the layout number (0 = none) and, for each of `count` sources, its
    // azimuth and elevation in radians and its output pair (channels 2d and
    // 2d + 1), then calls resizeBuffers. A count above kMaxSources, or 0 with a
    // non-zero layout number, is refused (returns false, nothing changes).
    bool setLayout(std::int32_t presetNumber, const float* azimuths, const float* elevations, const std::uint64_t* pairs,
        std::size_t count);

    // Sizes the per-source frames and held input halves for the layout (new
    // rows start at zero, kept rows keep their running state) and finds each
    // source's measured direction. Nothing happens before a layout and a
    // preparation.
    void resizeBuffers();

    // The measured direction that a source at (azimuth, elevation), radians,
    // renders with under a layout number and the current direction transform
    // (-1: none, no set, or a direction whose responses the set does not
    // hold).
    std::int32_t directionFor(std::int32_t presetNumber, float azimuth, float elevation) const noexcept;

    // Every azimuth becomes azimuth x scale + offset and every elevation
    // likewise (layout numbers up to 100 only), the elevation then limited to
    // [-pi/2, pi/2]. Defaults: scale 1, offset 0.
    void setDirectionTransform(float azimuthScale, float azimuthOffset, float elevationScale, float elevationOffset);

    // Rendering ----------------------------------------------------------------

    // Whether a call renders: a layout, a ready set and a successful
    // preparation. Otherwise every call writes zeros to its outputs and the
    // first such call after rendering (or ever) reports "Bypassed processing".
    bool rendering() const noexcept { return presetNumber_ != 0 && hrirSet_->ready && prepared_; }

    // One block of B samples: input channel s feeds source s, output channel
    // o receives channel o; every given channel holds at least B samples.
    // Missing (or null) inputs are silence; outputs beyond numChannels get
    // zeros; null outputs are skipped.
    template <typename T>
    void process(const T* const* inputs, std::uint64_t numInputs, T* const* outputs, std::uint64_t numOutputs);

    // One hop of H = B/2 samples on channels of H samples each: the
    // streaming form of process (a block is two hops). Only the sources in
    // `rendered` take part: the others are left out of the hop, their held
    // input untouched, and so are the channel pairs that only they reach
    // (rendersPair), whose outputs are not written and whose held output and
    // tail wait for a later hop. A hop of every source (the default) renders
    // every channel.
    template <typename T>
    void processHop(const T* const* inputs, std::uint64_t numInputs, T* const* outputs, std::uint64_t numOutputs,
        SourceSet rendered = SourceSet().set());

    // Whether a hop that renders the sources in `rendered` renders channel
    // pair `pair` (channels 2 pair and 2 pair + 1): unless some source of
    // the layout reaches it and none of those is rendered.
    bool rendersPair(std::uint64_t pair, SourceSet rendered) const noexcept;

    // Clears the running state (the held input and output halves and the
    // filter's tail): the next hop renders as if every input before it had
    // been silence. The layout, the set and the preparation stay; allocates
    // nothing.
    void reset() noexcept;

    // Takes over what `other` still owes its outputs (its held output halves
    // and its filter's tail) and clears it there, so that a processor whose
    // sources have gone silent can stop without cutting its responses short.
    // Both must be prepared alike (channels, block, transform length) and run
    // in step; the other's held inputs are dropped (they should be silence).
    // Otherwise returns false and nothing changes. Allocates nothing.
    bool absorbPendingOutput(Processor& other) noexcept;

    // Exchanges with `to` the running state of the given sources (their held
    // inputs) and of the channel pairs that only they reach in this layout
    // (held outputs and filter tails), so that `to`, whose layout renders
    // those sources alike, carries them on exactly where this one stopped.
    // Both must be prepared alike and run in step, with the sources in both
    // layouts; otherwise returns false and nothing changes. Allocates nothing.
    bool handOver(Processor& to, SourceSet sources) noexcept;

    // Whether anything of earlier hops is still to come out: a held input or
    // output half or a filter tail that is not all silence.
    bool holdsSignal() const noexcept;

    // Asks for everything a hop reads or writes (the running state, the
    // scratch, the filter's buffers and the spectra in hand, of every
    // direction) to be brought into the cache: a processor that has been
    // idle and is about to render calls it shortly before, so that its first
    // hop does not wait for memory. Changes nothing; allocates nothing.
    void prefetch() const noexcept;

    // State ----------------------------------------------------------------------

    std::int32_t numChannels() const noexcept { return numChannels_; }
    std::int32_t sampleRate() const noexcept { return sampleRate_; }
    std::int32_t blockSize() const noexcept { return blockSize_; }
    std::int32_t hopSize() const noexcept { return blockSize_ / 2; }
    std::int32_t presetNumber() const noexcept { return presetNumber_; }
    std::size_t numSources() const noexcept { return numSources_; }
    // The layout as given, radians.
    const vozedi::matrix<float>& azimuths() const noexcept { return azimuths_; }
    const vozedi::matrix<float>& elevations() const noexcept { return elevations_; }
    const vozedi::matrix<std::uint64_t>& sourcePair() const noexcept { return sourcePair_; }
    // The transform length of the filter (0 before a successful preparation).
    std::int32_t nfft() const noexcept { return prepared_ ? filter_.nfft() : 0; }

    // The measured direction a source renders with, -1 for a source that is
    // not rendered (no set, a pair beyond the channels, an unusable angle).
    std::int32_t directionOf(std::size_t source) const noexcept
    {
        return source < numSources_ && routes_[source].active ? routes_[source].direction : -1;
    }
    // Whether a source's left-ear response goes to the odd channel.
    bool earsSwapped(std::size_t source) const noexcept { return source < numSources_ && routes_[source].swapped; }

private:
    struct Route {
        bool active = false;
        bool swapped = false;
        std::int32_t direction = 0;
        std::uint64_t pair = 0;
        // The spectra of the direction's responses, in the order they reach
        // the pair (e0 to the even channel, e1 to the odd one).
        const vozedi::complexbin* e0 = nullptr;
        const vozedi::complexbin* e1 = nullptr;
    };

    template <typename T>
    void renderHop(const T* const* inputs, std::uint64_t numInputs, T* const* outputs, std::uint64_t numOutputs, std::uint64_t start,
        SourceSet rendered);
    // Whether absorbPendingOutput and handOver may move state between this
    // processor and `other`.
    bool alike(const Processor& other) const noexcept;
    template <typename T>
    void bypassHop(T* const* outputs, std::uint64_t numOutputs, std::uint64_t start);
    void resolveRoutes() noexcept;
    void report(std::string_view message) const
    {
        if (logSink_ != nullptr)
            logSink_(message);
    }

    std::int32_t numChannels_ = 6;
    std::int32_t sampleRate_ = 44100;
    std::int32_t blockSize_ = 0;
    std::int32_t presetNumber_ = 0;
    float azimuthOffset_ = 0.0f;
    float elevationOffset_ = 0.0f;
    float azimuthScale_ = 1.0f;
    float elevationScale_ = 1.0f;
    vozedi::matrix<float> azimuths_;
    vozedi::matrix<float> elevations_;
    vozedi::matrix<std::uint64_t> sourcePair_;
    std::size_t numSources_ = 0;
    std::array<Route, kMaxSources> routes_{};
    // Scratch: the windowed frame of one source. Per source: the newest half
    // of the previous hop's input, already scaled by 0.5.
    vozedi::matrix<float> frames_;
    vozedi::matrix<float> heldInput_;
    // Never null: an empty set named "unknown" when there is none.
    std::shared_ptr<const vozedi::hrirtools> hrirSet_;
    vozedi::matrix<float> window_;
    // Per channel: the second half of the previous hop's result.
    vozedi::matrix<float> heldOutput_;
    // Scratch: one channel's result.
    vozedi::matrix<float> timeBuffer_;
    vozedi::fftfilt filter_;
    // Per channel: the spectrum of this hop's result.
    vozedi::matrix<vozedi::complexbin> accumulator_;
    // Per pair of channels: whether a source has written it in this hop.
    std::vector<bool> pairWritten_;
    std::shared_ptr<const ResponseSpectra> spectra_;
    // Per source: rows 2s and 2s + 1 hold the left-ear and right-ear spectra
    // of the direction in ownDirection_[s] (-1: none) when the shared ones
    // lack it.
    vozedi::matrix<vozedi::complexbin> ownSpectra_;
    std::array<std::int32_t, kMaxSources> ownDirection_{};
    bool prepared_ = false;
    bool bypassReported_ = false;
    LogSink logSink_ = nullptr;
};

extern template void Processor::process<double>(const double* const*, std::uint64_t, double* const*, std::uint64_t);
extern template void Processor::process<float>(const float* const*, std::uint64_t, float* const*, std::uint64_t);
extern template void Processor::processHop<double>(const double* const*, std::uint64_t, double* const*, std::uint64_t,
    Processor::SourceSet);
extern template void Processor::processHop<float>(const float* const*, std::uint64_t, float* const*, std::uint64_t, Processor::SourceSet);

} // namespace Orvik
