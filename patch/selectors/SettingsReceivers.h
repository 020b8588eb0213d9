#pragma once

// Where a settings selector's list goes. A selector's instance names its
// receiver by a route kind and a patch path (SettingsVocabulary.h); the
// selector's parent (the top level) implements SettingsReceivers and resolves
// the instance to the intake that takes the list. A parent with routes keyed
// by selector can resolve
//
//     selector.route == SettingsRoute::Stage ? selector.receiver : selector.name
//
// The selector first gives the parent its own current time, then calls the
// resolved intake with itself as the sender, so the intake can hand the time
// on down to the receiver (SubpatcherFrame::handOverTime).

#include "patch/frame/SettingsIntake.h"
#include "patch/selectors/SettingsVocabulary.h"

namespace DSPR {

// Implemented by the patcher that holds the selectors. Called on the engine's
// thread each time a selector sends: it must not allocate, lock or throw. An
// instance it does not know resolves to null, and the list then goes nowhere.
class SettingsReceivers {
public:
    virtual SettingsIntake* settingsIntake(const SelectorInstance& selector) noexcept = 0;

protected:
    ~SettingsReceivers() = default;
};

} // namespace DSPR
