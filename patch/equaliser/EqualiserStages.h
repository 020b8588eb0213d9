#pragma once

// The thirteen equaliser stages of the patch, in the top level's member
// order: where each sits, the generator's names for its class and its two
// leaves, the settings selector that feeds it, and, for the one stage that
// mirrors its settings, the paths of its two boxes.

#include "patch/equaliser/EqualiserStage.h"

#include <memory>

namespace DSPR {

struct EqualiserStageInstance {
    const char* path;            // patch path, also the child's name in the top level
    const char* className;       // the stage's class
    const char* decoderClass;    // its "MS" leaf
    const char* encoderClass;    // its "ST" leaf
    const char* selector;        // the settings selector that sends its lists
    const char* firstMirrorBox;  // box mirroring filter A's tuple, or null
    const char* secondMirrorBox; // box mirroring filter B's tuple, or null
};

constexpr Index numEqualiserStages = 13;
extern const EqualiserStageInstance equaliserStages[numEqualiserStages];

// The instance at `path`, or null.
const EqualiserStageInstance* findEqualiserStage(const char* path) noexcept;

// A new stage for an instance: a MirroredEqStage where the instance has
// mirror boxes, a MidSideEqStage otherwise.
std::unique_ptr<MidSideEqStage> makeEqualiserStage(const EqualiserStageInstance& instance);

} // namespace DSPR
