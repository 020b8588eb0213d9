// What the processor writes to the maker's log, in a freshly loaded process
// (the log switch is taken when the code is loaded).
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <regex>
#include <string>
#include <vector>

namespace {
// Runs the probe with HOME at `home`; its exit code.
int runProbe(const juce::File& home, juce::StringArray arguments)
{
    arguments.insert(0, PROCESSOR_PROBE);
    arguments.insert(0, "HOME=" + home.getFullPathName());
    arguments.insert(0, "env");
    juce::ChildProcess probe;
    if (!probe.start(arguments))
        return -1;
    probe.readAllProcessOutput();
    return (int)probe.getExitCode();
}
} // namespace

TEST(ProcessorLog, PreparingWritesItsRow)
{
    const auto home = juce::File(TEST_HOME).getChildFile("prepared");
    home.deleteRecursively();
    const auto log = home.getChildFile(".config/Duvive/com.quillonde.vantide/log.html");
    ASSERT_TRUE(log.create());

    ASSERT_EQ(runProbe(home, {"prepare", "48000", "512"}), 0);
    const auto text = log.loadFileAsString();
    EXPECT_TRUE(text.contains("Prepared for Fs = 48.000000 kHz, N = 512")) << text;
    home.deleteRecursively();
}

TEST(ProcessorLog, NothingWithoutALogFile)
{
    const auto home = juce::File(TEST_HOME).getChildFile("nolog");
    home.deleteRecursively();
    ASSERT_TRUE(home.createDirectory());
    ASSERT_EQ(runProbe(home, {"prepare", "48000", "512"}), 0);
    EXPECT_FALSE(home.getChildFile(".config/Duvive").exists());
    home.deleteRecursively();
}

TEST(ProcessorLog, TrackNameChangesWhilePreparationsReadIt)
{
    // Each preparation writes its row under the track's name as it reads it,
    // while another thread renames the track without pause: every row holds
    // a whole name, each a later one than the row before. (Under
    // ThreadSanitizer this also shows the name is never read while written.)
    const auto home = juce::File(TEST_HOME).getChildFile("renamed");
    home.deleteRecursively();
    const auto log = home.getChildFile(".config/Duvive/com.quillonde.vantide/log.html");
    ASSERT_TRUE(log.create());

    constexpr int preparations = 20;
    ASSERT_EQ(runProbe(home, {"rename", "48000", "512", juce::String(preparations)}), 0);
    const std::string text = log.loadFileAsString().toStdString();
    static const std::regex row("title='([^']*)'>[^<]*</div><div style='[^']*'>Prepared for Fs = 48.000000 kHz, N = 512</div>");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    // (The first preparation comes before any name.)
    ASSERT_EQ(names.size(), preparations + 1u) << text;
    long last = 0;
    for (std::size_t i = 1; i < names.size(); ++i) {
        std::smatch number;
        ASSERT_TRUE(std::regex_match(names[i], number, std::regex("Track ([1-9][0-9]*)"))) << names[i];
        const long n = std::stol(number[1]);
        EXPECT_GT(n, last) << names[i];
        last = n;
    }
    home.deleteRecursively();
}
