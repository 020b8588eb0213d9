// The bundles' libraries as the dynamic loader sees them: each exports only
// its format's entry points, holds no plug-in hosting and no symbol of unique
// binding, and unloads completely, so that a host can load it again in the
// same process (the FFT library it loads stays, as it must). The program does not link the framework: nothing of the
// bundles can bind to a copy of it here.
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {
struct Symbol {
    char type;
    std::string name;
};

// The defined symbols `nm` lists for a library: its dynamic symbol table
// (what the loader can bind to) or its whole symbol table, names demangled.
std::vector<Symbol> definedSymbols(const std::string& library, bool dynamic)
{
    const std::string command = std::string("nm --defined-only ") + (dynamic ? "-D " : "-C ") + "'" + library + "' 2>/dev/null";
    std::vector<Symbol> symbols;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return symbols;
    char line[8192];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // "<address> <type> <name>"
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        const auto first = text.find(' ');
        if (first == std::string::npos || first + 3 > text.size())
            continue;
        symbols.push_back({text[first + 1], text.substr(first + 3)});
    }
    ::pclose(pipe);
    return symbols;
}

std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// Whether the library's file is mapped into this process.
bool mapped(const std::string& library)
{
    const auto path = realPath(library);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    return false;
}

// Whether a library whose file name starts with `name` is mapped into this process.
bool mappedByName(const std::string& name)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/" + name) != std::string::npos)
            return true;
    return false;
}

struct Library {
    const char* format;
    const char* path;
    std::set<std::string> entryPoints;
};

const Library libraries[] = {
    {"VST3", VST3_LIBRARY, {"GetPluginFactory", "ModuleEntry", "ModuleExit"}},
    {"LV2", LV2_LIBRARY, {"lv2_descriptor", "lv2ui_descriptor"}},
};

TEST(BundleLibraries, ExportOnlyTheirEntryPointsWithoutUniqueBinding)
{
    for (const auto& library : libraries) {
        SCOPED_TRACE(library.format);
        std::set<std::string> exported;
        for (const auto& symbol : definedSymbols(library.path, true)) {
            exported.insert(symbol.name);
            EXPECT_NE(symbol.type, 'u') << symbol.name << " has unique binding";
        }
        EXPECT_EQ(exported, library.entryPoints);
    }
}

TEST(BundleLibraries, HoldNoPluginHosting)
{
    const char* hostingPrefixes[] = {"lilv_", "serd_", "sord_", "zix_", "sratom_"};
    const char* hostingClasses[] = {"juce::VST3PluginFormat::", "juce::LV2PluginFormat::", "juce::VST3PluginInstance::"};
    for (const auto& library : libraries) {
        SCOPED_TRACE(library.format);
        const auto symbols = definedSymbols(library.path, false);
        // The build keeps the symbol tables (a stripped library would pass for nothing).
        ASSERT_GT(symbols.size(), 1000u);
        bool sawFramework = false;
        for (const auto& symbol : symbols) {
            sawFramework = sawFramework || symbol.name.rfind("juce::AudioProcessor::", 0) == 0;
            for (const auto* prefix : hostingPrefixes)
                EXPECT_NE(symbol.name.rfind(prefix, 0), 0u) << symbol.name;
            for (const auto* name : hostingClasses)
                EXPECT_EQ(symbol.name.find(name), std::string::npos) << symbol.name;
        }
        EXPECT_TRUE(sawFramework);
    }
}

// One host's session with the VST3 library: enter the module, create the
// audio component from the factory, initialise and activate it, take it
// down, leave the module. Gives the class's name ("" when something failed).
std::string useVst3(void* handle)
{
    using Entry = bool (*)(void*);
    using Exit = bool (*)();
    using GetFactory = Steinberg::IPluginFactory* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "ModuleEntry"));
    const auto exit = reinterpret_cast<Exit>(::dlsym(handle, "ModuleExit"));
    const auto getFactory = reinterpret_cast<GetFactory>(::dlsym(handle, "GetPluginFactory"));
    if (entry == nullptr || exit == nullptr || getFactory == nullptr || !entry(handle))
        return "";

    std::string name;
    if (auto* factory = getFactory()) {
        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i) {
            Steinberg::PClassInfo info {};
            if (factory->getClassInfo(i, &info) != Steinberg::kResultOk || std::strcmp(info.category, kVstAudioEffectClass) != 0)
                continue;
            void* object = nullptr;
            if (factory->createInstance(info.cid, Steinberg::Vst::IComponent_iid, &object) != Steinberg::kResultOk || object == nullptr)
                break;
            auto* component = static_cast<Steinberg::Vst::IComponent*>(object);
            const bool used = component->initialize(nullptr) == Steinberg::kResultOk
                && component->setActive(true) == Steinberg::kResultOk && component->setActive(false) == Steinberg::kResultOk
                && component->terminate() == Steinberg::kResultOk;
            component->release();
            if (used)
                name = info.name;
            break;
        }
        factory->release();
    }
    return exit() ? name : "";
}

// The host side of LV2's URID map.
struct UridMap {
    std::vector<std::string> uris;

    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& uris = static_cast<UridMap*>(handle)->uris;
        for (std::size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }
};

// One host's session with the LV2 library: instantiate the plug-in with the
// features it needs, activate, deactivate and clean it up. Gives its URI
// ("" when something failed).
std::string useLv2(void* handle, const std::string& bundle)
{
    using GetDescriptor = const LV2_Descriptor* (*)(uint32_t);
    const auto getDescriptor = reinterpret_cast<GetDescriptor>(::dlsym(handle, "lv2_descriptor"));
    const LV2_Descriptor* descriptor = getDescriptor != nullptr ? getDescriptor(0) : nullptr;
    if (descriptor == nullptr)
        return "";

    UridMap uridMap;
    LV2_URID_Map map {&uridMap, &UridMap::map};
    const int32_t maxBlock = 512;
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, UridMap::map(&uridMap, LV2_BUF_SIZE__maxBlockLength), sizeof maxBlock,
            UridMap::map(&uridMap, LV2_ATOM__Int), &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    const LV2_Feature mapFeature {LV2_URID__map, &map};
    const LV2_Feature boundedFeature {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature optionsFeature {LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
    const LV2_Feature* features[] = {&mapFeature, &boundedFeature, &optionsFeature, nullptr};

    LV2_Handle instance = descriptor->instantiate(descriptor, 48000.0, bundle.c_str(), features);
    if (instance == nullptr)
        return "";
    descriptor->activate(instance);
    descriptor->deactivate(instance);
    descriptor->cleanup(instance);
    return descriptor->URI;
}

TEST(BundleLibraries, UnloadCompletelyAndLoadAgain)
{
    for (const auto& library : libraries) {
        SCOPED_TRACE(library.format);
        const bool lv2 = std::strcmp(library.format, "LV2") == 0;
        const std::string path = library.path;
        ASSERT_FALSE(mapped(path));
        std::string firstUse;
        for (int load = 0; load < 3; ++load) {
            SCOPED_TRACE("load " + std::to_string(load + 1));
            void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(handle, nullptr) << ::dlerror();
            ASSERT_TRUE(mapped(path));
            const auto use = lv2 ? useLv2(handle, path.substr(0, path.rfind('/'))) : useVst3(handle);
            EXPECT_FALSE(use.empty());
            if (load == 0)
                firstUse = use;
            EXPECT_EQ(use, firstUse);
            ASSERT_EQ(::dlclose(handle), 0) << ::dlerror();
            EXPECT_FALSE(mapped(path)) << "the library stays loaded after dlclose";
            // The FFT library keeps its planner (and the threads library's lock
            // hooks in it) for the process: both stay, or a hook would point
            // into unloaded code and the planner's memory would be lost.
            for (const char* fft : {"libfftw3f.so", "libfftw3f_threads.so"})
                EXPECT_TRUE(mappedByName(fft)) << fft << " was unloaded with the bundle";
        }
    }
}
} // namespace
