#pragma once

// DelayBank8: eight crossfading delay lines (maxDelaySeconds long, crossfading
// over crossfadeMs), line k from input k to output k, each delayed by its own
// target in samples (fractions allowed, 0 until written). Two instances:
//
//   loop bank "p_obj-32"  data refs "delaytilde_17_del_bufferobj" .. "_24", no gains
//   tap bank  "p_obj-59"  data refs "delaytilde_09_del_bufferobj" .. "_16", and
//                         tap gains (8 - k) x 0.125 filled by a start-up chain
//                         (loadbang "FDN/p_obj-59/loadbang_obj-14") until
//                         which its outputs are silent
//
// The delay length designer writes all eight targets in one event, last line
// first; the lines reach a new target by a crossfade from the next block
// (after finishMoves, at once: a running crossfade ends there too).
// A line set up again (new rate or block size, a forced preparation) is
// cleared and takes its target without a crossfade.

#include "patch/fdn/FdnBlocks.h"
#include "patch/objects/ControlObjects.h"
#include "patch/objects/CrossfadeDelayLine.h"

#include <array>
#include <memory>

namespace DSPR {

struct DelayBankInstance {
    const char* path;
    std::array<const char*, fdnLines> dataRefNames;
    // The start-up chain's loadbang; null for a bank without tap gains.
    const char* tapGainLoadBang;
};

extern const DelayBankInstance loopDelayBank;
extern const DelayBankInstance tapDelayBank;

class DelayBank8 : public SubpatcherFrame {
public:
    static constexpr double maxDelaySeconds = 0.5;
    static constexpr double crossfadeMs = 250;

    explicit DelayBank8(const DelayBankInstance& instance);
    ~DelayBank8() override;

    // Targets in samples: item k sets line k, the last item first; items
    // after the eighth are ignored, a shorter list sets the leading lines.
    void setDelays(const list& delays);
    double delay(Index line) const noexcept { return delays_[line]; }
    const CrossfadeDelayLine& line(Index k) const noexcept { return *lines_[k]; }
    bool hasTapGains() const noexcept { return tapGains_ != nullptr; }
    // The tap gains (all 1 for a bank without them).
    LineGains gains() const noexcept;

protected:
    void prepareObjects(const PrepareInfo& info) override;
    void processBlock(const BlockIO& io, Index n) override;
    void endMoves() noexcept override;
    void clearSignals() noexcept override;

private:
    // The start-up chain: a count 0..7, 8 - o, x 0.125, grouped by eight and
    // handed to the lines last value first.
    struct TapGainChain {
        TapGainChain(ObjectHost& host, const char* loadBangPath, LineGains& gains);
        LoadBang start;
        objects::Uzi counter{8, 0};
        objects::Arith fromEight{objects::ops::reverseSubtract, 8};
        objects::Arith eighth{objects::ops::multiply, 0.125};
        objects::ListGroup group{8};
    };

    std::array<double, fdnLines> delays_{};
    std::array<std::unique_ptr<CrossfadeDelayLine>, fdnLines> lines_;
    LineGains gainValues_{};
    std::unique_ptr<TapGainChain> tapGains_;
};

} // namespace DSPR
