// The built LV2 bundle as LV2 hosts see it, through lilv and a host of the
// tests' own (Lv2TestHost.h): the description's choices are values the
// plug-in takes with the labels they show, and the host hears every value the
// plug-in holds once it runs and again after a restore or a program.
#include "Lv2TestHost.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>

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
            // As a host offers the points: the point's value. A host's bypass
            // is the enabled switch, which the plug-in follows every block.
            instance.set(p.uri, point.value);
            if (isBypass)
                instance.setEnabled(point.value > 0.5f ? 0.0f : 1.0f);
            instance.run();
            EXPECT_EQ(heldValues(instance, instance.save()).at(idOf(p)), std::stod(point.label));
        }
        instance.setEnabled(1.0f);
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

} // namespace
