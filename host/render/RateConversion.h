// Sample-rate conversion for inputs at rates the plug-in has no responses
// for: the input is converted to a rate it supports, rendered, and the
// render converted back, with libsamplerate's best converter. Both sides
// keep the time line: a sample at time t comes out at time t.
//
// A converter assumes silence before the first sample it is given. The
// render's output has sound before the input's time 0 (the processed direct
// sound rises before the point the latency marks, and the converted input
// rings before its first sample), so both sides run from a lead before time
// 0: cut there, the direct sound of an input's first samples came out one or
// two samples late.
#pragma once

#include "host/render/AudioFiles.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vantide::host {

// The input rates the renderer takes, converted where the plug-in has no
// responses: from telephone audio to the highest rate audio hardware runs
// at. (The converter itself reaches no further than a factor of 256.)
constexpr double lowestInputRate = 8000.0;
constexpr double highestInputRate = 768000.0;
inline bool isRenderableRate(double rate) { return rate >= lowestInputRate && rate <= highestInputRate; }

// The lead, in frames at `renderRate`, for a signal at `fileRate`: long
// enough for the converters' filters, and a whole number of frames at both
// rates, so that both sides' samples stay on their grids. At most a second.
std::int64_t conversionLead(double fileRate, double renderRate);

// `inner` at another rate: length() is the inner length times the ratio,
// rounded; the first read starts `lead` frames before time 0.
class ConvertedSource final : public SignalSource {
public:
    ConvertedSource(std::unique_ptr<SignalSource> inner, double rate, std::int64_t lead = 0);
    ~ConvertedSource() override;
    double sampleRate() const override { return rate; }
    std::int64_t length() const override { return frames; }
    std::int64_t lead() const override { return leadFrames; }
    void read(float* left, float* right, int count) override;

private:
    struct Converter;
    std::unique_ptr<SignalSource> inner;
    std::unique_ptr<Converter> converter;
    double rate;
    std::int64_t leadFrames;
    std::int64_t frames;
    std::int64_t silenceLeft; // frames of silence before the inner signal, at its rate
    std::int64_t innerRead = 0;
    std::int64_t produced = 0; // from the lead on
};

// Takes a stereo signal at one rate and hands it on at another. Given from
// `lead` frames before time 0, it hands on only what comes from time 0.
class ConvertingSink {
public:
    using Sink = std::function<void(const float* left, const float* right, int frames)>;

    ConvertingSink(double fromRate, double toRate, Sink next, std::int64_t lead = 0);
    ~ConvertingSink();
    ConvertingSink(const ConvertingSink&) = delete;
    ConvertingSink& operator=(const ConvertingSink&) = delete;

    void write(const float* left, const float* right, int frames);
    // Converts what is still held and ends the output at exactly `frames`
    // frames from time 0 (zeros added or samples dropped at the end).
    void finish(std::int64_t frames);

private:
    void deliver(const float* interleaved, long frames);

    struct Converter;
    std::unique_ptr<Converter> converter;
    Sink next;
    std::int64_t skip;          // frames of the lead still to drop
    std::int64_t delivered = 0; // from time 0
    std::int64_t limit = -1;
};

} // namespace vantide::host
