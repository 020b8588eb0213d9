// The creation hook the framework's VST3 and LV2 wrappers call for every new
// instance.
#include "PluginEntry.h"

#include "CustomAudioProcessor.h"
#include "adapter/DSPR_BinaryData.h"
#include "PatchTexts.h"

#include <utility>

namespace {
// A wrapper makes its processor on the thread that makes the instance, within
// that call.
thread_local CustomAudioProcessor* madeLast = nullptr;
} // namespace

CustomAudioProcessor* Vantide::takeProcessorMadeOnThisThread() noexcept { return std::exchange(madeLast, nullptr); }

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The processor is built on copies of the shared values; the adapter
    // takes what it needs during construction, and the copies go here.
    const DSPR::BinaryDataImpl binaryData;
    const nlohmann::json description = DSPR::patcher_description;
    const nlohmann::json presets = DSPR::patcher_presets;
    madeLast = new CustomAudioProcessor(description, presets, binaryData);
    return madeLast;
}
