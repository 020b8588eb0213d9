// The subpatcher frame: a small tree of frame-based designs installed in the
// engine, and the frame's rules one by one.
#include "PatchTesting.h"

#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/CrossfadeDelayLine.h"
#include "patch/objects/LoadTimeObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

using namespace DSPR;
using namespace patchtest;

namespace {

using Journal = std::vector<std::string>;

// A leaf with two inputs and two outputs: out0 = in0, out1 = 2 in1 (through
// its block buffer). It holds a loadbang and logs what reaches it.
class Leaf : public SubpatcherFrame {
public:
    // Only stores references and names and connects the loadbang; it logs nothing itself, so the
    // first journal lines come from the engine side. One block buffer is requested because
    // processBlock takes its second output through blockBuffer(0).
    Leaf(Journal& journal, std::string name, const char* loadbangPath, ClockId clock)
        : SubpatcherFrame(FrameShape::ports(2, 2).withBlockBuffers(1)), journal_(journal), name_(std::move(name)),
          start_(*this, loadbangPath, clock)
    {
        // The offset is read when the bang fires, not when it is connected, so the line shows
        // where in the block the event landed, such as "C loadbang @48" for a bang 1 ms into a 48
        // kHz block.
        start_.out.connect([this] { journal_.push_back(name_ + " loadbang @" + std::to_string(sampleOffset())); });
    }
    ~Leaf() override { journal_.push_back(name_ + " destroyed"); }

    // One entry per preparation that gets as far as prepareObjects. A preparation the frame turns
    // down leaves no entry, which is how the tests tell "ignored" from "run but unchanged".
    std::vector<PrepareInfo> prepares;
    int objectInitialisations = 0;

    // Logged before the base class call. The base class forwards to the children, so a parent's
    // line stands ahead of its children's and the journal shows the order of delivery from the top
    // down.
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, number value) override
    {
        journal_.push_back(name_ + " num");
        SubpatcherFrame::processNumMessage(tag, objectId, time, value);
    }
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override
    {
        journal_.push_back(name_ + " bang");
        SubpatcherFrame::processBangMessage(tag, objectId, time);
    }
    using SubpatcherFrame::blockBuffer;
    using SubpatcherFrame::dummyBuffer;
    using SubpatcherFrame::zeroBuffer;

protected:
    void setInitialValues() override { ++objectInitialisations; }
    void prepareObjects(const PrepareInfo& info) override { prepares.push_back(info); }
    // The doubled input goes through blockBuffer(0) instead of straight to the output, so tests
    // can see whether the frame gave the leaf usable block memory: an input of 6 must come out as
    // 12.
    void processBlock(const BlockIO& io, Index n) override
    {
        for (Index i = 0; i < n; ++i) {
            io.out(0)[i] = io.in(0)[i];
            blockBuffer(0)[i] = 2 * io.in(1)[i];
        }
        for (Index i = 0; i < n; ++i)
            io.out(1)[i] = blockBuffer(0)[i];
    }

private:
    // Held by reference and written to in the destructor, so the journal has to outlive the leaf.
    Journal& journal_;
    std::string name_;
    LoadBang start_;
};

// A leaf linked to a recording engine and initialised, not yet prepared.
struct LinkedLeaf : ::testing::Test {
    // Declaration order matters: members are destroyed in reverse, so the leaf goes first, while
    // the journal its destructor writes to and the engine it is linked to still exist.
    FakeEngine engine;
    Journal journal;
    Leaf leaf{journal, "L", "L/loadbang", 1};
    void SetUp() override
    {
        // The engine is linked before initialize(), and the null patcher makes this leaf the top
        // of its own tree.
        leaf.setEngineAndPatcher(&engine, nullptr);
        leaf.initialize();
    }
};

// A frame with one leaf child "C", run through its block buffers.
class Branch : public SubpatcherFrame {
public:
    explicit Branch(Journal& journal) : SubpatcherFrame(FrameShape::ports(2, 2).withBlockBuffers(2)), journal_(journal) {}
    ~Branch() override { journal_.push_back("B destroyed"); }

    // Null until createChildren has run. The frame owns the child and deletes it at teardown; this
    // pointer is just the tests' way in.
    Leaf* c = nullptr;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, number value) override
    {
        journal_.push_back("B num");
        SubpatcherFrame::processNumMessage(tag, objectId, time, value);
    }

protected:
    // The path doubles as the object id: tests address C's loadbang with tagOf of this same
    // string, and its clock with this same clockId, so the values here and there must stay equal.
    void createChildren() override { c = makeChild<Leaf>("C", journal_, "C", "B/C/loadbang_obj-3", clockId(0x9893E90A)); }
    void processBlock(const BlockIO& io, Index n) override
    {
        // The child writes to the block buffers, and the loop below adds 1 on the way to the
        // outputs. An output that is 1 too low would mean that the branch's own step was skipped,
        // one that is wrong otherwise points at the child or the wiring.
        runChild(*c, {io.in(0), io.in(1)}, {blockBuffer(0), blockBuffer(1)}, n);
        for (Index i = 0; i < n; ++i) {
            io.out(0)[i] = blockBuffer(0)[i] + 1;
            io.out(1)[i] = blockBuffer(1)[i] + 1;
        }
    }

private:
    Journal& journal_;
};

// The root: children "A" (a leaf) and "B" (a branch); it answers the number
// message "ping" itself and schedules the tree's start clocks.
class Root : public SubpatcherFrame {
public:
    explicit Root(Journal& journal) : SubpatcherFrame(FrameShape::ports(2, 2).withBlockBuffers(2)), journal_(journal)
    {
        // Registering the name is what lets resolveTag turn the tag back into "ping"; the handler
        // below is matched by tag and object id 0, so test messages are sent with object id 0 as
        // well.
        addTagName("ping");
        // The lambda keeps `this`, which is sound because the handler is stored in the root
        // itself. It logs the offset seen during delivery, before the block that follows sets it
        // back to 0.
        onNumber(tagOf("ping"), 0, [this](number v) {
            journal_.push_back("root ping " + std::to_string(static_cast<int>(v)) + " @" + std::to_string(sampleOffset()));
        });
    }
    ~Root() override { journal_.push_back("root destroyed"); }

    Leaf* a = nullptr;
    Branch* b = nullptr;
    std::vector<ParameterIndex> sentParameters;

    // The base class call both runs the "ping" handler and passes the message on to the children,
    // so leaving it out would silence the whole tree.
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, number value) override
    {
        journal_.push_back("root num");
        SubpatcherFrame::processNumMessage(tag, objectId, time, value);
    }
    void sendParameter(ParameterIndex index, bool) override { sentParameters.push_back(index); }

protected:
    void createChildren() override
    {
        a = makeChild<Leaf>("A", journal_, "A", "A/loadbang_obj-1", clockId(0xCC0BCC09));
        b = makeChild<Branch>("B", journal_);
        // Called by the root alone for the whole tree: the loadbang in A and the one in C, two
        // levels down, both fire at offset 0 of the first block.
        scheduleStartClocks();
    }
    void processBlock(const BlockIO& io, Index n) override
    {
        // A has to run before B, since B reads the block buffers that A has just filled. Swapped,
        // B would work on the samples of the block before.
        runChild(*a, {io.in(0), io.in(1)}, {blockBuffer(0), blockBuffer(1)}, n);
        runChild(*b, {blockBuffer(0), blockBuffer(1)}, {io.out(0), io.out(1)}, n);
    }

private:
    Journal& journal_;
};

// The tree as the engine runs it. The journal is declared ahead of the engine so that it is still
// there when the engine lets go of the frames, whose destructors write to it.
struct InstalledTree : ::testing::Test {
    Journal journal;
    Engine engine;
    // Borrowed from the engine, and dangling once a test calls setPatcher(nullptr).
    Root* root = nullptr;
    std::vector<double> left = std::vector<double>(512, 0.0), right = std::vector<double>(512, 0.0);
    std::vector<double> outL = std::vector<double>(512, 0.0), outR = std::vector<double>(512, 0.0);

    // These numbers carry through the tests below: 1 ms is 48 samples, and a block lasts 512 / 48
    // = 10.67 ms.
    void SetUp() override { root = install(engine, new Root(journal), 48000, 512); }
    // Runs one block and moves the engine's time on by n samples. Events due inside the block are
    // delivered during this call, so tests schedule first and read the journal afterwards.
    void block(Index n = 512)
    {
        const double* ins[] = {left.data(), right.data()};
        double* outs[] = {outL.data(), outR.data()};
        engine.process(ins, 2, outs, 2, n);
    }
    // Matches any part of a line and keeps journal order, so a search word has to be chosen so
    // that it does not turn up in unrelated lines.
    std::vector<std::string> linesWith(const std::string& word) const
    {
        std::vector<std::string> found;
        for (const auto& l : journal)
            if (l.find(word) != std::string::npos)
                found.push_back(l);
        return found;
    }
};

} // namespace

TEST_F(InstalledTree, ChildrenAreLinkedInMemberOrderAndNumbered)
{
    ASSERT_EQ(root->numChildren(), 2u);
    EXPECT_STREQ(root->childName(0), "A");
    EXPECT_STREQ(root->childName(1), "B");
    EXPECT_EQ(root->child(0), root->a);
    EXPECT_EQ(root->a->getEngine(), &engine);
    EXPECT_EQ(root->b->c->getEngine(), &engine);
    EXPECT_EQ(root->a->getPatcher(), root);
    EXPECT_EQ(root->b->c->getPatcher(), root->b);
    EXPECT_EQ(root->getPatcher(), nullptr);
    // Initialising the root reaches each child, and must set A's initial values a single time; a
    // second pass would overwrite state.
    EXPECT_EQ(root->a->objectInitialisations, 1);
    // Offsets are sums of the parameter counts of earlier children. A has no parameters, so B's
    // range starts at 0 too, and a null child also gets 0.
    EXPECT_EQ(root->getParameterOffset(root->b), 0u);
    EXPECT_EQ(root->getParameterOffset(nullptr), 0u);
}

TEST_F(InstalledTree, EventTimesBecomeSampleOffsetsInTheBlock)
{
    // At 48 kHz with 512-sample blocks, the block starting at engine time 0.
    const struct {
        MillisecondTime time;
        std::int64_t offset;
    } cases[] = {
        {0, 0},       // exactly now
        {1, 48},      // +1 ms
        {0.03125, 2}, // x = 1.5 rounds away from zero
        {-0.01, 0},   // x = -0.48: a past time
        {20, 511},    // x = 960, clamped to the block's last sample
        {-1, 0},      // x = -48
    };
    for (const auto& c : cases) {
        root->setEventTime(c.time);
        EXPECT_EQ(root->sampleOffset(), c.offset) << "time " << c.time;
        // The time is kept as given even where the offset was clamped: at 20 ms the offset stops
        // at 511 while currentTime stays 20.
        EXPECT_EQ(root->currentTime(), c.time);
    }

    // A message delivered by the engine inside a block lands on its sample.
    scheduleNumber(engine, tagOf("ping"), 0, 1.0, 7);
    // The block covers 0 to 10.67 ms, so the message at 1 ms falls inside it and is handled at
    // sample 1 * 48 = 48.
    block();
    EXPECT_EQ(linesWith("ping"), std::vector<std::string>{"root ping 7 @48"});
    // At the start of every block the offset is 0 and the time the block's.
    EXPECT_EQ(root->sampleOffset(), 0);
    // The message had moved the root to sample 48 at 1 ms; running the block put both values back.
    EXPECT_EQ(root->currentTime(), 0.0);
    block();
    EXPECT_DOUBLE_EQ(root->currentTime(), 512 * 1000.0 / 48000);
}

TEST(EventTime, RoundsHalvesAwayFromZeroAndClamps)
{
    const struct {
        double x; // samples after the block start
        Index block;
        std::int64_t offset;
    } cases[] = {
        {2.5, 512, 3},
        {2.4, 512, 2},
        {1.5, 512, 2},
        {-1.5, 512, 0},
        {-0.5, 512, 0},
        {0.49, 512, 0},
        {0.5, 512, 1},
        {100, 64, 63},
        {63.5, 64, 63},
        {62.5, 64, 63},
        {62.49, 64, 62},
        {5, 0, 0},
    };
    // Dividing by 48 turns samples into milliseconds at 48 kHz, with the block starting at time 0.
    // Rounding comes before the clamp: 62.5 becomes 63 and fits a block of 64, while 63.5 becomes
    // 64 and is brought back to 63.
    for (const auto& c : cases)
        EXPECT_EQ(eventSampleOffset(c.x / 48.0, 0, 48000, c.block), c.offset) << "x " << c.x << " block " << c.block;
    // Tested directly because the offset hides how negative halves round: -1.5 ends as 0 there
    // whether it became -1 or -2.
    EXPECT_EQ(roundHalfAwayFromZero(-1.5), -2);
    EXPECT_EQ(roundHalfAwayFromZero(-2.4), -2);
    EXPECT_EQ(roundHalfAwayFromZero(2.5), 3);
    EXPECT_EQ(eventSampleOffset(std::nan(""), 0, 48000, 512), 0);
    // Far beyond any 64-bit integer, so the clamp has to take effect before the conversion to an
    // integer, which would be undefined for such a value.
    EXPECT_EQ(eventSampleOffset(1e300, 0, 48000, 512), 511);
}

TEST_F(LinkedLeaf, OffsetsBeforeAndAfterTheFirstPreparation)
{
    leaf.setEventTime(5);
    EXPECT_EQ(leaf.sampleOffset(), 0); // block size 0 before any preparation
    leaf.prepareToProcess(44100, 256);
    // 100 ms at 44.1 kHz is 4410 samples, far past a block of 256, so the offset stops at the last
    // sample. No block has run yet, so the prepared maximum stands in for its length.
    leaf.setEventTime(100);
    EXPECT_EQ(leaf.sampleOffset(), 255); // the block size is the prepared maximum
}

TEST_F(InstalledTree, MessagesReachEveryChildInMemberOrder)
{
    scheduleNumber(engine, tagOf("unknown"), 0, 0, 1);
    block();
    // Depth first: B hands the message to its own child before the root would go on to a further
    // sibling. No frame handles "unknown", and it still visits all four.
    EXPECT_EQ(linesWith("num"), (std::vector<std::string>{"root num", "A num", "B num", "C num"}));

    // A leaf with no number handling and no children does not even take the
    // message's time; a frame with children does, and so do its children.
    const MillisecondTime blockStart = engine.getCurrentTime();
    // Called directly, outside a block, so that no new block start resets the times before they
    // are checked: 2 ms later is 2 * 48 = 96 samples.
    root->processNumMessage(tagOf("unknown"), 0, blockStart + 2, 1);
    EXPECT_EQ(root->b->currentTime(), blockStart + 2);
    EXPECT_EQ(root->b->sampleOffset(), 96);
    // The engine already stands at the start of the next block, while A still holds the start of
    // the block that ran, 10.67 ms earlier.
    EXPECT_EQ(root->a->currentTime(), blockStart - 512 * 1000.0 / 48000);
}

TEST_F(LinkedLeaf, AFrameWithoutHandlersOrChildrenIgnoresMessages)
{
    leaf.prepareToProcess(48000, 512);
    leaf.setEventTime(3);
    leaf.processNumMessage(tagOf("x"), 0, 9, 1);
    EXPECT_EQ(leaf.currentTime(), 3.0); // no number handling: untouched
    leaf.processBangMessage(tagOf("x"), 0, 9);
    EXPECT_EQ(leaf.currentTime(), 9.0); // the loadbang makes it answer bangs
    leaf.processListMessage(tagOf("x"), 0, 11, list{1});
    // The leaf has no list handling and no children, so time 11 is not taken and the 9 from the
    // bang stays.
    EXPECT_EQ(leaf.currentTime(), 9.0);
}

TEST_F(InstalledTree, LoadTimeObjectsFireOnTheirStartClocksAndStartupbang)
{
    block();
    EXPECT_EQ(linesWith("loadbang"), (std::vector<std::string>{"A loadbang @0", "C loadbang @0"}));

    // "startupbang" addressed to C's loadbang reaches it through the tree.
    journal.clear();
    // The object id picks the receiver: A's loadbang has another id and must stay silent. One
    // millisecond later is sample 48.
    scheduleBang(engine, Tags::startupbang, tagOf("B/C/loadbang_obj-3"), engine.getCurrentTime() + 1);
    block();
    EXPECT_EQ(linesWith("loadbang"), std::vector<std::string>{"C loadbang @48"});

    // A clock event is never forwarded: C's clock id addressed to the root
    // fires nothing below it.
    journal.clear();
    // The clock event goes straight to the frame named in the call. If the root passed it down,
    // C's loadbang would fire again here.
    engine.scheduleClockEvent(root, clockId(0x9893E90A), engine.getCurrentTime());
    block();
    EXPECT_TRUE(linesWith("loadbang").empty());
}

TEST_F(InstalledTree, PresetsHoldAnEmptySubStatePerChildUnderSps)
{
    auto preset = engine.getPresetSync();
    ASSERT_TRUE(preset);
    // Frames without children, A and C, give an empty state with no __sps key; the key appears
    // just where there are children to hold, keyed by the names passed to makeChild.
    EXPECT_EQ(describe(*preset), "{__sps:{A:{},B:{__sps:{C:{}}}}}");
}

TEST_F(InstalledTree, TagsResolveThroughTheChildren)
{
    EXPECT_STREQ(root->resolveTag(tagOf("ping")), "ping");
    EXPECT_STREQ(root->resolveTag(tagOf("A/loadbang_obj-1")), "A/loadbang_obj-1");
    EXPECT_STREQ(root->resolveTag(tagOf("B/C/loadbang_obj-3")), "B/C/loadbang_obj-3");
    EXPECT_STREQ(root->resolveTag(Tags::startupbang), "startupbang");
    EXPECT_EQ(root->resolveTag(tagOf("nobody")), nullptr);
    // Resolving goes downwards: the root finds C's tag through B, but A does not know the tags of
    // its sibling's subtree.
    EXPECT_EQ(root->a->resolveTag(tagOf("B/C/loadbang_obj-3")), nullptr);
}

TEST_F(InstalledTree, SignalsFlowThroughTheChildren)
{
    for (Index i = 0; i < 512; ++i) {
        left[i] = double(i);
        right[i] = 0.5;
    }
    block();
    // A: (in0, 2 in1); B's C: (x, 2 y); B: +1.
    EXPECT_EQ(outL[10], 11.0);
    // The right channel traced: 0.5 becomes 1 in A, 2 in C and 3 after B adds 1. The left passes A
    // and C unchanged, so sample 10 gives 10 + 1.
    EXPECT_EQ(outR[10], 3.0);
    EXPECT_EQ(root->processedSamples(), 512u);
    EXPECT_EQ(root->b->c->processedSamples(), 512u);
}

TEST_F(InstalledTree, TeardownDeletesChildrenInMemberOrder)
{
    journal.clear();
    engine.setPatcher(nullptr);
    // A derived destructor's body runs before its base class is destroyed, and the base class
    // holds the children. So each parent logs ahead of its children, and B ahead of C. The root
    // pointer must not be used after this.
    EXPECT_EQ(linesWith("destroyed"), (std::vector<std::string>{"root destroyed", "A destroyed", "B destroyed", "C destroyed"}));
}

TEST_F(LinkedLeaf, MissingOrNullSignalsReadSilenceAndWriteTheDummyBuffer)
{

    // The outputs start at -1 so that silence has to be written; an output left alone would fail
    // the count of zeros.
    std::vector<double> in(64, 1.0), out0(64, -1.0), out1(64, -1.0);
    const double* ins[] = {in.data()};
    double* outs[] = {out0.data(), out1.data()};

    // Before the first preparation every given output is silence.
    leaf.process(ins, 1, outs, 2, 64);
    EXPECT_EQ(std::count(out0.begin(), out0.end(), 0.0), 64);
    EXPECT_EQ(std::count(out1.begin(), out1.end(), 0.0), 64);

    leaf.prepareToProcess(48000, 64);
    for (Index i = 0; i < 64; ++i)
        in[i] = double(i + 1);
    std::fill(out1.begin(), out1.end(), -1.0);
    leaf.process(ins, 1, outs, 2, 64); // input 1 missing
    EXPECT_EQ(out0[5], 6.0);
    // The missing input is read from the zero buffer, so its doubled value is 0 and replaces the
    // -1.
    EXPECT_EQ(out1[5], 0.0);

    const double* nullIns[] = {nullptr, in.data()};
    double* someOuts[] = {nullptr, out1.data()};
    leaf.process(nullIns, 2, someOuts, 2, 64);
    EXPECT_EQ(out1[5], 12.0);
    EXPECT_EQ(leaf.dummyBuffer()[5], 0.0); // input 0 was the zero buffer, written to the dummy
    // The zero buffer is shared by all absent inputs, so it must still be silent after blocks that
    // used it; a stray write would be heard in later blocks.
    EXPECT_EQ(std::count(leaf.zeroBuffer(), leaf.zeroBuffer() + 64, 0.0), 64);

    // No pointer arrays at all, and a block longer than the buffers.
    leaf.process(nullptr, 0, nullptr, 0, 64);
    std::vector<double> longOut(128, -1.0);
    double* longOuts[] = {longOut.data()};
    // 128 samples do not fit buffers prepared for 64, so the frame gives silence without running
    // processBlock. The input has just 64 samples and must not be read either.
    leaf.process(ins, 1, longOuts, 1, 128);
    EXPECT_EQ(std::count(longOut.begin(), longOut.end(), 0.0), 128);
    // Four calls of 64 and one of 128. The count follows the samples asked for, so the call before
    // preparation and the one that was too long are included.
    EXPECT_EQ(leaf.processedSamples(), 64u * 4 + 128);

    // A block of 0 samples.
    leaf.process(ins, 1, outs, 2, 0);
    EXPECT_EQ(leaf.blockSize(), 0u);
    EXPECT_EQ(leaf.sampleOffset(), 0);
}

// A block run in pieces covers it in order before the next block; a build
// with the debug checks (a debug build, or the AddressSanitizer tree's
// VANTIDE_DEBUG_CHECKS) stops at a piece that leaves a gap, overlaps or runs
// past the block.
TEST_F(LinkedLeaf, ABlocksPiecesFollowOneAnother)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the check is compiled out of this build";
#else
    leaf.prepareToProcess(48000, 64);
    // A block length of 0 skips setPiece, so process() sees an ordinary whole block; otherwise the
    // piece is announced just before the call it describes.
    const auto run = [this](Index from, Index n, Index blockLength) {
        if (blockLength > 0)
            leaf.setPiece(from, blockLength);
        leaf.process(nullptr, 0, nullptr, 0, n);
    };
    // Legal orders first: two uneven pieces that fill 64 samples, a whole block, then two equal
    // pieces. Each block is complete before the next begins, so this also leaves the leaf ready
    // for a fresh block.
    run(0, 16, 64);
    run(16, 48, 64);
    run(0, 64, 0);
    run(0, 32, 64);
    run(32, 32, 64);

    // In each row the last call is the faulty one and those before it are legal. For the piece
    // past the end, 32 + 48 = 80 exceeds the block of 64.
    const struct {
        const char* fault;
        std::vector<std::array<Index, 3>> calls; // from, n, block length (0: a whole block)
    } faults[] = {
        {"a gap", {{0, 16, 64}, {32, 32, 64}}},
        {"an overlap", {{0, 32, 64}, {16, 48, 64}}},
        {"a block that does not start at its first sample", {{16, 48, 64}}},
        {"a piece past the block's end", {{0, 32, 64}, {32, 48, 64}}},
        {"a whole block before the last piece", {{0, 32, 64}, {0, 64, 0}}},
    };
    for (const auto& f : faults)
        EXPECT_DEATH(
            {
                for (const auto& c : f.calls)
                    run(c[0], c[1], c[2]);
            },
            "pieces follow one another")
            << f.fault;
#endif
}

TEST_F(LinkedLeaf, PreparationGrowsBuffersAndRunsSetUpStepsOnlyWhenNeeded)
{

    leaf.prepareToProcess(48000, 512);
    ASSERT_TRUE(leaf.buffersAllocated());
    EXPECT_EQ(leaf.getMaxBlockSize(), 512u);
    EXPECT_EQ(leaf.blockSize(), 512u);
    EXPECT_EQ(std::count(leaf.blockBuffer(0), leaf.blockBuffer(0) + 512, 0.0), 512);
    // Two marks, one on each side of 256, show which part of the buffer later preparations clear.
    leaf.blockBuffer(0)[10] = 5;
    leaf.blockBuffer(0)[300] = 5;

    leaf.prepareToProcess(48000, 512);       // nothing changed
    leaf.prepareToProcess(48000, 512, true); // forced
    leaf.prepareToProcess(48000, 256);       // smaller: no reallocation
    EXPECT_EQ(leaf.getMaxBlockSize(), 256u);
    EXPECT_EQ(leaf.bufferCapacity(), 512u);
    EXPECT_EQ(leaf.blockBuffer(0)[300], 5.0);
    leaf.prepareToProcess(48000, 512); // larger again: cleared from 256 on
    EXPECT_EQ(leaf.blockBuffer(0)[10], 5.0);
    EXPECT_EQ(leaf.blockBuffer(0)[300], 0.0);
    leaf.prepareToProcess(44100, 512); // a rate change alone
    EXPECT_EQ(leaf.getSampleRate(), 44100.0);
    EXPECT_DOUBLE_EQ(leaf.samplePeriod(), 1.0 / 44100);

    // Six entries for the six calls above, in order; the tables below are read by the same index.
    ASSERT_EQ(leaf.prepares.size(), 6u);
    const bool changed[] = {true, false, false, true, true, true};
    // forced() is true if the caller forces or something changed. Entry 1 has neither, and entry 2
    // is forced with nothing changed.
    const bool forced[] = {true, false, true, true, true, true};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(leaf.prepares[i].changed, changed[i]) << i;
        EXPECT_EQ(leaf.prepares[i].forced(), forced[i]) << i;
    }
    // The argument says whether the object was set up before. One that never was needs it even
    // when nothing changed.
    EXPECT_TRUE(leaf.prepares[1].needsSetUp(false));
    EXPECT_FALSE(leaf.prepares[1].needsSetUp(true));

    // Unusable rates change nothing.
    leaf.prepareToProcess(0, 1024);
    leaf.prepareToProcess(std::nan(""), 1024);
    // The larger block size of 1024 came with those rates and is dropped with them, so the whole
    // call is refused, not just its rate.
    EXPECT_EQ(leaf.getMaxBlockSize(), 512u);
    EXPECT_EQ(leaf.prepares.size(), 6u);
}

TEST_F(LinkedLeaf, AFirstPreparationWithNoSamplesLeavesNoBuffers)
{
    leaf.prepareToProcess(48000, 0);
    EXPECT_TRUE(leaf.buffersAllocated());
    EXPECT_EQ(leaf.bufferCapacity(), 0u);
    EXPECT_EQ(leaf.blockBuffer(0), nullptr);
    std::vector<double> out(8, -1.0);
    double* outs[] = {out.data()};
    // The leaf's processBlock would write through the null block buffer, so the frame has to
    // answer with silence instead of running it.
    leaf.process(nullptr, 0, outs, 1, 8);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0.0), 8);
}

TEST_F(InstalledTree, ChildrenArePreparedWithTheCallersForceFlag)
{
    Leaf& c = *root->b->c;
    // Drops the entry left by the installation, so that index 0 is the forced call below.
    c.prepares.clear();
    engine.prepareToProcess(48000, 512, true);
    engine.prepareToProcess(44100, 512);
    ASSERT_EQ(c.prepares.size(), 2u);
    EXPECT_TRUE(c.prepares[0].force);
    EXPECT_FALSE(c.prepares[0].changed);
    EXPECT_FALSE(c.prepares[1].force);
    // The two flags stay apart on the way down: the rate change reaches the grandchild as
    // `changed`, without turning into a force.
    EXPECT_TRUE(c.prepares[1].changed);
    EXPECT_EQ(c.getSampleRate(), 44100.0);
}

namespace {

// A frame without children that numbers `count` parameters of its own.
class ParameterLeaf : public SubpatcherFrame {
public:
    // The count may be at most 3, the size of the name and value arrays; the index checks below
    // compare with the count, not with the arrays.
    explicit ParameterLeaf(ParameterIndex count) : SubpatcherFrame(FrameShape::none()), count_(count) {}
    ParameterIndex getNumParameters() const override { return count_; }
    const char* getParameterName(ParameterIndex i) const override { return i < count_ ? names_[i] : "bogus"; }
    ParameterValue getParameterValue(ParameterIndex i) override { return i < count_ ? values_[i] : 0; }
    void setParameterValue(ParameterIndex i, ParameterValue v, MillisecondTime) override
    {
        if (i < count_)
            values_[i] = v;
    }
    // Scales without clamping, so a result of 10 for an input of 1.5 proves that the parent
    // clamped before asking the child.
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v * 10; }
    // Sends with the child's own index; the parent has to add the offset.
    void notify(ParameterIndex i) { sendParameter(i, false); }

private:
    ParameterIndex count_;
    const char* names_[3] = {"p0", "p1", "p2"};
    double values_[3] = {0, 0, 0};
};

class ParameterParent : public SubpatcherFrame {
public:
    ParameterParent() : SubpatcherFrame(FrameShape::none()) {}
    ParameterLeaf* first = nullptr;
    ParameterLeaf* second = nullptr;
    std::vector<ParameterIndex> sent;
    void sendParameter(ParameterIndex index, bool) override { sent.push_back(index); }

protected:
    void createChildren() override
    {
        first = makeChild<ParameterLeaf>("one", 2);
        second = makeChild<ParameterLeaf>("two", 3);
    }
};

class Empty : public SubpatcherFrame {
public:
    Empty() : SubpatcherFrame(FrameShape::ports(2, 2)) {}
};

class EmptyParent : public SubpatcherFrame {
public:
    EmptyParent() : SubpatcherFrame(FrameShape::ports(2, 2)) {}

protected:
    void createChildren() override
    {
        makeChild<Empty>("MS");
        makeChild<Empty>("ST");
    }
};

} // namespace

TEST(Frame, WithoutParametersEveryIndexGetsTheEmptyAnswers)
{
    FakeEngine engine;
    EmptyParent stage;
    stage.setEngineAndPatcher(&engine, nullptr);
    stage.initialize();
    stage.prepareToProcess(48000, 512);
    engine.now = 100;

    EXPECT_EQ(stage.getNumParameters(), 0u);
    EXPECT_STREQ(stage.getParameterName(0), "bogus");
    EXPECT_STREQ(stage.getParameterId(0), "bogus");
    EXPECT_EQ(stage.getParameterValue(7), 0.0);
    EXPECT_EQ(stage.convertFromNormalizedParameterValue(7, 1.7), 1.0);
    EXPECT_EQ(stage.convertFromNormalizedParameterValue(7, -0.2), 0.0);
    EXPECT_EQ(stage.convertFromNormalizedParameterValue(7, 0.25), 0.25);
    EXPECT_EQ(stage.convertFromNormalizedParameterValue(7, std::nan("")), 0.0);
    EXPECT_EQ(stage.convertToNormalizedParameterValue(7, 3.3), 3.3);
    EXPECT_EQ(stage.constrainParameterValue(7, 3.3), 3.3);
    ParameterInfo info;
    // A marker value: if getParameterInfo wrote to the struct for an unknown index, -5 would be
    // gone.
    info.min = -5;
    stage.getParameterInfo(0, &info);
    EXPECT_EQ(info.min, -5.0);

    // setParameterValue of a frame with children only takes the time.
    stage.setParameterValue(0, 1, 100.5);
    EXPECT_EQ(stage.currentTime(), 100.5);
    // Half a millisecond after the engine's 100 is 0.5 * 48 = 24 samples.
    EXPECT_EQ(stage.sampleOffset(), 24);
    Empty leaf;
    leaf.setEngineAndPatcher(&engine, nullptr);
    leaf.initialize();
    leaf.setParameterValue(0, 1, 100.5);
    // Without children there is nobody to pass the value to, so the time is not taken.
    EXPECT_EQ(leaf.currentTime(), 0.0);

    // The preset of a stage: two empty sub-states.
    PatcherState state;
    stage.getPreset(state);
    EXPECT_EQ(describe(state), "{__sps:{MS:{},ST:{}}}");
    PatcherState leafState;
    leaf.getPreset(leafState);
    EXPECT_EQ(describe(leafState), "{}");
}

TEST(Frame, ParametersAreRoutedByConsecutiveRangesInMemberOrder)
{
    FakeEngine engine;
    ParameterParent parent;
    parent.setEngineAndPatcher(&engine, nullptr);
    parent.initialize();

    EXPECT_EQ(parent.getNumParameters(), 5u);
    EXPECT_EQ(parent.first->parameterOffset(), 0u);
    EXPECT_EQ(parent.second->parameterOffset(), 2u);
    EXPECT_STREQ(parent.getParameterName(1), "p1");
    EXPECT_STREQ(parent.getParameterName(3), "p1"); // the second child's index 1
    EXPECT_STREQ(parent.getParameterName(5), "bogus");
    // Index 4 less the second child's offset of 2 is its own index 2.
    parent.setParameterValue(4, 0.5, 0);
    EXPECT_EQ(parent.second->getParameterValue(2), 0.5);
    EXPECT_EQ(parent.getParameterValue(4), 0.5);
    // Clamped first, then converted by the holder.
    EXPECT_EQ(parent.convertFromNormalizedParameterValue(0, 1.5), 10.0);
    parent.processParameterBangEvent(4, 0);
    EXPECT_EQ(parent.getParameterValue(4), 0.5);
    parent.processNormalizedParameterEvent(2, 0.03, 0);
    // Index 2 is the first parameter of the second child, whose conversion gives 0.03 * 10.
    EXPECT_DOUBLE_EQ(parent.getParameterValue(2), 0.3);

    parent.second->notify(1);
    // The child's index 1 plus its offset 2.
    EXPECT_EQ(parent.sent, std::vector<ParameterIndex>{3});
}

TEST(Frame, TimeHandedOverBetweenSubpatchersReachesEveryFrameOnTheWay)
{
    Journal journal;
    FakeEngine engine;
    Root root(journal);
    root.setEngineAndPatcher(&engine, nullptr);
    root.initialize();
    root.prepareToProcess(48000, 512);
    root.b->c->prepareToProcess(96000, 512); // its own rate counts for its own offset
    engine.now = 1000;

    root.b->c->setEventTime(1001);
    // The way leads up from C through B to the root and down again to A, and each frame on it
    // takes the time 1001.
    SubpatcherFrame::handOverTime(*root.b->c, *root.a);
    EXPECT_EQ(root.b->currentTime(), 1001.0);
    EXPECT_EQ(root.currentTime(), 1001.0);
    EXPECT_EQ(root.a->currentTime(), 1001.0);
    EXPECT_EQ(root.a->sampleOffset(), 48);
    // The same millisecond is 48 samples in A and 96 in C, since each frame works out the offset
    // at its own rate.
    EXPECT_EQ(root.b->c->sampleOffset(), 96);

    // Down from an owner to its grandchild.
    root.setEventTime(1002);
    SubpatcherFrame::handOverTime(root, *root.b->c);
    EXPECT_EQ(root.b->currentTime(), 1002.0);
    EXPECT_EQ(root.b->c->currentTime(), 1002.0);
    EXPECT_EQ(root.b->c->sampleOffset(), 192);
    EXPECT_EQ(root.a->currentTime(), 1001.0); // not on the way
}

namespace {

// A frame that holds two delay lines (two data refs) and a child.
class LineHolder : public SubpatcherFrame {
public:
    // The lines register themselves with the holder as they are built, and members are built in
    // declaration order, so first_ gets data ref 0 and second_ data ref 1.
    explicit LineHolder(bool withChild)
        : SubpatcherFrame(FrameShape::ports(1, 1)), withChild_(withChild), first_(*this, "delaytilde_01_del_bufferobj", 0.5, 50),
          second_(*this, "delaytilde_02_del_bufferobj", 0.1, 50)
    {
    }
    CrossfadeDelayLine& first() { return first_; }
    CrossfadeDelayLine& second() { return second_; }

protected:
    void createChildren() override
    {
        // The inner holder is made without a child, which ends the nesting after one level.
        if (withChild_)
            makeChild<LineHolder>("inner", false);
    }
    void prepareObjects(const PrepareInfo& info) override
    {
        first_.prepare(info);
        second_.prepare(info);
    }

private:
    bool withChild_;
    CrossfadeDelayLine first_;
    CrossfadeDelayLine second_;
};

class Nested : public SubpatcherFrame {
public:
    Nested() : SubpatcherFrame(FrameShape::none()) {}
    LineHolder* holder = nullptr;

protected:
    // Hands over a finished frame where makeChild would build it; the parent owns it from here,
    // and the returned pointer is borrowed.
    void createChildren() override { holder = adoptChild("holder", std::make_unique<LineHolder>(true)); }
};

} // namespace

TEST(Frame, DataRefsAreListedAndTheirViewsRebound)
{
    FakeEngine engine;
    Nested top;
    top.setEngineAndPatcher(&engine, nullptr);
    top.initialize();
    LineHolder& holder = *top.holder;
    // Data refs are counted per frame and not summed over the children, unlike parameters.
    EXPECT_EQ(top.getNumDataRefs(), 0u);
    ASSERT_EQ(holder.getNumDataRefs(), 2u);
    EXPECT_STREQ(holder.getDataRef(1)->getName(), "delaytilde_02_del_bufferobj");
    EXPECT_EQ(holder.getDataRef(1)->getIndex(), 1);
    EXPECT_EQ(holder.getDataRef(2), nullptr);

    // The start-up storage passes walk the whole tree, line by line.
    top.requestStorage();
    top.allocateStorage();
    // The holder's two lines, then the inner holder's two. Numbering starts again at 0 in each
    // frame.
    EXPECT_EQ(engine.dataRefUpdates, (std::vector<DataRefIndex>{0, 1, 0, 1}));
    EXPECT_EQ(holder.first().bufferFrames(), 22051u);
    EXPECT_EQ(holder.second().bufferFrames(), 4411u);

    // The memory moves behind the line's back; the update rebinds the view.
    holder.getDataRef(1)->reallocateZeroed(16384 * sizeof(float));
    top.processDataViewUpdate(1, 7);
    EXPECT_EQ(holder.second().bufferFrames(), 16384u);
    EXPECT_EQ(holder.currentTime(), 7.0);
    EXPECT_EQ(top.currentTime(), 0.0); // a frame without data refs only passes it on

    // Another index changes nothing but the time.
    holder.processDataViewUpdate(5, 9);
    EXPECT_EQ(holder.currentTime(), 9.0);
}
