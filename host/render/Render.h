// Renders a stereo signal through a hosted plug-in instance block by block,
// as a host's offline bounce does: the instance is prepared at the signal's
// rate and the chosen block size, it runs on silence until its start-up is
// over, the saved state and parameters asked for are applied, it runs on until
// they have taken effect, then takes the signal and after it silence for the
// tail; the output is shifted back by the latency the plug-in reports, so it
// lines up with the input. A source with a lead (a rate converter's) is read
// from that many frames before time 0, and the sink takes the output from
// there too.
//
// The blocks run on a worker thread while the calling thread, when it is the
// message thread, keeps delivering the messages the plug-in and its format's
// hosting post to it (they would otherwise pile up over a long render).
#pragma once

#include "host/render/AudioFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace vantide::host {

// How long the plug-in runs on silence before the first input sample, in two
// parts. First its start-up: after preparation it opens its gates, fades in
// and pushes its settings. Measured through both bundles (a click after ever
// longer silence against one after seconds of it, at 44.1 to 192 kHz and
// host blocks of 64 to 65536), its output reaches the steady level after at
// most 0.44 s and is the same to the last bit after 0.56 s. Then the saved
// state and the parameters asked for are applied, as a host applies them to
// a running plug-in (a state restored before the start-up is over sounds
// different from the same settings given later: the start-up pushes settings
// of its own), and the plug-in applies them under a fade, steady to the last
// bit after 0.35 s. Every render takes both parts, settings or none, so every
// input sample meets the same point of the plug-in's own block cycle.
constexpr double startUpSeconds = 1.0;
constexpr double settingsSeconds = 0.5;

// The automatic tail: it ends once the output has stayed below the quiet
// level for the quiet time, and never lasts longer than the bound.
constexpr double quietLevel = 3.1622776601683795e-5; // -90 dBFS
constexpr double quietSeconds = 0.1;
constexpr double automaticTailBoundSeconds = 30.0;

struct RenderOptions {
    int blockSize = 512;
    std::optional<int> sphere;
    std::optional<int> contour;
    std::optional<bool> bypass;
    std::optional<juce::MemoryBlock> state;     // restored before the parameters
    juce::String stateName = "the saved state"; // for the message when the plug-in refuses it
    // The tail after the input: nullopt ends it automatically (see above),
    // a value gives that many seconds (0: none).
    std::optional<double> tailSeconds;
};

struct RenderReport {
    int latency = 0;             // samples, as the plug-in reports it
    std::int64_t frames = 0;     // of the input
    std::int64_t tailFrames = 0; // after the input
    std::int64_t prerollFrames = 0;
    double sampleRate = 0.0;
    double processingSeconds = 0.0;   // time spent in the plug-in's processing
    std::int64_t processedFrames = 0; // all frames the plug-in processed
    juce::MemoryBlock state;          // the saved state at the end

    double realTimeFactor() const;
};

using AudioSink = std::function<void(const float* left, const float* right, int frames)>;
// Frames of the output done so far, the input's length, and whether the
// render is in the tail.
using Progress = std::function<void(std::int64_t done, std::int64_t total, bool tail)>;

// The frames of silence the plug-in runs on before the input, at `rate`:
// its start-up, then the settings' fade.
std::int64_t startUpFrames(double rate);
std::int64_t settingsFrames(double rate);

// Throws HostError on a bad option, when the plug-in does not accept the
// saved state, and when `stop` becomes true.
RenderReport render(juce::AudioPluginInstance& plugin, SignalSource& source, const AudioSink& sink, const RenderOptions& options,
    const Progress& progress = {}, const std::atomic<bool>* stop = nullptr);

constexpr int maximumBlockSize = 65536;

} // namespace vantide::host
