// The whole early stage: signal order, the raw taps, presets and tags.
#include "EarlyTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace earlytest;

// Records the order in which sub-states are asked for.
class RecordingState : public PatcherState {
public:
    // The log is one list shared by the whole tree of states, so its entries stand in the order of
    // the calls at every depth.
    std::vector<std::string>* log;
    std::string path;
    // Owns every state handed out. The callers get plain references, which stay valid while the
    // vector grows because it moves only the pointers, not the states.
    std::vector<std::unique_ptr<RecordingState>>* owned;

    RecordingState(std::vector<std::string>* l, std::string p, std::vector<std::unique_ptr<RecordingState>>* o)
        : log(l), path(std::move(p)), owned(o)
    {
    }
    // Makes a new state on each call, even for a name asked for before, so repeated requests
    // appear as repeated entries in the log.
    PatcherStateInterface& getSubState(const char* name) override
    {
        // The root's path is empty, so its children are logged by bare name, without a leading
        // slash.
        const std::string child = path.empty() ? name : path + "/" + name;
        log->push_back(child);
        owned->push_back(std::make_unique<RecordingState>(log, child, owned));
        return *owned->back();
    }
};

// Runs the stage over `blocks` blocks of n samples of the given stereo input,
// with `outputs` output pointers (null where `connected` says so).
std::vector<std::vector<double>> runStage(EarlyTapStage& stage, const std::vector<double>& left, const std::vector<double>& right, Index n,
    Index outputs = 10)
{
    // Filled with 99 so that a sample the stage leaves unwritten differs from both silence and
    // signal.
    std::vector<std::vector<double>> out(outputs, std::vector<double>(left.size(), 99.0));
    // The input length must be a multiple of n, and the right input as long as the left, since
    // each pass hands over n full samples of both.
    for (Index at = 0; at < left.size(); at += n) {
        const SampleValue* ins[] = {left.data() + at, right.data() + at};
        std::vector<SampleValue*> outs;
        for (auto& o : out)
            outs.push_back(o.data() + at);
        stage.process(ins, 2, outs.data(), outs.size(), n);
    }
    return out;
}

// Outputs 2 to 9 must carry the delays' signal before the filters and gains touch it. Two rigs
// with the same history are compared: one runs the whole stage, the other only its delays.
TEST(EarlyTapStage, RawTapOutputsEqualTheTapDelaysBitForBit)
{
    const Index n = 128, blocks = 24;
    const std::vector<double> left = noise(n * blocks, 3), right = noise(n * blocks, 4);

    Rig<> rig(48000, n);
    rig.fireStartClocks();
    rig.sendContour(2);
    // The same delays alone, fed the same input and the same lists.
    Rig<> alone(48000, n);
    alone.fireStartClocks();
    alone.sendContour(2);

    std::vector<std::vector<double>> stageOut(10, std::vector<double>(n * blocks));
    std::vector<std::vector<double>> tapOut(8, std::vector<double>(n * blocks));
    for (Index b = 0; b < blocks; ++b) {
        // Block 8 starts at sample 1024 and leaves 16 blocks, 2048 samples, after the change. Both
        // rigs get the list before the same block, since a crossfade begun one block apart would
        // break the exact match.
        if (b == 8) { // a new spread mid-way: the taps crossfade
            rig.send(rig.early().delays(), storedList("c[6]", 0));
            alone.send(alone.early().delays(), storedList("c[6]", 0));
        }
        const SampleValue* ins[] = {left.data() + b * n, right.data() + b * n};
        SampleValue* outs[10];
        for (int k = 0; k < 10; ++k)
            outs[k] = stageOut[k].data() + b * n;
        rig.early().process(ins, 2, outs, 10, n);
        SampleValue* taps[8];
        for (int k = 0; k < 8; ++k)
            taps[k] = tapOut[k].data() + b * n;
        alone.early().delays().process(ins, 2, taps, 8, n);
    }
    // The first two stage outputs are the mix, so tap k is found at output 2 + k.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(stageOut[2 + k], tapOut[k]) << "tap " << k;
    // And the mix is not silent once the designer has run.
    double energy = 0;
    for (double v : stageOut[0])
        energy += v * v;
    EXPECT_GT(energy, 0);
}

// Fixes the order delays, filters, gains, matrix. The comparison is exact, so both rigs need the
// same start events, contour and block size before the first sample.
TEST(EarlyTapStage, MixedOutputsAreTheChainOfItsChildren)
{
    const Index n = 64;
    const std::vector<double> left = noise(n * 4, 5), right = noise(n * 4, 6);
    Rig<> rig(48000, n);
    rig.fireStartClocks();
    rig.sendContour(0);
    const auto out = runStage(rig.early(), left, right, n);

    // The same chain, child by child, on a second stage.
    Rig<> chain(48000, n);
    chain.fireStartClocks();
    chain.sendContour(0);
    EarlyTapStage& e = chain.early();
    // The tap buffers hold one block and are overwritten in each pass; only the mix is kept for
    // the whole length.
    std::vector<std::vector<double>> t(8, std::vector<double>(n)), f = t, g = t, mixed(2, std::vector<double>(n * 4));
    for (Index at = 0; at < left.size(); at += n) {
        const SampleValue* ins[] = {left.data() + at, right.data() + at};
        SampleValue* tp[8];
        SampleValue* fp[8];
        SampleValue* gp[8];
        // Read-only views of the same buffers: what one child writes through its output pointers
        // the next reads through these.
        const SampleValue* tc[8];
        const SampleValue* fc[8];
        const SampleValue* gc[8];
        for (int k = 0; k < 8; ++k) {
            tp[k] = t[k].data();
            fp[k] = f[k].data();
            gp[k] = g[k].data();
            tc[k] = tp[k];
            fc[k] = fp[k];
            gc[k] = gp[k];
        }
        SampleValue* mp[] = {mixed[0].data() + at, mixed[1].data() + at};
        // Each call reads what the one before it has just written for this block. Another order
        // would feed a child the previous block's samples, or zeros in the first pass.
        e.delays().process(ins, 2, tp, 8, n);
        e.filters().process(tc, 8, fp, 8, n);
        e.gains().process(fc, 8, gp, 8, n);
        e.matrix().process(gc, 8, mp, 2, n);
    }
    EXPECT_EQ(out[0], mixed[0]);
    EXPECT_EQ(out[1], mixed[1]);
}

// Three rigs with equal history run the same left input: one fully connected, one without the
// right input and one without the tap outputs.
TEST(EarlyTapStage, MissingSignalsAndEmptyBlocks)
{
    const Index n = 64;
    const std::vector<double> left = noise(n * 3, 7), silence(n * 3, 0.0);
    Rig<> both(48000, n), one(48000, n), two(48000, n);
    // The loop goes over pointers because a braced list of the rigs themselves would hold copies,
    // leaving the originals unprepared.
    for (Rig<>* r : {&both, &one, &two}) {
        r->fireStartClocks();
        r->sendContour(1);
    }
    const auto full = runStage(both.early(), left, silence, n);

    // Only the left input connected: as if the right were silent.
    std::vector<std::vector<double>> out(10, std::vector<double>(n * 3));
    for (Index at = 0; at < left.size(); at += n) {
        const SampleValue* ins[] = {left.data() + at};
        SampleValue* outs[10];
        for (int k = 0; k < 10; ++k)
            outs[k] = out[k].data() + at;
        one.early().process(ins, 1, outs, 10, n);
    }
    // All ten outputs are compared, the raw taps as well as the mix.
    EXPECT_EQ(out, full);

    // Only two outputs: the mix is the same, the taps go nowhere.
    const auto mixOnly = runStage(two.early(), left, silence, n, 2);
    EXPECT_EQ(mixOnly[0], full[0]);
    EXPECT_EQ(mixOnly[1], full[1]);

    // A block of no samples runs the children and moves nothing.
    const SampleIndex before = both.early().delays().processedSamples();
    // Null arrays are passed with counts of zero, so there is nothing behind them to read. The
    // block size of 0 reported afterwards shows that the call did reach the delays.
    both.early().process(nullptr, 0, nullptr, 0, 0);
    EXPECT_EQ(both.early().delays().processedSamples(), before);
    EXPECT_EQ(both.early().delays().blockSize(), 0u);
}

TEST(EarlyTapStage, PresetHoldsTheChildrenInMemberOrderAndTagsResolveThroughThem)
{
    Rig<> rig;
    std::vector<std::string> log;
    std::vector<std::unique_ptr<RecordingState>> owned;
    RecordingState state(&log, "", &owned);
    rig.early().getPreset(state);
    std::vector<std::string> top;
    for (const std::string& entry : log) {
        // Keeps the stage's own requests. The prefix "__sps/" is six characters long, so a slash
        // found from position 6 on means a deeper level: "__sps/gains" stays and
        // "__sps/matrice/__sps" goes.
        if (entry.rfind("__sps", 0) == 0 && entry.find('/', 6) == std::string::npos)
            top.push_back(entry);
    }
    // "__sps" comes back before each name because the stage asks for it anew for every child.
    EXPECT_EQ(top,
        (std::vector<std::string>{"__sps", "__sps/filters", "__sps", "__sps/gains", "__sps", "__sps/matrice", "__sps", "__sps/delay"}));
    EXPECT_NE(std::find(log.begin(), log.end(), "__sps/matrice/__sps/p_obj-29"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "__sps/matrice/__sps/p_obj-4"), log.end());

    EarlyTapStage& e = rig.early();
    EXPECT_EQ(std::string(e.resolveTag(tagOf("early/matrice/p_obj-29/loadbang_obj-3"))), "early/matrice/p_obj-29/loadbang_obj-3");
    EXPECT_EQ(std::string(e.resolveTag(tagOf("early/filters/p_obj-19/loadbang_obj-1"))), "early/filters/p_obj-19/loadbang_obj-1");
    // A path that matches no object gives null rather than a partial match.
    EXPECT_EQ(e.resolveTag(tagOf("early/nothing")), nullptr);
    // The stage reports no buffers of its own, while its delays report one per tap. The index
    // counts from 0 and the buffer names from 1, so index 7 is number 08.
    EXPECT_EQ(e.getNumDataRefs(), 0u);
    EXPECT_EQ(e.delays().getNumDataRefs(), 8u);
    EXPECT_EQ(std::string(e.delays().getDataRef(7)->getName()), "delaytilde_08_del_bufferobj");
}

// A list finds its block by path, and two spellings must lead to the same object: the receiver
// stored with the selector and the block's own path. Comparing pointers shows it is the very
// intake, not an equal one.
TEST(EarlyTapStage, EachSelectorsReceiverPathFindsTheIntakeOfItsBlock)
{
    Rig<> rig;
    EarlyTapStage& e = rig.early();
    struct Case {
        const char* selector;
        SettingsRoute route;
        SettingsIntake* intake;
        const char* blockPath;
    };
    const Case cases[] = {
        {"c[6]", SettingsRoute::Stage, &e.delays(), "early/delay"},
        {"c[5]", SettingsRoute::Stage, &e.filters(), "early/filters"},
        {"c[4]", SettingsRoute::Stage, &e.gains(), "early/gains"},
        {"c[3]", SettingsRoute::EarlyMatrixUnpack, &e.matrix(), "early/matrice"},
    };
    for (const Case& c : cases) {
        const SelectorInstance* selector = findSettingsSelector(c.selector);
        ASSERT_NE(selector, nullptr) << c.selector;
        EXPECT_EQ(selector->route, c.route) << c.selector;
        EXPECT_EQ(e.settingsIntake(selector->receiver), c.intake) << c.selector;
        EXPECT_EQ(e.settingsIntake(c.blockPath), c.intake) << c.selector;
    }
    // Only the blocks are found this way: the stage itself, an object inside a block and a null
    // path all give null.
    EXPECT_EQ(e.settingsIntake("early"), nullptr);
    EXPECT_EQ(e.settingsIntake("early/delay/p_obj-28"), nullptr);
    EXPECT_EQ(e.settingsIntake(nullptr), nullptr);

    // Sent to the generator itself, a list does what it does through the block.
    Rig<> direct;
    rig.send(e.gains().generator(), storedList("c[4]", 0));
    direct.send(direct.early().gains(), storedList("c[4]", 0));
    EXPECT_EQ(tapValues(e.gains()), tapValues(direct.early().gains()));
}

// Follows one contour choice through to the values each block ends up with. Contour 2 spreads the
// delays from 3 to 35 ms, which at 48 samples per millisecond is 144 to 1680 samples.
TEST(EarlyTapStage, AContourChoiceSetsEveryBlockFromTheStoredLists)
{
    Rig<> rig(48000);
    rig.fireStartClocks();
    rig.sendContour(2);
    EarlyTapStage& e = rig.early();
    EXPECT_NEAR(e.delays().tapValue(0), 144, 1e-9);
    EXPECT_NEAR(e.delays().tapValue(7), 1680, 1e-9);
    // Tap 0 adds nothing to the low end, so it is compared exactly; tap 7 is low + (high - low),
    // where a rounding error is allowed for.
    EXPECT_EQ(e.filters().tapValue(0), 5500);
    EXPECT_NEAR(e.filters().tapValue(7), 1700, 1e-9);
    EXPECT_NEAR(e.gains().tapValue(0), std::pow(10.0, -7.0 / 20), 1e-15);
    EXPECT_EQ(e.gains().tapValue(7), 1);
    const list& levels = e.matrix().designer().rememberedLevels();
    // Zero and negative zero compare equal, so the sign of the second level is not tested here.
    EXPECT_EQ(std::vector<double>(levels.begin(), levels.end()), (std::vector<double>{-12, -0.0, -3, -6}));
}

} // namespace
