#pragma once

// The two cross-coupled feedback delay sends of the patch, in the top level's
// member order: their paths, the generator's names for their classes, the
// data refs of their lines, their load-time objects with the clocks that fire
// them, and the selector whose list they take.

#include "patch/crossfeedback/CrossFeedback.h"

#include <memory>

namespace DSPR {

struct CrossFeedbackInstance {
    const char* sendPath; // the send, also its name in the top level
    const char* sendClass;
    const char* delayPath; // its child "<send>/p_obj-24"
    const char* delayClass;
    const char* lineADataRef; // data ref 0 of the child
    const char* lineBDataRef; // data ref 1 of the child
    const char* attenPath;
    const char* feedbackPath;
    const char* delPath;
    const char* delFiring; // the generator's name for firing "del"
    ClockId attenClock;
    ClockId feedbackClock;
    ClockId delClock;
    const char* selector; // the selector that sends the settings list
};

constexpr Index numCrossFeedbackSends = 2;
extern const CrossFeedbackInstance crossFeedbackSends[numCrossFeedbackSends];

// The instance whose send is at `path`, or null.
const CrossFeedbackInstance* findCrossFeedbackSend(const char* path) noexcept;

std::unique_ptr<FeedbackDelaySend> makeFeedbackDelaySend(const CrossFeedbackInstance& instance);

} // namespace DSPR
