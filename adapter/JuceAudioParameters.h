// The host's view of the patch's parameters: host parameters that keep no
// value of their own and read and write the runtime parameter through the
// core object, and the factory that makes one per visible runtime
// parameter from the parameter's description and meta.
#pragma once

#include "runtime/DSPR.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace DSPR {

// "hashed_0x" and the 32-bit hash of the id (hash x 65599 + byte, each byte
// taken as a signed 8-bit value, wrapping) as 8 lower-case hex digits.
std::string hashedParameterIdentifier(const std::string& id);

// Normalised 0..1 at the host boundary; the conversion to and from the
// parameter's own range is the patch's, reached through the core object.
// Safe on any thread: the core object's interface has atomic shadows and a
// multi-producer queue.
class FloatParameter : public juce::RangedAudioParameter {
public:
    FloatParameter(ParameterIndex index, const ParameterInfo& info, CoreObject& coreObject, int versionHint, bool automatable);

    float getValue() const override;
    // Queues a change unless the value is the current one. The host knows
    // the value it sets.
    void setValue(float newValue) override;
    // The value the host last set or was told of (any thread): a report of
    // the same value again tells it nothing.
    float getHostValue() const noexcept { return hostValue_.load(std::memory_order_relaxed); }
    void setHostValue(float value) noexcept { hostValue_.store(value, std::memory_order_relaxed); }
    float getDefaultValue() const override { return defaultValue_; }
    juce::String getName(int maximumStringLength) const override;
    juce::String getLabel() const override { return unit_; }
    // The value in the parameter's own range with two decimals.
    juce::String getText(float normalisedValue, int maximumStringLength) const override;
    // A text that is not a number reads as 0.
    float getValueForText(const juce::String& text) const override;
    bool isAutomatable() const override { return automatable_; }
    // The runtime id (the identifier the host keeps is the hashed one).
    juce::String getParameterID() const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range_; }
    // A parameter with steps takes only its whole values, and says so, so
    // that hosts see its step count.
    bool isDiscrete() const override { return range_.interval > 0.0f; }

    ParameterIndex getRuntimeIndex() const noexcept { return index_; }

protected:
    const ParameterIndex index_;
    CoreObject& coreObject_;

private:
    juce::String unit_;
    juce::String displayName_;
    float defaultValue_;
    juce::NormalisableRange<float> range_;
    bool automatable_;
    std::atomic<float> hostValue_{0.0f};
};

// Shows its value as one of the parameter's enumeration texts.
class EnumParameter final : public FloatParameter {
public:
    EnumParameter(ParameterIndex index, const ParameterInfo& info, CoreObject& coreObject, int versionHint, bool automatable);

    // The text at the value rounded half to even; empty text outside.
    juce::String getText(float normalisedValue, int maximumStringLength) const override;

private:
    std::vector<juce::String> texts_;
};

// Makes the host parameters, with the meta the description gives under
// each parameter's own "index".
class JuceAudioParameterFactory {
public:
    // Reads the meta of "parameters"; an error is reported on the standard
    // error stream and keeps what was read before it.
    explicit JuceAudioParameterFactory(const nlohmann::json& description);
    virtual ~JuceAudioParameterFactory();

    // An enumerated parameter when the information has steps and texts,
    // else a plain one; null for none.
    virtual std::unique_ptr<FloatParameter> create(CoreObject& coreObject, ParameterIndex index, const ParameterInfo& info, int versionHint,
        const nlohmann::json& meta);
    virtual std::unique_ptr<FloatParameter> createEnum(CoreObject& coreObject, ParameterIndex index, const ParameterInfo& info,
        int versionHint, const nlohmann::json& meta);
    virtual std::unique_ptr<FloatParameter> createFloat(CoreObject& coreObject, ParameterIndex index, const ParameterInfo& info,
        int versionHint, const nlohmann::json& meta);

    // The meta stored for a runtime index; null when none.
    const nlohmann::json& getMeta(ParameterIndex index) const;
    // "automate" of the meta when it is a boolean, else true.
    static bool automate(const nlohmann::json& meta);

private:
    std::unordered_map<ParameterIndex, nlohmann::json> meta_;
};

} // namespace DSPR
