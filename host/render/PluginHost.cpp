#include "host/render/PluginHost.h"

#include "host/files/Names.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace vantide::host {

namespace {
constexpr std::array<int, 5> supportedRates{44100, 48000, 88200, 96000, 192000};
}

std::optional<PluginFormat> formatNamed(const std::string& name)
{
    const auto lower = juce::String(name).toLowerCase();
    if (lower == "vst3")
        return PluginFormat::vst3;
    if (lower == "lv2")
        return PluginFormat::lv2;
    return std::nullopt;
}

const char* formatName(PluginFormat format) { return format == PluginFormat::vst3 ? "VST3" : "LV2"; }

bool isSupportedRate(double rate)
{
    for (int r : supportedRates)
        if (rate == static_cast<double>(r))
            return true;
    return false;
}

double nearestSupportedRate(double rate)
{
    double best = supportedRates.front();
    for (int r : supportedRates)
        if (std::abs(r - rate) <= std::abs(best - rate))
            best = r;
    return best;
}

PluginHost::PluginHost() = default;

PluginHost::~PluginHost() = default;

// Each format is made when first asked for: the LV2 hosting writes the
// descriptions of the LV2 extensions it hosts with into a temporary folder,
// which a VST3 render has no need of.
juce::AudioPluginFormat& PluginHost::formatFor(PluginFormat format)
{
    const juce::String wanted
        = format == PluginFormat::vst3 ? juce::VST3PluginFormat::getFormatName() : juce::LV2PluginFormat::getFormatName();
    for (auto* f : formats.getFormats())
        if (f->getName() == wanted)
            return *f;
    if (format == PluginFormat::vst3)
        formats.addFormat(new juce::VST3PluginFormat());
    else
        formats.addFormat(new juce::LV2PluginFormat());
    return *formats.getFormats().getLast();
}

namespace {
// The URIs of the plug-ins a manifest declares (`<uri> a lv2:Plugin`), in
// order.
std::vector<std::string> declaredPlugins(const juce::File& manifest)
{
    const auto text = manifest.loadFileAsString().toStdString();
    static const std::regex subject(R"(<([^>]+)>\s*a\s+(?:lv2:Plugin|<http://lv2plug\.in/ns/lv2core#Plugin>)(?![\w:#-]))");
    std::vector<std::string> uris;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), subject); it != std::sregex_iterator(); ++it)
        uris.push_back((*it)[1].str());
    return uris;
}
} // namespace

juce::String lv2PluginUri(const juce::File& bundle)
{
    const auto uris = declaredPlugins(bundle.getChildFile("manifest.ttl"));
    return uris.empty() ? juce::String() : juce::String(uris.front());
}

namespace {
// The bundles beside `bundle` and in the folders the LV2 world searches by
// default whose manifest declares the plug-in `uri`, other than `bundle`.
juce::Array<juce::File> otherBundlesDeclaring(const juce::String& uri, const juce::File& bundle, const juce::FileSearchPath& defaultFolders)
{
    std::error_code error;
    const auto self = std::filesystem::weakly_canonical(bundle.getFullPathName().toStdString(), error);
    juce::Array<juce::File> folders{bundle.getParentDirectory()};
    for (int i = 0; i < defaultFolders.getNumPaths(); ++i)
        folders.addIfNotAlreadyThere(defaultFolders[i]);

    const auto wanted = uri.toStdString();
    juce::Array<juce::File> others;
    for (const auto& folder : folders)
        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findDirectories)) {
            const auto candidate = entry.getFile();
            const auto manifest = candidate.getChildFile("manifest.ttl");
            if (!manifest.existsAsFile())
                continue;
            if (std::filesystem::weakly_canonical(candidate.getFullPathName().toStdString(), error) == self)
                continue;
            const auto uris = declaredPlugins(manifest);
            if (std::find(uris.begin(), uris.end(), wanted) != uris.end() && !others.contains(candidate))
                others.add(candidate);
        }
    return others;
}
} // namespace

juce::PluginDescription PluginHost::describe(const juce::File& bundle, PluginFormat format)
{
    const auto path = shown(bundle.getFullPathName().toStdString());
    if (!bundle.exists())
        throw HostError("plug-in bundle not found: " + path);
    const auto extension = format == PluginFormat::vst3 ? ".vst3" : ".lv2";
    if (!bundle.isDirectory() || !bundle.hasFileExtension(extension))
        throw HostError("not a " + std::string(formatName(format)) + " bundle: " + path);

    auto& f = formatFor(format);
    juce::String identifier = bundle.getFullPathName();
    if (format == PluginFormat::lv2) {
        // An LV2 host knows a plug-in by its URI alone, whatever else is
        // installed: the bundle is found by the URI its own manifest declares.
        identifier = lv2PluginUri(bundle);
        if (identifier.isEmpty())
            throw HostError("the LV2 bundle declares no plug-in: " + path);
        // Of two bundles that declare one URI the host loads whichever it
        // finds first, which need not be this one.
        const auto others = otherBundlesDeclaring(identifier, bundle, f.getDefaultLocationsToSearch());
        if (!others.isEmpty())
            throw HostError("another bundle declares the same LV2 plug-in <" + identifier.toStdString()
                + ">, so a host may load either: " + shown(others.getFirst().getFullPathName().toStdString()) + " (remove one of them)");
        // The LV2 world learns the bundles of a folder by loading it, once.
        const auto folder = bundle.getParentDirectory().getFullPathName();
        if (!lv2Folders.contains(folder)) {
            f.searchPathsForPlugins(juce::FileSearchPath(folder), false, false);
            lv2Folders.add(folder);
        }
    }
    juce::OwnedArray<juce::PluginDescription> found;
    f.findAllTypesForFile(found, identifier);
    if (found.isEmpty())
        throw HostError("the plug-in bundle does not load: " + path);
    return *found.getFirst();
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::load(const juce::File& bundle, PluginFormat format, double rate, int blockSize)
{
    const auto description = describe(bundle, format);
    juce::String error;
    auto instance = formats.createPluginInstance(description, rate, blockSize, error);
    if (instance == nullptr)
        throw HostError("the plug-in in " + shown(bundle.getFullPathName().toStdString()) + " does not start"
            + (error.isEmpty() ? std::string() : ": " + error.toStdString()));
    return instance;
}

juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& processor, const juce::String& name)
{
    // Bypass goes through the control the format designates for it: in LV2
    // the host's "enabled" port, which bypasses the plug-in as its own
    // bypass parameter does.
    if (name.equalsIgnoreCase("bypass"))
        if (auto* bypass = processor.getBypassParameter())
            return bypass;
    for (auto* p : processor.getParameters())
        if (p->getName(256) == name)
            return p;
    for (auto* p : processor.getParameters())
        if (p->getName(256).equalsIgnoreCase(name))
            return p;
    return nullptr;
}

void setParameterChoice(juce::AudioProcessor& processor, const juce::String& name, int value, int choices)
{
    auto* parameter = findParameter(processor, name);
    if (parameter == nullptr)
        throw HostError("the plug-in has no parameter " + name.toStdString());
    if (value < 0 || value >= choices)
        throw HostError(name.toStdString() + " takes 0 to " + std::to_string(choices - 1) + ", not " + std::to_string(value));
    parameter->setValueNotifyingHost(static_cast<float>(value) / static_cast<float>(choices - 1));
}

namespace {
// Counts the restart notices of a VST3 plug-in that reach the host's instance:
// the framework's hosting ends each one with a report of changed programs and
// parameter information. Reports can come from the plug-in's own thread.
class RestartNotices final : public juce::AudioProcessorListener {
public:
    explicit RestartNotices(juce::AudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~RestartNotices() override { processor.removeListener(this); }
    RestartNotices(const RestartNotices&) = delete;
    RestartNotices& operator=(const RestartNotices&) = delete;

    int count() const { return received.load(); }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.programChanged && details.parameterInfoChanged)
            received.fetch_add(1);
    }

private:
    juce::AudioProcessor& processor;
    std::atomic<int> received{0};
};
} // namespace

void prepareForPlayback(juce::AudioPluginInstance& plugin, double rate, int blockSize, int noticeTimeoutMs)
{
    if (plugin.getPluginDescription().pluginFormatName != juce::VST3PluginFormat::getFormatName()) {
        plugin.prepareToPlay(rate, blockSize);
        return;
    }
    const RestartNotices notices(plugin);
    plugin.prepareToPlay(rate, blockSize);
    const int before = plugin.getLatencySamples(); // as it was before the plug-in prepared
    plugin.releaseResources();
    plugin.prepareToPlay(rate, blockSize);
    if (plugin.getLatencySamples() == before)
        return; // the preparation changed nothing the plug-in reports

    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || !messages->isThisTheMessageThread())
        return; // the thread that owns the message loop delivers it
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(noticeTimeoutMs);
    while (notices.count() == 0 && juce::Time::getMillisecondCounter() < deadline)
        messages->runDispatchLoopUntil(5);
}

int reportedLatency(juce::AudioProcessor& plugin, int before)
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || !messages->isThisTheMessageThread())
        return plugin.getLatencySamples();
    for (int i = 0; i < 50 && plugin.getLatencySamples() == before; ++i)
        messages->runDispatchLoopUntil(5);
    messages->runDispatchLoopUntil(1);
    return plugin.getLatencySamples();
}

void dispatchPendingMessages()
{
    if (auto* messages = juce::MessageManager::getInstanceWithoutCreating(); messages != nullptr && messages->isThisTheMessageThread())
        messages->runDispatchLoopUntil(20);
}

} // namespace vantide::host
