#include "patch/toplevel/EffectPatch.h"

#include "patch/binaural/BinauralJoint.h"
#include "patch/dsp/Crossfade.h"
#include "patch/dsp/FiniteValues.h"
#include "patch/dynamics/LookaheadLimiter.h"
#include "patch/early/EarlyTapStage.h"
#include "patch/equaliser/EqualiserStage.h"
#include "patch/fdn/FeedbackDelayNetwork.h"
#include "patch/frame/EventTime.h"
#include "patch/selectors/SettingsSelector.h"
#include "runtime/state/PatcherState.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <variant>

namespace DSPR {

// Parameters ------------------------------------------------------------------------

namespace parameters {

namespace {

struct Row {
    const char* name;
    double maximum;
    double initial;
    std::int32_t steps;
    double midiController;
};

constexpr Row rows[count] = {
    {"bypass", 1, 0, 1, 3},
    {"SPHERE", 2, 1, 3, 1},
    {"CONTOUR", 2, 1, 3, 2},
};

// Any channel.
constexpr double midiChannel = -1;
constexpr double midiScale = 0.007874015748;

const char* sphereTexts[] = {"0", "1", "2"};
const char* contourTexts[] = {"0", "1", "2"};

// clamp(x, a, b); a value that is not a number counts as the minimum.
double clamp(double x, double a, double b) noexcept
{
    if (x > b)
        return b;
    if (x >= a)
        return x;
    return a;
}

} // namespace

ParameterValue constrain(ParameterIndex index, ParameterValue value) noexcept
{
    if (index >= count)
        return value;
    return roundHalfAwayFromZero(clamp(value, 0, rows[index].maximum));
}

ParameterValue toNormalized(ParameterIndex index, ParameterValue value) noexcept
{
    if (index == bypass)
        return clamp(value, 0, 1) > 0 ? 1 : 0;
    if (index < count)
        return roundHalfAwayFromZero(clamp(value, 0, 2)) * 0.5;
    return value;
}

ParameterValue fromNormalized(ParameterIndex index, ParameterValue normalized) noexcept
{
    if (index == bypass)
        return clamp(normalized, 0, 1) > 0 ? 1 : 0;
    if (index < count)
        return roundHalfAwayFromZero(2 * clamp(normalized, 0, 1));
    return normalized;
}

} // namespace parameters

using namespace parameters;

namespace {

constexpr std::int8_t Z = -1; // the zero buffer
constexpr std::int8_t S = -2; // the scratch buffer

// One step of the block flow: a child with the buffers it reads and writes.
struct FlowStep {
    const char* child;
    std::int8_t inputs[16];
    std::uint8_t numInputs;
    std::int8_t outputs[12];
    std::uint8_t numOutputs;
};

// The block flow: the steps up to the renderer, the renderer, and the
// mixdown's steps, the side chains on the renderer's pairs and the master
// chain after the top level's sums of them.
constexpr FlowStep frontSteps[] = {
    {"gate[3]", {0, 1}, 2, {2, 3}, 2},
    {"early", {0, 1}, 2, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 10},
    {"gate[2]", {4, 5}, 2, {1, 0}, 2},
    {"FDN", {6, 7, 8, 9, 10, 11, 12, 13, Z, Z, Z, Z, Z, Z, Z, Z}, 16, {5, 4, 14, 15, S, S, S, S, S, S, S, S}, 12},
    {"gate[1]", {5, 4}, 2, {13, 12}, 2},
    {"gate", {14, 15}, 2, {4, 5}, 2},
    {"p_obj-8", {4, 5}, 2, {15, 14}, 2},
};
constexpr FlowStep rendererStep[] = {
    {"DUMMY", {2, 3, 15, 14, 13, 12}, 6, {0, 4, 11, 10, 9, 8}, 6},
};
constexpr FlowStep sideChainSteps[] = {
    {"p_obj-1", {11, 10}, 2, {12, 13}, 2},
    {"p_obj-4", {12, 13}, 2, {10, 11}, 2},
    {"p_obj-9", {10, 11}, 2, {13, 12}, 2},
    {"p_obj-23", {9, 8}, 2, {11, 10}, 2},
    {"p_obj-16", {11, 10}, 2, {8, 9}, 2},
    {"p_obj-49", {8, 9}, 2, {10, 11}, 2},
};
constexpr FlowStep masterSteps[] = {
    {"p_obj-57", {9, 10}, 2, {11, 12}, 2},
    {"p_obj-46", {11, 12}, 2, {10, 9}, 2},
    {"p_obj-39", {10, 9}, 2, {12, 11}, 2},
    {"p_obj-40", {12, 11}, 2, {9, 10}, 2},
    {"p_obj-41", {9, 10}, 2, {11, 12}, 2},
    {"p_obj-42", {11, 12}, 2, {10, 9}, 2},
    {"p_obj-90", {10, 9}, 2, {12, 11}, 2},
    {"p_obj-120", {12, 11}, 2, {9, 10}, 2},
    {"p_obj-68", {9, 10}, 2, {11, 12, S, S}, 4},
    {"p_obj-86", {11, 12}, 2, {10, 9, S, S}, 4},
    {"lim", {10, 9}, 2, {12, 11, S, S}, 4},
};

// The top level's own signals of a block, made with the renderer's part of
// the flow and read by the mixdown; and where the output goes while the
// caller asks for it on demand.
constexpr std::int8_t fadeBuffer = 14;
constexpr std::int8_t bypassBuffer = 15;
constexpr std::int8_t dryBuffers[2] = {2, 3};
constexpr std::int8_t onDemandBuffers[2] = {5, 6};
// The block's output, the caller's or the on-demand buffers.
constexpr std::int8_t outLeft = -3;
constexpr std::int8_t outRight = -4;

// One step of the mixdown's own arithmetic: a sum (inputs[0] + inputs[1])
// + inputs[2], the dip inputs[0] * dipLevel, or the fade from inputs[0] to
// inputs[1] under the ramp in inputs[2].
struct MixStep {
    enum Kind : std::uint8_t { Sum, Dip, Fade } kind;
    std::int8_t inputs[3];
    std::int8_t output;
};
// Before the master chain: each side chain plus the renderer's first pair.
constexpr MixStep sideChainSums[] = {
    {MixStep::Sum, {13, 10, 0}, 9},
    {MixStep::Sum, {12, 11, 4}, 10},
};
// After it: the master chain's output, dipped, under the fade ramp, then
// towards the untrimmed input, delayed as the direct sound is, under the
// bypass ramp. (The first fade reads 10 before the second writes it.)
constexpr MixStep masterFades[] = {
    {MixStep::Dip, {12, Z, Z}, 9},
    {MixStep::Dip, {11, Z, Z}, 10},
    {MixStep::Fade, {11, 10, fadeBuffer}, 8},
    {MixStep::Fade, {12, 9, fadeBuffer}, 10},
    {MixStep::Fade, {8, dryBuffers[1], bypassBuffer}, outRight},
    {MixStep::Fade, {10, dryBuffers[0], bypassBuffer}, outLeft},
};

constexpr bool writes(const FlowStep& step, std::int8_t b)
{
    for (std::uint8_t k = 0; k < step.numOutputs; ++k)
        if (step.outputs[k] == b)
            return true;
    return false;
}
constexpr bool writes(const MixStep& step, std::int8_t b) { return step.output == b; }
template <typename Step, std::size_t N>
constexpr bool anyWrites(const Step (&steps)[N], std::int8_t b)
{
    for (const Step& step : steps)
        if (writes(step, b))
            return true;
    return false;
}
// The buffers that hold what the renderer's part left for the mixdown, and
// the output on demand, must outlast the block's pieces.
constexpr bool mixdownWrites(std::int8_t b)
{
    return anyWrites(sideChainSteps, b) || anyWrites(sideChainSums, b) || anyWrites(masterSteps, b) || anyWrites(masterFades, b);
}
constexpr bool mixdownKeeps(std::initializer_list<std::int8_t> buffers)
{
    for (std::int8_t b : buffers)
        if (mixdownWrites(b))
            return false;
    return true;
}
static_assert(mixdownKeeps({fadeBuffer, bypassBuffer, dryBuffers[0], dryBuffers[1], onDemandBuffers[0], onDemandBuffers[1]}),
    "the mixdown leaves the top level's own buffers alone");

// Runs the mixdown's own steps over samples [from, from + m) of a block.
template <typename Buffer>
void runMixSteps(const MixStep* steps, std::size_t count, Index from, Index m, Buffer&& buffer)
{
    for (std::size_t s = 0; s < count; ++s) {
        const MixStep& step = steps[s];
        const SampleValue* a = buffer(step.inputs[0]) + from;
        const SampleValue* b = buffer(step.inputs[1]) + from;
        const SampleValue* x = buffer(step.inputs[2]) + from;
        SampleValue* out = buffer(step.output) + from;
        switch (step.kind) {
        case MixStep::Sum:
            for (Index i = 0; i < m; ++i)
                out[i] = (a[i] + b[i]) + x[i];
            break;
        case MixStep::Dip:
            for (Index i = 0; i < m; ++i)
                out[i] = a[i] * EffectPatch::dipLevel;
            break;
        case MixStep::Fade:
            crossfadeBlock(a, b, x, out, m);
            break;
        }
    }
}

// Runs `count` steps of a flow table over samples [from, from + m) of a
// block of blockLength samples, each child told its piece; `next` is the
// flow index of the first step's child and moves past the last.
template <typename Buffer>
void runSteps(const FlowStep* steps, std::size_t count, SubpatcherFrame* const* children, Index& next, Index from, Index m,
    Index blockLength, Buffer&& buffer)
{
    auto at = [&](std::int8_t b) { return buffer(b) + from; };
    for (std::size_t i = 0; i < count; ++i) {
        const FlowStep& step = steps[i];
        const SampleValue* ins[16];
        SampleValue* outs[12];
        for (std::uint8_t k = 0; k < step.numInputs; ++k)
            ins[k] = at(step.inputs[k]);
        for (std::uint8_t k = 0; k < step.numOutputs; ++k)
            outs[k] = at(step.outputs[k]);
        children[next]->setPiece(from, blockLength);
        children[next++]->process(ins, step.numInputs, outs, step.numOutputs, m);
    }
}

// The selectors, run for their clocks only, after the block's flow.
constexpr const char* clockOnlySelectors[] = {"s[1]", "s[10]", "s", "s[2]", "s[3]", "s[4]", "s[5]", "s[6]", "s[7]", "s[8]", "s[9]", "c[6]",
    "c[5]", "c[4]", "c[2]", "c[1]", "c[12]", "c[11]", "c[3]", "c", "c[10]", "c[8]", "c[7]"};
constexpr const char* lastSelector = "c[9]";
static_assert(std::size(frontSteps) + std::size(rendererStep) + std::size(sideChainSteps) + std::size(masterSteps) == 25,
    "25 children carry signal");
static_assert(std::size(clockOnlySelectors) + 1 == 24, "24 selectors keep their clocks");

// The fan-outs: a selector's patch name, or the joint's box for the choice.
constexpr const char* sphereFanOut[]
    = {"s[1]", "s[10]", "s", "s[2]", "s[3]", "s[4]", "s[5]", "s[6]", "s[7]", "s[8]", "s[9]", "DUMMY/number_obj-27"};
constexpr const char* contourFanOut[]
    = {"c[6]", "c[5]", "DUMMY/number_obj-13", "c[4]", "c[2]", "c[1]", "c[12]", "c[11]", "c[3]", "c", "c[10]", "c[8]", "c[7]", "c[9]"};
static_assert(std::size(sphereFanOut) == 12 && std::size(contourFanOut) == 14, "the fan-outs' lengths");

constexpr MessageTag toggleBypassTag = tagOf("toggle_obj-107");
constexpr MessageTag toggleMuteTag = tagOf("toggle_obj-77");
constexpr MessageTag sphereButtonTag = tagOf("button_obj-117");
constexpr MessageTag contourButtonTag = tagOf("button_obj-167");

} // namespace

// The wet-return gain intake of the top level.
class EffectPatch::Route : public SettingsIntake {
public:
    explicit Route(EffectPatch& top) : top_(top) {}
    void applySettingsList(const SubpatcherFrame& sender, const list& settings) override
    {
        if (&sender != &top_)
            top_.setEventTime(sender.currentTime());
        top_.wetGainRoute(settings);
    }

private:
    EffectPatch& top_;
};

// Construction ------------------------------------------------------------------------

EffectPatch::EffectPatch(ResourceLookup resources)
    : EffectPatch(ChildFactory([resources](const ChildSpec& spec) { return DSPR::makeChild(spec, resources); }))
{
}

EffectPatch::EffectPatch(ChildFactory factory)
    : SubpatcherFrame(FrameShape::ports(2, 2).withBlockBuffers(16)), factory_(std::move(factory)),
      fadeRamp_(*this, Clocks::fadeRampDone, 0, 0, 1), bypassRamp_(*this, Clocks::bypassRampDone, 0, 0, 1),
      fadeTimeBox_(*this, "number_obj-164", 6), bypassTime_(*this, "message_obj-106"),
      fadeTimeLoad_(*this, "xFadePreset_FadeTime", Clocks::fadeTimeStart, {100}),
      sphereLoad_(*this, "loadmess_obj-118", Clocks::sphereStart, {1}),
      silenceTimeLoad_(*this, "xFadePreset_SilenceTime", Clocks::silenceTimeStart, {100}),
      contourLoad_(*this, "loadmess_obj-119", Clocks::contourStart, {1})
{
    rampTarget_.reserve(4);
    paramInitIndices_.reserve(count);
    paramInitOrders_.reserve(count);

    for (const char* name : {"toggle_obj-107", "toggle_obj-77", "button_obj-117", "button_obj-167", "bangin", "bangout"})
        addTagName(name);

    onNumber(Tags::valin, toggleBypassTag, [this](number v) {
        if (std::isnan(v))
            return;
        setToggle(bypassToggle_, toggleBypassTag, v);
        bypassToggleOutput(bypassToggle_);
    });
    onNumber(Tags::valin, toggleMuteTag, [this](number v) {
        if (!std::isnan(v))
            setToggle(muteToggle_, toggleMuteTag, v);
    });
    onBang(Tags::bangin, sphereButtonTag, [this] { sendBang(Tags::bangout, sphereButtonTag); });
    onBang(Tags::bangin, contourButtonTag, [this] { sendBang(Tags::bangout, contourButtonTag); });
    bypassTime_.out.connect([this](const list& contents) { bypassRamp_.setDefaultTime(contents.empty() ? 0 : contents[0]); });

    fadeTimeLoad_.out.connect([this](const list& l) { fadeTimeInput(l); });
    sphereLoad_.out.connect([this](const list& l) { fanOut(sphere, &l, 0); });
    silenceTimeLoad_.out.connect([this](const list& l) { silenceTimeInput(l); });
    contourLoad_.out.connect([this](const list& l) { fanOut(contour, &l, 0); });

    onClock(Clocks::sphereApply, [this](bool, ParameterValue v) { apply(sphere, v); });
    onClock(Clocks::contourApply, [this](bool, ParameterValue v) { apply(contour, v); });
    onClock(Clocks::sphereRelease, [this](bool, ParameterValue) { release(sphere); });
    onClock(Clocks::contourRelease, [this](bool, ParameterValue) { release(contour); });

    wetReturn_ = std::make_unique<Route>(*this);
}

EffectPatch::~EffectPatch() = default;

void EffectPatch::setInitialValues()
{
    for (ParameterIndex i = 0; i < count; ++i) {
        values_[i] = rows[i].initial;
        lastNotified_[i] = 0;
    }
    bypassToggle_ = 0;
    hostBypassed_ = false;
    muteToggle_ = 0;
    sphereFade_ = ChoiceFade{};
    contourFade_ = ChoiceFade{};
    choiceArrives_ = -1;
    changesAtOnce_ = false;
    startedUp_ = false;
    wetGainLeft_ = 1;
    wetGainRight_ = 1;
    paramInitIndices_.clear();
    paramInitOrders_.clear();
    members_.fill(nullptr);
    renderer_ = nullptr;
    joint_ = nullptr;
    selectorIntakes_.fill(nullptr);
}

void EffectPatch::createChildren()
{
    for (Index i = 0; i < childCount; ++i) {
        const ChildSpec& spec = childSpecs[i];
        std::unique_ptr<SubpatcherFrame> child = factory_ ? factory_(spec) : nullptr;
        if (!child)
            child = std::make_unique<PlaceholderChild>(spec);
        SubpatcherFrame* raw = adoptChild<SubpatcherFrame>(spec.name, std::move(child));
        members_[i] = raw;
        if (spec.kind == ChildKind::BinauralJoint) {
            renderer_ = raw;
            // A test may stand another child in the renderer's place.
            joint_ = dynamic_cast<BinauralJoint*>(raw);
        }
    }
    Index k = 0;
    auto addFlowChildren = [this, &k](const auto& steps) {
        for (const FlowStep& step : steps)
            flowChildren_[k++] = member(step.child);
    };
    addFlowChildren(frontSteps);
    addFlowChildren(rendererStep);
    addFlowChildren(sideChainSteps);
    addFlowChildren(masterSteps);
    // Outputs that go to the scratch buffer are never read.
    k = 0;
    auto markUnread = [this, &k](const auto& steps) {
        for (const FlowStep& step : steps) {
            SubpatcherFrame* child = flowChildren_[k++];
            for (std::uint8_t out = 0; out < step.numOutputs; ++out) {
                if (step.outputs[out] == S && child != nullptr)
                    child->setOutputUnread(out);
            }
        }
    };
    markUnread(frontSteps);
    markUnread(rendererStep);
    markUnread(sideChainSteps);
    markUnread(masterSteps);
    auto fanOutEntries = [this](const auto& names, auto& entries) {
        Index e = 0;
        for (const char* name : names) {
            const Index index = childIndex(name);
            entries[e++]
                = index < childCount ? FanOutEntry{dynamic_cast<SettingsSelector*>(members_[index]), 0} : FanOutEntry{nullptr, tagOf(name)};
        }
    };
    fanOutEntries(sphereFanOut, sphereFanOut_);
    fanOutEntries(contourFanOut, contourFanOut_);
    k = 0;
    for (const char* name : clockOnlySelectors)
        clockSelectors_[k++] = member(name);
    clockSelectors_[k] = member(lastSelector);
    for (Index i = 0; i < childCount; ++i) {
        if (const auto* selector = dynamic_cast<const SettingsSelector*>(members_[i])) {
            const SelectorInstance& s = selector->instance();
            selectorInstances_[i] = &s;
            selectorIntakes_[i] = s.route == SettingsRoute::WetReturnGain ? wetReturn_.get() : intakeFor(s.receiver);
        }
    }
}

void EffectPatch::initialize()
{
    // Defaults, then the children in member order (the frame's initialise).
    SubpatcherFrame::initialize();
    initializeObjects();

    // Data refs, in member order.
    for (SubpatcherFrame* m : members_)
        m->allocateStorage();

    // Start-up: the children's load-time objects, then the top level's own,
    // then the parameter bangs, all at the engine's current time.
    EngineInterface* e = getEngine();
    setEventTime(e != nullptr ? e->getCurrentTime() : 0);
    for (SubpatcherFrame* m : members_)
        m->scheduleStartClocks();
    for (LoadTimeObject* object : loadTimeObjects())
        object->scheduleStartClock();
    scheduleParameterInitialisation();
}

// Initial object state ----------------------------------------------------------------

namespace {
// The list the settings vocabulary stores for a box (empty for a box it does
// not know). Load time only: it allocates.
list storedContents(const char* boxPath)
{
    const StoredList* stored = findStoredList(boxPath);
    return stored != nullptr ? stored->toList() : list{};
}
} // namespace

void EffectPatch::initializeObjects()
{
    fadeTimeBox_.initialiseFormat(0);
    bypassTime_.set(storedContents(bypassTime_.path()));
    sphereFade_.previousWhole = 0;
    contourFade_.previousWhole = 0;
    for (Index i = 0; i < childCount; ++i)
        initializeChildObjects(i);
}

void EffectPatch::initializeChildObjects(Index index)
{
    SubpatcherFrame& child = *members_[index];
    switch (childSpecs[index].kind) {
    case ChildKind::BinauralJoint:
        if (joint_ != nullptr) {
            joint_->contourBox().initialiseFormat(0);
            joint_->sphereBox().initialiseFormat(0);
        }
        break;
    case ChildKind::EqualiserStage:
        if (auto* stage = dynamic_cast<MirroredEqStage*>(&child))
            stage->setLoadTimeContents(storedContents(stage->firstBox().path()), storedContents(stage->secondBox().path()));
        break;
    case ChildKind::SphereSelector:
    case ChildKind::ContourSelector:
        if (auto* selector = dynamic_cast<SettingsSelector*>(&child))
            selector->fillBoxes();
        break;
    case ChildKind::Limiter:
    case ChildKind::EarlyStage:
    case ChildKind::CrossFeedbackSend:
        child.requestStorage();
        break;
    case ChildKind::DelayNetwork:
        child.requestStorage();
        if (auto* network = dynamic_cast<FeedbackDelayNetwork*>(&child))
            network->initialiseObjects();
        break;
    default:
        break;
    }
}

void EffectPatch::scheduleParameterInitialisation()
{
    static constexpr unsigned long long orders[count] = {0, 3, 3};
    for (ParameterIndex i = 0; i < count; ++i) {
        paramInitIndices_.push(i);
        paramInitOrders_.push(orders[i]);
    }
    listquicksort(paramInitOrders_, paramInitIndices_, 0, static_cast<std::int64_t>(paramInitOrders_.length()) - 1);
    EngineInterface* e = getEngine();
    for (Index i = 0; e != nullptr && i < paramInitOrders_.length(); ++i)
        e->scheduleParameterBang(paramInitIndices_[i], 0);
}

void EffectPatch::listquicksort(listbase<unsigned long long>& values, listbase<unsigned long long>& companions, std::int64_t first,
    std::int64_t last)
{
    auto swap = [](listbase<unsigned long long>& l, std::int64_t a, std::int64_t b) {
        const unsigned long long t = l[static_cast<Index>(a)];
        l[static_cast<Index>(a)] = l[static_cast<Index>(b)];
        l[static_cast<Index>(b)] = t;
    };
    while (first < last) {
        const unsigned long long pivot = values[static_cast<Index>(last)];
        std::int64_t i = first - 1;
        for (std::int64_t j = first; j < last; ++j) {
            if (values[static_cast<Index>(j)] <= pivot) {
                ++i;
                swap(values, i, j);
                swap(companions, i, j);
            }
        }
        swap(values, i + 1, last);
        swap(companions, i + 1, last);
        listquicksort(values, companions, first, i);
        first = i + 2;
    }
}

// Parameters ----------------------------------------------------------------------------

ParameterIndex EffectPatch::getNumParameters() const { return SubpatcherFrame::getNumParameters(); }

const char* EffectPatch::getParameterName(ParameterIndex index) const
{
    return index < count ? rows[index].name : SubpatcherFrame::getParameterName(index);
}

const char* EffectPatch::getParameterId(ParameterIndex index) const
{
    return index < count ? rows[index].name : SubpatcherFrame::getParameterId(index);
}

void EffectPatch::getParameterInfo(ParameterIndex index, ParameterInfo* info) const
{
    if (index >= count) {
        SubpatcherFrame::getParameterInfo(index, info);
        return;
    }
    if (info == nullptr)
        return;
    info->type = ParameterTypeNumber;
    info->ioType = IOTypeUndefined;
    info->min = 0;
    info->max = rows[index].maximum;
    info->initialValue = rows[index].initial;
    info->exponent = 1;
    info->steps = rows[index].steps;
    info->debug = false;
    info->saveable = true;
    info->transmittable = true;
    info->initialized = true;
    info->visible = true;
    if (index == sphere)
        info->enumValues = sphereTexts;
    else if (index == contour)
        info->enumValues = contourTexts;
    info->displayName = "";
    info->unit = "";
    info->signalIndex = -1;
}

ParameterValue EffectPatch::getParameterValue(ParameterIndex index)
{
    return index < count ? values_[index] : SubpatcherFrame::getParameterValue(index);
}

void EffectPatch::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    setEventTime(time);
    if (index < count)
        setParameter(index, value);
    else
        SubpatcherFrame::setParameterValue(index, value, time);
}

ParameterValue EffectPatch::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    return index < count ? toNormalized(index, value) : SubpatcherFrame::convertToNormalizedParameterValue(index, value);
}

ParameterValue EffectPatch::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    if (index < count)
        return fromNormalized(index, value);
    // An index that no child takes comes back unchanged.
    return index < getNumParameters() ? SubpatcherFrame::convertFromNormalizedParameterValue(index, value) : value;
}

ParameterValue EffectPatch::constrainParameterValue(ParameterIndex index, ParameterValue value) const
{
    return index < count ? constrain(index, value) : SubpatcherFrame::constrainParameterValue(index, value);
}

void EffectPatch::sendParameter(ParameterIndex index, bool ignoreValue)
{
    if (EngineInterface* e = getEngine())
        e->notifyParameterValueChanged(index, ignoreValue ? 0 : getParameterValue(index), ignoreValue);
}

void EffectPatch::setParameter(ParameterIndex index, ParameterValue value)
{
    if (index >= count || std::isnan(value))
        return;
    const double v = constrain(index, value);
    values_[index] = v;
    sendParameter(index, false);
    if (v != lastNotified_[index]) {
        if (EngineInterface* e = getEngine())
            e->presetTouched();
        lastNotified_[index] = v;
    }
    if (index == bypass) {
        // The toggle follows, and its output moves the bypass ramp.
        bypassToggle_ = v != 0 ? 1 : 0;
        sendNumber(Tags::valout, toggleBypassTag, bypassToggle_);
        bypassToggleOutput(bypassToggle_);
    } else {
        fadeStart(index, v);
    }
}

void EffectPatch::setToggle(double& toggle, MessageTag toggleTag, number value)
{
    toggle = value != 0 ? 1 : 0;
    sendNumber(Tags::valout, toggleTag, toggle);
}

void EffectPatch::bypassToggleOutput(double t)
{
    const list& time = bypassTime_.contents();
    const double ms = time.empty() ? 0 : time[0];
    rampTarget_.clear();
    rampTarget_.push(hostBypassed_ ? 1 : t);
    // Without a time the ramp jumps: so it does when nothing has been heard
    // yet, keeping the box's time for later moves.
    bypassRamp_.setDefaultTime(changesAtOnce_ ? 0 : ms);
    bypassRamp_.setSegments(rampTarget_);
    bypassRamp_.setDefaultTime(ms);
}

void EffectPatch::processMidiEvent(MillisecondTime time, int, const std::uint8_t* data, Index length)
{
    setEventTime(time);
    if (data == nullptr || length < 3)
        return;
    if ((data[0] & 0xF0) != 0xB0)
        return;
    const double channel = (data[0] & 0x0F) + 1;
    for (ParameterIndex index = 0; index < count; ++index) {
        if (channel != midiChannel && midiChannel != -1)
            continue;
        if (data[1] != rows[index].midiController && rows[index].midiController != -1)
            continue;
        setParameter(index, fromNormalized(index, data[2] * midiScale));
    }
}

// Choice fades ------------------------------------------------------------------------------

void EffectPatch::sendToFadeRamp(number target)
{
    rampTarget_.clear();
    rampTarget_.push(target);
    fadeRamp_.setSegments(rampTarget_);
}

void EffectPatch::fadeStart(ParameterIndex choice, double v)
{
    ChoiceFade& f = fadeOf(choice);
    const double w = std::trunc(v);
    const bool unchanged = w == f.previousWhole;
    f.previousWhole = w;
    if (unchanged)
        return;
    if (changesAtOnce_) {
        // Nothing has been heard that the fade would smooth.
        applyAtOnce(choice, w);
        return;
    }
    sendToFadeRamp(1);
    scheduleClockWithValue(choice == sphere ? Clocks::sphereApply : Clocks::contourApply, currentTime() + f.applyDelay, w);
    ++f.pending;
    choiceArrives_ = std::max(choiceArrives_, currentTime() + f.applyDelay);
}

void EffectPatch::applyAtOnce(ParameterIndex choice, double n)
{
    // The settings it sends take their values without a move.
    fanOut(choice, nullptr, n);
    finishMoves();
    sendBang(Tags::bangout, choice == sphere ? sphereButtonTag : contourButtonTag);
}

void EffectPatch::apply(ParameterIndex choice, double n)
{
    // The apply's clock has run; the release's waits.
    scheduleClock(choice == sphere ? Clocks::sphereRelease : Clocks::contourRelease, currentTime() + fadeOf(choice).releaseDelay);
    fanOut(choice, nullptr, n);
}

void EffectPatch::release(ParameterIndex choice)
{
    ChoiceFade& f = fadeOf(choice);
    if (f.pending > 0)
        --f.pending;
    sendBang(Tags::bangout, choice == sphere ? sphereButtonTag : contourButtonTag);
    sendToFadeRamp(0);
}

void EffectPatch::fanOut(ParameterIndex choice, const list* values, number value)
{
    const number first = values == nullptr ? value : (values->empty() ? 0 : (*values)[0]);
    auto run = [&](const auto& entries) {
        for (const FanOutEntry& entry : entries) {
            if (entry.selector != nullptr) {
                // The selector takes the top level's time itself.
                if (values != nullptr)
                    entry.selector->selectList(*values);
                else
                    entry.selector->selectValue(value);
            } else if (entry.jointBox != 0) {
                // The joint takes the top level's time, then its box the value.
                renderer_->processNumMessage(Tags::valin, entry.jointBox, currentTime(), first);
            }
        }
    };
    if (choice == sphere)
        run(sphereFanOut_);
    else
        run(contourFanOut_);
}

bool EffectPatch::settled() const noexcept
{
    if (processedSamples() == 0 || sphereFade_.pending > 0 || contourFade_.pending > 0)
        return false;
    if (!fadeRamp_.segments().empty() || fadeRamp_.currentValue() != 0 || !bypassRamp_.segments().empty())
        return false;
    const auto* limiter = dynamic_cast<const LookaheadLimiter*>(member("lim"));
    return limiter == nullptr || limiter->recovered();
}

void EffectPatch::startUpCompleted() noexcept
{
    startedUp_ = true;
    changesAtOnce_ = true;
    clearSignalState();
    markStart();
}

void EffectPatch::restart() noexcept
{
    // The last block's flow ends first, as in that block.
    completeMixdown();
    // A fade under way: its clocks go, and its latest value applies now.
    bool faded = false;
    for (const ParameterIndex choice : {sphere, contour}) {
        ChoiceFade& f = fadeOf(choice);
        if (f.pending == 0)
            continue;
        cancelClock(choice == sphere ? Clocks::sphereApply : Clocks::contourApply);
        cancelClock(choice == sphere ? Clocks::sphereRelease : Clocks::contourRelease);
        f.pending = 0;
        applyAtOnce(choice, f.previousWhole);
        faded = true;
    }
    choiceArrives_ = -1;
    if (faded)
        sendToFadeRamp(0);
    finishMoves();
    clearSignalState();
    returnToStart();
    // Before its start-up has completed the patch keeps to its own course.
    changesAtOnce_ = changesAtOnce_ || startedUp_;
}

void EffectPatch::fadeTimeInput(const list& values)
{
    const double f = values.empty() ? 0 : values[0];
    contourFade_.applyDelay = f + contourFade_.applyOffset;
    sphereFade_.applyDelay = f + sphereFade_.applyOffset;
    fadeTimeBox_.valin(f);
    fadeRamp_.setDefaultTime(f);
}

void EffectPatch::silenceTimeInput(const list& values)
{
    const double s = values.empty() ? 0 : values[0];
    for (ChoiceFade* f : {&contourFade_, &sphereFade_}) {
        if (values.length() >= 2)
            f->silenceDivisor = values[1];
        const double q = f->silenceDivisor != 0 ? s / f->silenceDivisor : 0;
        f->releaseDelay = std::max(0.0, q);
        f->applyOffset = q;
    }
}

// Routes ------------------------------------------------------------------------------------------

SettingsIntake* EffectPatch::settingsIntake(const SelectorInstance& selector) noexcept
{
    for (Index i = 0; i < childCount; ++i)
        if (selectorInstances_[i] == &selector)
            return selectorIntakes_[i];
    return nullptr;
}

SettingsIntake* EffectPatch::intakeFor(const char* receiver) const noexcept
{
    if (receiver == nullptr)
        return nullptr;
    if (std::strcmp(receiver, wetReturn) == 0)
        return wetReturn_.get();
    // The early stage knows which of its children takes which list.
    const auto* early = dynamic_cast<const EarlyTapStage*>(member("early"));
    if (early != nullptr && std::strncmp(receiver, "early/", 6) == 0)
        return early->settingsIntake(receiver);
    // Down the path, one patch name at a time.
    SettingsIntake* intake = nullptr;
    const SubpatcherFrame* frame = this;
    const char* name = receiver;
    while (frame != nullptr && *name != '\0') {
        const char* slash = std::strchr(name, '/');
        const std::size_t length = slash != nullptr ? static_cast<std::size_t>(slash - name) : std::strlen(name);
        const SubpatcherFrame* next = nullptr;
        for (Index i = 0; i < frame->numChildren(); ++i) {
            const char* childName = frame->childName(i);
            if (std::strlen(childName) == length && std::strncmp(childName, name, length) == 0) {
                next = dynamic_cast<const SubpatcherFrame*>(frame->child(i));
                break;
            }
        }
        if (next == nullptr)
            break;
        if (auto* i = dynamic_cast<SettingsIntake*>(const_cast<SubpatcherFrame*>(next)))
            intake = i;
        frame = next;
        name = slash != nullptr ? slash + 1 : name + length;
    }
    return intake;
}

void EffectPatch::wetGainRoute(const list& values)
{
    const double d = values.empty() ? 0 : values[0];
    const double g = std::pow(10.0, d * 0.05);
    wetGainLeft_ = g;
    wetGainRight_ = g;
}

// Presets -------------------------------------------------------------------------------------------

void EffectPatch::getPreset(PatcherStateInterface& state)
{
    state.add("__presetid", "dspr");
    for (ParameterIndex i = 0; i < count; ++i)
        state.getSubState(rows[i].name).add("value", values_[i]);
    SubpatcherFrame::getPreset(state);
}

namespace {

// A parameter's value in a preset: the double under "value" in the
// parameter's own nested state. The state store is read without changing it
// or taking memory (a preset is applied on the audio thread); false when the
// preset holds no such value.
bool presetValue(PatcherStateInterface& state, const char* name, double& v)
{
    if (const auto* store = dynamic_cast<const PatcherState*>(&state))
        return getPresetParameterValue(*store, name, v);
    try {
        PatcherStateInterface& sub = state.getSubState(name);
        if (sub.isEmpty() || !sub.containsValue("value"))
            return false;
        v = sub.getDouble("value");
        return true;
    } catch (...) {
        // Not a sub-state, or "value" is not a number.
        return false;
    }
}

} // namespace

void EffectPatch::setPreset(MillisecondTime time, PatcherStateInterface& state)
{
    setEventTime(time);
    for (ParameterIndex i = 0; i < count; ++i) {
        double v = 0;
        if (presetValue(state, rows[i].name, v) && std::isfinite(v))
            setParameter(i, v);
    }
}

const char* EffectPatch::resolveTag(MessageTag tag) const
{
    const char* name = SubpatcherFrame::resolveTag(tag);
    return name != nullptr ? name : "";
}

// Processing -----------------------------------------------------------------------------------------

Index EffectPatch::blockSizeFor(SampleRate sampleRate) noexcept
{
    const double rate = std::floor(sampleRate);
    if (!(rate >= 1))
        return BinauralJoint::preferredBlockSize(0);
    return BinauralJoint::preferredBlockSize(rate < 2147483647.0 ? static_cast<std::int32_t>(rate) : 2147483647);
}

Index EffectPatch::limiterLookahead(SampleRate sampleRate) noexcept
{
    double longest = 0;
    if (const SelectorInstance* selector = findSettingsSelector(outputLimiter.selector))
        for (const StoredList& stored : selector->lists)
            if (stored.count > 2 && std::isfinite(stored.items[2]))
                longest = std::max(longest, stored.items[2]);
    const double samples = LookaheadLimiter::lookaheadSamples(longest, sampleRate);
    return samples >= 0 && samples < 1e9 ? static_cast<Index>(samples) : 0;
}

void EffectPatch::prepareToProcess(SampleRate sampleRate, Index maxBlockSize, bool force)
{
    if (!force && buffersAllocated() && sampleRate == getSampleRate() && maxBlockSize == getMaxBlockSize())
        return;
    // An open block ends at the rate it began with.
    completeMixdown();
    SubpatcherFrame::prepareToProcess(sampleRate, maxBlockSize, force);
}

void EffectPatch::afterChildrenPrepared(const PrepareInfo&)
{
    // What the children in the direct sound's way delay it by.
    Index latency = 0;
    if (joint_ != nullptr)
        latency += joint_->latencySamples() + joint_->directArrival();
    if (dynamic_cast<const LookaheadLimiter*>(member("lim")) != nullptr)
        latency += limiterLookahead(getSampleRate());
    latency_ = latency;
    dryDelay_.prepare(2, latency, std::min(getMaxBlockSize(), bufferCapacity()), latency);
}

SampleValue* EffectPatch::flowBuffer(std::int8_t b) const noexcept
{
    if (b == Z)
        return const_cast<SampleValue*>(zeroBuffer());
    if (b == S)
        return dummyBuffer();
    return blockBuffer(static_cast<Index>(b));
}

void EffectPatch::processBlock(const BlockIO& io, Index n)
{
    // What the caller left of the block before runs now, whole.
    completeMixdown();
    auto buffer = [this](std::int8_t b) { return flowBuffer(b); };
    // While a choice is on its way (its clock falls after this block), the
    // joint readies the voice that will render it, so that the block the
    // choice reaches does not wait for memory.
    if (joint_ != nullptr)
        joint_->expectLayoutChoice(choiceArrives_ > currentTime() + static_cast<double>(n) * samplePeriod() * 1000.0);
    // The host's bypass moves the ramp from this block's first sample.
    if (hostBypassRequested_ != hostBypassed_) {
        hostBypassed_ = hostBypassRequested_;
        bypassToggleOutput(bypassToggle_);
    }
    Index next = 0;
    SampleValue* b[16];
    for (Index k = 0; k < 16; ++k)
        b[k] = blockBuffer(k);
    const SampleValue* in1 = io.in(0);
    const SampleValue* in2 = io.in(1);

    // Trim.
    for (Index i = 0; i < n; ++i) {
        b[0][i] = in1[i] * inputTrim;
        b[1][i] = in2[i] * inputTrim;
    }
    runSteps(frontSteps, std::size(frontSteps), flowChildren_.data(), next, 0, n, n, buffer);
    // Wet return: the equalised second late pair, scaled, plus the gated
    // early pair.
    for (Index i = 0; i < n; ++i) {
        b[15][i] = b[15][i] * wetGainLeft_ + b[1][i];
        b[14][i] = b[14][i] * wetGainRight_ + b[0][i];
    }
    // The renderer.
    runSteps(rendererStep, std::size(rendererStep), flowChildren_.data(), next, 0, n, n, buffer);

    // The top level's own signals for the whole block, while its input is at
    // hand: the fade ramp, the bypass ramp and the untrimmed input delayed as
    // the direct sound is. (No output has been written yet, so the inputs are
    // still whole even when the caller hands the same buffers for both.)
    fadeRamp_.perform(b[fadeBuffer], n);
    bypassRamp_.perform(b[bypassBuffer], n);
    const SampleValue* dryIn[2] = {in1, in2};
    SampleValue* dry[2] = {b[dryBuffers[0]], b[dryBuffers[1]]};
    dryDelay_.process(dryIn, dry, n);
    changesAtOnce_ = false;

    // The mixdown: now, into the outputs, or piece by piece as the caller
    // asks for the output.
    mixdown_.open = true;
    mixdown_.length = n;
    mixdown_.done = 0;
    mixdown_.firstChild = next;
    mixdown_.out[0] = outputOnDemand_ ? b[onDemandBuffers[0]] : io.out(0);
    mixdown_.out[1] = outputOnDemand_ ? b[onDemandBuffers[1]] : io.out(1);
    if (!outputOnDemand_)
        runMixdown(n);
}

void EffectPatch::finishBlock(Signals outputs, Index numOutputs, Index upTo)
{
    const Index from = mixdown_.done;
    if (!mixdown_.open || upTo <= from)
        return;
    runMixdown(std::min(std::max(upTo, from + shortestPiece), mixdown_.length));
    for (Index c = 0; c < 2 && outputs != nullptr && c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            std::copy(mixdown_.out[c] + from, mixdown_.out[c] + mixdown_.done, outputs[c] + from);
}

void EffectPatch::completeMixdown()
{
    if (mixdown_.open)
        runMixdown(mixdown_.length);
}

void EffectPatch::runMixdown(Index to)
{
    const Index from = mixdown_.done;
    runMixdownPiece(from, to);
    SampleValue* out1 = mixdown_.out[0];
    SampleValue* out2 = mixdown_.out[1];
    if (allFinite(out1 + from, to - from) && allFinite(out2 + from, to - from))
        return;
    // A sample that is not a number stays in the delay lines and filters it
    // reached and would poison every later block: the block goes out as
    // silence from here (the rest of its flow still runs, so that every stage
    // has run the whole block), and the signal state starts again from
    // silence.
    const Index n = mixdown_.length;
    if (to < n)
        runMixdownPiece(to, n);
    std::fill(out1 + from, out1 + n, 0.0);
    std::fill(out2 + from, out2 + n, 0.0);
    clearSignalState();
}

void EffectPatch::runMixdownPiece(Index from, Index to)
{
    auto buffer = [this](std::int8_t b) {
        if (b == outLeft || b == outRight)
            return mixdown_.out[b == outLeft ? 0 : 1];
        return flowBuffer(b);
    };
    const Index n = mixdown_.length;
    const Index m = to - from;
    Index next = mixdown_.firstChild;
    runSteps(sideChainSteps, std::size(sideChainSteps), flowChildren_.data(), next, from, m, n, buffer);
    runMixSteps(sideChainSums, std::size(sideChainSums), from, m, buffer);
    runSteps(masterSteps, std::size(masterSteps), flowChildren_.data(), next, from, m, n, buffer);
    runMixSteps(masterFades, std::size(masterFades), from, m, buffer);
    mixdown_.done = to;

    // The selectors' clocks once the block's flow has run.
    if (to == n) {
        mixdown_.open = false;
        for (SubpatcherFrame* selector : clockSelectors_)
            selector->process(nullptr, 0, nullptr, 0, n);
    }
}

void EffectPatch::endMoves() noexcept
{
    fadeRamp_.finish();
    bypassRamp_.finish();
}

void EffectPatch::clearSignals() noexcept
{
    // The block's flow ends before its signals are silenced.
    completeMixdown();
    dryDelay_.reset();
}

} // namespace DSPR
