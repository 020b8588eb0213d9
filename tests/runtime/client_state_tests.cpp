// Presets and parameter values between clients and a running engine: the
// preset is read from the engine's recording with the values clients set
// since, a preset set by a client is reported at once and applied by the next
// block, requests reach the patch in the order they were made, changes that
// pile up are coalesced, and reports older than a client's newest request
// never overwrite its view.
#include "ClientSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace DSPR;
using namespace testsupport;

namespace {

constexpr ParameterIndex parameterCount = 3;
const char* const parameterNames[parameterCount] = {"a", "b", "c"};

// A patcher shaped like the generated ones where presets are concerned: each
// parameter's value in a nested state of its name under "value", and
// something else beside (a list in a child's state). Every value it takes is
// kept, in order, and reported to the engine.
class PresetPatcher : public NullPatcher {
public:
    ParameterIndex getNumParameters() const override { return parameterCount; }
    const char* getParameterName(ParameterIndex i) const override { return i < parameterCount ? parameterNames[i] : ""; }
    const char* getParameterId(ParameterIndex i) const override { return getParameterName(i); }
    ParameterValue getParameterValue(ParameterIndex i) override { return i < parameterCount ? values[i] : 0; }
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue v) const override { return v < 0 ? 0 : v; }
    Index getNumInputChannels() const override { return 2; }

    void processParameterEvent(ParameterIndex i, ParameterValue v, MillisecondTime) override { take(i, constrainParameterValue(i, v)); }
    void getPreset(PatcherStateInterface& state) override
    {
        for (ParameterIndex i = 0; i < parameterCount; ++i)
            state.getSubState(parameterNames[i]).add("value", values[i]);
        state.getSubState("__sps").getSubState("child").add("shape", shape);
    }
    void setPreset(MillisecondTime, PatcherStateInterface& state) override
    {
        ++presetsApplied;
        const auto* store = dynamic_cast<const PatcherState*>(&state);
        for (ParameterIndex i = 0; i < parameterCount && store != nullptr; ++i) {
            ParameterValue v = 0;
            if (getPresetParameterValue(*store, parameterNames[i], v))
                take(i, constrainParameterValue(i, v));
        }
    }

    double values[parameterCount] = {0, 0, 0};
    std::vector<double> taken[parameterCount];
    list shape{1, 2, 3};
    int presetsApplied = 0;

private:
    void take(ParameterIndex i, ParameterValue v)
    {
        if (i >= parameterCount)
            return;
        values[i] = v;
        taken[i].push_back(v);
        getEngine()->notifyParameterValueChanged(i, v, false);
        getEngine()->presetTouched();
    }
};

std::shared_ptr<PatcherState> presetOf(double a, double b, double c)
{
    auto state = std::make_shared<PatcherState>();
    const double values[parameterCount] = {a, b, c};
    for (ParameterIndex i = 0; i < parameterCount; ++i)
        state->getSubState(parameterNames[i]).add("value", values[i]);
    return state;
}

UniquePtr<PatcherState> owned(const std::shared_ptr<PatcherState>& shared)
{
    auto copy = UniquePtr<PatcherState>(new PatcherState());
    copyPreset(*shared, *copy);
    return copy;
}

double valueIn(const PatcherState& preset, const char* name)
{
    ParameterValue v = -1;
    getPresetParameterValue(preset, name, v);
    return v;
}

// An engine with the preset patcher, the host's interface (multi-producer,
// with a handler) and an editor's (single-producer, with a handler).
struct Rig {
    Engine engine;
    PresetPatcher* patcher = new PresetPatcher();
    RecordingHandler host, editor;
    UniquePtr<ParameterEventInterface> hostPi, editorPi;
    BlockRunner runner{engine};

    Rig()
    {
        engine.setPatcher(PatcherInterfacePtr(patcher));
        engine.prepareToProcess(48000, 64);
        hostPi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &host);
        editorPi = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &editor);
        blocks(16);
        drain();
    }
    void blocks(int count)
    {
        for (int i = 0; i < count; ++i)
            runner.run(64);
    }
    void drain()
    {
        host.drain();
        editor.drain();
    }
};

} // namespace

TEST(ClientState, ThePresetReadHoldsWhatClientsSetBeforeTheBlockThatAppliesIt)
{
    Rig rig;
    rig.hostPi->setParameterValue(0, 0.25, 0);
    rig.hostPi->setParameterValue(2, 3.0, 0);
    // No block yet: the patch still holds 0, the preset already the values.
    EXPECT_EQ(rig.patcher->values[0], 0.0);
    auto preset = rig.engine.getPresetSync();
    EXPECT_EQ(valueIn(*preset, "a"), 0.25);
    EXPECT_EQ(valueIn(*preset, "b"), 0.0);
    EXPECT_EQ(valueIn(*preset, "c"), 3.0);
    EXPECT_EQ(preset->getSubState("__sps").getSubState("child").getList("shape").length(), 3u) << "the rest as recorded";

    rig.blocks(1);
    EXPECT_EQ(rig.patcher->values[0], 0.25);
    EXPECT_EQ(convertPresetToJSONObj(*rig.engine.getPresetSync()), convertPresetToJSONObj(*preset));
}

TEST(ClientState, APresetSetByAClientIsReportedAtOnceAndAppliedByTheNextBlock)
{
    const struct {
        const char* what;
        bool throughTheInterface;
    } cases[] = {{"the engine's own call", false}, {"a preset event from the host's interface", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        auto preset = presetOf(0.5, 2.0, -4.0);
        if (c.throughTheInterface)
            rig.hostPi->scheduleEvent(PresetEvent{0, PresetEvent::Set, preset, nullptr});
        else
            rig.engine.setPresetSync(owned(preset));
        // The host's view holds the values at once (constrained as the patch
        // would: -4 becomes 0), and so does the preset read back.
        EXPECT_EQ(rig.hostPi->getParameterValue(0), 0.5);
        EXPECT_EQ(rig.hostPi->getParameterValue(1), 2.0);
        EXPECT_EQ(rig.hostPi->getParameterValue(2), 0.0);
        EXPECT_EQ(valueIn(*rig.engine.getPresetSync(), "b"), 2.0);
        EXPECT_EQ(rig.patcher->presetsApplied, 0);

        rig.blocks(1);
        EXPECT_EQ(rig.patcher->presetsApplied, 1);
        EXPECT_EQ(rig.patcher->values[1], 2.0);
        rig.blocks(16);
        rig.drain();
        EXPECT_EQ(rig.editorPi->getParameterValue(1), 2.0) << "the editor hears of it from the engine";
        EXPECT_EQ(rig.hostPi->getParameterValue(1), 2.0);
        preset.reset();
        EXPECT_EQ(rig.engine.getNumKeptPresets(), 0u) << "released once the block was done with it";
    }
}

// The host's view and the patch end with the newest request, whatever
// queue each came through and whether blocks ran between them.
TEST(ClientState, RequestsReachThePatchInTheOrderTheyWereMade)
{
    using Step = std::function<void(Rig&)>;
    const Step setA1 = [](Rig& r) { r.hostPi->setParameterValue(0, 1.0, 0); };
    const Step editorSetsA2 = [](Rig& r) { r.editorPi->setParameterValue(0, 2.0, 0); };
    const Step presetA3 = [](Rig& r) { r.engine.setPresetSync(owned(presetOf(3.0, 0, 0))); };
    const Step programA4 = [](Rig& r) { r.hostPi->scheduleEvent(PresetEvent{0, PresetEvent::Set, presetOf(4.0, 0, 0), nullptr}); };
    const Step block = [](Rig& r) { r.blocks(1); };
    const struct {
        const char* what;
        std::vector<Step> steps;
        double last;
    } cases[] = {
        {"change, then preset", {setA1, presetA3}, 3.0},
        {"preset, then change", {presetA3, setA1}, 1.0},
        {"host, editor, preset, program", {setA1, editorSetsA2, presetA3, programA4}, 4.0},
        {"program, preset, editor, host", {programA4, presetA3, editorSetsA2, setA1}, 1.0},
        {"preset, block, change", {presetA3, block, setA1}, 1.0},
        {"editor, host", {editorSetsA2, setA1}, 1.0},
        {"host, editor", {setA1, editorSetsA2}, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        for (const Step& step : c.steps)
            step(rig);
        EXPECT_EQ(valueIn(*rig.engine.getPresetSync(), "a"), c.last) << "at once";
        rig.blocks(16);
        rig.drain();
        EXPECT_EQ(rig.patcher->values[0], c.last);
        ASSERT_FALSE(rig.patcher->taken[0].empty());
        EXPECT_EQ(rig.patcher->taken[0].back(), c.last);
        EXPECT_EQ(rig.hostPi->getParameterValue(0), c.last) << "and after the reports";
        EXPECT_EQ(rig.editorPi->getParameterValue(0), c.last);
    }
}

TEST(ClientState, AChangeQueuedBeforeARestoreNeverOverwritesIt)
{
    Rig rig;
    // The host moves the parameter, the engine takes and reports it...
    rig.hostPi->setParameterValue(1, 7.0, 0);
    rig.blocks(16);
    // ...and before the report is drained the host restores a project.
    rig.hostPi->setParameterValue(1, 8.0, 0);
    rig.engine.setPresetSync(owned(presetOf(0, 1.5, 0)));
    EXPECT_EQ(rig.hostPi->getParameterValue(1), 1.5);
    rig.drain(); // the stale report of 7
    EXPECT_EQ(rig.hostPi->getParameterValue(1), 1.5);
    const auto reportsBefore = rig.host.parameters.size();
    for (int round = 0; round < 10; ++round) {
        rig.blocks(16);
        rig.drain();
        EXPECT_EQ(rig.hostPi->getParameterValue(1), 1.5) << "round " << round;
    }
    EXPECT_EQ(rig.patcher->values[1], 1.5);
    for (std::size_t k = reportsBefore; k < rig.host.parameters.size(); ++k)
        EXPECT_NE(rig.host.parameters[k].value, 8.0) << "the overtaken change is never reported";
}

TEST(ClientState, ChangesThatPileUpBetweenBlocksArriveAsTheNewestOfEach)
{
    Rig rig;
    for (int k = 1; k <= 1000; ++k)
        for (ParameterIndex i = 0; i < parameterCount; ++i)
            rig.hostPi->setParameterValue(i, double(k + int(i)), 0);
    rig.blocks(1);
    for (ParameterIndex i = 0; i < parameterCount; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rig.patcher->taken[i].size(), 1u);
        EXPECT_EQ(rig.patcher->taken[i][0], double(1000 + int(i)));
    }
}

TEST(ClientState, APresetGetFromAnInterfaceIsAnsweredOnTheCallersThread)
{
    Rig rig;
    rig.hostPi->setParameterValue(0, 0.75, 0);
    std::shared_ptr<PatcherState> answer;
    std::thread::id answeredOn;
    rig.editorPi->scheduleEvent(PresetEvent{0, PresetEvent::Get, nullptr, [&](std::shared_ptr<PatcherState> s) {
                                                answer = std::move(s);
                                                answeredOn = std::this_thread::get_id();
                                            }});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answeredOn, std::this_thread::get_id());
    EXPECT_EQ(valueIn(*answer, "a"), 0.75);
}

TEST(ClientState, NoticesForAClientThatFallsBehindWaitOrAreCountedNeverGrown)
{
    Rig rig;
    auto& editorImpl = dynamic_cast<ParameterInterfaceAsync&>(*rig.editorPi).getImplementation();
    // The patch takes a change every block and says so; the editor drains
    // nothing for far longer than its queue's room, then catches up.
    for (int b = 0; b < 3000; ++b) {
        rig.engine.scheduleEvent(ParameterEvent{2, rig.engine.getCurrentTime(), double(b), nullptr, nullptr});
        rig.blocks(1);
        rig.host.drain();
    }
    EXPECT_GT(editorImpl.getNumDroppedNotices(), 0u) << "other notices are dropped, counted";
    rig.editor.drain();
    rig.blocks(16);
    rig.editor.drain();
    EXPECT_EQ(rig.editorPi->getParameterValue(2), 2999.0) << "the newest report still arrives";
}
