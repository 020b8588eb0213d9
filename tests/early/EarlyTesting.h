// Test rigs for the early tap stage: the stage under a small top level that
// also holds a settings sender, and the stored settings lists of the CONTOUR
// selectors that feed it.
#pragma once

#include "../patch/PatchTesting.h"

#include "patch/early/EarlyTapStage.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace earlytest {

using namespace DSPR;
using patchtest::FakeEngine;

inline list makeList(std::initializer_list<double> values)
{
    list l;
    for (double v : values)
        l.push(v);
    return l;
}

// The lists the CONTOUR selectors hold for the early stage, by choice 0, 1, 2.
namespace contour {
// c[6]: tap times [low ms, high ms, exponent].
const std::initializer_list<double> tapTimes[3] = {{5, 30, 1.5}, {5, 30, 1.5}, {3, 35, 1.3}};
// c[5]: cutoffs [low Hz, high Hz, exponent].
const std::initializer_list<double> cutoffs[3] = {{5000, 1500, 1}, {5000, 1500, 1}, {5500, 1700, 1}};
// c[4]: gains [low dB, high dB, exponent].
const std::initializer_list<double> gains[3] = {{-7.7, 0, 3}, {-7, 0, 3}, {-7, 0, 3}};
// c[3]: the matrix list [x, u].
const std::initializer_list<double> matrix[3] = {{0, 0}, {0, 0}, {0, 0}};
} // namespace contour

// A frame standing in for a settings selector.
class Sender : public SubpatcherFrame {
public:
    Sender() : SubpatcherFrame(FrameShape::none()) {}
};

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
struct Rig {
    Engine engine;
    TopLevel top;
    explicit Rig(double rate = 48000, Index maxBlock = 512)
    {
        top.setEngineAndPatcher(&engine, nullptr);
        top.initialize();
        top.prepareToProcess(rate, maxBlock, false);
    }
    EarlyTapStage& early() { return *top.early; }
    void send(SettingsIntake& intake, const list& settings, MillisecondTime time = 0)
    {
        top.sender->setEventTime(time);
        intake.applySettingsList(*top.sender, settings);
    }
    // The start events of every load-time object, as the engine delivers them.
    void fireStartClocks()
    {
        EarlyTapStage& e = early();
        for (TapSpreadBlock* block : {static_cast<TapSpreadBlock*>(&e.delays()),
                 static_cast<TapSpreadBlock*>(&e.filters()), static_cast<TapSpreadBlock*>(&e.gains())}) {
            for (LoadTimeObject* o : block->generator().loadTimeObjects())
                block->generator().processClockEvent(0, o->startClock(), false, 0);
        }
        for (LoadTimeObject* o : e.matrix().designer().loadTimeObjects())
            e.matrix().designer().processClockEvent(0, o->startClock(), false, 0);
    }
    // Every selector's list of one CONTOUR choice.
    void sendContour(int choice)
    {
        EarlyTapStage& e = early();
        send(e.delays(), makeList(contour::tapTimes[choice]));
        send(e.filters(), makeList(contour::cutoffs[choice]));
        send(e.gains(), makeList(contour::gains[choice]));
        send(e.matrix(), makeList(contour::matrix[choice]));
    }
};

inline std::vector<double> tapValues(const TapSpreadBlock& block)
{
    std::vector<double> v;
    for (Index k = 0; k < TapSpreadBlock::taps; ++k)
        v.push_back(block.tapValue(k));
    return v;
}

// A deterministic noise signal.
inline std::vector<double> noise(Index n, unsigned seed)
{
    std::vector<double> v(n);
    unsigned x = seed * 2654435761u + 12345u;
    for (double& s : v) {
        x = x * 1664525u + 1013904223u;
        s = static_cast<double>(x >> 8) / 16777216.0 - 0.5;
    }
    return v;
}

} // namespace earlytest
