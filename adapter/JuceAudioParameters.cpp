/*
 * Carries values between the host and the runtime parameters and picks the parameter class for
 * each one. A value from the host is snapped to a step, queued in the core object, recorded as the
 * host's own and, where the two differ or the parameter changes, passed to the listener. Reads and
 * texts go back through the core object's conversions. The factory first files the description's
 * meta by runtime index; its create methods then take that meta to decide on automation.
 * Parameters keep a reference to the core object, which must outlive them.
 */
#include "adapter/JuceAudioParameters.h"

#include <cmath>
#include <cstdio>
#include <iostream>

namespace DSPR {

std::string hashedParameterIdentifier(const std::string& id)
{
    std::uint32_t hash = 0;
    // The signed char cast gives the same hash where plain char is unsigned: byte 0xE9 adds -23,
    // wrapped to 32 bits. "ab" gives 97 * 65599 + 98 = 6363201, so hashed_0x00611841.
    for (const char c : id)
        hash = hash * 65599u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    char text[20];
    std::snprintf(text, sizeof text, "hashed_0x%08x", static_cast<unsigned>(hash));
    return text;
}

namespace {

std::string runtimeId(const CoreObject& coreObject, ParameterIndex index)
{
    // A std::string must not be built from a null pointer, so a missing id becomes empty text.
    const char* id = coreObject.getParameterId(index);
    return id != nullptr ? id : "";
}

juce::String cut(const juce::String& text, int maximumLength)
{
    return maximumLength < 1 ? juce::String() : text.substring(0, maximumLength);
}

} // namespace

// Host parameters ------------------------------------------------------------------

FloatParameter::FloatParameter(ParameterIndex index, const ParameterInfo& info, CoreObject& coreObject, int versionHint, bool automatable)
    : juce::RangedAudioParameter(juce::ParameterID(hashedParameterIdentifier(runtimeId(coreObject, index)), versionHint),
        juce::String::fromUTF8(coreObject.getParameterName(index) != nullptr ? coreObject.getParameterName(index) : "")),
      index_(index), coreObject_(coreObject), unit_(juce::String::fromUTF8(info.unit != nullptr ? info.unit : "")),
      displayName_(info.displayName != nullptr && *info.displayName != 0 ? juce::String::fromUTF8(info.displayName)
                                                                         : juce::String::fromUTF8(runtimeId(coreObject, index).c_str())),
      defaultValue_(static_cast<float>(coreObject.convertToNormalizedParameterValue(index, info.initialValue))),
      range_(static_cast<float>(info.min), static_cast<float>(info.max), info.steps != 0 ? 1.0f : 0.0f, 1.0f, false),
      automatable_(automatable)
{
    // Starts the host's value at the parameter's present one, so that a later comparison of the
    // two finds no difference until one of them changes.
    hostValue_.store(getValue(), std::memory_order_relaxed);
}

float FloatParameter::getValue() const { return static_cast<float>(coreObject_.getParameterNormalized(index_)); }

void FloatParameter::setValue(float newValue)
{
    // Both range comparisons in snap are false for a NaN, which would pass through it and be
    // queued.
    if (std::isnan(newValue))
        return;
    const float taken = snap(newValue);
    // Read before the new value is queued: afterwards getValue already gives the new one and no
    // change would show.
    const bool changes = taken != getValue();
    // Asked for even when the value reads the same: what it reads may be a
    // value the plug-in has since left on its own (a control change) and
    // whose report is still on its way. The request is in before the host's
    // value is: a report of an older value that is being delivered meanwhile
    // sees one or the other.
    coreObject_.setParameterValueNormalized(index_, static_cast<double>(taken), 0);
    // Pairs with the fence in handleParameterEvent, which reads the host value before its fence
    // and the parameter after it.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    setHostValue(newValue);
    // With three steps, 0.3 is taken as 0.5: the listener hears of it even if the parameter stood
    // at 0.5 already, because the host still shows 0.3.
    if ((changes || taken != newValue) && hostValueListener_ != nullptr)
        hostValueListener_->hostSetValue(*this, newValue);
}

float FloatParameter::snap(float normalisedValue) const noexcept
{
    const float v = normalisedValue < 0.0f ? 0.0f : (normalisedValue > 1.0f ? 1.0f : normalisedValue);
    const int steps = isDiscrete() ? getNumSteps() : 0;
    // Fewer than two steps would make the divisor below zero.
    if (steps < 2)
        return v;
    const auto last = static_cast<float>(steps - 1);
    // With five steps last is 4: 0.6 gives floor(2.9) / 4 = 0.5, and the half step 0.625 gives
    // floor(3.0) / 4 = 0.75.
    return std::floor(v * last + 0.5f) / last;
}

juce::String FloatParameter::getName(int maximumStringLength) const { return cut(displayName_, maximumStringLength); }

juce::String FloatParameter::getText(float normalisedValue, int) const
{
    const float value = static_cast<float>(coreObject_.convertFromNormalizedParameterValue(index_, normalisedValue));
    return juce::String(static_cast<double>(value), 2);
}

float FloatParameter::getValueForText(const juce::String& text) const
{
    return static_cast<float>(coreObject_.convertToNormalizedParameterValue(index_, text.getDoubleValue()));
}

juce::String FloatParameter::getParameterID() const { return juce::String::fromUTF8(runtimeId(coreObject_, index_).c_str()); }

EnumParameter::EnumParameter(ParameterIndex index, const ParameterInfo& info, CoreObject& coreObject, int versionHint, bool automatable)
    : FloatParameter(index, info, coreObject, versionHint, automatable)
{
    for (std::int32_t i = 0; i < info.steps; ++i) {
        const char* text = info.enumValues != nullptr ? info.enumValues[i] : nullptr;
        // A missing text still takes its place, so that a text's position stays equal to its step
        // number.
        texts_.push_back(text != nullptr ? juce::String::fromUTF8(text) : juce::String());
    }
}

juce::String EnumParameter::getText(float normalisedValue, int maximumStringLength) const
{
    // The current rounding mode rounds halves to even.
    const double k = std::nearbyint(coreObject_.convertFromNormalizedParameterValue(index_, normalisedValue));
    // Written as a negated test so that a NaN fails it too, before the cast to an index. 1.5 and
    // 2.5 both round to 2.
    if (!(k >= 0 && k < static_cast<double>(texts_.size())))
        return {};
    return cut(texts_[static_cast<std::size_t>(k)], maximumStringLength);
}

// The factory --------------------------------------------------------------------------

JuceAudioParameterFactory::JuceAudioParameterFactory(const nlohmann::json& description)
{
    try {
        if (!description.is_object())
            return;
        const auto parameters = description.find("parameters");
        if (parameters == description.end() || !parameters->is_array())
            return;
        for (const nlohmann::json& item : *parameters) {
            if (!item.is_object())
                continue;
            const auto index = item.find("index");
            const auto meta = item.find("meta");
            if (index == item.end() || !index->is_number() || meta == item.end() || !meta->is_object())
                continue;
            const std::int64_t at = wholeNumberClamped<std::int64_t>(index->get<double>());
            if (at < 0)
                continue;
            // When two items give the same index, the later one replaces the earlier.
            meta_[static_cast<ParameterIndex>(at)] = *meta;
        }
    } catch (const std::exception& e) {
        std::cerr << "exception reading parameters json " << e.what() << std::endl;
    }
}

JuceAudioParameterFactory::~JuceAudioParameterFactory() = default;

const nlohmann::json& JuceAudioParameterFactory::getMeta(ParameterIndex index) const
{
    // Static, because the caller gets a reference that must stay valid after the return.
    static const nlohmann::json none;
    const auto found = meta_.find(index);
    return found == meta_.end() ? none : found->second;
}

bool JuceAudioParameterFactory::automate(const nlohmann::json& meta)
{
    if (meta.is_object()) {
        const auto found = meta.find("automate");
        if (found != meta.end() && found->is_boolean())
            return found->get<bool>();
    }
    return true;
}

std::unique_ptr<FloatParameter> JuceAudioParameterFactory::create(CoreObject& coreObject, ParameterIndex index, const ParameterInfo& info,
    int versionHint, const nlohmann::json& meta)
{
    // Steps without texts make a plain parameter, which still snaps to its steps. Both branches
    // call virtual methods, so a derived factory can replace one kind alone.
    if (info.steps > 0 && info.enumValues != nullptr)
        return createEnum(coreObject, index, info, versionHint, meta);
    return createFloat(coreObject, index, info, versionHint, meta);
}

std::unique_ptr<FloatParameter> JuceAudioParameterFactory::createEnum(CoreObject& coreObject, ParameterIndex index,
    const ParameterInfo& info, int versionHint, const nlohmann::json& meta)
{
    return std::make_unique<EnumParameter>(index, info, coreObject, versionHint, automate(meta));
}

std::unique_ptr<FloatParameter> JuceAudioParameterFactory::createFloat(CoreObject& coreObject, ParameterIndex index,
    const ParameterInfo& info, int versionHint, const nlohmann::json& meta)
{
    return std::make_unique<FloatParameter>(index, info, coreObject, versionHint, automate(meta));
}

} // namespace DSPR
