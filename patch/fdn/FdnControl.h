#pragma once

// The control network of the feedback delay network: the designs that turn
// the two control values v and w into the loop's absorption filters, the
// delay lengths of both delay banks and the tap filter.
//
//   FdnControlMapper     "FDN/p_obj-95/p_obj-27": v, w -> a (line filters), a
//                        six-item list (delay lengths) and, while the
//                        combined value t is above 2.5, a four-item dB list
//                        (the shared filter designer)
//   DelayLengthDesigner  "FDN/p_obj-95/p_obj-36": the six-item list -> eight
//                        loop and eight tap delays in samples, and the loop
//                        lengths in ms for the line filters
//   LineFilterDesigner   "FDN/p_obj-95/p_obj-35": a, the loop lengths and the
//                        rate -> one first-order shelf per loop line,
//                        delivered as [line 1..8, b0, b1, b2, a1, a2]
//
// The designs hand their results on through outlets; the parent that sees
// both ends connects them and hands the sender's time over on the way.
// Nothing is designed before a sample rate has been reported, and values that
// are not finite numbers are ignored, so the last design stays.

#include "patch/dsp/RangeScale.h"
#include "patch/dsp/SharedFilterDesigner.h"
#include "patch/fdn/FdnBlocks.h"
#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/ControlObjects.h"
#include "patch/objects/MessageBox.h"
#include "patch/objects/NumberBox.h"

#include <array>

namespace DSPR {

class LineFilterDesigner : public SubpatcherFrame {
public:
    LineFilterDesigner();

    // Stores a and runs a design.
    void setControl(number a);
    // Replaces the loop lengths (ms, line 0 first); designs nothing.
    void setLengths(const list& lengthsMs);
    // One design run: eight lists, line 1 first.
    void design();

    number control() const noexcept { return a_; }
    const list& lengths() const noexcept { return lengths_; }
    number reportedRate() const noexcept { return rate_.lastReported(); }

    // [i, b0, b1, b2, a1, a2] for line i - 1.
    ListOutlet out;

protected:
    void prepareObjects(const PrepareInfo& info) override { rate_.setUp(info); }

private:
    void takeRate(number rate);

    LoadBang load_;
    objects::SampleRateReporter rate_{*this};
    number a_ = 0;
    list lengths_;
    number len_ = 0;
    number period_ = 0;     // ms per sample
    number highCorner_ = 0; // K1
    list coefficients_;
};

class DelayLengthDesigner : public SubpatcherFrame {
public:
    static constexpr double curveExponent = 1.41;

    DelayLengthDesigner();

    // [_, _, tap low, tap high, loop low, loop high] in ms.
    void input(const list& settings);
    number rate() const noexcept { return rate_; }

    ListOutlet loopMilliseconds;
    ListOutlet loopSamples;
    ListOutlet tapSamples;

protected:
    void prepareObjects(const PrepareInfo& info) override { reporter_.setUp(info); }

private:
    void runChain(const RangeScale& scale, ListOutlet* milliseconds, ListOutlet& samples);

    LoadBang load_;
    objects::SampleRateReporter reporter_{*this};
    RangeScale loopScale_{1, 8, 0, 1, curveExponent};
    RangeScale tapScale_{1, 8, 0, 1, curveExponent};
    number rate_ = 0;
    list ms_;
    list samples_;
};

class FdnControlMapper : public SubpatcherFrame {
public:
    // The re-send delay's own clock.
    static const ClockId resendClock;

    FdnControlMapper();

    NumberBox& vBox() noexcept { return v_; }
    NumberBox& wBox() noexcept { return w_; }
    const MessageBox& offsetBox() const noexcept { return box_; }
    // The top level's object initialisation: both box formats 6 with their
    // "setup" reports, the message box [0] with its "listout".
    void initialiseObjects();

    // The last run's values.
    number lastA() const noexcept { return a_; }
    number lastB() const noexcept { return b_; }
    number lastT() const noexcept { return t_; }
    number offset() const noexcept { return offset_; }

    ListOutlet toSharedFilter;
    ListOutlet toDelayLengths;
    NumberOutlet toLineFilters;

protected:
    void prepareObjects(const PrepareInfo& info) override { rate_.setUp(info); }

private:
    void compute(const list& vw);
    void pressButton();

    NumberBox v_;
    NumberBox w_;
    MessageBox box_;
    LoadBang load_;
    objects::SampleRateReporter rate_{*this};
    objects::MessageDelay resend_;
    objects::Pak pak_{50, 50};
    objects::Pack sharedList_{0, 0, -3, -6};
    objects::Join delayList_{6};
    std::array<RangeScale, 13> scales_;
    number a_ = 0, b_ = 1, t_ = 0, offset_ = 0;
    MessageTag buttonTag_;
};

// "FDN/p_obj-95": runs its four designers each block and connects them (the
// shared filter designer "p_obj-29" is the loop tone filter instance).

class FdnControlParent : public SubpatcherFrame {
public:
    FdnControlParent();

    FdnControlMapper& mapper() const noexcept { return *mapper_; }
    LineFilterDesigner& lineFilters() const noexcept { return *lineFilters_; }
    DelayLengthDesigner& delayLengths() const noexcept { return *delayLengths_; }
    SharedFilterDesigner& sharedFilter() const noexcept { return *sharedFilter_; }

protected:
    void createChildren() override;
    // Runs the four designers with no signals, for their time bookkeeping.
    void processBlock(const BlockIO& io, Index n) override;

private:
    FdnControlMapper* mapper_ = nullptr;
    LineFilterDesigner* lineFilters_ = nullptr;
    DelayLengthDesigner* delayLengths_ = nullptr;
    SharedFilterDesigner* sharedFilter_ = nullptr;
};

} // namespace DSPR
