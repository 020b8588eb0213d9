#pragma once

// SettingsSelector: turns one choice value (SPHERE or CONTOUR: 0, 1 or 2) into
// one of three stored settings lists and sends it to one receiver.
//
// A subpatcher without audio, parameters, data refs or preset values. It
// holds three message boxes, the lists for the values 0, 1 and 2, and one
// outlet. Its instance (SettingsVocabulary.h) gives its names, its lists and
// its receiver.
//
//   selectValue(N)    the value is compared exactly with the keys 0.0, 1.0
//                     and 2.0 in that order (-0.0 equals 0.0); a match sends
//                     that box's list once, anything else (1.5, 3, -1, NaN)
//                     sends nothing. The same value twice sends twice.
//   selectList(L)     the same, by the list's first item; an empty list
//                     selects nothing.
//   a "listin" bang   to one of its boxes sends that box's list, whatever
//                     the choice.
//
// Both intakes first take the parent's current time as the selector's own
// (the time of the top level's event that feeds them). The outlet then gives
// the parent the selector's time and hands the box's list, by reference, to
// the intake that the parent resolves for the instance's route and receiver
// (SettingsReceivers), with the selector as the sender. The boxes keep their
// contents.
//
// Everything but construction and fillBoxes runs on the engine's thread and
// allocates nothing (a "listin" list longer than a box's room grows it).

#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/MessageBox.h"
#include "patch/selectors/SettingsReceivers.h"
#include "patch/selectors/SettingsVocabulary.h"

namespace DSPR {

class SettingsSelector : public SubpatcherFrame {
public:
    // The instance must outlive the selector (the static table does).
    explicit SettingsSelector(const SelectorInstance& instance);

    const SelectorInstance& instance() const noexcept { return instance_; }

    // The number intake: the top level's apply step with the new value.
    void selectValue(number value);
    // The list intake: the top level's start step with [1].
    void selectList(const list& values);

    // The object initialisation's step for this selector: each box, in the
    // order 0, 1, 2, takes its stored list and reports it.
    void fillBoxes();

    // The box for `choice` (0, 1 or 2).
    const MessageBox& box(Index choice) const noexcept { return boxes_[choice]; }
    MessageBox& box(Index choice) noexcept { return boxes_[choice]; }

protected:
    void setInitialValues() override;

private:
    void takeParentTime() noexcept;
    void select(number value);
    void send(const list& values);

    const SelectorInstance& instance_;
    double keys_[numSelectorChoices] = {0.0, 1.0, 2.0};
    MessageBox boxes_[numSelectorChoices];
    SettingsReceivers* receivers_ = nullptr;
};

} // namespace DSPR
