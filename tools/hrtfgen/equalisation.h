// Diffuse-field equalisation of measured head-related impulse responses.
//
// A measurement carries, besides the head, what every direction shares: the
// measuring loudspeaker's low-frequency roll-off, the microphones and the ear
// canal's resonance near 2.5 kHz. A renderer must not pass that on, or every
// source it places sounds coloured the same way. What is common to all
// directions is their diffuse-field response: the power average over every
// direction and both ears, each direction weighted by the solid angle it
// stands for. Dividing every response by it leaves what tells directions
// apart: the differences between directions and between the ears.
//
// The method, step by step, at the measurement's own rate (the constants are
// in equalisation.cpp):
//  1. Weights: the directions are grouped in rings of equal elevation; a ring
//     stands for the band of the sphere between the elevations half-way to its
//     neighbours (the outermost rings reach as far beyond themselves as half
//     the spacing to their neighbour, and no further than a pole), and each
//     of its directions for an equal share of that band.
//  2. Diffuse-field response: the weighted power average of the magnitude
//     spectra of all responses, both ears (an average of so many responses
//     is smooth as it is). The equaliser is its inverse square root, its
//     boost limited to 30 dB above its value at 1 kHz, so that the top of the
//     band, where the measurement's own anti-alias filter falls away, is not
//     lifted without bound.
//  3. Every response's magnitude is multiplied by the equaliser. Below
//     150 Hz, where a head is acoustically small and the measurement is
//     unreliable (the loudspeaker rolls off), the magnitude is held at its
//     level between 150 and 200 Hz, with a crossfade on a logarithmic
//     frequency axis between the two: the low frequencies are flat. Above
//     21 kHz it fades out (raised cosine) to nothing at the Nyquist
//     frequency, where the measurement holds nothing usable; a response with
//     nothing at the Nyquist frequency also delays cleanly by a fraction of
//     a sample (step 6) and converts cleanly to the other rates.
//  4. Each response is rebuilt as the minimum-phase response of that
//     magnitude (folded real cepstrum).
//  5. Delays: the interaural time difference of each direction is measured
//     on the raw pair (the lag of the largest interaural cross-correlation of
//     the responses low-passed at 1.5 to 3 kHz, within +-1 ms, refined by a
//     parabola) and on the rebuilt pair; the far ear is delayed against the
//     leading ear by their difference, so the rebuilt pair keeps the raw
//     pair's interaural time difference. The leading ear is delayed so that
//     it reaches a tenth of its peak (its onset) 4 samples (0.09 ms) after
//     the start, the same for every direction. Its largest sample comes a
//     little later, by how much depends on the direction: the binaural joint
//     takes the direct sound's arrival there (where the dry signal lines up
//     with it) and aligns the front pairs of its layouts itself.
//  6. Each ear is delayed through the phase of its spectrum, exactly and to a
//     fraction of a sample, and cut to the measured span with a short
//     raised-cosine fade at its end. No rebuilt response may lose more than
//     0.2 % of its energy to the cut (some measured responses hold up to
//     0.5 % of theirs in their last 2 ms).
//  7. Overall gain: the set is scaled so that its largest sample is 0.9. The
//     renderer's reader scales each ear of a set to exactly that peak, so the
//     level at which a set plays is fixed by its loudest response's peak
//     against the rest, not by any gain written into the set. Minimum-phase
//     responses, whose energy comes as early as it can, have high peaks for
//     their energy and so play quieter than the raw measurements did; the
//     patch's own gains (the limiter's make-up gain above all) bring the
//     default setting to about the loudness of bypass, which the whole
//     effect's tests check.
// Mirror images stay mirror images: a direction at a negative azimuth takes
// its image's responses with the ears swapped.
//
// The sets of the other rates are this set converted (hrtfsets.h), each first
// delayed by less than one of its samples so that the set's largest peak
// falls on its sample grid (alignpeak): the reader's peak normalisation then
// scales every rate's set alike, and they keep one gain across rates.
#pragma once

#include "hrtfsets.h"

#include <cstdint>
#include <vector>

namespace hrtfgen {

// The solid angle (steradians) each direction stands for, by the rings of
// step 1 above. Throws std::runtime_error for an empty list or an elevation
// outside [-90, 90].
std::vector<double> solidangles(const std::vector<double>& elevations);

// What equalise found and did.
struct Equalisation {
    double smallestEnergyShare = 1.0; // of any rebuilt response, kept within the span
    double largestDelay = 0.0;        // of a far ear behind its leading ear, samples
    double largestBoost = 0.0;        // of the equaliser over its value at 1 kHz, dB
    double largestCut = 0.0;          // of the equaliser under its value at 1 kHz, dB
};

// The diffuse-field equalised responses of `raw` (same directions, rate and
// length). Throws std::runtime_error when the measurements describe no set,
// a direction has no mirror image, or a rebuilt response would keep less than
// 99.8 % of its energy within the span.
Measurements equalise(const Measurements& raw, Equalisation* report = nullptr);

// The time (seconds from the first sample) of the largest magnitude of any
// response, as the band-limited signal runs between the samples.
double peaktime(const Measurements& measurements);

// Every response delayed by `seconds` (whole samples or a fraction), exactly
// as a band-limited signal, within its span.
Measurements delayed(const Measurements& measurements, double seconds);

// The set delayed by less than one sample of `rate` so that its largest peak
// falls on a sample instant of `rate`. The renderer's reader scales each set
// by its largest sample; with the peak on the sample grid every rate's set
// is scaled alike, whatever the grid would otherwise miss of a sharp peak.
Measurements alignpeak(const Measurements& measurements, double rate);

} // namespace hrtfgen
