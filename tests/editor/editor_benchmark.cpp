// What the editor does about 30 times a second while its page is shown: the
// timer tick (draw event, bypass check, version reply) and the page's
// "level.json" request; and one page file request, as at start-up.
#include "support/EditorTestSupport.h"
#include "support/RecordingTransport.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

namespace {
struct Fixture {
    Fixture()
    {
        editortest::RecordingTransport::install();
        editor.reset(static_cast<CustomAudioEditor*>(processor.createEditor()));
        page = editortest::RecordingTransport::latest();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    editortest::TestProcessor processor;
    std::unique_ptr<CustomAudioEditor> editor;
    editortest::RecordingTransport* page = nullptr;
};

void timerTick(benchmark::State& state)
{
    Fixture f;
    for (auto _ : state) {
        f.editor->getTicker().tick();
        f.page->scripts.clear();
    }
}
BENCHMARK(timerTick);

void levelRequest(benchmark::State& state)
{
    Fixture f;
    for (auto _ : state) {
        f.processor.inputPeak[0] = 0.5f;
        benchmark::DoNotOptimize(f.page->request("/level.json"));
    }
}
BENCHMARK(levelRequest);

void pageFileRequest(benchmark::State& state)
{
    Fixture f;
    for (auto _ : state)
        benchmark::DoNotOptimize(f.page->request("/js/main.js"));
}
BENCHMARK(pageFileRequest);
} // namespace
