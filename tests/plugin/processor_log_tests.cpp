// What the processor writes to the maker's log, in a freshly loaded process
// (the log switch is taken when the code is loaded).
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace {
// Runs the probe with HOME at `home` and waits for it; its exit status, or -1
// when it could not start or did not exit by itself (a signal ended it). (The
// framework's child process can report a probe that has not been reaped yet,
// or one a signal ended, as having exited with 0.)
int runProbe(const juce::File& home, const juce::StringArray& arguments)
{
    std::vector<std::string> words{"env", ("HOME=" + home.getFullPathName()).toStdString(), PROCESSOR_PROBE};
    for (const auto& argument : arguments)
        words.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, "env", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
