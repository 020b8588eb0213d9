#pragma once

// Where a settings selector's list goes. A selector names its receiver by a
// route kind and a patch path; its parent (the top level) resolves the pair
// to the intake that takes the list.
//
//   Stage               the stage at the path takes the list itself (the
//                       equaliser stages, the dynamic equalisers, the limiter,
//                       the tap spread generators under "early");
//   WetReturnGain       the top level's wet-return gains (no path);
//   EarlyMatrixUnpack   the top level's two-outlet unpack in front of the
//                       early matrix's mapper at the path;
//   DelayNetworkUnpack  the top level's four-outlet unpack in front of the
//                       delay network's four number boxes ("FDN");
//   CrossFeedbackSplit  the top level's list split in front of the cross-
//                       coupled delay at the path ("p_obj-9/p_obj-24",
//                       "p_obj-49/p_obj-24").
//
// The selector first gives the parent its own current time, then calls the
// resolved intake with itself as the sender, so the intake can hand the time
// on down to the receiver (SubpatcherFrame::handOverTime).

#include "patch/frame/SettingsIntake.h"

namespace DSPR {

enum class SettingsRoute {
    Stage,
    WetReturnGain,
    EarlyMatrixUnpack,
    DelayNetworkUnpack,
    CrossFeedbackSplit,
};

// Implemented by the patcher that holds the selectors. Called on the engine's
// thread each time a selector sends: it must not allocate, lock or throw. A
// pair it does not know resolves to null, and the list then goes nowhere.
class SettingsReceivers {
public:
    virtual SettingsIntake* settingsIntake(SettingsRoute route, const char* receiverPath) noexcept = 0;

protected:
    ~SettingsReceivers() = default;
};

} // namespace DSPR
