// After preparation, a tree of subpatchers runs its blocks and handles its
// messages, clocks and data-view updates without taking memory: neither from
// the C++ heap nor through the platform (whose malloc family this program
// wraps at link time). And a tree that is torn down gives back every block it
// took.
#include "PatchTesting.h"

#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/ControlObjects.h"
#include "patch/objects/CrossfadeDelayLine.h"
#include "patch/objects/LineRamp.h"
#include "patch/objects/LoadTimeObjects.h"
#include "patch/objects/MessageBox.h"
#include "patch/objects/NumberBox.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

using namespace DSPR;
using namespace DSPR::objects;
using namespace patchtest;
using namespace testsupport;

namespace {

// Two delay lines with block targets.
class Bank : public SubpatcherFrame {
public:
    // Line a_ gets the block buffer as its output and b_ writes straight to an output port, so the
    // frame needs just one block buffer.
    Bank()
        : SubpatcherFrame(FrameShape::ports(2, 2).withBlockBuffers(1)), a_(*this, "delaytilde_01_del_bufferobj", 0.5, 50),
          b_(*this, "delaytilde_02_del_bufferobj", 0.5, 50)
    {
    }
    // Nothing in these tests changes the targets, so every block asks each line for the same
    // value. One is whole and one fractional.
    double targetA = 100, targetB = 250.5;

protected:
    void prepareObjects(const PrepareInfo& info) override
    {
        a_.prepare(info);
        b_.prepare(info);
    }
    void processBlock(const BlockIO& io, Index n) override
    {
        // a_ renders into the scratch buffer, which the loop below copies to output 0.
        a_.process(io.in(0), targetA, blockBuffer(0), n);
        b_.process(io.in(1), targetB, io.out(1), n);
        for (Index i = 0; i < n; ++i)
            io.out(0)[i] = blockBuffer(0)[i];
    }

private:
    CrossfadeDelayLine a_;
    CrossfadeDelayLine b_;
};

// Control objects wired the way the designers use them.
class Control : public SubpatcherFrame {
public:
    // Wires everything once, before any event arrives. The lambdas capture this, so a Control has
    // to stay at the address where it was built.
    Control()
        : SubpatcherFrame(FrameShape::ports(2, 2).withBlockBuffers(1)), start_(*this, "ctl/loadbang_obj-1", clockId(0xCC0BCC09)),
          box_(*this, "ctl/message_obj-1"), number_(*this, "ctl/number_obj-1", 6), ramp_(*this, -62043057, 0, 5), uzi_(8, 1), group_(8),
          reg_(8), pak_{0, 0, 0, 0}, join_(3), step_(ops::dbToGain, 0)
    {
        // One startup bang runs the whole list chain: uzi_ counts, step_ turns each negated count
        // from decibels into a gain, group_ collects the gains, and the list passes through reg_
        // and unjoin_, whose first outlet feeds pak_ and then join_. A single event therefore
        // touches every object here that keeps a list.
        start_.out.connect([this] { uzi_.bang(); });
        uzi_.out.connect([this](number i) { step_.in1(-i); });
        step_.out.connect([this](number g) { group_.input(g); });
        group_.out.connect([this](const list& l) { reg_.in1(l); });
        reg_.out.connect([this](const list& l) { unjoin_.input(l); });
        unjoin_.out(0).connect([this](number v) { pak_.set(0, v); });
        pak_.out.connect([this](const list& l) { join_.set(0, l); });
        number_.out.connect([this](number v) { target_ = v; });
        box_.out.connect([this](const list& l) { ramp_.setSegments(l); });
        // The "ramp" message makes the box send its list, which becomes the ramp's segments. The
        // tests send the box a new list before this message.
        onNumber(tagOf("ramp"), 0, [this](number) { box_.fire(); });
    }

protected:
    void processBlock(const BlockIO& io, Index n) override
    {
        // The ramp has to fill the buffer first, since the loop multiplies input 0 by it sample by
        // sample, and by the number box's last value (1 until one arrives).
        ramp_.perform(blockBuffer(0), n);
        for (Index i = 0; i < n; ++i) {
            io.out(0)[i] = io.in(0)[i] * blockBuffer(0)[i] * target_;
            io.out(1)[i] = io.in(1)[i];
        }
    }

private:
    LoadBang start_;
    MessageBox box_;
    NumberBox number_;
    LineRamp ramp_;
    Uzi uzi_;
    ListGroup group_;
    ListReg reg_;
    Unjoin unjoin_{5};
    Pak pak_;
    Join join_;
    Arith step_;
    number target_ = 1;
};

class Top : public SubpatcherFrame {
public:
    Top() : SubpatcherFrame(FrameShape::ports(2, 2).withBlockBuffers(2)) {}

protected:
    // The pointers are kept only for running the children. Top deletes nothing itself, so the
    // teardown test also covers how the base class gives children back.
    void createChildren() override
    {
        bank_ = makeChild<Bank>("bank");
        control_ = makeChild<Control>("control");
    }
    void processBlock(const BlockIO& io, Index n) override
    {
        // Bank must run first: it fills the two block buffers that Control then reads as its
        // inputs.
        runChild(*bank_, {io.in(0), io.in(1)}, {blockBuffer(0), blockBuffer(1)}, n);
        runChild(*control_, {blockBuffer(0), blockBuffer(1)}, {io.out(0), nullptr}, n);
    }

private:
    Bank* bank_ = nullptr;
    Control* control_ = nullptr;
};

} // namespace

TEST(RealTime, TheCounterSeesPlatformAndHeapMemory)
{
    // One block each for the list, the realloc and the vector makes three. If either route went
    // uncounted the sum would fall short, and the zeros expected in the next test would prove
    // nothing.
    EXPECT_EQ(allocationsDuring([] {
        list fromPlatform{1, 2, 3};
        Platform::instance().free(Platform::instance().realloc(nullptr, 16));
        std::vector<int> fromHeap(4);
    }),
        3u);
}

TEST(RealTime, BlocksAndEventsTakeNoMemoryAfterPreparation)
{
    // Declared before the tree so that it is destroyed after it, as the tree holds a pointer to
    // it.
    QuietEngine engine;
    Top top;
    top.setEngineAndPatcher(&engine, nullptr);
    top.initialize();
    top.requestStorage();
    top.allocateStorage();
    top.prepareToProcess(48000, 256);

    std::vector<double> inL(256, 0.25), inR(256, -0.5), outL(256), outR(256);
    const double* ins[] = {inL.data(), inR.data()};
    double* outs[] = {outL.data(), outR.data()};
    // Built outside the counted section, because making a list takes platform memory itself.
    const list contents{0.25, 4, 1, 4};
    const MessageTag box = tagOf("ctl/message_obj-1");
    const MessageTag number = tagOf("ctl/number_obj-1");
    const MessageTag start = tagOf("ctl/loadbang_obj-1");

    auto round = [&](int k) {
        // Time advances by one 256-sample block per round: k = 3 gives 768 samples, or 16 ms. The
        // events are stamped 1 to 3 ms later, within the 5.33 ms before the next round.
        engine.now = k * 256 * 1000.0 / 48000;
        top.processListMessage(Tags::listin, box, engine.now + 1, contents);
        // Cycles through 0.5, 1.5 and 2.5, so the number differs from the previous round's.
        top.processNumMessage(Tags::valin, number, engine.now + 2, 0.5 + k % 3);
        top.processNumMessage(tagOf("ramp"), 0, engine.now + 2, 0);
        top.processBangMessage(Tags::startupbang, start, engine.now + 3);
        // This is the clock id that Control gives its ramp.
        top.processClockEvent(engine.now, -62043057, true, 0);
        top.processDataViewUpdate(k % 2, engine.now);
        // Every fourth round runs a full prepared block, the others a shorter one of 100.
        top.process(ins, 2, outs, 2, k % 4 == 0 ? 256 : 100);
    };

    // From the first event on: every list the objects keep has its room
    // already.
    EXPECT_EQ(allocationsDuring([&] {
        for (int k = 0; k < 400; ++k)
            round(k);
    }),
        0u);

    // And a forced preparation at the same size takes none either.
    EXPECT_EQ(allocationsDuring([&] {
        top.prepareToProcess(48000, 256, true);
        top.prepareToProcess(48000, 128);
    }),
        0u);
}

TEST(RealTime, ATornDownTreeGivesBackEveryBlock)
{
    QuietEngine engine;
    // As long as the largest block run below, 1024 samples.
    std::vector<double> in(1024, 0.25), out(1024);
    const double* ins[] = {in.data(), in.data()};
    double* outs[] = {out.data(), out.data()};

    // Built, given storage, prepared (and grown by a second preparation),
    // run, sent messages and deleted.
    auto lifetime = [&] {
        // Made on the heap so that the tree's own storage is counted along with what it takes
        // later.
        auto* top = new Top;
        top->setEngineAndPatcher(&engine, nullptr);
        top->initialize();
        top->requestStorage();
        top->allocateStorage();
        top->prepareToProcess(48000, 256);
        top->process(ins, 2, outs, 2, 256);
        top->prepareToProcess(96000, 1024);
        top->processListMessage(Tags::listin, tagOf("ctl/message_obj-1"), 0, list{0.5, 20, 1, 40});
        top->processNumMessage(tagOf("ramp"), 0, 0, 0);
        top->processBangMessage(Tags::startupbang, tagOf("ctl/loadbang_obj-1"), 0);
        top->process(ins, 2, outs, 2, 1024);
        delete top;
    };

    lifetime(); // anything kept for the life of the program is taken here
    // The baseline follows one full lifetime, so only blocks lost by the second one show. A single
    // block kept per tree would make the difference 1.
    const long before = liveBlocks();
    lifetime();
    EXPECT_EQ(liveBlocks() - before, 0);
}
