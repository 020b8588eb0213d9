/*
 * Maps a choice value to one of three message boxes and passes the fired box's list to an intake
 * resolved by the parent. The parent's receiver interface is looked up once, in setInitialValues;
 * until then a fired box only hands its time to the parent.
 */
#include "patch/selectors/SettingsSelector.h"

namespace DSPR {

SettingsSelector::SettingsSelector(const SelectorInstance& instance)
    : SubpatcherFrame(FrameShape::none()),
      instance_(instance), boxes_{{*this, instance.boxPaths[0]}, {*this, instance.boxPaths[1]}, {*this, instance.boxPaths[2]}}
{
    for (MessageBox& b : boxes_)
        b.out.connect([this](const list& values) { send(values); });
}

void SettingsSelector::setInitialValues()
{
    keys_[0] = 0.0;
    keys_[1] = 1.0;
    keys_[2] = 2.0;
    // The parent is linked before a child is initialised.
    receivers_ = dynamic_cast<SettingsReceivers*>(parentFrame());
}

void SettingsSelector::fillBoxes()
{
    // set() reports each list but does not fire the box, so filling sends nothing to the intake.
    for (Index c = 0; c < numSelectorChoices; ++c)
        boxes_[c].set(instance_.lists[c].toList());
}

void SettingsSelector::takeParentTime() noexcept
{
    // Without a parent the selector keeps the time it already has.
    if (const SubpatcherFrame* parent = parentFrame())
        setEventTime(parent->currentTime());
}

void SettingsSelector::selectValue(number value)
{
    takeParentTime();
    select(value);
}

void SettingsSelector::selectList(const list& values)
{
    takeParentTime();
    if (values.length() > 0)
        select(values[0]);
}

void SettingsSelector::select(number value)
{
    for (Index c = 0; c < numSelectorChoices; ++c) {
        if (value == keys_[c]) {
            boxes_[c].fire();
            return;
        }
    }
}

void SettingsSelector::send(const list& values)
{
    SubpatcherFrame* parent = parentFrame();
    if (parent == nullptr)
        return;
    // The time goes up before the list, so an intake that reads the parent's time sees this
    // event's.
    parent->setEventTime(currentTime());
    if (receivers_ == nullptr)
        return;
    if (SettingsIntake* intake = receivers_->settingsIntake(instance_))
        intake->applySettingsList(*this, values);
}

} // namespace DSPR
