// The plug-in's own resource table, whatever files it holds: every listed
// resource is found under its name and nothing else is.
#include "BinaryData.h"
#include "ResourceNameHash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(EmbeddedResources, EveryListedResourceIsFoundUnderItsName)
{
    std::set<std::string> names;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i) {
        const std::string name = BinaryData::namedResourceList[i];
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(Vantide::resourceNameOf(BinaryData::originalFilenames[i]), name);
        EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename(name.c_str()), BinaryData::originalFilenames[i]);

        int size = -1;
        EXPECT_NE(BinaryData::getNamedResource(name.c_str(), size), nullptr) << name;
        EXPECT_GE(size, 0) << name;
    }
    EXPECT_EQ(BinaryData::namedResourceList[BinaryData::namedResourceListSize], nullptr);
}

TEST(EmbeddedResources, ThePluginsResourcesAreAllThere)
{
    // The response sets, the page and the page's library and pictures, each
    // under the name the plug-in and the page look it up by, and not empty.
    const char* names[] = {
        "hrtf_44100_bino",
        "hrtf_48000_bino",
        "hrtf_88200_bino",
        "hrtf_96000_bino",
        "hrtf_192000_bino",
        "index_html",
        "style_css",
        "coolvetica_woff",
        "main_js",
        "check_native_interop_js",
        "index_js",
        "package_json",
        "button_on_png",
        "bypass_demo_png",
        "bypass_on_demo_png",
        "bypass_on_png",
        "bypass_png",
        "contour_png",
        "led_on_png",
        "led_png",
        "logo_png",
        "noise_jpg",
        "sphere_png",
        "stainless_steel_jpg",
    };
    for (const char* name : names) {
        int size = 0;
        EXPECT_NE(BinaryData::getNamedResource(name, size), nullptr) << name;
        EXPECT_GT(size, 0) << name;
    }
}

TEST(EmbeddedResources, UnknownNamesAnswerNothing)
{
    for (const char* name : {"index.html", "hrtf_32000_bino", "", "no_such_resource"}) {
        int size = 1;
        EXPECT_EQ(BinaryData::getNamedResource(name, size), nullptr) << name;
        EXPECT_EQ(size, 0) << name;
        EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename(name), nullptr) << name;
    }
}
