/*
 * Keeps one status line on standard error up to date: each drawing starts with a carriage return
 * and overwrites the one before. The constructor checks once whether there is a terminal, the call
 * operator limits its own rate and picks the bar or the tail text, and finish() blanks the line.
 */
#include "host/render/ProgressBar.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vantide::host {

std::string clockText(double seconds)
{
    // Rounded before it is split, so 59.6 seconds becomes 60 and shows as 1:00; a negative time
    // shows as 0:00.
    const auto whole = static_cast<long>(std::lround(std::max(0.0, seconds)));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

ProgressBar::ProgressBar(double rate_) : rate(rate_), shown(isatty(STDERR_FILENO) != 0), started(std::chrono::steady_clock::now()) {}

void ProgressBar::operator()(std::int64_t done, std::int64_t total, bool tail)
{
    if (!shown)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first call always draws: lastDrawn means nothing until drawn is set.
    if (drawn && now - lastDrawn < std::chrono::milliseconds(100))
        return;
    drawn = true;
    lastDrawn = now;
    const double elapsed = std::chrono::duration<double>(now - started).count();
    constexpr int width = 30;
    if (tail || total <= 0) {
        std::fprintf(stderr, "\r[%s] tail %6.1f s  %s elapsed        ", std::string(width, '#').c_str(),
            static_cast<double>(std::max<std::int64_t>(0, done - total)) / rate, clockText(elapsed).c_str());
    } else {
        const double fraction = static_cast<double>(done) / static_cast<double>(total);
        // Truncated, so the last cell fills only when done reaches total: 0.99 of 30 gives 29.
        const int filled = static_cast<int>(fraction * width);
        // Assumes the rest runs at the average speed so far: 10 s spent at a fraction of 0.25
        // leaves 30 s. With nothing done there is no speed to divide by.
        const std::string left = done > 0 ? clockText(elapsed * (1.0 - fraction) / fraction) : "-:--";
        std::fprintf(stderr, "\r[%s%s] %3d%%  %s elapsed, %s left  ", std::string(static_cast<std::size_t>(filled), '#').c_str(),
            std::string(static_cast<std::size_t>(width - filled), '.').c_str(), static_cast<int>(fraction * 100.0),
            clockText(elapsed).c_str(), left.c_str());
    }
    std::fflush(stderr);
}

void ProgressBar::finish()
{
    if (shown && drawn)
        std::fprintf(stderr, "\r%75s\r", "");
    drawn = false;
}

} // namespace vantide::host
