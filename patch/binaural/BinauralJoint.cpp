#include "patch/binaural/BinauralJoint.h"

#include "BinaryData.h"
#include "Zorv/Log.h"
#include "membuf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <istream>
#include <new>
#include <string_view>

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
void logBinaural(std::string_view message)
{
    Zorv::QueueLog(message, Zorv::Msg::Binaural, "");
}

// The binaural library's failure reports, from whatever thread failed.
void reportLibraryFailure(std::string_view report)
{
    Zorv::QueueLog(report, Zorv::Msg::Error, category);
}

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

bool isSupportedRate(std::int32_t rate) noexcept
{
    return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000 || rate == 192000;
}

} // namespace

SpeakerLayout speakerLayout(std::int32_t key) noexcept
{
    SpeakerLayout layout;
    if (key >= 0 && key <= 8) {
        const int s = key / 3;
        const int c = key % 3;
        const float az[6] = {-frontAzimuth[s], frontAzimuth[s], -sideAzimuth[c], sideAzimuth[c], -rearAzimuth[c],
            rearAzimuth[c]};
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

BinauralJoint::BinauralJoint(ResourceLookup lookup)
    : SubpatcherFrame(FrameShape::ports(numSources, numSources))
    , lookup_(lookup != nullptr ? lookup : &BinaryData::getNamedResource)
{
    renderer_.setLogSink(&logBinaural);
    vozedi::setfailurereporter(&reportLibraryFailure);
    if (Zorv::thisUnitLogRecord.exists)
        logWriter_ = std::make_unique<Zorv::LogWriterUse>();
}

Index BinauralJoint::minimumInternalBlock(std::int32_t rate) noexcept
{
    if (rate <= 48000)
        return 128;
    if (rate <= 96000)
        return 256;
    return 1024;
}

Index BinauralJoint::responseLength(std::int32_t rate) noexcept
{
    // The measured span (512 samples at 44.1 kHz) at each rate.
    switch (rate) {
    case 44100: return 512;
    case 48000: return 558;
    case 88200: return 1024;
    case 96000: return 1115;
    case 192000: return 2230;
    default: return 0;
    }
}

Index BinauralJoint::internalBlockSize(std::int32_t rate, Index maxBlockSize) noexcept
{
    Index block = std::min(maxBlockSize, maxInternalBlock);
    block += block % 2;
    block = std::max(block, minimumInternalBlock(rate));

    // The transform covers the block and the response, in a power of two.
    const Index L = responseLength(rate);
    if (L == 0)
        return block;
    Index transform = 2;
    while (transform < block + L)
        transform *= 2;
    const auto even = [](Index b) { return b - b % 2; };
    // A transform half as long that still holds half the block or more: less
    // work per sample and less latency.
    if (transform / 2 > L + 2) {
        const Index shorter = even(transform / 2 - L);
        if (2 * shorter >= block)
            return shorter;
    }
    return block;
}

void BinauralJoint::loadResponseSet(std::int32_t rate)
{
    const char* data = nullptr;
    int size = 0;
    char name[32] = "hrtf_";
    if (isSupportedRate(rate)) {
        char* end = std::to_chars(name + 5, name + 20, rate).ptr;
        std::copy_n("_bino", 6, end);
        data = lookup_(name, size);
    }
    if (data == nullptr || size <= 0) {
        Zorv::QueueLog("Failed to load .bino data", Zorv::Msg::Error, category);
        renderer_.clearResponseSet();
    } else {
        membuf bytes(data, static_cast<std::size_t>(size));
        std::istream in(&bytes);
        vozedi::hrirtools set(name);
        set.readstream(in);
        renderer_.setResponseSet(std::move(set));
        Zorv::QueueLog("Loaded .bino data", Zorv::Msg::Binaural, "");
    }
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
    const Index block = internalBlockSize(wholeRate, maxBlockSize());

    bool prepared = false;
    try {
        loadResponseSet(wholeRate);
        prepared = renderer_.prepare(wholeRate, static_cast<std::int32_t>(block));
    } catch (const std::exception&) {
        // Out of memory for a set or its spectra: no set, no rendering.
        renderer_.clearResponseSet();
        renderer_.prepare(wholeRate, static_cast<std::int32_t>(block));
    }
    if (!prepared)
        Zorv::QueueLog("Failed to initialise tools", Zorv::Msg::Error, category);

    hop_ = block / 2;
    fill_ = 0;
    fifo_.assign(2 * numSources * hop_, 0.0);
    for (Index k = 0; k < numSources; ++k) {
        fifoIn_[k] = fifo_.data() + k * hop_;
        fifoOut_[k] = fifo_.data() + (numSources + k) * hop_;
    }
}

void BinauralJoint::applyLayoutChoice()
{
    const std::int32_t key = layoutKey(3 * sphere_.value() + contour_.value());
    const std::int64_t number = std::int64_t(key) + 4;
    if (number == 0 || number == renderer_.presetNumber())
        return;

    const SpeakerLayout layout = speakerLayout(key);
    float azimuths[Orvik::Processor::kMaxSources];
    float elevations[Orvik::Processor::kMaxSources];
    for (Index s = 0; s < layout.numSources; ++s) {
        azimuths[s] = layout.azimuths[s] * -degreesToRadians;
        elevations[s] = layout.elevations[s] * degreesToRadians;
    }
    renderer_.setLayout(static_cast<std::int32_t>(number), azimuths, elevations, layout.pairs, layout.numSources);

    char message[40] = "Loaded preset #";
    char* end = std::to_chars(message + 15, message + sizeof message, number).ptr;
    logBinaural(std::string_view(message, static_cast<std::size_t>(end - message)));
}

void BinauralJoint::processBlock(const BlockIO& io, Index n)
{
    applyLayoutChoice();
    if (hop_ == 0) {
        for (Index k = 0; k < numSources; ++k)
            std::fill_n(io.out(k), n, 0.0);
        return;
    }
    for (Index done = 0; done < n;) {
        const Index m = std::min(n - done, hop_ - fill_);
        // Every input is taken before any output is written: the host may
        // hand the same buffers for both.
        for (Index k = 0; k < numSources; ++k)
            std::copy_n(io.in(k) + done, m, fifoIn_[k] + fill_);
        for (Index k = 0; k < numSources; ++k)
            std::copy_n(fifoOut_[k] + fill_, m, io.out(k) + done);
        fill_ += m;
        done += m;
        if (fill_ == hop_) {
            renderer_.processHop<double>(fifoIn_, numSources, fifoOut_, numSources);
            fill_ = 0;
        }
    }
}

} // namespace DSPR
