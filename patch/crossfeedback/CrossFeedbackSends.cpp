/*
 * Keeps the constant rows that set the two feedback delay sends apart, finds a row by its send's
 * path and builds a send on a row.
 */
#include "patch/crossfeedback/CrossFeedbackSends.h"

#include "patch/frame/InstanceTable.h"

#include <cstring>

namespace DSPR {

// Values fill the struct by position, and swapped neighbouring strings would still compile. Both
// rows carry the same three clock ids, so an id alone does not tell the sends apart.
const CrossFeedbackInstance crossFeedbackSends[numCrossFeedbackSends] = {
    {"p_obj-9", "DSPRSubpatcher_1973", "p_obj-9/p_obj-24", "DSPRSubpatcher_1933", "delaytilde_25_del_bufferobj",
        "delaytilde_26_del_bufferobj", "p_obj-9/p_obj-24/atten", "p_obj-9/p_obj-24/feedback", "p_obj-9/p_obj-24/del",
        "loadmess_10_message_bang", clockId(0xCE463D8B), clockId(0x35360389), clockId(0x01BE208A), "c[10]"},
    {"p_obj-49", "DSPRSubpatcher_1983", "p_obj-49/p_obj-24", "DSPRSubpatcher_1936", "delaytilde_27_del_bufferobj",
        "delaytilde_28_del_bufferobj", "p_obj-49/p_obj-24/atten", "p_obj-49/p_obj-24/feedback", "p_obj-49/p_obj-24/del",
        "loadmess_13_message_bang", clockId(0xCE463D8B), clockId(0x35360389), clockId(0x01BE208A), "c[9]"},
};

const CrossFeedbackInstance* findCrossFeedbackSend(const char* path) noexcept
{
    return findInstance(crossFeedbackSends, &CrossFeedbackInstance::sendPath, path);
}

std::unique_ptr<FeedbackDelaySend> makeFeedbackDelaySend(const CrossFeedbackInstance& instance)
{
    // The send keeps a reference to the row, not a copy, so the row must outlive it; the table's
    // rows do, being static.
    return std::make_unique<FeedbackDelaySend>(instance);
}

} // namespace DSPR
