#include "patch/dynamics/MidSideDynamicEq.h"

#include <cmath>

namespace DSPR {

namespace {
// The block buffers: the flow's own, then copies of the inputs where the
// caller hands them as outputs too, then the spares that output 1 and the gain
// outputs take where they share a buffer with an output written after them.
constexpr Index mid = 0;
constexpr Index side = 1;
constexpr Index filtered1 = 2;
constexpr Index filtered2 = 3;
constexpr Index summed = 4;
constexpr Index decodeSpare = 5;
constexpr Index inputCopies = 6;
constexpr Index spareOutput = inputCopies + 2;
constexpr Index spareGains = spareOutput + 1;
constexpr Index workBuffers = spareGains + 1;
} // namespace

MidSideDynamicEq::MidSideDynamicEq() : SubpatcherFrame(FrameShape::ports(2, 4).withBlockBuffers(workBuffers)) {}

void MidSideDynamicEq::setInitialValues() { choices_ = Choices{}; }

void MidSideDynamicEq::createChildren()
{
    firstBand_ = makeChild<DynamicEqBand>("p_obj-49");
    decoder_ = makeChild<MidSideMatrix>("MS");
    encoder_ = makeChild<MidSideMatrix>("ST");
    secondBand_ = makeChild<DynamicEqBand>("p_obj-53");
}

void MidSideDynamicEq::setOutputUnread(Index k)
{
    if (k == 2 && firstBand_ != nullptr)
        firstBand_->setOutputUnread(1);
    if (k == 3 && secondBand_ != nullptr)
        secondBand_->setOutputUnread(1);
}

void MidSideDynamicEq::processBlock(const BlockIO& io, Index n)
{
    // The bands write outputs while the inputs are still read, and the
    // decoder reads the first band's output after the second band wrote its
    // own: the block is taken as a non-replacing context takes it, and a
    // buffer that outputs share ends up holding output 2 over output 1 over
    // the gains, as if each were written in turn.
    const SampleValue* in1 = io.inputApart(0, blockBuffer(inputCopies), n);
    const SampleValue* in2 = io.inputApart(1, blockBuffer(inputCopies + 1), n);
    SampleValue* out2 = io.out(1);
    SampleValue* out1 = io.out(0) != out2 ? io.out(0) : blockBuffer(spareOutput);
    auto gainOutput = [&](Index k) {
        SampleValue* gain = io.out(k);
        return gain == io.out(0) || gain == out2 ? blockBuffer(spareGains) : gain;
    };

    // The bands read the selected signals where they are and write straight
    // into the outputs they feed alone; a leaf or the summed detector is
    // computed only when a selector reads it (none holds state).
    if (selectsSecond(choices_.mainSelector1) || selectsSecond(choices_.mainSelector2))
        runChild(*encoder_, {in1, in2}, {blockBuffer(mid), blockBuffer(side)}, n);
    const SampleValue* main1 = selected(choices_.mainSelector1, in1, blockBuffer(mid), zeroBuffer());
    const SampleValue* main2 = selected(choices_.mainSelector2, in2, blockBuffer(side), zeroBuffer());
    SampleValue* sum = blockBuffer(summed);
    if (selectsSecond(choices_.detectorSelector1) || selectsSecond(choices_.detectorSelector2)) {
        for (Index i = 0; i < n; ++i)
            sum[i] = (main1[i] + main2[i]) * summedScale;
    }
    SampleValue* band1 = selectsFirst(choices_.outputSelector1) ? out1 : blockBuffer(filtered1);
    SampleValue* band2 = selectsFirst(choices_.outputSelector2) ? out2 : blockBuffer(filtered2);
    passPieceTo(*firstBand_);
    passPieceTo(*secondBand_);
    runChild(*firstBand_, {main1, selected(choices_.detectorSelector1, main1, sum, zeroBuffer())}, {band1, gainOutput(2)}, n);
    runChild(*secondBand_, {main2, selected(choices_.detectorSelector2, main2, sum, zeroBuffer())}, {band2, gainOutput(3)}, n);
    decodeAndSelect(*decoder_, choices_.outputSelector1, choices_.outputSelector2, band1, band2, out1, out2, sum, blockBuffer(decodeSpare),
        n);
}

void MidSideDynamicEq::applySettingsList(const SubpatcherFrame& sender, const list& settings)
{
    handOverTime(sender, *this);
    const Index n = settings.length() < settingsLength ? settings.length() : settingsLength;
    const double* items = settings.data();

    // Routing.
    if (n == 0) {
        choices_.mainSelector2 = choices_.mainSelector1 = 0;
        choices_.outputSelector2 = choices_.outputSelector1 = 0;
    } else if (std::isfinite(items[0])) {
        const double r = items[0];
        choices_.mainSelector2 = choices_.mainSelector1 = r;
        const double t = std::trunc(r);
        choices_.outputSelector2 = choices_.outputSelector1 = t;
    }

    // The band records, the second band first; each band takes the stage's
    // time before its record (also an empty one).
    const Index first = 2;
    const Index second = first + recordLength;
    const Index firstCount = n > first ? (n - first < recordLength ? n - first : recordLength) : 0;
    const Index secondCount = n > second ? n - second : 0;
    handOverTime(*this, *secondBand_);
    applyBandRecord(*secondBand_, secondCount > 0 ? items + second : nullptr, secondCount);
    handOverTime(*this, *firstBand_);
    applyBandRecord(*firstBand_, firstCount > 0 ? items + first : nullptr, firstCount);

    // Detector choice last.
    if (n >= 2 && std::isfinite(items[1])) {
        choices_.detectorSelector2 = choices_.detectorSelector1 = items[1];
    }
    // Signal may be running: the main filters move to their new designs.
    firstBand_->moveToNextDesign();
    secondBand_->moveToNextDesign();
}

void MidSideDynamicEq::applyBandRecord(DynamicEqBand& band, const double* r, Index count)
{
    if (count > 8)
        band.setReductionFactor(r[8]);
    if (count > 7)
        band.setStaticGain(r[7]);
    if (count > 6)
        band.setRatio(r[6]);
    if (count > 5)
        band.setRelease(r[5]);
    if (count > 4)
        band.setAttack(r[4]);
    if (count > 3)
        band.setThreshold(r[3]);
    if (count > 2)
        band.setQ(r[2]);
    if (count > 1)
        band.setFrequency(r[1]);
    if (count > 0)
        band.setFilterChoice(r[0]);
}

} // namespace DSPR
