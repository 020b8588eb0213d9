#pragma once

// Gate: a two-channel gate of the top level's signal flow. Each channel
// passes its input unchanged while its control equals 1 exactly and writes
// silence otherwise; the control is read once per block. Both controls start
// at 0; the gate's load-time message ("<patch name>/loadmess_obj-1", stored
// list [1]) sets them (channel 2 first, then channel 1) to the list's first
// item when its start clock arrives or on a "startupbang" addressed to it.
// Nothing closes a gate again.
//
// The four gates of the patch differ only in their patch name, so one class
// serves them all; the path text must outlive the gate.

#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/LoadTimeObjects.h"

namespace DSPR {

class Gate : public SubpatcherFrame {
public:
    // The start clock every gate's load-time message uses.
    static constexpr ClockId startClock = 892732297;

    explicit Gate(const char* loadMessPath);

    double control(Index channel) const noexcept { return channel == 0 ? control1_ : control2_; }
    const LoadMess& loadMess() const noexcept { return loadMess_; }

protected:
    void setInitialValues() override;
    void processBlock(const BlockIO& io, Index n) override;

private:
    double control1_ = 0;
    double control2_ = 0;
    LoadMess loadMess_;
};

} // namespace DSPR
