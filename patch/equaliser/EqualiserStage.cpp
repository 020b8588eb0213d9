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
