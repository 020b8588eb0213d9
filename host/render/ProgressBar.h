// The render's progress on the terminal: a bar with the time spent and the
// time left, or, in the tail, how much tail was rendered. Drawn on the
// standard error stream only where that is a terminal, and redrawn at most
// ten times a second. Used by the thread that renders (the main thread);
// never by the audio thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vantide::host {

// `seconds` as a clock shows them: "M:SS", or "H:MM:SS" from an hour on.
std::string clockText(double seconds);

class ProgressBar {
public:
    // A bar for a render at `rate` frames a second, its clock started now.
    explicit ProgressBar(double rate);

    // Shows `done` frames of `total` rendered, or, in the tail (`tail`, or
    // no total known), how far past the total the render is.
    void operator()(std::int64_t done, std::int64_t total, bool tail);
    // Clears the bar from the terminal, where it was drawn.
    void finish();

private:
    double rate;
    bool shown; // the standard error stream is a terminal
    bool drawn = false;
    std::chrono::steady_clock::time_point started, lastDrawn;
};

} // namespace vantide::host
