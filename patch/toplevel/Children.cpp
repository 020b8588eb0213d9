/*
 * Lists the top level's children as one table and builds each child from its row. EffectPatch
 * walks childSpecs in order, calls makeChild() through its factory and stores the result under the
 * row's index, which childIndex() later finds again from the patch name. A row's kind picks the
 * class, and for several kinds its name then picks an entry in that stage's own table. A row that
 * finds no entry still yields a child, a silent placeholder with the row's port counts.
 */
#include "patch/toplevel/Children.h"

#include "patch/binaural/BinauralJoint.h"
#include "patch/crossfeedback/CrossFeedbackSends.h"
#include "patch/dynamics/DynamicEqualisers.h"
#include "patch/dynamics/LookaheadLimiter.h"
#include "patch/early/EarlyTapStage.h"
#include "patch/equaliser/EqualiserStages.h"
#include "patch/fdn/FeedbackDelayNetwork.h"
#include "patch/selectors/SettingsSelector.h"
#include "patch/toplevel/Gate.h"

#include <cstring>

namespace DSPR {

namespace {
// Short names for the kinds that fill several rows of the table; a kind with a single row is
// written out there.
constexpr ChildKind G = ChildKind::Gate;
constexpr ChildKind EQ = ChildKind::EqualiserStage;
constexpr ChildKind DYN = ChildKind::DynamicEqualiser;
constexpr ChildKind SEND = ChildKind::CrossFeedbackSend;
constexpr ChildKind SS = ChildKind::SphereSelector;
constexpr ChildKind CS = ChildKind::ContourSelector;
} // namespace

// A row's position is its member index, and EffectPatch uses the same index for its members and
// their initial contents. All childCount rows must be filled: a missing one would have a null
// name, which childIndex() would pass to strcmp.
const ChildSpec childSpecs[childCount] = {
    {"gate[3]", "DSPRSubpatcher_1939", 2, 2, G},
    {"DUMMY", "DSPRSubpatcher_DUMMY", 6, 6, ChildKind::BinauralJoint},
    {"p_obj-120", "DSPRSubpatcher_1941", 2, 2, EQ},
    {"p_obj-90", "DSPRSubpatcher_1942", 2, 2, EQ},
    {"p_obj-46", "DSPRSubpatcher_1943", 2, 2, EQ},
    {"p_obj-86", "DSPRSubpatcher_1944", 2, 4, DYN},
    {"p_obj-68", "DSPRSubpatcher_1945", 2, 4, DYN},
    {"p_obj-42", "DSPRSubpatcher_1946", 2, 2, EQ},
    {"p_obj-41", "DSPRSubpatcher_1947", 2, 2, EQ},
    {"p_obj-40", "DSPRSubpatcher_1948", 2, 2, EQ},
    {"p_obj-39", "DSPRSubpatcher_1949", 2, 2, EQ},
    {"p_obj-57", "DSPRSubpatcher_1950", 2, 2, EQ},
    {"lim", "DSPRSubpatcher_1951", 2, 4, ChildKind::Limiter},
    {"gate[2]", "DSPRSubpatcher_1952", 2, 2, G},
    {"early", "DSPRSubpatcher_1953", 2, 10, ChildKind::EarlyStage},
    {"s[1]", "DSPRSubpatcher_1954", 0, 0, SS},
    {"gate[1]", "DSPRSubpatcher_1955", 2, 2, G},
    {"FDN", "DSPRSubpatcher_1956", 8, 4, ChildKind::DelayNetwork},
    {"s[10]", "DSPRSubpatcher_1957", 0, 0, SS},
    {"s", "DSPRSubpatcher_1958", 0, 0, SS},
    {"s[2]", "DSPRSubpatcher_1959", 0, 0, SS},
    {"s[3]", "DSPRSubpatcher_1960", 0, 0, SS},
    {"s[4]", "DSPRSubpatcher_1961", 0, 0, SS},
    {"s[5]", "DSPRSubpatcher_1962", 0, 0, SS},
    {"s[6]", "DSPRSubpatcher_1963", 0, 0, SS},
    {"s[7]", "DSPRSubpatcher_1964", 0, 0, SS},
    {"s[8]", "DSPRSubpatcher_1965", 0, 0, SS},
    {"s[9]", "DSPRSubpatcher_1966", 0, 0, SS},
    {"c[6]", "DSPRSubpatcher_1967", 0, 0, CS},
    {"c[5]", "DSPRSubpatcher_1968", 0, 0, CS},
    {"gate", "DSPRSubpatcher_1969", 2, 2, G},
    {"p_obj-8", "DSPRSubpatcher_1970", 2, 2, EQ},
    {"p_obj-1", "DSPRSubpatcher_1971", 2, 2, EQ},
    {"p_obj-4", "DSPRSubpatcher_1972", 2, 2, EQ},
    {"p_obj-9", "DSPRSubpatcher_1973", 2, 2, SEND},
    {"c[4]", "DSPRSubpatcher_1974", 0, 0, CS},
    {"c[2]", "DSPRSubpatcher_1975", 0, 0, CS},
    {"c[1]", "DSPRSubpatcher_1976", 0, 0, CS},
    {"c[12]", "DSPRSubpatcher_1977", 0, 0, CS},
    {"c[11]", "DSPRSubpatcher_1978", 0, 0, CS},
    {"c[3]", "DSPRSubpatcher_1979", 0, 0, CS},
    {"c", "DSPRSubpatcher_1980", 0, 0, CS},
    {"c[10]", "DSPRSubpatcher_1981", 0, 0, CS},
    {"p_obj-23", "DSPRSubpatcher_1982", 2, 2, EQ},
    {"p_obj-49", "DSPRSubpatcher_1983", 2, 2, SEND},
    {"p_obj-16", "DSPRSubpatcher_1984", 2, 2, EQ},
    {"c[8]", "DSPRSubpatcher_1985", 0, 0, CS},
    {"c[7]", "DSPRSubpatcher_1986", 0, 0, CS},
    {"c[9]", "DSPRSubpatcher_1987", 0, 0, CS},
};

// Compares whole names, so "FDN" gives 17 while "DUMMY/number_obj-27" gives childCount.
// EffectPatch uses that second result to tell the joint's boxes from selectors in its fan-outs.
// Test the result before using it as an index.
Index childIndex(const char* name) noexcept
{
    // A null name fails the condition at once, so it ends in the same childCount result as an
    // unknown name.
    for (Index i = 0; name != nullptr && i < childCount; ++i) {
        if (std::strcmp(childSpecs[i].name, name) == 0)
            return i;
    }
    return childCount;
}

namespace {

// "gate[3]/loadmess_obj-1" and so on: the load-time message path of a gate.
const char* gateLoadMessPath(const char* gateName) noexcept
{
    // Each Gate row of childSpecs needs an entry here, because makeChild() hands the result to the
    // Gate constructor without testing it.
    static const char* const paths[][2] = {
        {"gate[3]", "gate[3]/loadmess_obj-1"},
        {"gate[2]", "gate[2]/loadmess_obj-1"},
        {"gate[1]", "gate[1]/loadmess_obj-1"},
        {"gate", "gate/loadmess_obj-1"},
    };
    for (const auto& p : paths) {
        if (std::strcmp(p[0], gateName) == 0)
            return p[1];
    }
    return nullptr;
}

} // namespace

// A case either returns the finished child or breaks out to the placeholder at the end.
std::unique_ptr<SubpatcherFrame> makeChild(const ChildSpec& spec, ResourceLookup resources)
{
    switch (spec.kind) {
    case ChildKind::Gate:
        return std::make_unique<Gate>(gateLoadMessPath(spec.name));
    case ChildKind::EqualiserStage:
        // The row gives only the name; the stage's settings come from the equaliser table. A name
        // missing there leaves the switch and becomes a placeholder.
        if (const EqualiserStageInstance* stage = findEqualiserStage(spec.name))
            return makeEqualiserStage(*stage);
        break;
    case ChildKind::BinauralJoint:
        return std::make_unique<BinauralJoint>(resources);
    case ChildKind::DynamicEqualiser:
        if (const DynamicEqInstance* stage = findDynamicEqualiser(spec.name))
            return makeDynamicEqualiser(*stage);
        break;
    case ChildKind::Limiter:
        return std::make_unique<LookaheadLimiter>();
    case ChildKind::EarlyStage:
        return std::make_unique<EarlyTapStage>();
    case ChildKind::DelayNetwork:
        return std::make_unique<FeedbackDelayNetwork>();
    case ChildKind::CrossFeedbackSend:
        if (const CrossFeedbackInstance* send = findCrossFeedbackSend(spec.name))
            return makeFeedbackDelaySend(*send);
        break;
    // Both groups use one class, since the selector's table row already says which parameter it
    // follows.
    case ChildKind::SphereSelector:
    case ChildKind::ContourSelector:
        if (const SelectorInstance* selector = findSettingsSelector(spec.name))
            return std::make_unique<SettingsSelector>(*selector);
        break;
    default:
        break;
    }
    // Keeps the row's inputs and outputs, so the child can still take its place in the block flow.
    return std::make_unique<PlaceholderChild>(spec);
}

PlaceholderChild::PlaceholderChild(const ChildSpec& spec) : SubpatcherFrame(FrameShape::ports(spec.inputs, spec.outputs)) {}

// The outputs must be written even though there is no signal, because the flow reuses its buffers.
// A placeholder for "gate[2]", for example, writes to buffers 0 and 1, which still hold the
// trimmed input; left alone, that input would reach the wet return. A selector's row has no
// outputs, so its placeholder does nothing here.
void PlaceholderChild::processBlock(const BlockIO& io, Index n)
{
    for (Index k = 0; k < io.numOutputs(); ++k)
        std::memset(io.out(k), 0, static_cast<std::size_t>(n) * sizeof(SampleValue));
}

} // namespace DSPR
