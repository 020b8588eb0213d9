// Renders a stereo signal through a hosted plug-in instance block by block,
// as a host's offline bounce does: the instance is prepared at the signal's
// rate and the chosen block size, the parameters and saved state asked for
// are applied, and the output is shifted back by the latency the plug-in
// reports, so it lines up with the input and has its length.
#pragma once

#include "host/AudioFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace vantide::host {

struct RenderOptions {
    int blockSize = 512;
    std::optional<int> sphere;
    std::optional<int> contour;
    std::optional<bool> bypass;
    std::optional<juce::MemoryBlock> state; // restored before the parameters
};

struct RenderReport {
    int latency = 0;       // samples, as the plug-in reports it
    float peak = 0.0f;     // of the output, linear
    std::int64_t frames = 0;
    double sampleRate = 0.0;
    double processingSeconds = 0.0; // time spent in the plug-in's processing
    juce::MemoryBlock state;        // the saved state at the end

    double realTimeFactor() const;
};

using AudioSink = std::function<void(const float* left, const float* right, int frames)>;
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

// Throws HostError on a bad option, and when `stop` becomes true.
RenderReport render(juce::AudioPluginInstance& plugin, SignalSource& source, const AudioSink& sink,
                    const RenderOptions& options, const Progress& progress = {},
                    const std::atomic<bool>* stop = nullptr);

constexpr int maximumBlockSize = 65536;

} // namespace vantide::host
