#pragma once

// MidSideDynamicEq: a stereo stage around two DynamicEqBands that work on the
// left and right channels or on mid and side. Two inputs, four outputs:
// outputs 1 and 2 carry the processed pair, outputs 3 and 4 the bands' linear
// filter gains.
//
// Children in member order: band "p_obj-49", "MS" (decoder), "ST" (encoder),
// band "p_obj-53". They run in signal order (the bands every block whatever
// the choices; a leaf or the sum only in blocks whose selectors read it, as
// none holds state); outputs may be the inputs:
//   ST encodes the inputs into mid and side;
//   main1 = input 1 or mid (choice 01), main2 = input 2 or side (choice 02);
//   summed = (main1 + main2) x summedScale;
//   band "p_obj-49" filters main1, detecting on main1 or summed (choice 03),
//   its gain into output 3; band "p_obj-53" likewise on main2 (choice 04),
//   its gain into output 4;
//   MS decodes the two band outputs;
//   output 1 = band "p_obj-49" or decoded 1 (choice 05), output 2 = band
//   "p_obj-53" or decoded 2 (choice 06).
// Each choice selects its first signal for 1 <= c < 2, its second for
// 2 <= c < 3 and silence otherwise, read once per block. A fresh stage has
// every choice at 1: left/right, each band detecting on its own input.
//
// Settings list (applySettingsList), settingsLength values:
//   [routing, detector, band "p_obj-49" record, band "p_obj-53" record],
//   each record recordLength items;
//   routing: choices 01 and 02 take it as it is, 05 and 06 truncated toward
//   zero; an empty list sets all four to 0 (silence);
//   the band records: "p_obj-53" takes items 11 and on, then "p_obj-49"
//   items 2 to 10; each record is applied from its last item to its first:
//     8 reduction factor, 7 static gain dB (at the event's sample),
//     6 ratio, 5 release ms, 4 attack ms, 3 threshold dB (these four glide),
//     2 Q, 1 frequency Hz, 0 filter choice (rounded: 0 low shelf / low-pass,
//     1 high shelf / high-pass, 2 peaking / band-pass);
//   detector (item 1) last: choices 03 and 04.
// Missing items leave their settings alone, items past settingsLength are
// ignored, and so is every item that is not a finite number. The sender's
// time is handed to the stage and from it to each band before its record.
//
// The stage has no parameters, tags, messages, data refs or preset values of
// its own; everything runs on the engine's thread and allocates nothing
// after preparation.

#include "patch/dsp/MidSideMatrix.h"
#include "patch/dynamics/DynamicEqBand.h"
#include "patch/frame/SettingsIntake.h"
#include "patch/frame/SubpatcherFrame.h"

namespace DSPR {

class MidSideDynamicEq : public SubpatcherFrame, public SettingsIntake {
public:
    // Items of a settings list.
    static constexpr Index settingsLength = 20;
    static constexpr Index recordLength = 9;
    // The literal scale of the summed detector signal.
    static constexpr double summedScale = 0.707;

    struct Choices {
        double mainSelector1 = 1;     // 01
        double mainSelector2 = 1;     // 02
        double detectorSelector1 = 1; // 03
        double detectorSelector2 = 1; // 04
        double outputSelector1 = 1;   // 05
        double outputSelector2 = 1;   // 06
    };

    MidSideDynamicEq();

    void applySettingsList(const SubpatcherFrame& sender, const list& settings) override;

    // Applies one band record of `count` items to a band, last item first.
    static void applyBandRecord(DynamicEqBand& band, const double* items, Index count);

    const Choices& choices() const noexcept { return choices_; }
    Choices& choices() noexcept { return choices_; }
    // Outputs 3 and 4 unread: the bands skip the gain signals.
    void setOutputUnread(Index k) override;

    DynamicEqBand* firstBand() const noexcept { return firstBand_; }   // "p_obj-49"
    DynamicEqBand* secondBand() const noexcept { return secondBand_; } // "p_obj-53"
    MidSideMatrix* decoder() const noexcept { return decoder_; }
    MidSideMatrix* encoder() const noexcept { return encoder_; }

protected:
    void setInitialValues() override;
    void createChildren() override;
    void processBlock(const BlockIO& io, Index n) override;

private:
    Choices choices_;
    DynamicEqBand* firstBand_ = nullptr;
    MidSideMatrix* decoder_ = nullptr;
    MidSideMatrix* encoder_ = nullptr;
    DynamicEqBand* secondBand_ = nullptr;
};

} // namespace DSPR
