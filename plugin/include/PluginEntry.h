// The creation hook's record of what it made, for the LV2 bundle's entry
// point (Lv2Entry.cpp), which needs each instance's processor and gets only
// the framework's handle.
#pragma once

class CustomAudioProcessor;

namespace Vantide {

/** The processor the creation hook made last on the calling thread since
    the last call (null when it made none), which forgets it. */
CustomAudioProcessor* takeProcessorMadeOnThisThread() noexcept;

} // namespace Vantide
