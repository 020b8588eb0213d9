// Loading an LV2 bundle on a machine with other plug-ins installed: the LV2
// world of a host holds every plug-in of its search folders (~/.lv2,
// /usr/lib/lv2, ...), so the bundle under test must be found by its own path
// and the URI its manifest declares, never by what a search happens to list.
// Each case installs other bundles into the LV2 folder of a scratch home.
#include "host/render/PluginHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using namespace vantide::host;

// A home of its own for one case, with an LV2 folder; HOME points at it
// while the case runs (the LV2 world reads ~/.lv2 when it is made).
class ScratchHome {
public:
    ScratchHome()
    {
        folder.createDirectory();
        lv2().createDirectory();
        if (const char* home = std::getenv("HOME"))
            previous = home;
        setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~ScratchHome()
    {
        if (previous)
            setenv("HOME", previous->c_str(), 1);
        else
            unsetenv("HOME");
        folder.deleteRecursively();
    }

    juce::File lv2() const { return folder.getChildFile(".lv2"); }

    // A copy of a built bundle among the installed ones.
    juce::File install(const juce::File& bundle, const juce::String& as = {}) const
    {
        const auto copy = lv2().getChildFile(as.isEmpty() ? bundle.getFileName() : as);
        EXPECT_TRUE(bundle.copyDirectoryTo(copy)) << bundle.getFullPathName();
        return copy;
    }

    // A bundle of Turtle files only (a plug-in whose library is missing, a
    // set of presets): the LV2 world lists what its manifest declares.
    juce::File installText(const juce::String& name, const juce::String& manifest) const
    {
        const auto bundle = lv2().getChildFile(name);
        bundle.createDirectory();
        bundle.getChildFile("manifest.ttl")
            .replaceWithText("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                             "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
                + manifest);
        return bundle;
    }

private:
    juce::File folder = juce::File::createTempFile("home");
    std::optional<std::string> previous;
};

const juce::File fixture(VANTIDE_FIXTURE_LV2);
const juce::File product(VANTIDE_PRODUCT_LV2);

// The name the format gives the plug-in of an LV2 bundle, through a host made
// after the scratch home is set up.
juce::String loadedName(const juce::File& bundle)
{
    PluginHost host;
    auto instance = host.load(bundle, PluginFormat::lv2, 48000.0, 512);
    return instance->getName();
}

TEST(LV2SearchPath, TheBundleUnderTestLoadsWhateverElseIsInstalled)
{
    // In a tree without the product the stand-in is the only real plug-in.
    const bool productBuilt = product != fixture;
    const struct {
        const char* what;
        juce::File bundle;     // loaded from where it was built
        juce::File other;      // a real plug-in installed, if any
        juce::String expected; // the name the loaded plug-in gives
    } cases[] = {
        {"the stand-in", fixture, productBuilt ? product : juce::File(), "VantideFixture"},
        {"the product", product, fixture, "Zovuzor Edodoza"},
    };
    for (const auto& c : cases) {
        if (c.bundle == c.other)
            continue;
        SCOPED_TRACE(c.what);
        ScratchHome home;
        if (c.other != juce::File())
            home.install(c.other);
        home.installText("Other.lv2", "<urn:vantide:test:other>\n\ta lv2:Plugin ;\n\tlv2:binary <missing.so> .\n");

        // A search of the installed folders lists more than one plug-in, and
        // not the one under test.
        juce::LV2PluginFormat format;
        const auto listed = format.searchPathsForPlugins(juce::FileSearchPath(home.lv2().getFullPathName()), false, false);
        EXPECT_GE(listed.size(), 2) << listed.joinIntoString(" ");
        EXPECT_FALSE(listed.contains(lv2PluginUri(c.bundle)));

        EXPECT_EQ(loadedName(c.bundle), c.expected);
        if (c.other != juce::File()) { // the other plug-in loads by its own path as well
            EXPECT_NE(loadedName(home.lv2().getChildFile(c.other.getFileName())), c.expected);
        }
    }
}

TEST(LV2SearchPath, AnInstalledBundleLoadsFromAmongTheOthers)
{
    ScratchHome home;
    home.installText("Other.lv2", "<urn:vantide:test:other>\n\ta lv2:Plugin ;\n\tlv2:binary <missing.so> .\n");
    const auto installed = home.install(fixture);
    EXPECT_EQ(loadedName(installed), "VantideFixture");
}

TEST(LV2SearchPath, ASecondBundleWithTheSamePluginIsNamedInsteadOfLoadedInItsPlace)
{
    ScratchHome home;
    // Presets for the plug-in name it without declaring it: no conflict.
    const auto uri = lv2PluginUri(fixture);
    ASSERT_TRUE(uri.isNotEmpty());
    home.installText("FixturePresets.lv2",
        "<urn:vantide:test:preset>\n\ta pset:Preset ;\n\tlv2:appliesTo <" + uri + "> ;\n\trdfs:label \"quiet\" .\n");
    EXPECT_EQ(loadedName(fixture), "VantideFixture");

    const auto copy = home.install(fixture, "OlderFixture.lv2");
    PluginHost host;
    try {
        host.describe(fixture, PluginFormat::lv2);
        ADD_FAILURE() << "the build's bundle was described with another copy installed";
    } catch (const HostError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("another bundle declares the same LV2 plug-in <" + uri.toStdString() + ">"), std::string::npos) << message;
        EXPECT_NE(message.find(copy.getFullPathName().toStdString()), std::string::npos) << message;
    }
}

} // namespace
