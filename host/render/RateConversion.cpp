/*
 * Converts stereo audio on both sides of a render through one libsamplerate wrapper:
 * ConvertedSource pulls from an inner source when read, ConvertingSink pushes what it is given to
 * a callback. The source feeds its converter the lead as silence, then the inner signal, then the
 * end of input. The sink drops the lead again at its output rate; its finish() comes after the
 * last write, because it ends the converter's input and fixes the output length.
 */
#include "host/render/RateConversion.h"

#include "host/render/PluginHost.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace vantide::host {

namespace {

// The fixed buffers hold this many frames, interleaved ones twice as many floats, so no run may be
// offered more output room than this.
constexpr long chunkFrames = 4096;

// The shortest lead, in frames at the render's rate. The best converter
// reads about 143 samples to each side of a point at its input's rate, and
// that times the ratio more when converting down; this covers a conversion
// down by a factor of 14 (from 44.1 kHz to 8 kHz is 5.5).
constexpr std::int64_t shortestLead = 2048;

// Holds the filter's history between runs, so each stream needs its own; a copy would free the
// same state twice.
struct SrcState {
    SRC_STATE* state = nullptr;
    double ratio = 1.0;

    explicit SrcState(double ratio_) : ratio(ratio_)
    {
        int error = 0;
        state = src_new(SRC_SINC_BEST_QUALITY, 2, &error);
        // A throw here skips the destructor, which is fine as there is no state to free.
        if (state == nullptr)
            throw HostError(std::string("cannot convert the sample rate: ") + src_strerror(error));
    }
    ~SrcState() { src_delete(state); }
    SrcState(const SrcState&) = delete;
    SrcState& operator=(const SrcState&) = delete;

    // Converts up to `inFrames` frames into at most `outFrames`; returns the
    // frames used and made.
    std::pair<long, long> run(const float* in, long inFrames, float* out, long outFrames, bool endOfInput)
    {
        SRC_DATA data{};
        data.data_in = in;
        data.input_frames = inFrames;
        data.data_out = out;
        data.output_frames = outFrames;
        data.end_of_input = endOfInput ? 1 : 0;
        data.src_ratio = ratio;
        // The converter may use less input than it was offered, so callers advance by the returned
        // count and offer the rest again.
        if (const int error = src_process(state, &data); error != 0)
            throw HostError(std::string("cannot convert the sample rate: ") + src_strerror(error));
        return {data.input_frames_used, data.output_frames_gen};
    }
};

} // namespace

std::int64_t conversionLead(double fileRate, double renderRate)
{
    const auto a = std::llround(fileRate), b = std::llround(renderRate);
    // From 32000 to 44100 Hz the common divisor is 100 and the step 441; 2048 rounds up to 5
    // steps, 2205 frames, which are exactly 1600 at the file's rate.
    const auto step = b / std::gcd(a, b); // frames at the render's rate that are whole frames at the file's
    return (shortestLead + step - 1) / step * step;
}

struct ConvertedSource::Converter : SrcState {
    using SrcState::SrcState;
    std::vector<float> left, right, input, output;
    long inputAt = 0, inputEnd = 0; // frames of `input` not yet used
    bool exhausted = false;         // the converter has given everything
};

// The lengths are computed from `inner`, not the moved-from `inner_`; this works because `inner`
// is declared before them and so initialised first.
ConvertedSource::ConvertedSource(std::unique_ptr<SignalSource> inner_, double rate_, std::int64_t lead_)
    : inner(std::move(inner_)), rate(rate_), leadFrames(lead_),
      frames(static_cast<std::int64_t>(std::llround(static_cast<double>(inner->length()) * rate_ / inner->sampleRate()))),
      silenceLeft(std::llround(static_cast<double>(lead_) * inner->sampleRate() / rate_))
{
    converter = std::make_unique<Converter>(rate / inner->sampleRate());
    converter->left.resize(chunkFrames);
    converter->right.resize(chunkFrames);
    converter->input.resize(2 * chunkFrames);
    converter->output.resize(2 * chunkFrames);
}

ConvertedSource::~ConvertedSource() = default;

void ConvertedSource::read(float* left, float* right, int count)
{
    auto& c = *converter;
    int filled = 0;
    // Counted from the start of the lead, as `produced` is.
    const std::int64_t end = leadFrames + frames;
    while (filled < count && produced < end && !c.exhausted) {
        // Refilled only once all of it is used, since a refill overwrites the buffer from its
        // start. The silence has to run out before the inner source is read.
        if (c.inputAt == c.inputEnd && silenceLeft > 0) {
            // The silence before the signal, for the lead.
            const auto n = static_cast<long>(std::min<std::int64_t>(chunkFrames, silenceLeft));
            std::fill(c.input.begin(), c.input.begin() + 2 * n, 0.0f);
            silenceLeft -= n;
            c.inputAt = 0;
            c.inputEnd = n;
        } else if (c.inputAt == c.inputEnd && innerRead < inner->length()) {
            const auto n = static_cast<int>(std::min<std::int64_t>(chunkFrames, inner->length() - innerRead));
            inner->read(c.left.data(), c.right.data(), n);
            for (int i = 0; i < n; ++i) {
                c.input[static_cast<std::size_t>(2 * i)] = c.left[static_cast<std::size_t>(i)];
                c.input[static_cast<std::size_t>(2 * i + 1)] = c.right[static_cast<std::size_t>(i)];
            }
            innerRead += n;
            c.inputAt = 0;
            c.inputEnd = n;
        }
        // True already while the last input is still in the buffer; later passes then offer no
        // input and draw out what the filter holds.
        const bool ended = silenceLeft == 0 && innerRead >= inner->length();
        // Limited by the output buffer, by what the caller still wants and by what is left of the
        // signal.
        const long room = std::min<long>(chunkFrames, std::min<std::int64_t>(count - filled, end - produced));
        const auto [used, made] = c.run(c.input.data() + 2 * c.inputAt, c.inputEnd - c.inputAt, c.output.data(), room, ended);
        c.inputAt += used;
        for (long i = 0; i < made; ++i) {
            left[filled + i] = c.output[static_cast<std::size_t>(2 * i)];
            right[filled + i] = c.output[static_cast<std::size_t>(2 * i + 1)];
        }
        filled += static_cast<int>(made);
        produced += made;
        // Without this the loop would never end if the converter gave fewer frames than the
        // rounded length asks for.
        c.exhausted = ended && used == 0 && made == 0;
    }
    // Past the converter's last frame: zeros up to the length and beyond.
    std::fill(left + filled, left + count, 0.0f);
    std::fill(right + filled, right + count, 0.0f);
    // The padding counts as produced too, so the position keeps matching what the caller has
    // received.
    produced += count - filled;
}

struct ConvertingSink::Converter : SrcState {
    using SrcState::SrcState;
    std::vector<float> input, output, left, right;
};

// The lead is given at the input rate but dropped after conversion: 2205 frames from 44100 to
// 32000 Hz make a skip of 1600.
ConvertingSink::ConvertingSink(double fromRate, double toRate, Sink next_, std::int64_t lead)
    : next(std::move(next_)), skip(std::llround(static_cast<double>(lead) * toRate / fromRate))
{
    converter = std::make_unique<Converter>(toRate / fromRate);
    converter->output.resize(2 * chunkFrames);
    converter->left.resize(chunkFrames);
    converter->right.resize(chunkFrames);
}

ConvertingSink::~ConvertingSink() = default;

// Everything the converter makes passes through here: first the rest of the lead is dropped, then
// the end is cut, and only what remains reaches the callback and counts as delivered. A block
// wholly within the lead makes no call.
void ConvertingSink::deliver(const float* interleaved, long frames)
{
    const auto skipped = static_cast<long>(std::min<std::int64_t>(frames, skip));
    interleaved += 2 * skipped;
    frames -= skipped;
    skip -= skipped;
    // Negative until finish() sets it, so nothing is cut while writing.
    if (limit >= 0)
        frames = static_cast<long>(std::min<std::int64_t>(frames, limit - delivered));
    if (frames <= 0)
        return;
    auto& c = *converter;
    for (long i = 0; i < frames; ++i) {
        c.left[static_cast<std::size_t>(i)] = interleaved[2 * i];
        c.right[static_cast<std::size_t>(i)] = interleaved[2 * i + 1];
    }
    next(c.left.data(), c.right.data(), static_cast<int>(frames));
    delivered += frames;
}

void ConvertingSink::write(const float* left, const float* right, int frames)
{
    auto& c = *converter;
    // Sized to the caller's block, which has no upper bound here; the output goes through in
    // chunks instead.
    c.input.resize(static_cast<std::size_t>(2 * frames));
    for (int i = 0; i < frames; ++i) {
        c.input[static_cast<std::size_t>(2 * i)] = left[i];
        c.input[static_cast<std::size_t>(2 * i + 1)] = right[i];
    }
    long at = 0;
    while (at < frames) {
        const auto [used, made] = c.run(c.input.data() + 2 * at, frames - at, c.output.data(), chunkFrames, false);
        at += used;
        deliver(c.output.data(), made);
        // No progress in either direction would repeat forever.
        if (used == 0 && made == 0)
            break;
    }
}

void ConvertingSink::finish(std::int64_t frames)
{
    // Set before the drain, so that the converter's last frames are cut to length as well.
    limit = frames;
    auto& c = *converter;
    for (;;) {
        // Nothing is read from it, as the frame count is 0; the end flag makes the converter
        // release the frames it still holds.
        const float none[2] = {0.0f, 0.0f};
        const auto [used, made] = c.run(none, 0, c.output.data(), chunkFrames, true);
        (void)used;
        if (made == 0)
            break;
        deliver(c.output.data(), made);
    }
    // The zeros go through deliver() too, so any lead not yet dropped is used up first and
    // `delivered` starts rising after that.
    std::fill(c.output.begin(), c.output.end(), 0.0f);
    while (delivered < limit)
        deliver(c.output.data(), static_cast<long>(std::min<std::int64_t>(chunkFrames, limit - delivered)));
}

} // namespace vantide::host
