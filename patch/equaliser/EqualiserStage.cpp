#include "patch/equaliser/EqualiserStage.h"

#include <cmath>

namespace DSPR {

namespace {
constexpr Index workBuffers = 8;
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
    SampleValue* b1 = blockBuffer(0);
    SampleValue* b2 = blockBuffer(1);
    SampleValue* b3 = blockBuffer(2);
    SampleValue* b4 = blockBuffer(3);
    SampleValue* b5 = blockBuffer(4);
    SampleValue* b6 = blockBuffer(5);
    SampleValue* b7 = blockBuffer(6);
    SampleValue* b8 = blockBuffer(7);
    const SampleValue* in1 = io.in(0);
    const SampleValue* in2 = io.in(1);
    SampleValue* out1 = io.out(0);
    SampleValue* out2 = io.out(1);

    const bool separate = out1 != in1 && out1 != in2 && out2 != in1 && out2 != in2 && out1 != out2;
    if (separate) {
        // The outputs are none of the inputs: the filters read the selected
        // signals where they are and write straight into the outputs they
        // feed alone, and a leaf runs only when a selector reads it (the
        // leaves hold no state). Every value is the one the copies below
        // would give.
        const bool encode = selectsSecond(choices_.inputSelector1) || selectsSecond(choices_.inputSelector2);
        // Mid and side go where no filter writes its scratch.
        if (encode)
            runChild(*encoder_, {in1, in2}, {b1, b3}, n);
        const SampleValue* inA = selected(choices_.inputSelector1, in1, b1, zeroBuffer());
        const SampleValue* inB = selected(choices_.inputSelector2, in2, b3, zeroBuffer());
        SampleValue* outA = selectsFirst(choices_.outputSelector1) ? out1 : b8;
        SampleValue* outB = selectsFirst(choices_.outputSelector2) ? out2 : b3;
        runDesignedSections({generatorA_, filterA_, sectionA_, inA, outA, {b2, b4, b5, b6, b7}},
            {generatorB_, filterB_, sectionB_, inB, outB, {b7, b6, b5, b4, b2}}, n);
        // The decoder, too, writes straight into an output that takes it.
        decodeAndSelect(*decoder_, choices_.outputSelector1, choices_.outputSelector2, outA, outB, out1, out2, b2, b4, n);
        return;
    }

    // Each buffer is reused once what it held has been read for the last
    // time; the inputs are read for the last time by the input selectors, so
    // the outputs may be the inputs.
    runChild(*encoder_, {in1, in2}, {b1, b2}, n); // mid, side
    selectSignal(choices_.inputSelector1, in1, b1, b3, n);
    selectSignal(choices_.inputSelector2, in2, b2, b1, n);
    runDesignedSections({generatorA_, filterA_, sectionA_, b3, b8, {b2, b4, b5, b6, b7}},
        {generatorB_, filterB_, sectionB_, b1, b3, {b7, b6, b5, b4, b2}}, n);
    runChild(*decoder_, {b8, b3}, {b2, b4}, n);
    selectSignal(choices_.outputSelector1, b8, b2, out1, n);
    selectSignal(choices_.outputSelector2, b3, b4, out2, n);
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

} // namespace DSPR
