#pragma once

#include "runtime/foundation/Types.h"
#include "runtime/state/PresetRecording.h"

#include <atomic>
#include <vector>

namespace DSPR {

// Three recordings that pass the newest one from the engine's thread to
// client threads without either side waiting or allocating: the engine
// records into the recording it holds and publishes it, which hands it the
// oldest one back; a reader takes the newest published recording and keeps
// it, untouched by the engine, while it reads. A recording tells whether it
// holds anything (recorded()).
template <typename Recording>
class Snapshots {
public:
    // Engine's thread: the recording to fill next.
    Recording& back() noexcept { return slots_[back_]; }

    // Engine's thread: the back recording becomes the newest.
    void publish() noexcept { back_ = middle_.exchange(back_ | fresh, std::memory_order_acq_rel) & slotMask; }

    // One reader at a time: the newest published recording, or null when
    // nothing was ever published.
    const Recording* read() noexcept
    {
        if ((middle_.load(std::memory_order_acquire) & fresh) != 0)
            front_ = middle_.exchange(front_, std::memory_order_acq_rel) & slotMask;
        return slots_[front_].recorded() ? &slots_[front_] : nullptr;
    }

    // Every recording, for preparing them all (no block and no reader runs).
    template <typename Action>
    void forEach(Action&& action)
    {
        for (Recording& slot : slots_)
            action(slot);
    }

private:
    static constexpr int slotMask = 3;
    static constexpr int fresh = 4;

    Recording slots_[3];
    int back_ = 0;
    int front_ = 2;
    std::atomic<int> middle_{1};
};

using PresetSnapshots = Snapshots<PresetRecording>;

// The installed patcher's parameter values at the end of a block, in room
// taken while no block runs.
class ParameterValueRecording {
public:
    // Room for `count` values, and nothing recorded (allocates).
    void reserve(ParameterIndex count)
    {
        values_.assign(count, 0.0);
        count_ = 0;
        recorded_ = false;
    }
    // Records the values that `valueOf`(i) gives for i below `count`; false,
    // with nothing recorded, when the room is smaller.
    template <typename ValueOf>
    bool record(ParameterIndex count, ValueOf&& valueOf)
    {
        if (count > values_.size())
            return false;
        for (ParameterIndex i = 0; i < count; ++i)
            values_[i] = valueOf(i);
        count_ = count;
        recorded_ = true;
        return true;
    }

    bool recorded() const noexcept { return recorded_; }
    ParameterIndex count() const noexcept { return count_; }
    const ParameterValue* values() const noexcept { return values_.data(); }

private:
    std::vector<ParameterValue> values_;
    ParameterIndex count_ = 0;
    bool recorded_ = false;
};

using ParameterValueSnapshots = Snapshots<ParameterValueRecording>;

} // namespace DSPR
