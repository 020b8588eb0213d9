// libFuzzer target: arbitrary bytes as the plug-in's saved-state block. The
// processor must neither crash nor let an exception out, nor take a state
// that spoils its output: after each input it saves its state and renders a
// block, which must be finite, and a state it took must save the same again.
//
// With VANTIDE_FUZZ_SEEDS set to a folder, it first writes there a seed of
// every shape a host may hand back: nothing at all, the fresh state, the
// state of each program, a state after parameter changes, a block of the
// form written before the current program was kept, and the state in the
// forms the VST3 and LV2 wrappers store it in. The longest input tried
// is printed at the end of the run.
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {
struct Instance {
    juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<juce::AudioProcessor> processor{createPluginFilter()};
    juce::AudioBuffer<float> buffer{2, 64};
    juce::MidiBuffer midi;
    Instance() { processor->prepareToPlay(48000.0, 64); }

    void block()
    {
        buffer.clear();
        buffer.setSample(0, 0, 0.5f);
        processor->processBlock(buffer, midi);
    }
    juce::MemoryBlock state()
    {
        juce::MemoryBlock saved;
        processor->getStateInformation(saved);
        return saved;
    }
};

Instance& instance()
{
    static Instance i;
    return i;
}

std::size_t longestInput = 0;

void reportLongest() { std::printf("state_fuzz: longest input tried: %zu bytes\n", longestInput); }

void writeSeed(const juce::File& folder, const char* name, const void* data, std::size_t size)
{
    const juce::File file = folder.getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    out.write(data, size);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    auto& i = instance();
    std::atexit(reportLongest);
    if (const char* seeds = std::getenv("VANTIDE_FUZZ_SEEDS")) {
        const juce::File folder(seeds);
        writeSeed(folder, "empty", "", 0);
        const auto fresh = i.state();
        writeSeed(folder, "saved-state", fresh.getData(), fresh.getSize());
        for (int p = 0; p < i.processor->getNumPrograms(); ++p) {
            i.processor->setCurrentProgram(p);
            i.block();
            const auto programState = i.state();
            writeSeed(folder, ("program-" + std::to_string(p)).c_str(), programState.getData(), programState.getSize());
        }
        for (auto* parameter : i.processor->getParameters())
            parameter->setValueNotifyingHost(1.0f - parameter->getValue());
        i.block();
        const auto changed = i.state();
        writeSeed(folder, "changed-state", changed.getData(), changed.getSize());
        // The form written before the program was kept: the same object
        // without its last member.
        auto text = fresh.toString();
        const int program = text.lastIndexOf(",\r\n  \"program\"");
        if (program > 0) {
            const auto older = text.substring(0, program) + "\r\n}";
            writeSeed(folder, "older-form", older.toRawUTF8(), older.getNumBytesAsUTF8() + 1);
        }
        // The block as the VST3 wrapper hands it to the host: the state, then
        // the framework's private data (a zero count, a value tree, its size)
        // and its identifier. A host that passes it back whole gives the
        // plug-in all of it.
        {
            juce::MemoryOutputStream wrapped;
            wrapped.write(fresh.getData(), fresh.getSize());
            wrapped.writeInt64(0);
            juce::MemoryOutputStream privateData;
            juce::ValueTree tree("JUCEPrivateData");
            tree.setProperty("Bypass", false, nullptr);
            tree.writeToStream(privateData);
            wrapped.write(privateData.getData(), privateData.getDataSize());
            wrapped.writeInt64(static_cast<juce::int64>(privateData.getDataSize()));
            wrapped << "JUCEPrivateData";
            writeSeed(folder, "vst3-chunk", wrapped.getData(), wrapped.getDataSize());
        }
        // The LV2 wrapper's form: the state as base64 text, as a host that
        // hands back the stored property rather than its decoding would.
        {
            const auto text = fresh.toBase64Encoding();
            writeSeed(folder, "lv2-text", text.toRawUTF8(), text.getNumBytesAsUTF8());
        }
        i.processor->setStateInformation(fresh.getData(), static_cast<int>(fresh.getSize()));
        i.block();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& i = instance();
    longestInput = std::max(longestInput, size);
    i.processor->setStateInformation(data, static_cast<int>(size));
    const auto taken = i.state();
    i.block();
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < i.buffer.getNumSamples(); ++n)
            if (!std::isfinite(i.buffer.getSample(ch, n)))
                std::abort();
    // What it took, it saves alike once a block has applied it.
    if (!(i.state() == taken))
        std::abort();
    return 0;
}
