// The built LV2 bundle as LV2 hosts see it, through lilv and a host of the
// tests' own (Lv2TestHost.h): the description's choices are values the
// plug-in takes with the labels they show, and the host hears every value the
// plug-in holds once it runs and again after a restore or a program.
#include "Lv2TestHost.h"

#if VANTIDE_LV2_COUNTS_ALLOCATIONS
#include "HostAllocationCounter.h"
#endif

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace lv2test;

const std::string pluginUri = VANTIDE_LV2_URI;

// The framework's text form of a memory block: the byte count, a dot, then
// six bits per character (least significant bits first) from its table.
std::string decodeFrameworkBase64(const std::string& text)
{
    static const std::string table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const auto dot = text.find('.');
    if (dot == std::string::npos)
        throw std::runtime_error("not a block's text");
    const std::size_t size = std::stoul(text.substr(0, dot));
    std::string bytes(size, '\0');
    std::size_t bit = 0;
    for (std::size_t i = dot + 1; i < text.size(); ++i) {
        const auto value = table.find(text[i]);
        if (value == std::string::npos)
            throw std::runtime_error("not a block's text");
        for (int b = 0; b < 6; ++b, ++bit)
            if ((value >> b) & 1 && bit / 8 < size)
                bytes[bit / 8] = static_cast<char>(static_cast<unsigned char>(bytes[bit / 8]) | (1u << (bit % 8)));
    }
    return bytes;
}

// The values the plug-in holds, by parameter id, read from its saved state:
// the state block is JSON text whose "dspr" member holds the preset's JSON
// text, with each parameter's value under its id.
std::map<std::string, double> heldValues(const Instance& instance, const Instance::State& state)
{
    const std::string block = decodeFrameworkBase64(instance.stringProperty(state, pluginUri + ":StateString"));
    const auto object = nlohmann::json::parse(block.c_str());
    const auto preset = nlohmann::json::parse(object.at("dspr").get<std::string>());
    std::map<std::string, double> values;
    for (const char* id : {"bypass", "SPHERE", "CONTOUR"})
        values[id] = preset.at(id).at("value").get<double>();
    return values;
}

// Stereo white noise at a third of full scale, the same for a seed.
std::vector<std::vector<float>> noise(std::size_t length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> sample(-0.33f, 0.33f);
    std::vector<std::vector<float>> x(2, std::vector<float>(length));
    for (auto& channel : x)
        for (auto& s : channel)
            s = sample(generator);
    return x;
}

// The plug-in's id of a described parameter: its label.
std::string idOf(const Parameter& p) { return p.label; }

class Lv2Bundle : public ::testing::Test {
protected:
    Description description{VANTIDE_PRODUCT_LV2, pluginUri};
    UridMap urids;

    // The URI of the parameter of an id.
    std::string uriOf(const std::string& id) const
    {
        for (const auto& p : description.parameters())
            if (idOf(p) == id)
                return p.uri;
        throw std::runtime_error("no parameter " + id);
    }

    // Runs blocks until the host's copy of every parameter holds the value
    // the plug-in holds, at most two seconds (the plug-in may tell it from
    // its message thread). The parameters that still differ, or empty.
    std::string runUntilTheHostHoldsThePluginsValues(Instance& instance)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::string differing;
        do {
            instance.run();
            const auto held = heldValues(instance, instance.save());
            differing.clear();
            for (const auto& p : description.parameters()) {
                const auto heard = instance.heard(p.uri);
                if (!heard || *heard != held.at(idOf(p)))
                    differing += idOf(p) + " heard " + (heard ? std::to_string(*heard) : "nothing") + ", held "
                        + std::to_string(held.at(idOf(p))) + "; ";
            }
            if (!differing.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (!differing.empty() && std::chrono::steady_clock::now() < deadline);
        return differing;
    }

    using Channels = std::vector<std::vector<float>>;

    // Runs the input through the instance in its longest blocks; `before`
    // is called with each block's first frame before the block runs, and
    // `messages`, when given, takes the number of parameter messages the
    // plug-in sent with each block.
    static Channels stream(Instance& instance, const Channels& input, const std::function<void(std::size_t)>& before = {},
        std::vector<int>* messages = nullptr)
    {
        Channels out(2, std::vector<float>(input[0].size()));
        for (std::size_t at = 0; at < input[0].size(); at += Instance::maxBlock) {
            const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(Instance::maxBlock, input[0].size() - at));
            if (before)
                before(at);
            const float* in[] = {input[0].data() + at, input[1].data() + at};
            float* o[] = {out[0].data() + at, out[1].data() + at};
            const int sent = instance.process(in, o, frames);
            if (messages != nullptr)
                messages->push_back(sent);
        }
        return out;
    }

    // Where `out` first differs, in [from, to), from `expected` shifted by
    // `delay` frames; empty when nowhere.
    static std::string firstDifference(const Channels& out, const Channels& expected, std::size_t delay, std::size_t from, std::size_t to)
    {
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = std::max(from, delay); i < to; ++i)
                if (out[c][i] != expected[c][i - delay])
                    return "channel " + std::to_string(c) + ", frame " + std::to_string(i) + ": " + std::to_string(out[c][i])
                        + " out, " + std::to_string(expected[c][i - delay]) + " expected";
        return {};
    }
};

TEST_F(Lv2Bundle, ChoicesAreValuesThePluginTakesWithTheLabelsTheyShow)
{
    const auto parameters = description.parameters();
    ASSERT_EQ(parameters.size(), 3u);
    Instance instance(description, urids);
    instance.activate();
    instance.run();
    for (const auto& p : parameters) {
        SCOPED_TRACE(p.label);
        const bool isBypass = idOf(p) == "bypass";
        EXPECT_EQ(p.toggled, isBypass) << "an on/off parameter is a switch";
        EXPECT_TRUE(p.enumeration);
        ASSERT_EQ(p.scalePoints.size(), isBypass ? 2u : 3u);
        EXPECT_TRUE(p.defaultValue >= p.minimum && p.defaultValue <= p.maximum);
        for (const auto& point : p.scalePoints) {
            SCOPED_TRACE("the point " + point.label);
            EXPECT_TRUE(point.value >= p.minimum && point.value <= p.maximum) << point.value;
            // As a host offers the points: the point's value.
            instance.set(p.uri, point.value);
            instance.run();
            EXPECT_EQ(heldValues(instance, instance.save()).at(idOf(p)), std::stod(point.label));
        }
    }
    // The maintainer's address, when given, is an address.
    const LilvNode* mail = lilv_plugin_get_author_email(description.plugin());
    if (mail != nullptr) {
        EXPECT_EQ(std::string(lilv_node_as_string(mail)).rfind("mailto:", 0), 0u) << lilv_node_as_string(mail);
    }
}

// After activation, after a restore and after a program the host's copies
// (the values the plug-in's patch messages brought) are the values the
// plug-in holds, from the first block on.
TEST_F(Lv2Bundle, TheHostHoldsThePluginsValuesFromTheFirstBlock)
{
    Instance other(description, urids);
    other.activate();
    other.set(uriOf("SPHERE"), 2.0f);
    other.set(uriOf("CONTOUR"), 0.0f);
    other.run();
    const auto saved = other.save();
    const auto savedValues = heldValues(other, saved);
    ASSERT_EQ(savedValues.at("SPHERE"), 2.0);
    ASSERT_EQ(savedValues.at("CONTOUR"), 0.0);

    Instance instance(description, urids);
    instance.activate();
    const auto defaults = heldValues(instance, instance.save());
    ASSERT_NE(defaults, savedValues) << "a restore that changes nothing would go unseen";
    const struct {
        const char* step;
        Instance::State state;
        const std::map<std::string, double>* restored; // the values of the instance that saved it
    } steps[] = {
        {"activation", {}, nullptr},
        {"a restore", saved, &savedValues},
        {"program 1", instance.programState(1, pluginUri + ":Program"), nullptr},
        {"program 0", instance.programState(0, pluginUri + ":Program"), nullptr},
        {"the same restore again", saved, &savedValues},
    };
    ASSERT_EQ(description.parameters().size(), 3u);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        if (!step.state.empty())
            instance.restore(step.state);
        instance.run();
        const auto held = heldValues(instance, instance.save());
        for (const auto& p : description.parameters()) {
            const auto heard = instance.heard(p.uri);
            ASSERT_TRUE(heard.has_value()) << idOf(p);
            EXPECT_EQ(*heard, held.at(idOf(p))) << idOf(p);
            if (step.restored != nullptr) {
                EXPECT_EQ(held.at(idOf(p)), step.restored->at(idOf(p))) << idOf(p) << " as the saving instance held it";
            }
        }
    }
}

// A host that sends a value between two choices hears the choice the plug-in
// took.
TEST_F(Lv2Bundle, AValueBetweenChoicesComesBackAsTheChoiceTaken)
{
    Instance instance(description, urids);
    instance.activate();
    instance.run();
    const struct {
        const char* id;
        float sent;
        double taken;
    } cases[] = {{"SPHERE", 0.8f, 1.0}, {"CONTOUR", 1.7f, 2.0}, {"SPHERE", 0.4f, 0.0}, {"CONTOUR", 1.2f, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.sent));
        instance.set(uriOf(c.id), c.sent);
        EXPECT_EQ(runUntilTheHostHoldsThePluginsValues(instance), "");
        EXPECT_EQ(heldValues(instance, instance.save()).at(c.id), c.taken);
    }
}

// Every bypass, the plug-in's own (its parameter, control change 3) and the
// host's (the enabled port), crossfades to the input delayed by the latency
// the plug-in reports, and back to the processed sound, which is then that of
// an instance never bypassed, to the bit. Each bypass holds the output
// bypassed while it is on, whatever the other does; the host's leaves the
// parameter, and so the saved state, as it was.
TEST_F(Lv2Bundle, EveryBypassGivesTheDelayedInputAndNeitherUndoesTheOther)
{
    const std::string bypassUri = uriOf("bypass");
    const auto parameter = [&](float value) { return [&bypassUri, value](Instance& i) { i.set(bypassUri, value); }; };
    const auto controlChange = [](std::uint8_t value) { return [value](Instance& i) { i.midi(0, 0xB0, 3, value); }; };
    const auto enabled = [](float value) { return [value](Instance& i) { i.setEnabled(value); }; };
    const struct {
        const char* what;
        std::function<void(Instance&)> act;
        bool bypassed;
        double parameter; // as the saved state holds it
    } steps[] = {
        {"the parameter on", parameter(1), true, 1},
        {"the parameter off", parameter(0), false, 0},
        {"control change 3 = 127", controlChange(127), true, 1},
        {"control change 3 = 0", controlChange(0), false, 0},
        {"the host's bypass on", enabled(0), true, 0},
        {"the parameter on under the host's bypass", parameter(1), true, 1},
        {"the parameter off under the host's bypass", parameter(0), true, 0},
        {"the host's bypass off", enabled(1), false, 0},
        {"control change 3 = 127 again", controlChange(127), true, 1},
        {"the host's bypass on under the plug-in's", enabled(0), true, 1},
        {"the host's bypass off under the plug-in's", enabled(1), true, 1},
        {"control change 3 = 0 again", controlChange(0), false, 0},
    };
    constexpr std::size_t stepLength = 24 * Instance::maxBlock;
    // A change reaches the patch within the host's block and one of the
    // patch's own (at most a host block at 48 kHz); the crossfade takes 30 ms.
    constexpr std::size_t settled = 2 * Instance::maxBlock + 1440 + 1;
    const std::size_t length = (std::size(steps) + 1) * stepLength;
    const auto input = noise(length, 7);

    Instance reference(description, urids), instance(description, urids);
    reference.activate();
    instance.activate();
    const auto processed = stream(reference, input);
    std::vector<double> held;
    const auto out = stream(instance, input, [&](std::size_t frame) {
        if (frame >= stepLength && frame % stepLength == 0)
            steps[frame / stepLength - 1].act(instance);
        if (frame >= stepLength && frame % stepLength == stepLength - Instance::maxBlock)
            held.push_back(heldValues(instance, instance.save()).at("bypass"));
    });
    const int latency = instance.latency();
    ASSERT_GT(latency, 0);
    EXPECT_EQ(firstDifference(out, processed, 0, 0, stepLength), "") << "before any change";
    ASSERT_EQ(held.size(), std::size(steps));
    for (std::size_t k = 0; k < std::size(steps); ++k) {
        SCOPED_TRACE(steps[k].what);
        const std::size_t from = (k + 1) * stepLength + settled, to = (k + 2) * stepLength;
        if (steps[k].bypassed)
            EXPECT_EQ(firstDifference(out, input, static_cast<std::size_t>(latency), from, to), "") << "bypassed";
        else
            EXPECT_EQ(firstDifference(out, processed, 0, from, to), "") << "processed";
        EXPECT_EQ(held[k], steps[k].parameter) << "the bypass parameter in the saved state";
    }
}

// Steady playback for ten seconds: the plug-in tells the host its values with
// the first block after activation and the first after a restore, and sends
// no parameter message besides, bypassed by the host or not.
TEST_F(Lv2Bundle, SteadyPlaybackSendsNoParameterMessages)
{
    Instance other(description, urids);
    other.activate();
    other.set(uriOf("CONTOUR"), 2.0f);
    other.run();
    const auto saved = other.save();

    Instance instance(description, urids);
    instance.activate();
    const std::size_t fiveSeconds = 5 * 48000;
    const auto input = noise(fiveSeconds, 3);
    for (const float enabled : {1.0f, 0.0f}) {
        SCOPED_TRACE(enabled == 1.0f ? "enabled" : "bypassed by the host");
        instance.setEnabled(enabled);
        if (enabled == 0.0f)
            instance.restore(saved);
        std::vector<int> messages;
        stream(instance, input, {}, &messages);
        EXPECT_GT(messages.front(), 0) << "the values after " << (enabled == 1.0f ? "activation" : "the restore");
        std::size_t later = 0;
        for (std::size_t b = 1; b < messages.size(); ++b)
            later += static_cast<std::size_t>(messages[b]);
        EXPECT_EQ(later, 0u) << "messages after the first block";
    }
}

// A control change at the first frame of the first block after activation,
// or after a restore, takes effect there: the output is that of an instance
// given the same value as a parameter with that block.
TEST_F(Lv2Bundle, AControlChangeAtTheFirstFrameAfterActivationOrARestoreTakesEffect)
{
    const struct {
        const char* id;
        std::uint8_t controller, value;
        float taken;
    } cases[] = {{"SPHERE", 1, 0, 0.0f}, {"CONTOUR", 2, 127, 2.0f}, {"bypass", 3, 127, 1.0f}};
    const auto input = noise(48000, 5);
    Instance unchanged(description, urids);
    unchanged.activate();
    const auto saved = unchanged.save();
    const auto before = stream(unchanged, input);
    for (const bool restored : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.id) + (restored ? " after a restore" : " after activation"));
            Instance byMidi(description, urids), byParameter(description, urids);
            for (Instance* i : {&byMidi, &byParameter}) {
                i->activate();
                if (restored)
                    i->restore(saved);
            }
            byMidi.midi(0, 0xB0, c.controller, c.value);
            byParameter.set(uriOf(c.id), c.taken);
            const auto out = stream(byMidi, input);
            EXPECT_EQ(heldValues(byMidi, byMidi.save()).at(c.id), c.taken);
            EXPECT_EQ(firstDifference(out, stream(byParameter, input), 0, 0, input[0].size()), "");
            EXPECT_NE(firstDifference(out, before, 0, 0, input[0].size()), "") << "the change must be heard";
        }
}

// A host that deactivates and activates an instance between two stretches of
// audio (as hosts do when it is switched off and on or the transport
// changes, and as a host that applies one instance to one file after another
// does) hears nothing of the first stretch in the second: the second comes
// out, to the bit, as from a new instance given the same settings with its
// first block. So it does whether the first stretch ended loud or in its
// reverberation, however much of the plug-in's own block it filled, when a
// choice or the bypass changed shortly before, its fade or crossfade under
// way, and when the host played the first stretch on its timeline (which
// moves where the dynamic equalisers retune) and gives none with the second,
// its transport stopped before the deactivation or not. The settings stay as
// they were. So does a third stretch, in which the host changes SPHERE and
// CONTOUR, each with a block (which starts inside one of the plug-in's own): a
// SPHERE change retunes the filters that detect the dynamic equalisers'
// levels, which otherwise never retune, and only then does the output show
// where those filters check their settings, which the activation puts back
// where a new instance has them.
TEST_F(Lv2Bundle, ReactivationGivesWhatANewInstanceGives)
{
    using Values = std::map<std::string, float>;
    const auto silenceFrom = [](Channels x, std::size_t from) {
        for (auto& channel : x)
            std::fill(channel.begin() + static_cast<std::ptrdiff_t>(from), channel.end(), 0.0f);
        return x;
    };
    // Bursts of noise at a peak of 0.33, 50 ms every 300 ms.
    auto bursts = noise(48000, 17);
    for (auto& channel : bursts)
        for (std::size_t i = 0; i < channel.size(); ++i)
            channel[i] = i % 14400 < 2400 ? channel[i] : 0.0f;
    const Values defaults{{"bypass", 0.0f}, {"SPHERE", 1.0f}, {"CONTOUR", 1.0f}};
    const Values wide{{"bypass", 0.0f}, {"SPHERE", 2.0f}, {"CONTOUR", 0.0f}};
    // The host's transport through the first stretch: none sent, or playing
    // from timeline frame 1000 and then stopped with its last block or still
    // playing at the deactivation.
    enum class Transport { none, stopped, playing };
    const struct {
        const char* what;
        Channels first;
        Values start;
        // Set this many frames before the first stretch ends (none when empty).
        Values change;
        std::size_t changeBeforeEnd;
        Transport transport;
    } cases[] = {
        {"the defaults, a burst that ends at the reactivation", noise(48000, 11), defaults, {}, 0, Transport::none},
        {"the defaults, a burst that ends 0.1 s before it", silenceFrom(noise(48000, 12), 43200), defaults, {}, 0, Transport::none},
        {"the defaults, a burst that ends within a block", noise(48000 + 100, 13), defaults, {}, 0, Transport::none},
        {"SPHERE 2 and CONTOUR 0 held", noise(48000 + 100, 13), wide, {}, 0, Transport::none},
        {"SPHERE 0 and CONTOUR 2 in the last block (their fade not applied yet)", noise(48000, 11), wide,
            {{"SPHERE", 0.0f}, {"CONTOUR", 2.0f}}, Instance::maxBlock, Transport::none},
        {"CONTOUR 2 0.15 s before (the change under way)", noise(48000, 11), defaults, {{"CONTOUR", 2.0f}}, 7200, Transport::none},
        {"bypass on in the last block (its crossfade under way)", noise(48000, 11), defaults, {{"bypass", 1.0f}}, Instance::maxBlock,
            Transport::none},
        {"bursts on the host's timeline, its transport stopped before the deactivation", bursts, defaults, {}, 0, Transport::stopped},
        {"bursts on the host's timeline, its transport playing at the deactivation", bursts, defaults, {}, 0, Transport::playing},
    };
    const auto second = noise(24000, 14);
    const std::size_t length = second[0].size();
    // The third stretch and the changes in it, 0.2 s apart, each set with
    // the block that starts at its frame.
    const auto thirdInput = noise(48000, 15);
    const std::pair<std::size_t, Values> changes[] = {
        {10 * Instance::maxBlock, {{"SPHERE", 0.0f}}},
        {30 * Instance::maxBlock, {{"CONTOUR", 2.0f}}},
        {50 * Instance::maxBlock, {{"SPHERE", 2.0f}}},
        {70 * Instance::maxBlock, {{"CONTOUR", 0.0f}, {"SPHERE", 1.0f}}},
    };
    const auto third = [&](Instance& instance, bool changing) {
        return stream(instance, thirdInput, [&](std::size_t frame) {
            for (const auto& [at, values] : changes)
                if (changing && frame == at)
                    for (const auto& [id, value] : values)
                        instance.set(uriOf(id), value);
        });
    };
    // A new instance given `values` with its first block: the second
    // stretch, then the third while the choices change.
    const auto asNew = [&](const Values& values) {
        Instance fresh(description, urids);
        fresh.activate();
        for (const auto& [id, value] : values)
            fresh.set(uriOf(id), value);
        auto heard = stream(fresh, second);
        return std::make_pair(heard, third(fresh, true));
    };
    const auto fromDefaults = asNew(defaults);
    ASSERT_NE(firstDifference(fromDefaults.first, asNew(wide).first, 0, 0, length), "") << "the settings must be heard";
    {
        Instance unchanged(description, urids);
        unchanged.activate();
        stream(unchanged, second);
        ASSERT_NE(firstDifference(third(unchanged, false), fromDefaults.second, 0, 0, thirdInput[0].size()), "")
            << "the changes must be heard";
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Instance instance(description, urids);
        instance.activate();
        for (const auto& [id, value] : c.start)
            instance.set(uriOf(id), value);
        const std::size_t firstLength = c.first[0].size();
        const std::size_t changeAt = firstLength - std::min(firstLength, c.changeBeforeEnd);
        stream(instance, c.first, [&](std::size_t frame) {
            if (!c.change.empty() && frame <= changeAt && changeAt < frame + Instance::maxBlock)
                for (const auto& [id, value] : c.change)
                    instance.set(uriOf(id), value);
            if (c.transport != Transport::none && frame == 0)
                instance.position(1000, 1.0f);
            if (c.transport == Transport::stopped && frame + Instance::maxBlock >= firstLength)
                instance.position(static_cast<std::int64_t>(1000 + frame), 0.0f);
        });
        instance.deactivate();
        instance.activate();
        Values held = c.start;
        for (const auto& [id, value] : c.change)
            held[id] = value;
        const auto expected = asNew(held);
        EXPECT_EQ(firstDifference(stream(instance, second), expected.first, 0, 0, length), "");
        const auto saved = heldValues(instance, instance.save());
        for (const auto& [id, value] : held)
            EXPECT_EQ(saved.at(id), value) << id;
        EXPECT_EQ(firstDifference(third(instance, true), expected.second, 0, 0, thirdInput[0].size()), "") << "while the choices change";
    }
}

// A host that sends its position (time:Position, which the description lets
// its control port take) when its transport starts places the input on its
// timeline: however long the plug-in ran before, the same input from the
// same position gives the same output, to the binaural renderer's rounding,
// though the host says nothing more while the transport plays. Without it
// the dynamic equalisers would retune the filters where the plug-in's own
// blocks fall, and loud bursts would differ by whole decibels.
TEST_F(Lv2Bundle, TheOutputFollowsTheTimelineTheHostSends)
{
    LilvNode* position = lilv_new_uri(description.world(), LV2_TIME__Position);
    bool taken = false;
    for (std::uint32_t p = 0; p < lilv_plugin_get_num_ports(description.plugin()); ++p)
        taken = taken || lilv_port_supports_event(description.plugin(), lilv_plugin_get_port_by_index(description.plugin(), p), position);
    lilv_node_free(position);
    EXPECT_TRUE(taken) << "a port that takes time:Position";

    // Bursts of noise, 50 ms every 300 ms, at a peak of about 0.9.
    auto bursts = noise(6 * 14400, 16);
    for (auto& channel : bursts)
        for (std::size_t i = 0; i < channel.size(); ++i)
            channel[i] = i % 14400 < 2400 ? channel[i] * 2.7f : 0.0f;
    // The input from timeline frame 1000, after `before` frames of silence
    // with the transport stopped.
    const auto played = [&](std::size_t before) {
        Instance instance(description, urids);
        instance.activate();
        instance.position(0, 0.0f);
        stream(instance, Channels(2, std::vector<float>(before)));
        instance.position(1000, 1.0f);
        return stream(instance, bursts);
    };
    const auto reference = played(0);
    double peak = 0;
    for (const auto& channel : reference)
        for (const float v : channel)
            peak = std::max(peak, static_cast<double>(std::fabs(v)));
    ASSERT_GT(peak, 0.5);
    for (const std::size_t before : {1u, 117u, 512u + 100u}) {
        const auto out = played(before);
        double difference = 0;
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < bursts[0].size(); ++i)
                difference = std::max(difference, static_cast<double>(std::fabs(out[c][i] - reference[c][i])));
        EXPECT_LE(20 * std::log10(difference / peak), -120.0) << before << " frames before";
    }
}

#if VANTIDE_LV2_COUNTS_ALLOCATIONS
// Deactivating and activating an instance that has played takes no memory and
// gives none back, also while choices and the bypass are changing: a host may
// do it on a thread that must not wait for the heap.
TEST_F(Lv2Bundle, ReactivationTakesNoMemory)
{
    Instance instance(description, urids);
    instance.activate();
    stream(instance, noise(48000, 15), [&](std::size_t frame) {
        if (frame == 80 * Instance::maxBlock)
            instance.set(uriOf("CONTOUR"), 2.0f);
        if (frame == 93 * Instance::maxBlock) {
            instance.set(uriOf("SPHERE"), 0.0f);
            instance.set(uriOf("bypass"), 1.0f);
        }
    });
    testsupport::startCountingHostAllocations();
    instance.deactivate();
    instance.activate();
    const auto counted = testsupport::stopCountingHostAllocations();
    EXPECT_EQ(counted.total, 0u);
    EXPECT_EQ(counted.frees, 0u);
}
#endif

} // namespace
