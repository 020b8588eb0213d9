// The top level's frame: its children, preparation, destruction, the gates
// and the block flow between the children.
#include "BinaryData.h"
#include "TopLevelTesting.h"

#include "patch/toplevel/Gate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace DSPR;
using namespace topleveltest;
using patchtest::FakeEngine;

namespace {

// The children in member order with their channel counts.
struct ExpectedChild {
    const char* name;
    Index inputs, outputs;
};
// The row order is itself under test: row i must be the patch's child i, and also the i-th child
// to be destroyed. The rows with 0 inputs and 0 outputs are the s and c selectors, which the block
// flow test expects to run after the audio children.
const ExpectedChild expectedChildren[] = {{"gate[3]", 2, 2}, {"DUMMY", 6, 6}, {"p_obj-120", 2, 2}, {"p_obj-90", 2, 2}, {"p_obj-46", 2, 2},
    {"p_obj-86", 2, 4}, {"p_obj-68", 2, 4}, {"p_obj-42", 2, 2}, {"p_obj-41", 2, 2}, {"p_obj-40", 2, 2}, {"p_obj-39", 2, 2},
    {"p_obj-57", 2, 2}, {"lim", 2, 4}, {"gate[2]", 2, 2}, {"early", 2, 10}, {"s[1]", 0, 0}, {"gate[1]", 2, 2}, {"FDN", 8, 4},
    {"s[10]", 0, 0}, {"s", 0, 0}, {"s[2]", 0, 0}, {"s[3]", 0, 0}, {"s[4]", 0, 0}, {"s[5]", 0, 0}, {"s[6]", 0, 0}, {"s[7]", 0, 0},
    {"s[8]", 0, 0}, {"s[9]", 0, 0}, {"c[6]", 0, 0}, {"c[5]", 0, 0}, {"gate", 2, 2}, {"p_obj-8", 2, 2}, {"p_obj-1", 2, 2}, {"p_obj-4", 2, 2},
    {"p_obj-9", 2, 2}, {"c[4]", 0, 0}, {"c[2]", 0, 0}, {"c[1]", 0, 0}, {"c[12]", 0, 0}, {"c[11]", 0, 0}, {"c[3]", 0, 0}, {"c", 0, 0},
    {"c[10]", 0, 0}, {"p_obj-23", 2, 2}, {"p_obj-49", 2, 2}, {"p_obj-16", 2, 2}, {"c[8]", 0, 0}, {"c[7]", 0, 0}, {"c[9]", 0, 0}};

struct Tagged {
    std::vector<ChildCall> calls;
    std::vector<std::string> destroyed;
    // Borrowed pointers, keyed by child name and valid only while the patch that owns the children
    // exists. The names in the table are distinct, so no entry replaces another.
    std::map<std::string, TagChild*> children;
    EffectPatch::ChildFactory factory()
    {
        return [this](const ChildSpec& spec) {
            auto child = std::make_unique<TagChild>(spec, calls, &destroyed);
            // The pointer has to be noted before the return hands ownership to the patch.
            children[spec.name] = child.get();
            return child;
        };
    }
};

} // namespace

// Compares the frame with the table row by row, then the patch's own counts, then the path of a
// child's parameter to the engine.
TEST(TopLevelStructure, ChildrenInMemberOrderWithTheirPortsAndOffsets)
{
    FakeEngine engine;
    EffectPatch top(&BinaryData::getNamedResource);
    top.setEngineAndPatcher(&engine, nullptr);
    top.initialize();

    // An assertion that stops the test, because the loop uses the patch's count to index the
    // table.
    ASSERT_EQ(top.numChildren(), std::size(expectedChildren));
    for (Index i = 0; i < top.numChildren(); ++i) {
        const ExpectedChild& e = expectedChildren[i];
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(top.childName(i), e.name);
        EXPECT_EQ(top.child(i)->getNumInputChannels(), e.inputs);
        EXPECT_EQ(top.child(i)->getNumOutputChannels(), e.outputs);
        EXPECT_EQ(top.child(i)->getNumParameters(), 0u);
        // No child has parameters of its own, so the offset doesn't grow from child to child: each
        // one starts at 3, right after the patch's parameters 0, 1 and 2.
        EXPECT_EQ(top.getParameterOffset(top.child(i)), 3u);
        EXPECT_EQ(top.member(i)->parameterOffset(), 3u);
        EXPECT_EQ(top.member(i)->getPatcher(), &top);
        EXPECT_EQ(top.child(i)->getEngine(), &engine);
    }
    EXPECT_EQ(top.getParameterOffset(&top), 0u);
    EXPECT_EQ(top.getNumParameters(), 3u);
    EXPECT_EQ(top.getNumInputChannels(), 2u);
    EXPECT_EQ(top.getNumOutputChannels(), 2u);
    EXPECT_EQ(top.getNumMidiInputPorts(), 1u);
    EXPECT_EQ(top.getNumMidiOutputPorts(), 0u);
    EXPECT_EQ(top.getNumDataRefs(), 0u);
    EXPECT_EQ(top.getDataRef(0), nullptr);
    // The binaural renderer takes one hop per block: the patch runs on blocks
    // of exactly its prepared size.
    EXPECT_TRUE(top.hasFixedVectorSize());

    // A child's parameter reaches the engine shifted by its offset.
    engine.parameterNotifications.clear();
    // Index 4 within the child plus its offset of 3 must arrive as 7. The child reports no
    // parameters, so this checks the shift alone.
    top.member("p_obj-9")->sendParameter(4, false);
    ASSERT_EQ(engine.parameterNotifications.size(), 1u);
    EXPECT_EQ(engine.parameterNotifications[0], 7u);
}

// The order matters because C++ by itself destroys class members last to first, the reverse of
// what is expected here.
TEST(TopLevelStructure, DestroysItsChildrenInMemberOrder)
{
    Tagged tagged;
    {
        // The inner scope ends the patch's life while the log is still there to be read.
        EffectPatch top(tagged.factory());
        top.initialize();
        EXPECT_TRUE(tagged.destroyed.empty());
    }
    ASSERT_EQ(tagged.destroyed.size(), std::size(expectedChildren));
    for (Index i = 0; i < tagged.destroyed.size(); ++i)
        EXPECT_EQ(tagged.destroyed[i], expectedChildren[i].name);
    // The two ends are also spelled out, so a reordered table can't quietly move them.
    EXPECT_EQ(tagged.destroyed.front(), "gate[3]");
    EXPECT_EQ(tagged.destroyed.back(), "c[9]");
}

TEST(TopLevelStructure, DataViewUpdatesReachEveryChild)
{
    Tagged tagged;
    EffectPatch top(tagged.factory());
    top.initialize();
    top.processDataViewUpdate(1, 2.5);
    // Comparing the whole list also proves that the update arrived exactly once at each child.
    for (const auto& [name, child] : tagged.children)
        EXPECT_EQ(child->dataViewUpdates, (std::vector<std::pair<DataRefIndex, MillisecondTime>>{{1, 2.5}})) << name;
}

// Walks one patch through sizes 512, 256 and 384 and then a new rate. The pointers taken after the
// first preparation are used to the end, which works only because none of the later sizes exceeds
// the capacity of 512.
TEST(TopLevelStructure, PreparationGrowsAndClearsItsBlocksAndPreparesEveryChild)
{
    Tagged tagged;
    OpenTopLevel top(tagged.factory());
    top.initialize();
    EXPECT_FALSE(top.buffersAllocated());

    top.prepareToProcess(48000, 512);
    ASSERT_TRUE(top.buffersAllocated());
    EXPECT_EQ(top.bufferCapacity(), 512u);
    EXPECT_EQ(top.getMaxBlockSize(), 512u);
    EXPECT_EQ(top.blockSize(), 512u);
    EXPECT_EQ(top.samplePeriod(), 1.0 / 48000);
    std::vector<SampleValue*> blocks;
    // Entries 0 to 15 are the block buffers, so blocks[k] can later be compared with
    // blockBuffer(k); the zero buffer and the scratch buffer follow as entries 16 and 17. The
    // const_cast lets the test dirty the zero buffer too, to see that preparation clears it like
    // the others.
    for (Index k = 0; k < 16; ++k)
        blocks.push_back(top.blockBuffer(k));
    blocks.push_back(const_cast<SampleValue*>(top.zeroBuffer()));
    blocks.push_back(top.dummyBuffer());
    for (SampleValue* b : blocks)
        for (Index i = 0; i < 512; ++i)
            ASSERT_EQ(b[i], 0.0);
    for (const auto& [name, child] : tagged.children) {
        ASSERT_EQ(child->preparations.size(), 1u) << name;
        EXPECT_EQ(child->preparations[0], std::make_pair(48000.0, Index{512})) << name;
    }

    // Smaller: the blocks stay where they are; only the sizes go down.
    for (SampleValue* b : blocks)
        for (Index i = 0; i < 512; ++i)
            b[i] = 7;
    top.prepareToProcess(48000, 256);
    // The size in use and the capacity part ways here: 256 samples are in use, with room for 512
    // kept.
    EXPECT_EQ(top.getMaxBlockSize(), 256u);
    EXPECT_EQ(top.bufferCapacity(), 512u);
    for (Index k = 0; k < 16; ++k)
        EXPECT_EQ(top.blockBuffer(k), blocks[k]);

    // Larger again: samples 256 to 383 are cleared, the rest is left alone.
    top.prepareToProcess(48000, 384);
    EXPECT_EQ(top.getMaxBlockSize(), 384u);
    for (SampleValue* b : blocks) {
        // Clearing is measured from the previous size, not from the capacity: 255 is the last
        // sample of the old 256 and keeps its 7, 256 to 383 are the newly used ones, and 384 lies
        // past the new size and keeps its 7.
        EXPECT_EQ(b[255], 7.0);
        for (Index i = 256; i < 384; ++i)
            ASSERT_EQ(b[i], 0.0);
        EXPECT_EQ(b[384], 7.0);
    }

    // A new rate alone touches no block.
    top.prepareToProcess(96000, 384);
    EXPECT_EQ(top.getSampleRate(), 96000.0);
    EXPECT_EQ(blocks[0][300], 0.0);
    // Sample 100 is the telling one: it would have lost its 7 if the rate change had cleared the
    // blocks. Sample 300 was already 0 from the growth to 384.
    EXPECT_EQ(blocks[0][100], 7.0);
    for (const auto& [name, child] : tagged.children)
        EXPECT_EQ(child->preparations.back(), std::make_pair(96000.0, Index{384})) << name;
}

TEST(TopLevelStructure, BlockFlowRoutesEveryBufferOfTheTable)
{
    Tagged tagged;
    OpenTopLevel top(tagged.factory());
    top.initialize();
    top.prepareToProcess(48000, 8);

    const Index n = 8;
    // Different constants on the two inputs expose swapped channels, and the -1 in the outputs
    // exposes samples that were never written.
    std::vector<double> in1(n, 1.0), in2(n, 2.0), out1(n, -1), out2(n, -1);
    const double* ins[] = {in1.data(), in2.data()};
    double* outs[] = {out1.data(), out2.data()};
    top.process(ins, 2, outs, 2, n);

    auto T = [](const char* name, Index k) { return TagChild::tag(name, k); };
    // The input trim is a gain of about -6 dB, so the first children read 0.501187 on the left and
    // 1.002374 on the right.
    const double trimmed1 = 1.0 * 0.501187, trimmed2 = 2.0 * 0.501187;
    const double wetLeft = T("p_obj-8", 0) * 1.0 + T("gate[2]", 0);
    const double wetRight = T("p_obj-8", 1) * 1.0 + T("gate[2]", 1);
    // The brackets matter: floating-point sums depend on their order, and the comparison below is
    // exact. The two sends are added first, then DUMMY.
    const double leftSum = (T("p_obj-9", 0) + T("p_obj-49", 0)) + T("DUMMY", 0);
    const double rightSum = (T("p_obj-9", 1) + T("p_obj-49", 1)) + T("DUMMY", 1);
    // The network reports eight inputs; the top level hands it eight more
    // that read the zero buffer.
    std::vector<double> networkIn;
    // The outputs 2 to 9 of "early" feed the network; its outputs 0 and 1 go to gate[2] instead.
    for (Index k = 2; k < 10; ++k)
        networkIn.push_back(T("early", k));

    // Which child runs when, and what it reads.
    const std::vector<std::pair<std::string, std::vector<double>>> expected = {
        {"gate[3]", {trimmed1, trimmed2}},
        {"early", {trimmed1, trimmed2}},
        {"gate[2]", {T("early", 0), T("early", 1)}},
        {"FDN", networkIn},
        {"gate[1]", {T("FDN", 0), T("FDN", 1)}},
        {"gate", {T("FDN", 2), T("FDN", 3)}},
        {"p_obj-8", {T("gate", 0), T("gate", 1)}},
        {"DUMMY", {T("gate[3]", 0), T("gate[3]", 1), wetLeft, wetRight, T("gate[1]", 0), T("gate[1]", 1)}},
        {"p_obj-1", {T("DUMMY", 2), T("DUMMY", 3)}},
        {"p_obj-4", {T("p_obj-1", 0), T("p_obj-1", 1)}},
        {"p_obj-9", {T("p_obj-4", 0), T("p_obj-4", 1)}},
        {"p_obj-23", {T("DUMMY", 4), T("DUMMY", 5)}},
        {"p_obj-16", {T("p_obj-23", 0), T("p_obj-23", 1)}},
        {"p_obj-49", {T("p_obj-16", 0), T("p_obj-16", 1)}},
        {"p_obj-57", {leftSum, rightSum}},
        {"p_obj-46", {T("p_obj-57", 0), T("p_obj-57", 1)}},
        {"p_obj-39", {T("p_obj-46", 0), T("p_obj-46", 1)}},
        {"p_obj-40", {T("p_obj-39", 0), T("p_obj-39", 1)}},
        {"p_obj-41", {T("p_obj-40", 0), T("p_obj-40", 1)}},
        {"p_obj-42", {T("p_obj-41", 0), T("p_obj-41", 1)}},
        {"p_obj-90", {T("p_obj-42", 0), T("p_obj-42", 1)}},
        {"p_obj-120", {T("p_obj-90", 0), T("p_obj-90", 1)}},
        {"p_obj-68", {T("p_obj-120", 0), T("p_obj-120", 1)}},
        {"p_obj-86", {T("p_obj-68", 0), T("p_obj-68", 1)}},
        {"lim", {T("p_obj-86", 0), T("p_obj-86", 1)}},
    };
    // These have no channels and run once the audio chain is through, in the order they have among
    // the members.
    const std::vector<std::string> selectors = {"s[1]", "s[10]", "s", "s[2]", "s[3]", "s[4]", "s[5]", "s[6]", "s[7]", "s[8]", "s[9]",
        "c[6]", "c[5]", "c[4]", "c[2]", "c[1]", "c[12]", "c[11]", "c[3]", "c", "c[10]", "c[8]", "c[7]", "c[9]"};

    // 25 audio children and 24 selectors make 49 calls, so no child is left out or run twice. It
    // must hold before the loops index the log.
    ASSERT_EQ(tagged.calls.size(), expected.size() + selectors.size());
    for (Index i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(tagged.calls[i].name, expected[i].first);
        // Vector equality checks the number of inputs as well as their values.
        EXPECT_EQ(tagged.calls[i].firstInputs, expected[i].second);
        EXPECT_EQ(tagged.calls[i].n, n);
    }
    for (Index i = 0; i < selectors.size(); ++i) {
        const ChildCall& call = tagged.calls[expected.size() + i];
        EXPECT_EQ(call.name, selectors[i]);
        EXPECT_TRUE(call.firstInputs.empty());
        EXPECT_EQ(call.n, n);
    }
    // Both ramps at 0: the limiter's pair, left first, reaches the host.
    for (Index i = 0; i < n; ++i) {
        // The limiter has four outputs; only its first two go to the host.
        EXPECT_EQ(out1[i], T("lim", 0));
        EXPECT_EQ(out2[i], T("lim", 1));
    }
    EXPECT_EQ(top.processedSamples(), n);
    // The zero buffer stayed zero although the network's last eight inputs
    // and the unused outputs went through it and the scratch buffer.
    for (Index i = 0; i < n; ++i)
        EXPECT_EQ(top.zeroBuffer()[i], 0.0);
}

TEST(TopLevelStructure, MissingHostChannelsReadZerosAndWriteNowhere)
{
    Tagged tagged;
    OpenTopLevel top(tagged.factory());
    top.initialize();
    top.prepareToProcess(48000, 4);
    std::vector<double> in1(4, 1.0), out1(4, 0);
    const double* ins[] = {in1.data()};
    double* outs[] = {out1.data()};
    top.process(ins, 1, outs, 1, 4);
    ASSERT_FALSE(tagged.calls.empty());
    // The first call is gate[3], which reads the trimmed inputs: 1.0 becomes 0.501187, and the
    // absent right channel reads as 0.
    EXPECT_EQ(tagged.calls[0].firstInputs, (std::vector<double>{0.501187, 0.0}));
    EXPECT_EQ(out1[0], TagChild::tag("lim", 0));

    // Block size 0: every child still runs, nothing is written, the count
    // stays.
    tagged.calls.clear();
    // The -3 is a marker: it survives only if a block of no samples leaves the output alone.
    out1.assign(4, -3);
    top.process(ins, 1, outs, 1, 0);
    ASSERT_EQ(tagged.calls.size(), 49u);
    for (const ChildCall& c : tagged.calls)
        EXPECT_EQ(c.n, 0u);
    EXPECT_EQ(out1[0], -3.0);
    EXPECT_EQ(top.processedSamples(), 4u);
}

TEST(TopLevelStructure, BlocksBeforePreparationOrLongerThanPreparedAreSilent)
{
    Tagged tagged;
    OpenTopLevel top(tagged.factory());
    top.initialize();

    // The outputs start at 5, so the silence must really be written and not just left over.
    std::vector<double> in1(100, 1.0), in2(100, 1.0), out1(100, 5), out2(100, 5);
    const double* ins[] = {in1.data(), in2.data()};
    double* outs[] = {out1.data(), out2.data()};
    top.process(ins, 2, outs, 2, 100);
    EXPECT_TRUE(tagged.calls.empty());
    for (Index i = 0; i < 100; ++i)
        ASSERT_TRUE(out1[i] == 0.0 && out2[i] == 0.0);

    // Longer than prepared: whoever feeds the patch cuts its blocks, so a
    // longer one is silence, also where the buffers would hold it.
    top.prepareToProcess(48000, 128);
    // Going from 128 down to 32 keeps the larger buffers, so the 100 samples below would fit in
    // memory but exceed the prepared size. The prepared size decides.
    top.prepareToProcess(48000, 32);
    tagged.calls.clear();
    out1.assign(100, 5);
    out2.assign(100, 5);
    top.process(ins, 2, outs, 2, 100);
    EXPECT_TRUE(tagged.calls.empty());
    for (Index i = 0; i < 100; ++i)
        ASSERT_TRUE(out1[i] == 0.0 && out2[i] == 0.0) << i;
    // A block of the prepared size runs.
    top.process(ins, 2, outs, 2, 32);
    EXPECT_FALSE(tagged.calls.empty());
    EXPECT_EQ(out1[0], TagChild::tag("lim", 0));
}

// Gates -------------------------------------------------------------------------------

namespace {
// A single gate, prepared for 16 samples, with a fake engine that records the clocks it is asked
// for. The engine is declared first so that it outlives the gate.
struct GateFixture {
    FakeEngine engine;
    Gate gate{"gate[2]/loadmess_obj-1"};
    GateFixture()
    {
        gate.setEngineAndPatcher(&engine, nullptr);
        gate.initialize();
        gate.prepareToProcess(48000, 16);
    }
    // Returns the first output followed by the second, so 16 samples in give 32 values back. Both
    // inputs need the same length, at most the prepared 16. With numIns = 1 the gate is told of
    // the first input only.
    std::vector<double> run(const std::vector<double>& a, const std::vector<double>& b, Index numIns = 2)
    {
        std::vector<double> o1(a.size(), 9), o2(a.size(), 9);
        const double* ins[] = {a.data(), b.data()};
        double* outs[] = {o1.data(), o2.data()};
        gate.process(ins, numIns, outs, 2, a.size());
        o1.insert(o1.end(), o2.begin(), o2.end());
        return o1;
    }
};
} // namespace

TEST(TopLevelGate, SilentUntilItsStartClockThenABitExactCopy)
{
    GateFixture f;
    const std::vector<double> a = noise(16, 1), b = noise(16, 2);
    EXPECT_EQ(f.run(a, b), std::vector<double>(32, 0.0));

    // Start-up schedules the gate's clock at the engine's time.
    f.engine.now = 5;
    f.gate.scheduleStartClocks();
    ASSERT_EQ(f.engine.clocks.size(), 1u);
    EXPECT_EQ(f.engine.clocks[0].id, 892732297);
    EXPECT_EQ(f.engine.clocks[0].time, 5.0);
    EXPECT_EQ(f.engine.clocks[0].target, static_cast<EventTarget*>(&f.gate));

    // Another clock or another gate's startupbang: still closed.
    f.gate.processClockEvent(5, 892732298, false, 0);
    f.gate.processBangMessage(Tags::startupbang, tagOf("gate[1]/loadmess_obj-1"), 5);
    EXPECT_EQ(f.run(a, b), std::vector<double>(32, 0.0));

    f.gate.processClockEvent(5, 892732297, false, 0);
    std::vector<double> both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(f.run(a, b), both);

    // One input: the second output reads the zero buffer.
    std::vector<double> first = a;
    // The expected result is the 16 samples of `a` followed by 16 zeros for the second output.
    first.resize(32, 0.0);
    EXPECT_EQ(f.run(a, b, 1), first);
}

TEST(TopLevelGate, OpensOnItsOwnStartupBangAndNamesItsTags)
{
    GateFixture f;
    // The bang alone opens both channels; no clock has been scheduled or fired here.
    f.gate.processBangMessage(Tags::startupbang, tagOf("gate[2]/loadmess_obj-1"), 0);
    EXPECT_EQ(f.gate.control(0), 1.0);
    EXPECT_EQ(f.gate.control(1), 1.0);
    EXPECT_STREQ(f.gate.resolveTag(0x93df3d2e), "gate[2]/loadmess_obj-1");
    EXPECT_STREQ(f.gate.resolveTag(0xf18a7415), "startupbang");
    // A tag the gate doesn't know resolves to null, not to an empty string.
    EXPECT_EQ(f.gate.resolveTag(0x12345678), nullptr);
}

TEST(TopLevelGate, TheFourGatesAnswerToTheirOwnTags)
{
    EffectPatch top(&BinaryData::getNamedResource);
    top.initialize();
    const std::pair<const char*, MessageTag> gates[]
        = {{"gate[3]", 0xe316b92f}, {"gate[2]", 0x93df3d2e}, {"gate[1]", 0x44a7c12d}, {"gate", 0x5fdd659e}};
    for (const auto& [name, tag] : gates) {
        auto* gate = dynamic_cast<Gate*>(top.member(name));
        ASSERT_NE(gate, nullptr) << name;
        EXPECT_EQ(gate->loadMess().tag(), tag) << name;
        // The four gates share one clock id, so the id can't tell them apart: a clock event
        // reaches the right gate through its target, a bang through its tag.
        EXPECT_EQ(gate->loadMess().startClock(), 892732297);
        EXPECT_EQ(gate->control(0), 0.0);
    }
}

// A failed growth must leave the patch usable: the old blocks keep their address and their
// capacity.
TEST(TopLevelStructure, APreparationBeyondMemoryKeepsTheBlocksItHas)
{
    OpenTopLevel top([](const ChildSpec& spec) { return std::make_unique<PlaceholderChild>(spec); });
    top.initialize();
    top.prepareToProcess(48000, 512);
    SampleValue* first = top.blockBuffer(0);
    // 2^60 samples of eight bytes come to 2^63 bytes, which no allocation can provide.
    top.prepareToProcess(48000, Index(1) << 60);
    EXPECT_EQ(top.blockBuffer(0), first);
    EXPECT_EQ(top.bufferCapacity(), 512u);

    // A block longer than the buffers is silence.
    std::vector<double> in(1500, 0.25), out1(1500, 9), out2(1500, 9);
    const double* ins[] = {in.data(), in.data()};
    double* outs[] = {out1.data(), out2.data()};
    top.process(ins, 2, outs, 2, 1500);
    // The samples count as processed although the block is longer than the 512 the buffers hold.
    EXPECT_EQ(top.processedSamples(), 1500u);
    for (Index i = 0; i < 1500; ++i)
        ASSERT_EQ(out1[i], 0.0) << i; // silent children, no bypass
}
