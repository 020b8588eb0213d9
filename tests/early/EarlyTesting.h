// Test rigs for the early tap stage: the stage under a small top level that
// also holds a settings sender, and the stored settings lists of the CONTOUR
// selectors that feed it.
#pragma once

#include "../patch/PatchTesting.h"

#include "patch/early/EarlyTapStage.h"
#include "patch/selectors/SettingsVocabulary.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace earlytest {

using namespace DSPR;
using patchtest::FakeEngine;

using patchtest::makeList;

// The early stage's CONTOUR selectors, from the patch's settings vocabulary:
// tap times c[6], cutoffs c[5], gains c[4] and the matrix list c[3].
constexpr const char* earlySelectors[] = {"c[6]", "c[5]", "c[4]", "c[3]"};

// The list a selector stores for a choice (allocates: set-up only).
inline list storedList(const char* selector, int choice)
{
    const SelectorInstance* s = findSettingsSelector(selector);
    return s != nullptr ? s->lists[choice].toList() : list{};
}

using patchtest::Sender;

class TopLevel : public SubpatcherFrame {
public:
    TopLevel() : SubpatcherFrame(FrameShape::ports(2, 2)) {}
    Sender* sender = nullptr;
    EarlyTapStage* early = nullptr;

protected:
    void createChildren() override
    {
        sender = makeChild<Sender>("c[6]");
        early = makeChild<EarlyTapStage>("early");
    }
};

// The top level linked to an engine, initialised and prepared.
template <typename Engine = FakeEngine>
struct Rig : patchtest::LinkedParent<TopLevel, Engine> {
    using Base = patchtest::LinkedParent<TopLevel, Engine>;
    using Base::engine;
    using Base::send;
    using Base::top;

    explicit Rig(double rate = 48000, Index maxBlock = 512) : Base(rate, maxBlock, patchtest::StartSteps::initialise) {}
    EarlyTapStage& early() { return *top.early; }
    // The start events of every load-time object, as the engine delivers them.
    void fireStartClocks()
    {
        EarlyTapStage& e = early();
        for (TapSpreadBlock* block : {static_cast<TapSpreadBlock*>(&e.delays()), static_cast<TapSpreadBlock*>(&e.filters()),
                 static_cast<TapSpreadBlock*>(&e.gains())}) {
            for (LoadTimeObject* o : block->generator().loadTimeObjects())
                block->generator().processClockEvent(0, o->startClock(), false, 0);
        }
        for (LoadTimeObject* o : e.matrix().designer().loadTimeObjects())
            e.matrix().designer().processClockEvent(0, o->startClock(), false, 0);
    }
    // Every early selector's list of one CONTOUR choice, each to the intake
    // its receiver path names.
    void sendContour(int choice)
    {
        for (const char* name : earlySelectors)
            send(*early().settingsIntake(findSettingsSelector(name)->receiver), storedList(name, choice));
    }
};

inline std::vector<double> tapValues(const TapSpreadBlock& block)
{
    std::vector<double> v;
    for (Index k = 0; k < TapSpreadBlock::taps; ++k)
        v.push_back(block.tapValue(k));
    return v;
}

// One channel of the patch tests' reproducible noise.
inline std::vector<double> noise(Index n, unsigned seed) { return patchtest::noise(n, seed).left; }

} // namespace earlytest
