// The render program as a user runs it, on the plug-in's own bundles: the
// output starts at full level from its first sample, the two bundles and a
// restored state agree with options from sample 0, the tail dies away before
// the file ends; and, on the stand-in's bundles, part files a killed run left
// are removed by the next run, and memory stays flat over long renders.
#include "ChildProgram.h"
#include "PartNameForms.h"
#include "host/render/AudioFiles.h"
#include "host/render/DemoSignal.h"
#include "host/render/Render.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <vector>

namespace {

using namespace vantide::host;
using vantide::testing::ChildOptions;
using vantide::testing::ChildProgram;
using vantide::testing::runChild;

constexpr double pi = 3.14159265358979323846;

// The library's files by their names, as the program reaches them.
std::unique_ptr<SignalSource> openAudio(const juce::File& file) { return openAudioFile(file.getFullPathName().toStdString()); }
Destination outputAt(const juce::File& file) { return destination(file.getFullPathName().toStdString(), "the output", true); }

constexpr double rate = 48000.0;

struct Stereo {
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
};

Stereo readFile(const juce::File& file)
{
    auto source = openAudio(file);
    Stereo s;
    s.left.resize(static_cast<std::size_t>(source->length()));
    s.right.resize(s.left.size());
    if (!s.left.empty())
        source->read(s.left.data(), s.right.data(), static_cast<int>(s.left.size()));
    return s;
}

void writeFile(const juce::File& file, const Stereo& s, double fileRate = rate)
{
    Notes notes;
    AudioFileWriter writer(outputAt(file), fileRate, notes);
    writer.write(s.left.data(), s.right.data(), static_cast<int>(s.size()));
    writer.commit();
}

Stereo silence(std::size_t frames) { return {std::vector<float>(frames), std::vector<float>(frames)}; }

Stereo then(Stereo a, const Stereo& b)
{
    a.left.insert(a.left.end(), b.left.begin(), b.left.end());
    a.right.insert(a.right.end(), b.right.begin(), b.right.end());
    return a;
}

// A click of ten samples at half scale, a little louder on the left.
Stereo click()
{
    Stereo s = silence(10);
    for (std::size_t i = 0; i < 10; ++i) {
        s.left[i] = 0.5f;
        s.right[i] = 0.35f;
    }
    return s;
}

// A tenth of a second of 1 kHz at half scale, starting at its full level.
Stereo tone()
{
    Stereo s = silence(4800);
    for (std::size_t i = 0; i < s.size(); ++i)
        s.left[i] = s.right[i] = static_cast<float>(0.5 * std::cos(2.0 * pi * 1000.0 * static_cast<double>(i) / rate));
    return s;
}

// The first `seconds` of the built-in demonstration: a voice, noise bursts
// and a drum.
Stereo music(double seconds)
{
    DemoSignal demo(rate);
    Stereo s = silence(static_cast<std::size_t>(seconds * rate));
    demo.read(s.left.data(), s.right.data(), static_cast<int>(s.size()));
    return s;
}

struct Run {
    int status;
    juce::String output;
};

// The program on the plug-in's own bundles.
Run render(const juce::StringArray& arguments)
{
    std::vector<std::string> command{VANTIDE_RENDER_PROGRAM};
    for (const auto& a : arguments)
        command.push_back(a.toStdString());
    const auto result = runChild(command);
    return {result.status, juce::String::fromUTF8(result.output.c_str())};
}

struct Folder {
    juce::File file = juce::File::createTempFile("render-tool");
    Folder() { file.createDirectory(); }
    ~Folder() { file.deleteRecursively(); }
    juce::File operator[](const char* name) const { return file.getChildFile(name); }
};

double energy(const Stereo& s, std::size_t from, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t i = from; i < from + count && i < s.size(); ++i)
        sum += double(s.left[i]) * s.left[i] + double(s.right[i]) * s.right[i];
    return sum;
}

// How far `a` from its start lies from `b` from `offset`, over `count`
// frames: the energy of the difference over the energy of `b`, in dB.
double differenceDb(const Stereo& a, const Stereo& b, std::size_t offset, std::size_t count)
{
    double difference = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double dl = double(a.left[i]) - b.left[offset + i], dr = double(a.right[i]) - b.right[offset + i];
        difference += dl * dl + dr * dr;
    }
    return 10.0 * std::log10((difference + 1e-30) / energy(b, offset, count));
}

// The first samples of a file come out as they do a second later: a short
// file starts at the level it has inside a longer one, through both bundles.
TEST(RenderTool, TheFirstSampleIsRenderedAtFullLevel)
{
    Folder folder;
    // A file at 22.05 kHz goes through the conversion to 44.1 kHz and back:
    // the same level from the first sample.
    Stereo slowTone = silence(2205);
    for (std::size_t i = 0; i < slowTone.size(); ++i)
        slowTone.left[i] = slowTone.right[i] = static_cast<float>(0.5 * std::cos(2.0 * pi * 1000.0 * static_cast<double>(i) / 22050.0));
    const struct {
        const char* name;
        Stereo signal;
        double rate;
    } signals[] = {{"click", click(), rate}, {"tone", tone(), rate}, {"tone at 22.05 kHz", slowTone, 22050.0}};
    for (const char* format : {"vst3", "lv2"})
        for (const auto& s : signals) {
            SCOPED_TRACE(std::string(format) + ", " + s.name);
            // About 1.28 s: a whole number of the plug-in's own blocks (233
            // samples at 48 kHz, 214 at the 44.1 kHz a 22.05 kHz file is
            // converted to), so that both renders meet the same block
            // boundaries inside the plug-in, whatever the host's blocks.
            const std::size_t offset = s.rate == rate ? 264 * 233 : 287 * 214 / 2;
            writeFile(folder["alone.wav"], s.signal, s.rate);
            writeFile(folder["later.wav"], then(silence(offset), s.signal), s.rate);
            for (const char* name : {"alone", "later"}) {
                const auto run = render({"--format", format, "--tail", "3", folder[(std::string(name) + ".wav").c_str()].getFullPathName(),
                    folder[(std::string(name) + "-out.wav").c_str()].getFullPathName()});
                ASSERT_EQ(run.status, 0) << run.output;
            }
            const auto alone = readFile(folder["alone-out.wav"]);
            const auto later = readFile(folder["later-out.wav"]);
            ASSERT_GT(alone.size(), s.signal.size());
            ASSERT_EQ(later.size(), alone.size() + offset);
            // The first 5 ms, and the whole render with its tail.
            const auto first = static_cast<std::size_t>(0.005 * s.rate);
            EXPECT_GT(energy(later, offset, first), 0.0);
            EXPECT_NEAR(10.0 * std::log10(energy(alone, 0, first) / energy(later, offset, first)), 0.0, 0.5);
            if (s.rate == rate) {
                EXPECT_LT(differenceDb(alone, later, offset, first), -60.0);
                EXPECT_LT(differenceDb(alone, later, offset, alone.size()), -60.0);
            }
            // (Converted up, a signal that starts at full level rings before
            // its start; inside the longer file the plug-in hears that, and
            // the two differ by more than rounding.)
            // Before it, silence: the start-up never reaches the file. (The
            // responses rise over a few milliseconds before the onset that
            // the latency marks.)
            EXPECT_LT(energy(later, 0, offset - static_cast<std::size_t>(0.01 * s.rate)), 1e-14);
        }
}

// The processed direct sound of an impulse peaks at the impulse's own
// sample (the latency is the direct sound's delay, taken back out), at the
// plug-in's own rate and at rates converted to it and back; an impulse in the
// first samples too, whose direct sound rises before the input's start.
TEST(RenderTool, AnImpulseComesOutAtItsOwnSampleAtEveryRate)
{
    Folder folder;
    for (const double fileRate : {176400.0, 192000.0, 384000.0, 705600.0, 768000.0})
        for (const std::size_t at :
            {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{20}, static_cast<std::size_t>(fileRate / 20)}) {
            SCOPED_TRACE(std::to_string(fileRate) + " Hz, impulse at " + std::to_string(at));
            Stereo impulse = silence(static_cast<std::size_t>(fileRate / 10));
            impulse.left[at] = impulse.right[at] = 0.5f;
            writeFile(folder["impulse.wav"], impulse, fileRate);
            const auto run = render({"--tail", "0", folder["impulse.wav"].getFullPathName(), folder["out.wav"].getFullPathName()});
            ASSERT_EQ(run.status, 0) << run.output;
            const auto out = readFile(folder["out.wav"]);
            ASSERT_EQ(out.size(), impulse.size());
            std::size_t peak = 0;
            for (std::size_t i = 0; i < out.size(); ++i)
                if (std::abs(out.left[i]) + std::abs(out.right[i]) > std::abs(out.left[peak]) + std::abs(out.right[peak]))
                    peak = i;
            EXPECT_EQ(peak, at);
        }
}

// The same settings give the same file from sample 0, through either
// bundle and whether they come as options or in a restored state.
TEST(RenderTool, BundlesAndRestoredStatesAgreeWithOptionsFromSampleZero)
{
    Folder folder;
    writeFile(folder["music.wav"], music(2.0));
    const auto in = folder["music.wav"].getFullPathName();
    const juce::StringArray settings[] = {{}, {"--sphere", "2", "--contour", "0"}, {"--sphere", "0", "--contour", "2"}};
    for (const auto& options : settings) {
        SCOPED_TRACE(options.joinIntoString(" "));
        std::vector<Stereo> outputs;
        for (const char* format : {"vst3", "lv2"}) {
            // With the options, saving the state...
            juce::StringArray arguments{"--format", format, "--force", "--state-out", folder["state.bin"].getFullPathName()};
            arguments.addArray(options);
            arguments.addArray({in, folder["options.wav"].getFullPathName()});
            auto run = render(arguments);
            ASSERT_EQ(run.status, 0) << run.output;
            outputs.push_back(readFile(folder["options.wav"]));
            // ...and with the state in their place.
            run = render(
                {"--format", format, "--state-in", folder["state.bin"].getFullPathName(), in, folder["state.wav"].getFullPathName()});
            ASSERT_EQ(run.status, 0) << run.output;
            outputs.push_back(readFile(folder["state.wav"]));
        }
        for (std::size_t i = 1; i < outputs.size(); ++i) {
            SCOPED_TRACE(i == 1 ? "VST3 state" : i == 2 ? "LV2 options" : "LV2 state");
            ASSERT_EQ(outputs[i].size(), outputs[0].size());
            std::size_t first = outputs[0].size();
            for (std::size_t k = 0; k < outputs[0].size() && first == outputs[0].size(); ++k)
                if (outputs[i].left[k] != outputs[0].left[k] || outputs[i].right[k] != outputs[0].right[k])
                    first = k;
            EXPECT_EQ(first, outputs[0].size()) << "first difference at sample " << first;
        }
    }
}

// The saved state with one of its keys misspelt, in the format's own
// wrapping: the framework's VST3 hosting keeps the plug-in's block as text in
// an XML document, its LV2 hosting in a Turtle document; both as the
// framework's base-64 text.
juce::MemoryBlock misspelt(const juce::MemoryBlock& state, bool vst3)
{
    auto spoil = [](const juce::String& encoded) {
        juce::MemoryBlock inner;
        inner.fromBase64Encoding(encoded);
        const auto text = juce::String::fromUTF8(static_cast<const char*>(inner.getData()), static_cast<int>(inner.getSize()));
        const auto at = text.indexOf("\"dspr\"");
        if (at < 0)
            return juce::String();
        auto* bytes = static_cast<char*>(inner.getData());
        for (int i = 0; i < static_cast<int>(inner.getSize()) - 6; ++i)
            if (std::memcmp(bytes + i, "\"dspr\"", 6) == 0) {
                bytes[i + 1] = 'x';
                break;
            }
        return inner.toBase64Encoding();
    };
    if (vst3) {
        auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
        if (xml == nullptr)
            return {};
        auto* component = xml->getChildByName("IComponent");
        if (component == nullptr)
            return {};
        const auto spoilt = spoil(component->getAllSubText().trim());
        component->deleteAllTextElements();
        component->addTextElement(spoilt);
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary(*xml, result);
        return result;
    }
    const auto text = state.toString();
    const auto key = text.indexOf(":StateString> \"");
    if (key < 0)
        return {};
    const int start = key + 15, end = text.indexOf(start, "\"");
    const auto spoilt = text.substring(0, start) + spoil(text.substring(start, end)) + text.substring(end);
    return juce::MemoryBlock(spoilt.toRawUTF8(), spoilt.getNumBytesAsUTF8());
}

// A state the plug-in keeps its own in place of is an error, and nothing is
// written: one whose contents it refuses, one from the other format, one
// that is no state at all.
TEST(RenderTool, AStateThePluginRefusesIsAnErrorAndNothingIsWritten)
{
    Folder folder;
    writeFile(folder["in.wav"], music(0.2));
    const auto in = folder["in.wav"].getFullPathName();
    const auto out = folder["out.wav"].getFullPathName();
    for (const char* format : {"vst3", "lv2"}) {
        const auto run = render({"--format", format, "--sphere", "0", "--state-out",
            folder[(std::string(format) + ".state").c_str()].getFullPathName(), in, out});
        ASSERT_EQ(run.status, 0) << run.output;
    }
    folder["out.wav"].replaceWithText("an earlier render");
    juce::MemoryBlock vst3, lv2;
    folder["vst3.state"].loadFileAsData(vst3);
    folder["lv2.state"].loadFileAsData(lv2);
    const struct {
        const char* format;
        juce::MemoryBlock state;
    } cases[] = {
        {"vst3", misspelt(vst3, true)},
        {"lv2", misspelt(lv2, false)},
        {"vst3", lv2},
        {"lv2", vst3},
        {"lv2", juce::MemoryBlock("garbage", 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + ", " + std::to_string(c.state.getSize()) + " bytes");
        ASSERT_GT(c.state.getSize(), 0u);
        folder["bad.state"].replaceWithData(c.state.getData(), c.state.getSize());
        const auto run = render({"--format", c.format, "--state-in", folder["bad.state"].getFullPathName(), in, out});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output,
            "vantide-render: the plug-in does not accept the saved state " + folder["bad.state"].getFullPathName()
                + " (it kept its own state)\n");
        EXPECT_EQ(folder["out.wav"].loadFileAsString(), "an earlier render");
        EXPECT_EQ(folder.file.getNumberOfChildFiles(juce::File::findFiles, ".*"), 0);
    }
}

// The tail: the largest room dies away below -90 dBFS before the file ends,
// within the bound; no tail gives the input's length.
TEST(RenderTool, TheTailDiesAwayBeforeTheFileEnds)
{
    Folder folder;
    const auto input = then(music(1.0), click());
    writeFile(folder["in.wav"], input);
    const auto in = folder["in.wav"].getFullPathName();
    for (const char* format : {"vst3", "lv2"}) {
        SCOPED_TRACE(format);
        auto run = render({"--format", format, "--contour", "2", in, folder["tail.wav"].getFullPathName()});
        ASSERT_EQ(run.status, 0) << run.output;
        const auto out = readFile(folder["tail.wav"]);
        ASSERT_GT(out.size(), input.size() + static_cast<std::size_t>(0.3 * rate));
        EXPECT_LE(out.size(), input.size() + static_cast<std::size_t>(automaticTailBoundSeconds * rate));
        const auto quiet = static_cast<std::size_t>(quietSeconds * rate);
        float last = 0.0f;
        for (std::size_t i = out.size() - quiet; i < out.size(); ++i)
            last = std::max({last, std::abs(out.left[i]), std::abs(out.right[i])});
        EXPECT_LT(20.0 * std::log10(last + 1e-30f), -90.0);
        run = render({"--format", format, "--contour", "2", "--tail", "0", in, folder["none.wav"].getFullPathName()});
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(readFile(folder["none.wav"]).size(), input.size());
    }
}

// This user's extended attributes hold in `folder`: the mark the program
// gives its part files.
bool keepsMarks(const juce::File& folder)
{
    const auto probe = folder.getChildFile("probe");
    probe.replaceWithText("");
    const bool kept = ::setxattr(probe.getFullPathName().toRawUTF8(), "user.probe", "1", 1, 0) == 0;
    probe.deleteFile();
    return kept;
}

// A run killed outright (SIGKILL) leaves nothing where the file system makes
// nameless files. Elsewhere (the preloaded library takes them away) it leaves
// its part files; the next run that writes the same file removes them, and
// nothing else: not a file of a part file's form that the program did not
// make (nor mark), not the part file of a render of the same file still
// running.
TEST(RenderTool, PartFilesAKilledRunLeftAreRemovedByTheNextRun)
{
    Folder folder;
    if (!keepsMarks(folder.file))
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    writeFile(folder["in.wav"], music(0.5));
    const auto path = [&](const char* name) { return folder[name].getFullPathName().toStdString(); };
    const auto real = std::filesystem::canonical(folder.file.getFullPathName().toStdString()).string();
    const auto command = [&](std::initializer_list<std::string> arguments) {
        std::vector<std::string> c{VANTIDE_RENDER_PROGRAM, "--plugin", VANTIDE_FIXTURE_VST3};
        c.insert(c.end(), arguments);
        return c;
    };
    ChildOptions named;
    named.environment = {"LD_PRELOAD=" VANTIDE_FILE_SYSTEM_LIMITS, "VANTIDE_FS_LACKS=tmpfile"};
    const auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(real))
            found.insert(entry.path().filename().string());
        return found;
    };
    // The part files of `target` now, and one of them that is no older one.
    const auto parts = [&](const char* target) { return vantide::testing::partNamesIn(real, target); };
    const auto partOf = [&](const char* target, const std::set<std::string>& older) {
        for (const auto& name : parts(target))
            if (older.count(name) == 0)
                return name;
        return std::string();
    };
    const auto writing = [&](const char* target, const std::set<std::string>& older) {
        return [&, target, older] {
            const auto part = partOf(target, older);
            return !part.empty() && folder[part.c_str()].getSize() > (1 << 20);
        };
    };
    const auto planted = vantide::testing::plantedPartName("out.wav");
    folder[planted.c_str()].replaceWithText("another program's");
    {
        ChildProgram killed(command({"--tail", "3600", "--state-out", path("out.bin"), path("in.wav"), path("out.wav")}));
        ASSERT_TRUE(killed.waitUntil([&] { return killed.partWritten(real) > (1 << 20); }, std::chrono::minutes(2)));
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.wait().signal, SIGKILL);
    }
    EXPECT_EQ(names(), (std::set<std::string>{"in.wav", planted}));

    std::string killedOutput, killedState;
    {
        ChildProgram killed(command({"--tail", "3600", "--state-out", path("out.bin"), path("in.wav"), path("out.wav")}), named);
        ASSERT_TRUE(killed.waitUntil(writing("out.wav", {planted}), std::chrono::minutes(2)));
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.wait().signal, SIGKILL);
        killedOutput = partOf("out.wav", {planted});
        killedState = partOf("out.bin", {});
    }
    ASSERT_FALSE(killedOutput.empty());
    ASSERT_FALSE(killedState.empty());
    EXPECT_EQ(names(), (std::set<std::string>{"in.wav", planted, killedOutput, killedState}));

    // The next run of the output removes the output's part file.
    ChildProgram running(command({"--tail", "3600", path("in.wav"), path("out.wav")}), named);
    ASSERT_TRUE(running.waitUntil(writing("out.wav", {planted, killedOutput}), std::chrono::minutes(2)));
    const auto runningOutput = partOf("out.wav", {planted, killedOutput});
    EXPECT_EQ(names(), (std::set<std::string>{"in.wav", planted, runningOutput, killedState}));

    // One of the output and the state, its own files nameless, removes the
    // state's, and leaves the running render's.
    const auto done = runChild(command({"--tail", "0", "--state-out", path("out.bin"), path("in.wav"), path("out.wav")}));
    EXPECT_EQ(done.status, 0) << done.output;
    EXPECT_EQ(names(), (std::set<std::string>{"in.wav", planted, runningOutput, "out.wav", "out.bin"}));
    running.signal(SIGINT);
    EXPECT_EQ(running.wait().status, 130);
    EXPECT_EQ(names(), (std::set<std::string>{"in.wav", planted, "out.wav", "out.bin"}));
    EXPECT_EQ(folder[planted.c_str()].loadFileAsString(), "another program's");
}

// The program on the stand-in's bundle of the format named: its peak memory
// (resident set) in kB, and its exit status.
std::pair<long, int> peakMemory(const std::vector<std::string>& arguments)
{
    const bool lv2 = std::find(arguments.begin(), arguments.end(), "lv2") != arguments.end();
    std::vector<std::string> command{VANTIDE_RENDER_PROGRAM, "--plugin", lv2 ? VANTIDE_FIXTURE_LV2 : VANTIDE_FIXTURE_VST3};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto result = runChild(command);
    return {result.peakMemoryKb, result.status};
}

// A quiet file of `minutes` at 44.1 kHz with a click every ten seconds, as
// FLAC (small on disk).
void writeLongInput(const juce::File& file, double minutes)
{
    Notes notes;
    AudioFileWriter writer(outputAt(file), 44100.0, notes);
    std::vector<float> block(44100, 0.0f);
    for (int second = 0; second < minutes * 60.0; ++second) {
        block[0] = second % 10 == 0 ? 0.5f : 0.0f;
        writer.write(block.data(), block.data(), static_cast<int>(block.size()));
    }
    writer.commit();
}

// Twenty minutes through each format at a block of 128 need no more memory
// than one minute: nothing piles up per block. What piled up was the
// framework's LV2 hosting's messages for the message thread, one batch per
// block whatever the plug-in, so the stand-in's bundles show it in seconds
// where the plug-in's own would take minutes.
TEST(RenderTool, MemoryStaysFlatOverLongRenders)
{
    Folder folder;
    writeLongInput(folder["short.flac"], 1.0);
    writeLongInput(folder["long.flac"], 20.0);
    auto run = [&](const char* format, const char* input) {
        return std::async(std::launch::async, [&folder, format, input] {
            const auto output = folder[(std::string(format) + "-" + input + "-out.flac").c_str()].getFullPathName();
            return peakMemory({"--format", format, "--block", "128", "--tail", "0",
                folder[(std::string(input) + ".flac").c_str()].getFullPathName().toStdString(), output.toStdString()});
        });
    };
    auto longVst3 = run("vst3", "long");
    auto longLv2 = run("lv2", "long");
    const std::pair<long, int> longRenders[] = {longVst3.get(), longLv2.get()};
    const std::pair<long, int> shortRenders[] = {run("vst3", "short").get(), run("lv2", "short").get()};
    for (int f = 0; f < 2; ++f) {
        const char* format = f == 0 ? "vst3" : "lv2";
        SCOPED_TRACE(format);
        const auto shortRender = shortRenders[f];
        const auto longRender = longRenders[f];
        ASSERT_EQ(shortRender.second, 0);
        ASSERT_EQ(longRender.second, 0);
        std::printf("[ memory ] %s: peak resident set %ld kB for 1 minute, %ld kB for 20 minutes\n", format, shortRender.first,
            longRender.first);
        RecordProperty(std::string(format) + "_short_kB", static_cast<int>(shortRender.first));
        RecordProperty(std::string(format) + "_long_kB", static_cast<int>(longRender.first));
        EXPECT_LE(longRender.first - shortRender.first, 5 * 1024);
    }
}

} // namespace
