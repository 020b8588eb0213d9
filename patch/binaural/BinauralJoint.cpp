#include "patch/binaural/BinauralJoint.h"

#include "Zorv/Log.h"
#include "plannerwisdom.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

namespace DSPR {

namespace {

constexpr std::string_view category = "Orvik";

// Single-precision degrees-to-radians factor; azimuths change sign on the way
// (the layout table counts them clockwise, the renderer anticlockwise).
constexpr float degreesToRadians = 0.0174532924f;

// The six-source layouts: SPHERE picks the front pair, CONTOUR the side and
// rear pairs with their elevations.
constexpr float frontAzimuth[3] = {45, 63, 89};
constexpr float sideAzimuth[3] = {30, 53, 75};
constexpr float rearAzimuth[3] = {95, 135, 150};
constexpr float sideElevation[3] = {-5, -7, -7};
constexpr float rearElevation[3] = {5, 7, 7};

// The twelve-source layout, all in pair 0.
constexpr float wideAzimuth[12] = {-30, 30, 0, 0, -100, 100, -135, 135, -45, 45, -135, 135};
constexpr float wideElevation[12] = {0, 0, 0, -9, 0, 0, 0, 0, 45, 45, 45, 45};

// Every row of the joint goes through the log's queue: the renderer's come
// from the audio thread, and a preparation takes no memory beyond its own.
void logBinaural(std::string_view message) { Zorv::QueueLog(message, Zorv::Msg::Binaural, ""); }

// The binaural library's failure reports, from whatever thread failed.
void reportLibraryFailure(std::string_view report) { Zorv::QueueLog(report, Zorv::Msg::Error, category); }

// trunc(x) as a 32-bit key; values beyond the range saturate (every such key
// selects the two-source layout anyway).
std::int32_t layoutKey(double x) noexcept
{
    if (!(x > -1e9))
        return std::isnan(x) ? 0 : -1000000000;
    if (x > 1e9)
        return 1000000000;
    return static_cast<std::int32_t>(x);
}

// The keys whose layouts the joint renders: 0 to 8, -1 and one of the
// two-source keys.
constexpr std::int32_t layoutKeys[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

} // namespace

// A set read at one rate through one lookup, shared by the process's joints.
// Everything but `spectra` is written once, before the set is shared, then
// only read; `spectra` changes only under the cache's lock.
struct BinauralJoint::LoadedSet {
    BinauralJoint::ResourceLookup lookup = nullptr;
    std::int32_t rate = 0;
    std::shared_ptr<const vozedi::hrirtools> set;
    // The measured directions that the joint's layouts use, ascending, and
    // where each one's direct sound arrives (arrivalOf).
    std::vector<std::int32_t> directions;
    std::vector<Index> arrivals;
    // Their spectra, one per transform length made so far.
    std::vector<std::shared_ptr<const Orvik::ResponseSpectra>> spectra;

    // arrivalOf a direction, from the table when the layouts use it.
    Index arrival(std::int32_t direction) const noexcept
    {
        const auto found = std::lower_bound(directions.begin(), directions.end(), direction);
        if (found != directions.end() && *found == direction)
            return arrivals[static_cast<std::size_t>(found - directions.begin())];
        return BinauralJoint::arrivalOf(*set, direction);
    }
};

namespace {

// The process's shared sets: one lock for reading sets and making spectra
// (both off the audio thread), and the sets that some joint still holds.
struct SetCache {
    std::mutex lock;
    std::vector<std::weak_ptr<BinauralJoint::LoadedSet>> sets;
};

SetCache& setCache()
{
    static SetCache cache;
    return cache;
}

} // namespace

SpeakerLayout speakerLayout(std::int32_t key) noexcept
{
    SpeakerLayout layout;
    if (key >= 0 && key <= 8) {
        const int s = key / 3;
        const int c = key % 3;
        const float az[6] = {-frontAzimuth[s], frontAzimuth[s], -sideAzimuth[c], sideAzimuth[c], -rearAzimuth[c], rearAzimuth[c]};
        const float el[6] = {0, 0, sideElevation[c], sideElevation[c], rearElevation[c], rearElevation[c]};
        layout.numSources = 6;
        for (Index i = 0; i < 6; ++i) {
            layout.azimuths[i] = az[i];
            layout.elevations[i] = el[i];
            layout.pairs[i] = i / 2;
        }
    } else if (key == -1) {
        layout.numSources = 12;
        std::copy_n(wideAzimuth, 12, layout.azimuths);
        std::copy_n(wideElevation, 12, layout.elevations);
    } else {
        layout.numSources = 2;
        layout.azimuths[0] = -45;
        layout.azimuths[1] = 45;
    }
    return layout;
}

namespace {

// The measured directions of every source of every layout the joint can
// choose, found in a set's table as the renderer finds them (its directions
// unscaled and unshifted).
std::vector<std::int32_t> layoutDirections(const vozedi::hrirtools& index)
{
    std::vector<std::int32_t> directions;
    for (const std::int32_t key : layoutKeys) {
        const SpeakerLayout layout = speakerLayout(key);
        for (Index s = 0; s < layout.numSources; ++s) {
            const float azimuth = layout.azimuths[s] * -degreesToRadians;
            const float elevation = layout.elevations[s] * degreesToRadians;
            try {
                directions.push_back(index.sph2mes(std::fabs(azimuth), elevation));
            } catch (const vozedi::failure&) {
                // A direction the set cannot place is not rendered.
            }
        }
    }
    return directions;
}

} // namespace

namespace {

// The supported rates, each with what the joint uses there: the internal
// block and the measured span of the responses (the same time at every
// rate).
struct RateFigures {
    std::int32_t rate;
    Index block;
    Index responseLength;
};

constexpr RateFigures rateFigures[] = {
    {44100, 214, 512},
    {48000, 233, 558},
    {88200, 428, 1024},
    {96000, 466, 1115},
    {192000, 932, 2230},
};

const RateFigures* figuresAt(std::int32_t rate) noexcept
{
    for (const RateFigures& figures : rateFigures)
        if (figures.rate == rate)
            return &figures;
    return nullptr;
}

} // namespace

BinauralJoint::BinauralJoint(ResourceLookup lookup)
    : SubpatcherFrame(FrameShape::ports(numSources, numSources)), lookup_(lookup), loaded_(std::size(rateFigures))
{
    for (Voice& voice : voices_)
        voice.renderer.setLogSink(&logBinaural);
    vozedi::setfailurereporter(&reportLibraryFailure);
    if (Zorv::thisUnitLogRecord.exists)
        logWriter_ = std::make_unique<Zorv::LogWriterUse>();
}

Index BinauralJoint::preferredBlockSize(std::int32_t rate) noexcept
{
    if (const RateFigures* figures = figuresAt(rate))
        return figures->block;
    // The same time at a rate without responses.
    const double block = std::floor(static_cast<double>(rate) * 233.0 / 48000.0);
    return block < 16 ? 16 : (block > static_cast<double>(maxBlock) ? maxBlock : static_cast<Index>(block));
}

Index BinauralJoint::responseLength(std::int32_t rate) noexcept
{
    const RateFigures* figures = figuresAt(rate);
    return figures != nullptr ? figures->responseLength : 0;
}

Index BinauralJoint::arrivalOf(const vozedi::hrirtools& set, std::int32_t direction) noexcept
{
    const float* left = set.leftResponse(direction);
    const float* right = set.rightResponse(direction);
    if (left == nullptr || right == nullptr)
        return 0;
    const Index length = set.leftResponses.columns();
    Index arrival = 0;
    float peak = 0;
    for (Index k = 0; k < length; ++k) {
        const float magnitude = std::max(std::fabs(left[k]), std::fabs(right[k]));
        if (magnitude > peak) {
            peak = magnitude;
            arrival = k;
        }
    }
    return arrival;
}

std::shared_ptr<BinauralJoint::LoadedSet> BinauralJoint::loadedSetFor(std::int32_t rate, std::shared_ptr<const vozedi::hrirtools>& set)
{
    set = nullptr;
    // One slot per supported rate.
    const RateFigures* figures = figuresAt(rate);
    if (figures == nullptr || lookup_ == nullptr) {
        Zorv::QueueLog("Failed to load .bino data", Zorv::Msg::Error, category);
        return nullptr;
    }
    std::shared_ptr<LoadedSet>& slot = loaded_[static_cast<std::size_t>(figures - std::begin(rateFigures))];
    if (slot != nullptr) {
        set = slot->set;
        return slot;
    }

    SetCache& cache = setCache();
    const std::lock_guard<std::mutex> guard(cache.lock);
    // Another joint's set of this rate and lookup.
    cache.sets.erase(
        std::remove_if(cache.sets.begin(), cache.sets.end(), [](const std::weak_ptr<LoadedSet>& held) { return held.expired(); }),
        cache.sets.end());
    for (const auto& held : cache.sets) {
        std::shared_ptr<LoadedSet> shared = held.lock();
        if (shared != nullptr && shared->lookup == lookup_ && shared->rate == rate) {
            slot = std::move(shared);
            set = slot->set;
            return slot;
        }
    }

    char name[32] = "hrtf_";
    char* end = std::to_chars(name + 5, name + 20, rate).ptr;
    std::copy_n("_bino", 6, end);
    int size = 0;
    const char* data = lookup_(name, size);
    if (data == nullptr || size <= 0) {
        Zorv::QueueLog("Failed to load .bino data", Zorv::Msg::Error, category);
        return nullptr;
    }
    // Only the responses of the directions the layouts use are read.
    auto read = std::make_shared<vozedi::hrirtools>(name);
    read->readdirections(data, static_cast<std::size_t>(size), &layoutDirections);
    Zorv::QueueLog("Loaded .bino data", Zorv::Msg::Binaural, "");
    // A set that did not read is not kept: the next preparation reads again.
    set = read;
    if (!read->ready)
        return nullptr;

    auto loaded = std::make_shared<LoadedSet>();
    loaded->lookup = lookup_;
    loaded->rate = rate;
    loaded->set = std::move(read);
    // The directions of every layout the joint can choose, found as the
    // renderer finds them.
    Orvik::Processor probe;
    probe.setResponseSet(loaded->set);
    for (const std::int32_t key : layoutKeys) {
        const SpeakerLayout layout = speakerLayout(key);
        for (Index s = 0; s < layout.numSources; ++s) {
            const std::int32_t d = probe.directionFor(static_cast<std::int32_t>(layoutNumber(key)), layout.azimuths[s] * -degreesToRadians,
                layout.elevations[s] * degreesToRadians);
            if (d >= 0)
                loaded->directions.push_back(d);
        }
    }
    std::sort(loaded->directions.begin(), loaded->directions.end());
    loaded->directions.erase(std::unique(loaded->directions.begin(), loaded->directions.end()), loaded->directions.end());
    for (const std::int32_t d : loaded->directions)
        loaded->arrivals.push_back(arrivalOf(*loaded->set, d));
    cache.sets.push_back(loaded);
    slot = std::move(loaded);
    return slot;
}

void BinauralJoint::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, number value)
{
    const bool positionBox = objectId == sphere_.tag() || objectId == contour_.tag();
    if (tag == Tags::valin && positionBox && !(std::fabs(value) < 2147483648.0))
        return;
    SubpatcherFrame::processNumMessage(tag, objectId, time, value);
}

void BinauralJoint::prepareObjects(const PrepareInfo&)
{
    const double rate = std::floor(sampleRate());
    const std::int32_t wholeRate = rate < 2147483647.0 ? static_cast<std::int32_t>(rate) : 2147483647;
    const Index block = maxBlockSize();
    hop_ = block <= maxBlock ? block : 0;
    const auto rendererBlock = static_cast<std::int32_t>(2 * hop_);

    bool prepared = false;
    current_ = nullptr;
    // The first preparation of a process finds the renderer's plans in the
    // planner wisdom compiled in, instead of searching for them.
    vozedi::importplannerwisdom(vozedi::plannerwisdom);
    try {
        // Whether or not it read, the set of this rate replaces the one before.
        std::shared_ptr<const vozedi::hrirtools> set;
        const std::shared_ptr<LoadedSet> loaded = loadedSetFor(wholeRate, set);
        // The spectra of the layouts' directions for the transform length the
        // renderer will use, made once per set and length.
        std::shared_ptr<const Orvik::ResponseSpectra> spectra;
        if (loaded != nullptr) {
            const std::int32_t nfft
                = vozedi::fftfilt::transformlength(rendererBlock, static_cast<std::int32_t>(loaded->set->leftResponses.columns()));
            SetCache& cache = setCache();
            const std::lock_guard<std::mutex> guard(cache.lock);
            for (const auto& made : loaded->spectra)
                if (made->nfft == nfft)
                    spectra = made;
            if (spectra == nullptr && nfft > 0 && rendererBlock >= 2) {
                spectra = Orvik::makeResponseSpectra(loaded->set, nfft, loaded->directions);
                loaded->spectra.push_back(spectra);
            }
        }
        prepared = true;
        for (Voice& voice : voices_) {
            voice.renderer.setResponseSet(set, spectra);
            prepared = voice.renderer.prepare(wholeRate, rendererBlock) && prepared;
        }
        if (prepared && loaded != nullptr)
            current_ = loaded.get();
    } catch (const std::exception&) {
        // Out of memory for a set or its spectra: no set, no rendering.
        prepared = false;
        for (Voice& voice : voices_) {
            voice.renderer.clearResponseSet();
            voice.renderer.prepare(wholeRate, rendererBlock);
        }
    }
    if (!prepared)
        Zorv::QueueLog("Failed to initialise tools", Zorv::Msg::Error, category);

    // The direct sound arrives where the latest of the SPHERE layouts' front
    // pairs puts it.
    arrival_ = 0;
    if (current_ != nullptr) {
        for (std::int32_t sphere = 0; sphere < 3; ++sphere) {
            const SpeakerLayout layout = speakerLayout(3 * sphere);
            for (Index s = 0; s < 2; ++s) {
                try {
                    const std::int32_t d = current_->set->sph2mes(std::fabs(layout.azimuths[s] * -degreesToRadians),
                        layout.elevations[s] * degreesToRadians);
                    if (current_->set->responseRow(d) >= 0)
                        arrival_ = std::max(arrival_, current_->arrival(d));
                } catch (...) {
                    // A direction the set cannot place is not rendered.
                }
            }
        }
    }
    voiceInputs_.assign(2 * numSources * hop_, 0.0);
    oldOutputs_.assign(numSources * hop_, 0.0);
    // No pair arrives before the start of its responses: no delay is longer.
    for (Voice& voice : voices_)
        voice.alignment.prepare(2, arrival_, hop_, frontAlignmentFor(frontArrival(voice.renderer)));
    // A preparation starts the stream again: a change in progress is over.
    changing_ = false;
    const double fadeBlocks = hop_ > 0 ? std::round(changeFadeTime * rate / static_cast<double>(hop_)) : 0;
    fade_.prepare(hop_ * static_cast<Index>(std::clamp(fadeBlocks, 1.0, 1e6)));
    fadeShares_.assign(hop_, 0.0);
}

Index BinauralJoint::frontAlignmentFor(std::int64_t arrival) const noexcept
{
    return arrival >= 0 && arrival < static_cast<std::int64_t>(arrival_) ? arrival_ - static_cast<Index>(arrival) : 0;
}

std::int64_t BinauralJoint::frontArrival(const Orvik::Processor& renderer) const noexcept
{
    std::int64_t arrival = -1;
    if (current_ == nullptr)
        return arrival;
    for (std::size_t s = 0; s < 2; ++s) {
        const std::int32_t d = renderer.directionOf(s);
        if (d < 0)
            continue;
        const auto at = static_cast<std::int64_t>(current_->arrival(d));
        arrival = arrival < 0 ? at : std::min(arrival, at);
    }
    return arrival;
}

void BinauralJoint::setVoiceLayout(Voice& voice, std::int32_t key) noexcept
{
    const SpeakerLayout layout = speakerLayout(key);
    float azimuths[Orvik::Processor::kMaxSources];
    float elevations[Orvik::Processor::kMaxSources];
    for (Index s = 0; s < layout.numSources; ++s) {
        azimuths[s] = layout.azimuths[s] * -degreesToRadians;
        elevations[s] = layout.elevations[s] * degreesToRadians;
    }
    voice.renderer.setLayout(static_cast<std::int32_t>(layoutNumber(key)), azimuths, elevations, layout.pairs, layout.numSources);
}

Orvik::Processor::SourceSet BinauralJoint::unmovedSources(const Voice& from, const Voice& to) const noexcept
{
    const Orvik::Processor& a = from.renderer;
    const Orvik::Processor& b = to.renderer;
    Orvik::Processor::SourceSet same;
    const std::size_t count = std::min({a.numSources(), b.numSources(), std::size_t(numSources)});
    for (std::size_t s = 0; s < count; ++s)
        same[s] = a.directionOf(s) == b.directionOf(s) && a.earsSwapped(s) == b.earsSwapped(s)
            && a.sourcePair().data()[s] == b.sourcePair().data()[s] && (s >= 2 || from.alignment.delay() == to.alignment.delay());
    return same;
}

void BinauralJoint::applyLayoutChoice()
{
    const std::int32_t key = layoutKey(3 * sphere_.value() + contour_.value());
    const std::int64_t number = layoutNumber(key);
    Voice& chosen = voices_[chosen_];
    Voice& other = voices_[1 - chosen_];
    if (number == 0 || number == chosen.renderer.presetNumber())
        return;

    // A choice made during a change waits for it to end.
    if (changing_)
        return;
    if (chosen.renderer.presetNumber() == 0 || !chosen.renderer.rendering() || hop_ == 0
        || (!chosen.renderer.holdsSignal() && !chosen.alignment.holdsSignal())) {
        // Nothing of a layout sounds yet, or only silence has come in: the
        // new one applies at once.
        setVoiceLayout(chosen, key);
        chosen.alignment.setDelay(frontAlignmentFor(frontArrival(chosen.renderer)));
    } else {
        // The other voice takes the new layout from silence (the change that
        // left it handed on all it owed), its front pair aligned at once
        // (its input is faded out until now).
        setVoiceLayout(other, key);
        other.alignment.jumpTo(frontAlignmentFor(frontArrival(other.renderer)));
        // The sources the change does not move go on in the new voice alone,
        // from where the old one stopped.
        unmoved_ = unmovedSources(chosen, other);
        if (!chosen.renderer.handOver(other.renderer, unmoved_))
            unmoved_.reset();
        chosen_ = 1 - chosen_;
        changing_ = true;
        fade_.start();
    }

    char message[40] = "Loaded preset #";
    char* end = std::to_chars(message + 15, message + sizeof message, number).ptr;
    logBinaural(std::string_view(message, static_cast<std::size_t>(end - message)));
}

void BinauralJoint::processBlock(const BlockIO& io, Index n)
{
    applyLayoutChoice();
    Voice& chosen = voices_[chosen_];
    if (n != hop_ || hop_ == 0 || static_cast<Index>(chosen.renderer.hopSize()) != hop_) {
        for (Index k = 0; k < numSources; ++k)
            std::fill_n(io.out(k), n, 0.0);
        return;
    }
    if (changing_) {
        renderChange(io, n);
        return;
    }
    // Every input is taken before any output is written: the caller may hand
    // the same buffers for both. The other voice's alignment keeps taking the
    // front pair, so that a change finds its history in place.
    const SampleValue* front[2] = {io.in(0), io.in(1)};
    SampleValue* aligned[2] = {voiceInputs_.data(), voiceInputs_.data() + hop_};
    SampleValue* none[2] = {nullptr, nullptr};
    chosen.alignment.process(front, aligned, n);
    voices_[1 - chosen_].alignment.process(front, none, n);
    const SampleValue* sources[numSources] = {aligned[0], aligned[1], io.in(2), io.in(3), io.in(4), io.in(5)};
    SampleValue* outputs[numSources];
    for (Index k = 0; k < numSources; ++k)
        outputs[k] = io.out(k);
    chosen.renderer.processHop<double>(sources, numSources, outputs, numSources);
    if (choiceExpected_)
        voices_[1 - chosen_].renderer.prefetch();
}

void BinauralJoint::renderChange(const BlockIO& io, Index n) noexcept
{
    // Both voices' inputs, faded, before any output is written. A source the
    // change does not move goes to the chosen voice alone, whole.
    const SampleValue* front[2] = {io.in(0), io.in(1)};
    const bool fading = fade_.moving();
    if (fading)
        fade_.advance(fadeShares_.data(), n);
    const SampleValue* inputs[2][numSources];
    for (std::size_t v = 0; v < 2; ++v) {
        SampleValue* buffers = voiceInputs_.data() + v * numSources * hop_;
        SampleValue* aligned[2] = {buffers, buffers + hop_};
        voices_[v].alignment.process(front, aligned, n);
        for (Index s = 0; s < numSources; ++s) {
            SampleValue* faded = buffers + s * hop_;
            const SampleValue* in = s < 2 ? faded : io.in(s);
            // Once the fade is done the old voice hears silence.
            if (!fading || unmoved_[s]) {
                inputs[v][s] = v == chosen_ ? in : nullptr;
                continue;
            }
            // The chosen voice's gain rises from 0 to 1 and the other's falls
            // by as much.
            const double* g = fadeShares_.data();
            if (v == chosen_)
                for (Index i = 0; i < n; ++i)
                    faded[i] = in[i] * g[i];
            else
                for (Index i = 0; i < n; ++i)
                    faded[i] = in[i] * (1 - g[i]);
            inputs[v][s] = faded;
        }
    }

    // The old voice renders only what the change moves, and leaves the
    // outputs that only unmoved sources reach to the chosen voice.
    Voice& chosen = voices_[chosen_];
    Voice& old = voices_[1 - chosen_];
    const Orvik::Processor::SourceSet moved = ~unmoved_;
    SampleValue* outputs[numSources];
    SampleValue* oldOutputs[numSources];
    for (Index k = 0; k < numSources; ++k) {
        outputs[k] = io.out(k);
        oldOutputs[k] = oldOutputs_.data() + k * hop_;
    }
    chosen.renderer.processHop<double>(inputs[chosen_], numSources, outputs, numSources);
    old.renderer.processHop<double>(inputs[1 - chosen_], numSources, oldOutputs, numSources, moved);
    for (Index k = 0; k < numSources; ++k)
        if (old.renderer.rendersPair(static_cast<std::uint64_t>(k / 2), moved))
            for (Index i = 0; i < n; ++i)
                outputs[k][i] += oldOutputs[k][i];

    // Once the old voice has heard silence for a whole block, the change
    // ends.
    if (!fading)
        endChange();
}

void BinauralJoint::endChange() noexcept
{
    // What the old voice still owes its outputs comes from the chosen voice
    // from now on.
    fade_.finish();
    voices_[chosen_].renderer.absorbPendingOutput(voices_[1 - chosen_].renderer);
    changing_ = false;
}

void BinauralJoint::endMoves() noexcept
{
    if (changing_)
        endChange();
}

void BinauralJoint::clearSignals() noexcept
{
    // Both voices, also during a change (whose fade runs on).
    for (Voice& voice : voices_) {
        voice.renderer.reset();
        voice.alignment.reset();
    }
    std::fill(voiceInputs_.begin(), voiceInputs_.end(), 0.0);
    std::fill(oldOutputs_.begin(), oldOutputs_.end(), 0.0);
}

} // namespace DSPR
