// What FFTW's planner learns about the FFT filter's transforms on the machine
// that builds the library, compiled in, so that a process's first filters
// find their plans instead of searching for them (the search costs a few
// milliseconds per transform length; finding a plan a fraction of one). The
// plans found are those the search gives on the building machine.
#pragma once

namespace vozedi {

// The planner's wisdom for the transforms of the lengths the binaural
// renderer uses, as the FFT filter plans them (generated during the build,
// in the library orvik_planner_wisdom).
extern const char* const plannerwisdom;

// Hands `wisdom` to FFTW's planner under the FFT filter's planner lock, once
// per process (later calls return the first call's result). False when FFTW
// refuses it (another FFTW's or another processor's): filters then plan as
// they would without it.
bool importplannerwisdom(const char* wisdom) noexcept;

} // namespace vozedi
