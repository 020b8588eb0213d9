#pragma once

// The settings intake of a stage: where a settings selector (or a route of the
// top level) delivers the list it sends. The sender's current time is handed
// over first (SubpatcherFrame::handOverTime), then the receiver splits and
// converts the list as its own format says. Runs on the engine's thread and
// allocates nothing after preparation.

#include "runtime/DSPR.h"

namespace DSPR {

class SubpatcherFrame;

class SettingsIntake {
public:
    virtual ~SettingsIntake() = default;
    virtual void applySettingsList(const SubpatcherFrame& sender, const list& settings) = 0;
};

} // namespace DSPR
