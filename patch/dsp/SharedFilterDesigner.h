#pragma once

// SharedFilterDesigner: a control subpatcher that turns four levels in dB,
// [overall, below corner B, between the corners, above corner A], into one
// coefficient set [b0, b1, b2, a1, a2] for a held BiquadSection: a cascade of
// two first-order low shelves (A, then B) and a common gain,
//
//   H(z) = 10^(0.05 d0) K gA (1 + zA/z) / (1 + pA/z) gB (1 + zB/z) / (1 + pB/z)
//
// with K = 10^(0.05 d3), GA = 10^(0.05 (d2 - d3)) and GB = 10^(0.05 (d1 - d2)).
// Each shelf has gain G at 0 Hz, 1 at Nyquist and sqrt(G) at its corner; the
// corners are baseFrequency times 4, 1 or 1/4, by instance.
//
// The levels are taken apart last item first and each step keeps what it
// derived, so a short list redesigns only from the items it holds (the rest
// keep their stored values) and only a list that reaches item 0 sends a set.
// The designer remembers its last list (a listreg: an empty list resends the
// last one) and designs again from it when its loadbang fires and when a
// preparation brings a new sample rate; a new block size alone does not.
//
// A list whose levels are not all finite numbers, or whose design would not
// be finite (absurd levels), is refused whole: it is not remembered, nothing
// derived from it is kept and nothing is sent, so the last good set stays in
// force and no such value reaches a filter state.
//
// The design runs inside the event or preparation that triggers it and sends
// its set through `coefficients`; it allocates nothing after construction.

#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/ControlObjects.h"
#include "patch/objects/LoadTimeObjects.h"

namespace DSPR {

// Where a shelf's corner lies relative to the base frequency.
enum class ShelfCorner {
    quadruple, // 4000 Hz: k = tan((x * 4) * pi)
    base,      // 1000 Hz: k = tan(x * pi)
    quarter,   // 250 Hz:  k = tan((x / 4) * pi)
};

struct SharedFilterDesignerConfig {
    const char* loadbangPath;
    ClockId startClock;
    ShelfCorner cornerA;
    ShelfCorner cornerB;
};

// The three instances of the patch.
namespace SharedFilterDesigners {
// "FDN/p_obj-95/p_obj-29": the network's loop tone filter, 4000 and 250 Hz.
extern const SharedFilterDesignerConfig fdnLoop;
// "FDN/p_obj-43/p_obj-29": the network's input filter, 1000 and 1000 Hz.
extern const SharedFilterDesignerConfig fdnInput;
// "early/matrice/p_obj-29": the early mix's output filter, 1000 and 250 Hz.
extern const SharedFilterDesignerConfig earlyMatrix;
} // namespace SharedFilterDesigners

class SharedFilterDesigner : public SubpatcherFrame {
public:
    static constexpr double baseFrequency = 1000;
    static constexpr Index levelCount = 4;

    explicit SharedFilterDesigner(const SharedFilterDesignerConfig& config);

    // The list input: remembers the list and designs from it.
    void setLevels(const list& levels);
    // Designs again from the remembered list.
    void redesign() { listreg_.bang(); }

    // Where each coefficient set goes: the owner connects the target.
    ListOutlet coefficients;

    const SharedFilterDesignerConfig& config() const noexcept { return config_; }
    double prewarpA() const noexcept { return state_.kA; }
    double prewarpB() const noexcept { return state_.kB; }
    const list& rememberedLevels() const noexcept { return listreg_.lastSent(); }
    double lastReportedRate() const noexcept { return rateReporter_.lastReported(); }

protected:
    void setInitialValues() override;
    void prepareObjects(const PrepareInfo& info) override;

private:
    struct Shelf {
        double gain = 0, root = 0, q = 0, pole = 0, zero = 0, scale = 0;
    };
    // Everything a design reads and writes between lists.
    struct Design {
        double d0 = 0, d1 = 0, d2 = 0, d3 = 0;
        double k = 0; // linear level of d3
        Shelf a, b;
        double n = 0, p1 = 0, p2 = 0;
        double slots[5] = {0, 0, 0, 0, 0};
        double kA = 0, kB = 0;
    };

    static void designShelf(Shelf& shelf, double gain, double prewarp) noexcept;
    // Runs the steps of one list on `design`; true when the list reached item
    // 0 (a set is due).
    static bool apply(Design& design, const list& levels) noexcept;
    static bool finiteSet(const Design& design) noexcept;
    static double prewarp(ShelfCorner corner, double x) noexcept;
    void setCorners(number sampleRate);
    // The listreg's output: design and send.
    void design(const list& levels);

    SharedFilterDesignerConfig config_;
    LoadBang loadbang_;
    objects::SampleRateReporter rateReporter_;
    objects::ListReg listreg_;
    Design state_;
    list output_;
};

} // namespace DSPR
