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

class FloatParameter;

// Hears of a host parameter set to a value other than the one it held or to
// one it does not take (an in-between value of a stepped parameter, for
// which it holds the nearest value it takes while the host still shows the
// one it set). Called on the thread that set the value, the audio thread
// included.
class HostValueListener {
public:
    virtual ~HostValueListener() = default;
    virtual void hostSetValue(FloatParameter& parameter, float value) = 0;
};

// Normalised 0..1 at the host boundary; the conversion to and from the
// parameter's own range is the patch's, reached through the core object.
// Safe on any thread: the core object's interface has atomic shadows and a
// multi-producer queue.
class FloatParameter : public juce::RangedAudioParameter {
public:
    FloatParameter(ParameterIndex index, const ParameterInfo& info, CoreObject& coreObject, int versionHint, bool automatable);

    float getValue() const override;
    // Takes the nearest value the parameter takes (see snap) and queues it
    // unless it is the current one: getValue reads it when this returns. The
    // host holds the value it set. The listener hears of a value that changes
    // the parameter or that it does not take. A value that is not a number
    // is ignored.
    void setValue(float newValue) override;
    // The value the parameter takes nearest to a normalised value: within
    // 0..1, and for a parameter with steps the nearest step (a half step
    // rounds up).
    float snap(float normalisedValue) const noexcept;
    // Set once, before the host sets a value; null for none.
    void setHostValueListener(HostValueListener* listener) noexcept { hostValueListener_ = listener; }
    // The value the host last set or was told of (any thread): a report of
    // the same value again tells it nothing.
    float getHostValue() const noexcept { return hostValue_.load(std::memory_order_relaxed); }
    void setHostValue(float value) noexcept { hostValue_.store(value, std::memory_order_relaxed); }
    // Marks the host as still to be told the value by the message thread
    // (any thread); taking the mark clears it.
    void setHostToBeTold() noexcept { hostToBeTold_.store(true, std::memory_order_release); }
    bool takeHostToBeTold() noexcept { return hostToBeTold_.exchange(false, std::memory_order_acq_rel); }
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
    // Two steps are off and on, which hosts show as a switch.
    bool isBoolean() const override { return isDiscrete() && getNumSteps() == 2; }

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
    std::atomic<bool> hostToBeTold_{false};
    HostValueListener* hostValueListener_ = nullptr;
};

// Shows its value as one of the parameter's enumeration texts.
class EnumParameter final : public FloatParameter {
public:
    EnumParameter(ParameterIndex index, const ParameterInfo& info, CoreObject& coreObject, int versionHint, bool automatable);

    // The text at the value rounded half to even; empty text outside.
    juce::String getText(float normalisedValue, int maximumStringLength) const override;
    // A choice of two is not a switch.
    bool isBoolean() const override { return false; }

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
