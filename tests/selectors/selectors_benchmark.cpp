// The cost of the apply steps: one selector sending to a real equaliser
// stage, and both groups fed one value (24 selections and sends).
#include "SelectorTesting.h"

#include <benchmark/benchmark.h>

using namespace seltest;

namespace {

void selectAndSendToAStage(benchmark::State& state)
{
    Rig<patchtest::QuietEngine> r;
    r.top.setRecording(false);
    SettingsSelector& s = r.top.selector("s[5]");
    double value = 0;
    for (auto _ : state) {
        s.selectValue(value);
        value = value == 2 ? 0 : value + 1;
    }
}
BENCHMARK(selectAndSendToAStage);

void feedBothGroups(benchmark::State& state)
{
    Rig<patchtest::QuietEngine> r;
    r.top.setRecording(false);
    double value = 0;
    for (auto _ : state) {
        r.top.feed(SelectorGroup::Sphere, value);
        r.top.feed(SelectorGroup::Contour, value);
        value = value == 2 ? 0 : value + 1;
    }
}
BENCHMARK(feedBothGroups);

} // namespace
