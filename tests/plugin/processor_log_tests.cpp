// What the processor writes to the maker's log, in a freshly loaded process
// (the log switch is taken when the code is loaded).
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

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
