#pragma once

#include "runtime/state/PresetRecording.h"

#include <atomic>

namespace DSPR {

// Three preset recordings that pass the newest preset from the engine's
// thread to client threads without either side waiting or allocating: the
// engine records into the recording it holds and publishes it, which hands
// it the oldest one back; a reader takes the newest published recording and
// keeps it, untouched by the engine, while it reads.
class PresetSnapshots {
public:
    // Engine's thread: the recording to fill next.
    PresetRecording& back() noexcept { return slots_[back_]; }

    // Engine's thread: the back recording becomes the newest.
    void publish() noexcept { back_ = middle_.exchange(back_ | fresh, std::memory_order_acq_rel) & slotMask; }

    // One reader at a time: the newest published recording, or null when
    // nothing was ever published.
    const PresetRecording* read() noexcept
    {
        if ((middle_.load(std::memory_order_acquire) & fresh) != 0)
            front_ = middle_.exchange(front_, std::memory_order_acq_rel) & slotMask;
        return slots_[front_].recorded() ? &slots_[front_] : nullptr;
    }

    // Every recording, for preparing them all (no block and no reader runs).
    template <typename Action>
    void forEach(Action&& action)
    {
        for (PresetRecording& slot : slots_)
            action(slot);
    }

private:
    static constexpr int slotMask = 3;
    static constexpr int fresh = 4;

    PresetRecording slots_[3];
    int back_ = 0;
    int front_ = 2;
    std::atomic<int> middle_{1};
};

} // namespace DSPR
