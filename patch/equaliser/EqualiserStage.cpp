#include "patch/equaliser/EqualiserStage.h"

#include <cmath>

namespace DSPR {

namespace {
// The block buffers: the flow's own, then copies of the inputs where the
// caller hands them as outputs too, then the spare that output 1 takes where
// it shares output 2's buffer.
constexpr Index mid = 0;
constexpr Index side = 1;
constexpr Index filteredA = 2;
constexpr Index scratch = 3; // five coefficient signals
constexpr Index inputCopies = scratch + BiquadSection::coefficientCount;
constexpr Index spareOutput = inputCopies + 2;
constexpr Index workBuffers = spareOutput + 1;
} // namespace

MidSideEqStage::MidSideEqStage() : SubpatcherFrame(FrameShape::ports(2, 2).withBlockBuffers(workBuffers)) {}

void MidSideEqStage::setInitialValues()
{
    choices_ = Choices{};
    filterA_ = FilterSettings{};
    filterB_ = FilterSettings{};
    generatorA_ = FilterCoefficientGenerator{};
    sectionA_ = BiquadSection{};
    generatorB_ = FilterCoefficientGenerator{};
    sectionB_ = BiquadSection{};
}

void MidSideEqStage::createChildren()
{
    decoder_ = makeChild<MidSideMatrix>("MS");
    encoder_ = makeChild<MidSideMatrix>("ST");
}

void MidSideEqStage::prepareObjects(const PrepareInfo& info)
{
    const bool force = info.forced();
    const double vectorSize = static_cast<double>(blockSize());
    generatorA_.setUp(sampleRate(), vectorSize, force);
    sectionA_.setUp(force);
    generatorB_.setUp(sampleRate(), vectorSize, force);
    sectionB_.setUp(force);
}

void MidSideEqStage::processBlock(const BlockIO& io, Index n)
{
    const CoefficientSignals signals{blockBuffer(scratch), blockBuffer(scratch + 1), blockBuffer(scratch + 2), blockBuffer(scratch + 3),
        blockBuffer(scratch + 4)};
    // In mid/side form, a block in which neither filter designs runs the
    // encoder, both filters and the decoder sample by sample (each sample's
    // inputs read before its outputs are written, output 2 written last).
    if (selectsSecond(choices_.inputSelector1) && selectsSecond(choices_.inputSelector2) && selectsSecond(choices_.outputSelector1)
        && selectsSecond(choices_.outputSelector2)
        && runMidSideSections({generatorA_, filterA_, sectionA_, io.in(0), io.out(0), signals},
            {generatorB_, filterB_, sectionB_, io.in(1), io.out(1), signals}, MidSideMatrix::scale, n))
        return;

    // The filters write the outputs while the inputs are still read, and the
    // decoder reads filter A's output after filter B wrote its own: the block
    // is taken as a non-replacing context takes it, and where the outputs
    // share a buffer it ends up holding output 2.
    const SampleValue* in1 = io.inputApart(0, blockBuffer(inputCopies), n);
    const SampleValue* in2 = io.inputApart(1, blockBuffer(inputCopies + 1), n);
    SampleValue* out2 = io.out(1);
    SampleValue* out1 = io.out(0) != out2 ? io.out(0) : blockBuffer(spareOutput);

    // The filters read the selected signals where they are and write straight
    // into the outputs they feed alone; a leaf runs only when a selector reads
    // it (the leaves hold no state).
    if (selectsSecond(choices_.inputSelector1) || selectsSecond(choices_.inputSelector2))
        runChild(*encoder_, {in1, in2}, {blockBuffer(mid), blockBuffer(side)}, n);
    const SampleValue* inA = selected(choices_.inputSelector1, in1, blockBuffer(mid), zeroBuffer());
    const SampleValue* inB = selected(choices_.inputSelector2, in2, blockBuffer(side), zeroBuffer());
    SampleValue* outA = selectsFirst(choices_.outputSelector1) ? out1 : blockBuffer(filteredA);
    SampleValue* outB = selectsFirst(choices_.outputSelector2) ? out2 : blockBuffer(side);
    runDesignedSections({generatorA_, filterA_, sectionA_, inA, outA, signals}, {generatorB_, filterB_, sectionB_, inB, outB, signals}, n);
    decodeAndSelect(*decoder_, choices_.outputSelector1, choices_.outputSelector2, outA, outB, out1, out2, signals.b0, signals.b1, n);
}

bool MidSideEqStage::planPair(Index n, PairPlan& plan) const noexcept
{
    const Choices& c = choices_;
    const bool leftRight = selectsFirst(c.inputSelector1) && selectsFirst(c.inputSelector2) && selectsFirst(c.outputSelector1)
        && selectsFirst(c.outputSelector2);
    plan.midSide = selectsSecond(c.inputSelector1) && selectsSecond(c.inputSelector2) && selectsSecond(c.outputSelector1)
        && selectsSecond(c.outputSelector2);
    if (!leftRight && !plan.midSide)
        return false;
    plan.firstSampleAlone = false;
    if (generatorA_.runsOnBlockSet(filterA_, n) && generatorB_.runsOnBlockSet(filterB_, n))
        return true;
    plan.firstSampleAlone = true;
    return generatorA_.checksOnlyAtFirstSample(n) && generatorB_.checksOnlyAtFirstSample(n);
}

void MidSideEqStage::runFirstSample(bool midSide, const CoefficientSignals& signals)
{
    // Both inputs are read before an output is written; output 2 last.
    const BlockIO io = blockIO();
    double left = io.in(0)[0];
    double right = io.in(1)[0];
    double a = left;
    double b = right;
    if (midSide)
        runChild(*encoder_, {&left, &right}, {&a, &b}, 1);
    generatorA_.run(filterA_, 1, signals);
    sectionA_.run(&a, signals, &a, 1);
    generatorB_.run(filterB_, 1, signals);
    sectionB_.run(&b, signals, &b, 1);
    if (midSide) {
        runChild(*decoder_, {&a, &b}, {&left, &right}, 1);
    } else {
        left = a;
        right = b;
    }
    io.out(0)[0] = left;
    io.out(1)[0] = right;
}

void MidSideEqStage::processPair(MidSideEqStage& first, const SampleValue* const* firstIn, SampleValue* const* firstOut,
    MidSideEqStage& second, const SampleValue* const* secondIn, SampleValue* const* secondOut, Index n)
{
    PairPlan plans[2];
    if (!first.takesBlock(n) || !second.takesBlock(n) || !first.planPair(n, plans[0]) || !second.planPair(n, plans[1])) {
        first.process(firstIn, 2, firstOut, 2, n);
        second.process(secondIn, 2, secondOut, 2, n);
        return;
    }
    first.enterBlock(firstIn, 2, firstOut, 2, n);
    second.enterBlock(secondIn, 2, secondOut, 2, n);
    MidSideEqStage* stages[] = {&first, &second};
    // A block in which a filter designs at its first sample runs that sample
    // of both stages alone (through the generators' signals, as the stage's
    // own block does), then the rest in step.
    const Index start = plans[0].firstSampleAlone || plans[1].firstSampleAlone ? 1 : 0;
    BiquadSection::ChainedPair pairs[2];
    const CoefficientMove* moves[2][2];
    for (Index k = 0; k < 2; ++k) {
        MidSideEqStage& stage = *stages[k];
        const CoefficientSignals signals{stage.blockBuffer(scratch), stage.blockBuffer(scratch + 1), stage.blockBuffer(scratch + 2),
            stage.blockBuffer(scratch + 3), stage.blockBuffer(scratch + 4)};
        if (start > 0)
            stage.runFirstSample(plans[k].midSide, signals);
        // The rest runs on the set each design left, held or on the move.
        const FilterCoefficientGenerator::BlockSet a = stage.generatorA_.blockSet(stage.filterA_, signals.b0, n - start);
        const FilterCoefficientGenerator::BlockSet b = stage.generatorB_.blockSet(stage.filterB_, signals.b1, n - start);
        moves[k][0] = &stage.generatorA_.move();
        moves[k][1] = &stage.generatorB_.move();
        const BlockIO io = stage.blockIO();
        pairs[k] = BiquadSection::ChainedPair{&stage.sectionA_, a.set, &stage.sectionB_, b.set, {io.in(0) + start, io.in(1) + start},
            {io.out(0) + start, io.out(1) + start}, plans[k].midSide ? &MidSideMatrix::scale : nullptr,
            a.shares != nullptr || b.shares != nullptr ? moves[k] : nullptr, {a.shares, b.shares}};
    }
    BiquadSection::runPairsChained(pairs[0], pairs[1], n - start);
    first.leaveBlock(n);
    second.leaveBlock(n);
}

void MidSideEqStage::setMode(double mode) noexcept
{
    choices_.outputSelector1 = mode;
    choices_.inputSelector1 = mode;
    choices_.outputSelector2 = mode;
    choices_.inputSelector2 = mode;
}

void MidSideEqStage::applySettingsList(const SubpatcherFrame& sender, const list& settings)
{
    handOverTime(sender, *this);

    const Index n = settings.length();
    const double* items = settings.data();
    if (n == 0)
        setMode(0);
    else if (std::isfinite(items[0]))
        setMode(items[0]);

    // Filter A's tuple is items 1..4, filter B's everything from item 5 on;
    // B is served first.
    const Index firstCount = n <= 1 ? 0 : (n - 1 < 4 ? n - 1 : 4);
    const Index secondCount = n > 5 ? n - 5 : 0;
    const double* first = firstCount > 0 ? items + 1 : nullptr;
    const double* second = secondCount > 0 ? items + 5 : nullptr;
    beforeTuple(Band::B, second, secondCount);
    applyTuple(Band::B, second, secondCount);
    beforeTuple(Band::A, first, firstCount);
    applyTuple(Band::A, first, firstCount);
    // Signal may be running: the filters move to their new designs.
    generatorA_.moveToNextDesign();
    generatorB_.moveToNextDesign();
}

void MidSideEqStage::endMoves() noexcept
{
    generatorA_.endMove();
    generatorB_.endMove();
}

void MidSideEqStage::applyTuple(Band band, const double* t, Index m)
{
    FilterSettings& f = filter(band);
    if (m >= 4 && std::isfinite(t[3]))
        f.q = t[3];
    if (m >= 3 && std::isfinite(t[2])) {
        const double gain = std::pow(10.0, t[2] * 0.05);
        if (std::isfinite(gain))
            f.gain = gain;
    }
    if (m >= 2 && std::isfinite(t[1]))
        f.frequency = t[1];
    if (m >= 1)
        f.type = filterTypeFromSetting(t[0]);
}

// Mirrored stage --------------------------------------------------------------------------

MirroredEqStage::MirroredEqStage(const char* firstBoxPath, const char* secondBoxPath)
    : firstBox_(*this, firstBoxPath), secondBox_(*this, secondBoxPath)
{
    tuple_.reserve(16);
}

void MirroredEqStage::setLoadTimeContents(const list& first, const list& second)
{
    firstBox_.set(first);
    secondBox_.set(second);
}

void MirroredEqStage::beforeTuple(Band band, const double* items, Index count)
{
    tuple_.clear();
    for (Index i = 0; i < count; ++i)
        tuple_.push(items[i]);
    (band == Band::A ? firstBox_ : secondBox_).set(tuple_);
}

void MidSideEqStage::clearSignals() noexcept
{
    sectionA_.setHistory(0, 0, 0, 0);
    sectionB_.setHistory(0, 0, 0, 0);
}

} // namespace DSPR
