// Test rig for the settings selectors: a small top level standing in for the
// real one. It holds the thirteen real equaliser stages, a recording receiver
// for every other stage a selector feeds, recording stand-ins for its own
// list routes, two boxes of other holders, and the 24 selectors; it resolves
// the selectors' receivers and logs every resolution in order.
#pragma once

#include "../patch/PatchTesting.h"

#include "patch/equaliser/EqualiserStages.h"
#include "patch/selectors/SettingsSelector.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace seltest {

using namespace DSPR;
using patchtest::FakeEngine;

constexpr double rate = 48000;

inline list makeList(std::initializer_list<double> values)
{
    list l;
    for (double v : values)
        l.push(v);
    return l;
}
inline std::vector<double> items(const list& l) { return std::vector<double>(l.begin(), l.end()); }
inline std::vector<double> items(const StoredList& l) { return std::vector<double>(l.begin(), l.end()); }

// Exact comparison that also tells -0.0 from 0.0 and matches NaN with NaN.
inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0)
            return false;
    }
    return true;
}

// One list that reached a recording intake.
struct Delivery {
    std::vector<double> values;
    MillisecondTime senderTime;
    MillisecondTime receiverTime; // the receiver's time once it took the list
};

// A stage that records what it is sent (the stages that are not built here).
class RecordingStage : public SubpatcherFrame, public SettingsIntake {
public:
    RecordingStage() : SubpatcherFrame(FrameShape::none()) {}
    std::vector<Delivery> deliveries;
    bool recording = true; // off: take the list and keep nothing (allocates nothing)
    void applySettingsList(const SubpatcherFrame& sender, const list& settings) override
    {
        handOverTime(sender, *this);
        if (recording)
            deliveries.push_back({items(settings), sender.currentTime(), currentTime()});
    }
};

// A list route of the top level, recording what it is given.
class RecordingRoute : public SettingsIntake {
public:
    explicit RecordingRoute(SubpatcherFrame& holder) : holder_(holder) {}
    std::vector<Delivery> deliveries;
    bool recording = true;
    void applySettingsList(const SubpatcherFrame& sender, const list& settings) override
    {
        SubpatcherFrame::handOverTime(sender, holder_);
        if (recording)
            deliveries.push_back({items(settings), sender.currentTime(), holder_.currentTime()});
    }

private:
    SubpatcherFrame& holder_;
};

struct Resolution {
    SettingsRoute route;
    std::string receiver;
};

class TestTopLevel : public SubpatcherFrame, public SettingsReceivers {
public:
    TestTopLevel() : SubpatcherFrame(FrameShape::none()) {}

    // The stages that are not equaliser stages, as direct children named by
    // their paths.
    static constexpr const char* recordedStagePaths[]
        = {"lim", "p_obj-86", "p_obj-68", "early/delay/p_obj-27", "early/filters/p_obj-19", "early/gains/p_obj-19"};

    std::vector<MidSideEqStage*> eqStages;
    std::vector<RecordingStage*> recordedStages;
    std::vector<SettingsSelector*> selectors;
    RecordingRoute wetReturn{*this}, earlyMatrix{*this}, delayNetwork{*this}, sendSplit9{*this}, sendSplit49{*this};
    MessageBox bypassFadeBox{*this, "message_obj-106"};
    MessageBox delayNetworkBox{*this, "FDN/p_obj-95/p_obj-27/message_obj-146"};
    std::vector<Resolution> resolutions;
    bool recording = true;

    // Off: nothing is logged or recorded anywhere, so nothing is allocated.
    void setRecording(bool on)
    {
        recording = on;
        for (RecordingStage* r : recordedStages)
            r->recording = on;
        for (RecordingRoute* r : {&wetReturn, &earlyMatrix, &delayNetwork, &sendSplit9, &sendSplit49})
            r->recording = on;
    }

    SettingsIntake* settingsIntake(const SelectorInstance& selector) noexcept override
    {
        const char* receiver = selector.receiver;
        if (recording)
            resolutions.push_back({selector.route, receiver});
        switch (selector.route) {
        case SettingsRoute::Stage:
            for (Index i = 0; i < numChildren(); ++i) {
                if (std::strcmp(childName(i), receiver) == 0)
                    return dynamic_cast<SettingsIntake*>(child(i));
            }
            return nullptr;
        case SettingsRoute::WetReturnGain:
            return &wetReturn;
        case SettingsRoute::EarlyMatrixUnpack:
            return &earlyMatrix;
        case SettingsRoute::DelayNetworkUnpack:
            return &delayNetwork;
        case SettingsRoute::CrossFeedbackSplit:
            if (std::strcmp(receiver, "p_obj-9/p_obj-24") == 0)
                return &sendSplit9;
            if (std::strcmp(receiver, "p_obj-49/p_obj-24") == 0)
                return &sendSplit49;
            return nullptr;
        }
        return nullptr;
    }

    SettingsSelector& selector(const char* name) const
    {
        for (SettingsSelector* s : selectors) {
            if (std::strcmp(s->instance().name, name) == 0)
                return *s;
        }
        throw std::out_of_range(name);
    }
    MidSideEqStage& eqStage(const char* path) const
    {
        for (Index i = 0; i < numEqualiserStages; ++i) {
            if (std::strcmp(equaliserStages[i].path, path) == 0)
                return *eqStages[i];
        }
        throw std::out_of_range(path);
    }
    // The recording stage or route that a selector's receiver resolves to,
    // or null for an equaliser stage.
    const std::vector<Delivery>* recordOf(const SelectorInstance& s) const
    {
        switch (s.route) {
        case SettingsRoute::Stage:
            for (Index i = 0; i < numChildren(); ++i) {
                if (std::strcmp(childName(i), s.receiver) == 0) {
                    if (auto* r = dynamic_cast<RecordingStage*>(child(i)))
                        return &r->deliveries;
                }
            }
            return nullptr;
        case SettingsRoute::WetReturnGain:
            return &wetReturn.deliveries;
        case SettingsRoute::EarlyMatrixUnpack:
            return &earlyMatrix.deliveries;
        case SettingsRoute::DelayNetworkUnpack:
            return &delayNetwork.deliveries;
        case SettingsRoute::CrossFeedbackSplit:
            return std::strcmp(s.receiver, "p_obj-9/p_obj-24") == 0 ? &sendSplit9.deliveries : &sendSplit49.deliveries;
        }
        return nullptr;
    }

    // The object initialisation's box step: every one of the 76 boxes takes
    // its list from the vocabulary, in the vocabulary's order.
    void fillBoxes()
    {
        const auto& boxes = initialBoxContents();
        for (Index i = 0; i < boxes.size(); ++i) {
            const StoredBox& b = boxes[i];
            const list contents = b.contents->toList();
            if (MessageBox* box = selectorBox(b.path)) {
                box->set(contents);
            } else if (std::strcmp(b.path, bypassFadeBox.path()) == 0) {
                bypassFadeBox.set(contents);
            } else if (std::strcmp(b.path, delayNetworkBox.path()) == 0) {
                delayNetworkBox.set(contents);
            } else if (std::strcmp(b.path, "p_obj-57/message_obj-5") == 0 && i + 1 < boxes.size()) {
                // The stage sets both of its boxes in one step.
                dynamic_cast<MirroredEqStage&>(eqStage("p_obj-57")).setLoadTimeContents(contents, boxes[i + 1].contents->toList());
                ++i;
            } else {
                throw std::logic_error(std::string("no holder for ") + b.path);
            }
        }
    }
    MessageBox* selectorBox(const char* path) const
    {
        for (SettingsSelector* s : selectors) {
            for (Index c = 0; c < numSelectorChoices; ++c) {
                if (std::strcmp(s->box(c).path(), path) == 0)
                    return &s->box(c);
            }
        }
        return nullptr;
    }

    // Feeds a value (the apply step) or the list [1] (the start step) to a
    // group, in member order, at the top level's current time.
    void feed(SelectorGroup group, number value)
    {
        for (SettingsSelector* s : selectors) {
            if (s->instance().group == group)
                s->selectValue(value);
        }
    }
    void start(SelectorGroup group)
    {
        const list one = makeList({1.0});
        for (SettingsSelector* s : selectors) {
            if (s->instance().group == group)
                s->selectList(one);
        }
    }

protected:
    void createChildren() override
    {
        for (const EqualiserStageInstance& instance : equaliserStages)
            eqStages.push_back(adoptChild(instance.path, makeEqualiserStage(instance)));
        for (const char* path : recordedStagePaths)
            recordedStages.push_back(makeChild<RecordingStage>(path));
        for (const SelectorInstance& instance : settingsSelectors)
            selectors.push_back(makeChild<SettingsSelector>(instance.name, instance));
    }
};

// The rig linked to a recording engine, initialised and prepared.
template <typename Engine = FakeEngine>
struct Rig {
    Engine engine;
    TestTopLevel top;
    explicit Rig(bool fill = true)
    {
        top.setEngineAndPatcher(&engine, nullptr);
        top.initialize();
        if (fill)
            top.fillBoxes();
        top.prepareToProcess(rate, 512, false);
    }
    // The top level takes an event's time, as its apply and start steps do.
    void at(MillisecondTime time) { top.setEventTime(time); }
};

} // namespace seltest
