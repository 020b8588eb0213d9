#pragma once

// The two mid/side dynamic equalisers of the patch, in the top level's member
// order: where each sits, the generator's names for its class, its children
// and its band-record slice, the numbers of its bands' ramps, and the
// settings selector that feeds it.

#include "patch/dynamics/MidSideDynamicEq.h"

#include <memory>

namespace DSPR {

struct DynamicEqInstance {
    const char* path;            // patch path, also the child's name in the top level
    const char* className;       // the stage's class
    const char* firstBandClass;  // band "p_obj-49"
    const char* decoderClass;    // "MS"
    const char* encoderClass;    // "ST"
    const char* secondBandClass; // band "p_obj-53"
    const char* recordSlice;     // the slice that separates the two band records
    int firstBandRamps;          // number of band "p_obj-49"'s threshold ramp; the next three follow
    int secondBandRamps;         // the same for band "p_obj-53"
    const char* selector;        // the settings selector that sends its lists
};

constexpr Index numDynamicEqualisers = 2;
extern const DynamicEqInstance dynamicEqualisers[numDynamicEqualisers];

// The instance at `path`, or null.
const DynamicEqInstance* findDynamicEqualiser(const char* path) noexcept;

// A new stage for an instance (every instance is the same design).
std::unique_ptr<MidSideDynamicEq> makeDynamicEqualiser(const DynamicEqInstance& instance);

} // namespace DSPR
