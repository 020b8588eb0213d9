// The maker's HTML log: the row format, the load-time switch and appending.
#include "LogRow.h"
#include "Zorv/Log.h"
#include "Zorv/Product.h"
#include "Zorv/SystemInfo.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; runProbe copies the list to build the child's
// environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {
// Stops inside the first column's open style attribute, so whatever follows must begin with that
// column's own style and then close the quote.
const std::string rowStart = "<div style='display:flex; flex-direction: row; font-size: 11px; font-family: sans-serif;'>"
                             "<div style='width: 8em; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; padding-right: 1em; ";

// The expected row, byte for byte. Category and message go in as they are, so a test about
// escaping passes text that is already escaped. The category appears twice, as the tooltip and as
// the visible text.
std::string row(const std::string& columnStyle, const std::string& category, const std::string& messageStyle, const std::string& message)
{
    return rowStart + columnStyle + "' title='" + category + "'>" + category + "</div><div style='" + messageStyle + "'>" + message
        + "</div></div>\r\n";
}

// A row whose first column shows the milliseconds since load, as a pattern.
std::string elapsedRowPattern(const std::string& messageStyle, const std::string& message)
{
    // Puts a backslash before each character that is special in a pattern ($& in the replacement
    // is the matched character). Unescaped, the parentheses of "rgb(0, 0, 0)" would form a group
    // and no longer match themselves.
    auto quote = [](const std::string& s) { return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); };
    // Group 1 is the number in the title, and \1 demands the same number again as the visible
    // text. Tests that need the elapsed time read it from m[1].
    return quote(rowStart + "opacity: 0.33; text-align: right;' title='") + R"((-?\d+))" + quote("'>") + R"(\1)"
        + quote("</div><div style='" + messageStyle + "'>" + message + "</div></div>\r\n");
}

// Binary mode keeps the "\r\n" row ends as they are on disk. A file that cannot be opened reads as
// an empty string.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes have left its buffer
// before the next line of a test runs.
void writeAll(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; }

// The rows a file holds so far: while the writer runs, the file may end
// inside the row it is writing.
std::size_t completeRows(const std::string& text)
{
    std::size_t rows = 0;
    // Stepping by 2 passes the pair just found. "a\r\nb\r\nc" counts 2: the unfinished "c" is left
    // out.
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2)
        ++rows;
    return rows;
}

// Each row keeps its "\r\n", so it can be compared with row() directly. "a\r\nbc\r\n" gives
// "a\r\n" and "bc\r\n" while start goes 0, 3, 7 and ends at the text's size. Bytes left over fail
// the test, so use this on a file nobody is writing; completeRows is for the other case.
std::vector<std::string> splitRows(const std::string& text)
{
    std::vector<std::string> rows;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        rows.push_back(text.substr(start, end + 2 - start));
    EXPECT_EQ(start, text.size()) << "text after the last row";
    return rows;
}

// Points HOME at a fresh folder for each test. The log's folders are not
// made unless a test asks for them.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // getenv gives null for an unset variable, and a std::string must not be built from null.
        const char* old = std::getenv("HOME");
        oldHome = old != nullptr ? old : "";
        // The process id keeps test programs running side by side apart, and the test's name keeps
        // apart the tests within one program.
        home = fs::temp_directory_path()
            / ("zorv_log_test_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short may have left a folder of the same name once its process id is
        // used again.
        fs::remove_all(home);
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        // Spelled out here instead of asking Zorv::GetLogFile, so that the first test has
        // something independent to compare that function with.
        logFolder = home / ".config" / "Duvive" / "com.quillonde.vantide";
        logFile = logFolder / "log.html";
    }

    void TearDown() override
    {
        ::setenv("HOME", oldHome.c_str(), 1);
        fs::remove_all(home);
    }

    // Makes the folders and the file, replacing earlier contents. With no argument the file is
    // empty, which is enough to turn the switch on.
    void createLog(const std::string& contents = {})
    {
        fs::create_directories(logFolder);
        writeAll(logFile, contents);
    }

    // A record as a program would hold it that found the file when it started just now. Its first
    // field decides whether rows are written, whatever is on disk at that moment; its second is
    // where elapsed time counts from.
    Zorv::LogRecord on() const { return {true, Zorv::NowMs()}; }

    std::string oldHome;
    fs::path home, logFolder, logFile;
};
} // namespace

// ---------------------------------------------------------------------------
// The file and the switch

TEST_F(LogTest, LogFileLivesInTheUserApplicationDataFolder)
{
    EXPECT_EQ(fs::path(Zorv::GetLogFile().getFullPathName().toStdString()), logFile);
    EXPECT_FALSE(fs::exists(home / ".config")); // naming the file makes nothing
}

// Existence alone is not enough: the last case puts a folder at the log's path, and the switch
// must stay off.
TEST_F(LogTest, SwitchIsOnOnlyForAnExistingFile)
{
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool on;
    };
    const Case cases[] = {
        {"nothing there", [] {}, false},
        {"folders but no file", [&] { fs::create_directories(logFolder); }, false},
        {"an empty file", [&] { createLog(); }, true},
        {"a file with rows", [&] { createLog("<div>old</div>\r\n"); }, true},
        {"a folder named like the file", [&] { fs::create_directories(logFile); }, false},
    };
    for (const auto& c : cases) {
        // Each case starts without the log's folders. Otherwise the file from "a file with rows"
        // would still stand where the next case wants a folder.
        fs::remove_all(home / ".config");
        c.prepare();
        // The two readings bracket the call, so the time must be taken during the capture. This is
        // checked for the cases that are off as well.
        const auto before = Zorv::NowMs();
        const auto record = Zorv::CaptureLogRecord();
        const auto after = Zorv::NowMs();
        EXPECT_EQ(record.exists, c.on) << c.what;
        EXPECT_GE(record.timestampMs, before) << c.what;
        EXPECT_LE(record.timestampMs, after) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Rows

TEST(LogRow, StyleAndCategoryByType)
{
    const std::string elapsedStyle = "opacity: 0.33; text-align: right;";
    // Rows are compared as text, so the spelling counts too: the orange ends in "00", not "0".
    const std::string black = "color: rgb(0, 0, 0);", dim = "opacity: 0.66;", red = "color: rgb(255, 0, 0); font-weight: bold;",
                      green = "color: rgb(0, 150, 100);", orange = "color: rgb(255, 50, 00);", crimson = "color: rgb(230, 0, 0);";
    struct Case {
        int type;
        std::string category;
        std::string column;
        std::string shown;
        std::string style;
    };
    // An empty category puts the elapsed time in the first column, in its own faint style, while
    // the message keeps the style of its type. Types 4 and 6 differ: they fall back to the names
    // "UI" and "Orvik" and show no time. Types 9 and -1 stand for values without a style of their
    // own and get the same dim one as 1, 3 and 5.
    const Case cases[] = {
        {0, "", elapsedStyle, "1234", black},
        {0, "Start", black, "Start", black},
        {1, "", elapsedStyle, "1234", dim},
        {2, "", elapsedStyle, "1234", red},
        {2, "Orvik", red, "Orvik", red},
        {3, "", elapsedStyle, "1234", dim},
        {4, "", green, "UI", green},
        {4, "Track 1", green, "Track 1", green},
        {5, "", elapsedStyle, "1234", dim},
        {6, "", orange, "Orvik", orange},
        {6, "Renderer", orange, "Renderer", orange},
        {7, "", elapsedStyle, "1234", crimson},
        {9, "x", dim, "x", dim},
        {-1, "", elapsedStyle, "1234", dim},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Zorv::FormatLogRow("message", static_cast<Zorv::Msg::Type>(c.type), c.category, 1234),
            row(c.column, c.shown, c.style, "message"))
            << "type " << c.type << " category '" << c.category << "'";
}

// A row may carry a time before the load time. The sign is kept and not clamped to 0, which is why
// elapsedRowPattern allows a minus.
TEST(LogRow, ElapsedTimeMayBeNegative)
{
    EXPECT_EQ(Zorv::FormatLogRow("m", Zorv::Msg::Info, "", -5),
        row("opacity: 0.33; text-align: right;", "-5", "color: rgb(0, 0, 0);", "m"));
}

// The category is escaped in both its places. The title attribute is in single quotes, so a bare
// apostrophe in "Bob's" would end it early.
TEST(LogRow, CategoryAndMessageAreHtmlEscaped)
{
    EXPECT_EQ(Zorv::FormatLogRow("<b>it's</b> & \"so\"", Zorv::Msg::Interface, "<i>Bob's</i>", 0),
        row("color: rgb(0, 150, 100);", "&lt;i&gt;Bob&#39;s&lt;/i&gt;", "color: rgb(0, 150, 100);",
            "&lt;b&gt;it&#39;s&lt;/b&gt; &amp; &quot;so&quot;"));
}

TEST(LogRow, BytesBeyondAsciiAndNulsPassUnchanged)
{
    // The length is given because a plain C string would end at the NUL: 5 bytes for the accented
    // word, a space, the NUL and the 4 bytes of " end" make 11.
    const std::string message("caf\xc3\xa9 \0 end", 11);
    const auto text = Zorv::FormatLogRow(message, Zorv::Msg::Info, "c", 0);
    EXPECT_NE(text.find(message), std::string::npos);
}

// ---------------------------------------------------------------------------
// Appending

TEST_F(LogTest, RowsAreAppendedAfterWhatIsThere)
{
    createLog("earlier\r\n");
    // With empty categories these two types show their fallback names instead of a time, so the
    // whole file can be compared exactly.
    Zorv::AppendLogRow(on(), "first", Zorv::Msg::Interface, "");
    Zorv::AppendLogRow(on(), "second", Zorv::Msg::Binaural, "");
    EXPECT_EQ(readAll(logFile),
        "earlier\r\n" + row("color: rgb(0, 150, 100);", "UI", "color: rgb(0, 150, 100);", "first")
            + row("color: rgb(255, 50, 00);", "Orvik", "color: rgb(255, 50, 00);", "second"));
}

TEST_F(LogTest, ElapsedColumnCountsFromTheLoadTime)
{
    createLog();
    // The record claims a load 5 seconds ago, so the test need not wait for time to pass.
    Zorv::AppendLogRow({true, Zorv::NowMs() - 5000}, "later", Zorv::Msg::Info, "");
    std::smatch m;
    // The match results point into this string, so it has to be a variable that outlives them.
    const auto text = readAll(logFile);
    ASSERT_TRUE(std::regex_match(text, m, std::regex(elapsedRowPattern("color: rgb(0, 0, 0);", "later")))) << text;
    // The clock runs on between making the record and writing the row, so 5000 is the least
    // possible. The upper limit leaves a slow machine a full minute.
    EXPECT_GE(std::stol(m[1]), 5000);
    EXPECT_LT(std::stol(m[1]), 65000);
}

TEST_F(LogTest, SwitchedOffWritesNothing)
{
    createLog("keep\r\n");
    Zorv::AppendLogRow({false, Zorv::NowMs()}, "dropped", Zorv::Msg::Error, "");
    EXPECT_EQ(readAll(logFile), "keep\r\n");

    // With the file gone as well, a switched-off append must not bring it back.
    fs::remove(logFile);
    Zorv::AppendLogRow({false, Zorv::NowMs()}, "dropped", Zorv::Msg::Error, "");
    EXPECT_FALSE(fs::exists(logFile));
}

TEST_F(LogTest, DeletedFileIsCreatedAgainWithOnlyTheNextRow)
{
    createLog("old\r\n");
    // The record still says the file exists after it is removed. The append goes by the record, so
    // it writes, and has to create the file to do so.
    const auto record = on();
    fs::remove(logFile);
    Zorv::AppendLogRow(record, "again", Zorv::Msg::Interface, "T");
    EXPECT_EQ(readAll(logFile), row("color: rgb(0, 150, 100);", "T", "color: rgb(0, 150, 100);", "again"));
    // A log made by the append must not be writable by other users, whatever else its permissions
    // allow.
    EXPECT_EQ(fs::status(logFile).permissions() & fs::perms::others_write, fs::perms::none);
}

TEST_F(LogTest, UnwritableLogLosesTheRowQuietly)
{
    // Folders gone, or a folder where the file should be: nothing is made, nothing fails.
    const auto record = on();
    // SetUp made only the home folder, so there is no place to create the file, and the append
    // must not make the folders itself.
    Zorv::AppendLogRow(record, "lost", Zorv::Msg::Info, "");
    EXPECT_FALSE(fs::exists(logFolder));

    // This makes a folder at the log's own path; both the append and the restart have to leave it
    // standing.
    fs::create_directories(logFile);
    Zorv::AppendLogRow(record, "lost", Zorv::Msg::Info, "");
    EXPECT_TRUE(fs::is_directory(logFile));
    Zorv::RestartLogFile();
    EXPECT_TRUE(fs::is_directory(logFile));
}

TEST_F(LogTest, RowsFromManyThreadsStayWhole)
{
    createLog();
    const auto record = on();
    // 8 threads with 200 rows each make 1600 rows.
    constexpr int threads = 8, rowsEach = 200;
    std::vector<std::thread> writers;
    // t is captured by value, because the loop changes it while threads already started still read
    // it.
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            // The 200 filler characters make each row long, so two writes that mix are likely to
            // break the pattern checked below.
            for (int i = 0; i < rowsEach; ++i)
                Zorv::AppendLogRow(record, "row " + std::to_string(t) + "." + std::to_string(i) + std::string(200, 'x'), Zorv::Msg::Stats,
                    "T" + std::to_string(t));
        });
    for (auto& w : writers)
        w.join();

    std::set<std::string> seen;
    for (const auto& r : splitRows(readAll(logFile))) {
        std::smatch m;
        // The digits must be followed by exactly 200 x and the closing tags. A row with a piece of
        // another inside it, or with its end missing, does not fit.
        ASSERT_TRUE(std::regex_match(r, m, std::regex(R"(.*'>(row \d+\.\d+)x{200}</div></div>\r\n)"))) << r;
        // insert reports false for a row already seen, so a row written twice fails here, and the
        // size check after the loop finds lost ones.
        EXPECT_TRUE(seen.insert(m[1]).second);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * rowsEach));
}

// The file is emptied but not removed: its existence is what switches logging on for the next
// program that starts.
TEST_F(LogTest, RestartEmptiesTheFile)
{
    createLog("old rows\r\n");
    Zorv::RestartLogFile();
    EXPECT_TRUE(fs::exists(logFile));
    EXPECT_EQ(fs::file_size(logFile), 0u);
}

// ---------------------------------------------------------------------------
// Rows through the queue (the audio thread's)

TEST_F(LogTest, QueuedRowsAreWrittenInOrderLikeAppendedOnes)
{
    createLog();
    Zorv::WriteQueuedLogRows(); // whatever an earlier test left
    // The queue outlives a single test, and the flush above may have put leftover rows into this
    // file. Emptying it afterwards gives a known start.
    std::ofstream(logFile, std::ios::trunc).close();
    const auto record = on();
    Zorv::QueueLogRow(record, "first", Zorv::Msg::Binaural, "");
    Zorv::QueueLogRow(record, "<second>", Zorv::Msg::Error, "Track 2");
    // A record that is off keeps its row out, as with AppendLogRow: the final comparison has no
    // trace of it.
    Zorv::QueueLogRow({false, 0}, "off", Zorv::Msg::Error, "");
    EXPECT_EQ(readAll(logFile), "") << "nothing is written where the row is made";
    Zorv::WriteQueuedLogRows();
    EXPECT_EQ(readAll(logFile),
        row("color: rgb(255, 50, 00);", "Orvik", "color: rgb(255, 50, 00);", "first")
            + row("color: rgb(255, 0, 0); font-weight: bold;", "Track 2", "color: rgb(255, 0, 0); font-weight: bold;", "&lt;second&gt;"));
}

TEST_F(LogTest, AQueuedRowKeepsItsElapsedTimeAndACutText)
{
    createLog();
    Zorv::WriteQueuedLogRows();
    std::ofstream(logFile, std::ios::trunc).close();
    // Four-byte characters: a cut falls between two of them, never inside one.
    std::string longMessage;
    // Ends at least 40 bytes past the limit, so the message has to be cut.
    while (longMessage.size() < Zorv::queuedMessageBytes + 40)
        longMessage += "\xf0\x9f\x8e\xb5";
    Zorv::QueueLogRow({true, Zorv::NowMs() - 5000}, longMessage, Zorv::Msg::Info, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // written later, timed when queued
    Zorv::WriteQueuedLogRows();
    const auto text = readAll(logFile);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(text, m, std::regex(R"(title='(\d+)'>\1</div><div style='color: rgb\(0, 0, 0\);'>(.*)</div></div>\r\n$)")))
        << text;
    // The row was queued about 5000 ms after its load time and written at least 300 ms later. A
    // time taken at writing would be 5300 or more, so the upper limit tells the two apart.
    EXPECT_GE(std::stol(m[1]), 5000);
    EXPECT_LT(std::stol(m[1]), 5300);
    // Together these three checks ask for the longest run of whole characters that fits. With a
    // limit of 10 it would be 8 bytes: not above 10, more than 6, and a multiple of 4.
    EXPECT_LE(m[2].length(), Zorv::queuedMessageBytes);
    EXPECT_GT(m[2].length(), Zorv::queuedMessageBytes - 4);
    EXPECT_EQ(m[2].length() % 4, 0u);
}

TEST_F(LogTest, AFullQueueDropsRowsCountsThemAndSaysSo)
{
    createLog();
    Zorv::WriteQueuedLogRows();
    std::ofstream(logFile, std::ios::trunc).close();
    // The count of dropped rows runs on for the life of the process, so tests compare differences.
    const auto droppedBefore = Zorv::DroppedLogRows();
    const auto record = on();
    // This test starts no writer and does not flush inside the loop, so nothing makes room and the
    // last 10 rows find the queue full.
    for (std::size_t i = 0; i < Zorv::logQueueRows + 10; ++i)
        Zorv::QueueLogRow(record, "row " + std::to_string(i), Zorv::Msg::Stats, "T");
    // Drops are counted when the row is refused, before anything is written.
    EXPECT_EQ(Zorv::DroppedLogRows() - droppedBefore, 10u);
    Zorv::WriteQueuedLogRows();
    const auto rows = splitRows(readAll(logFile));
    // The rows that fitted, and one more at the end that reports the drops. The oldest rows are
    // the ones kept.
    ASSERT_EQ(rows.size(), Zorv::logQueueRows + 1);
    // The angle brackets tie the number to the whole message; a bare "row 1" would also be found
    // in "row 10".
    EXPECT_NE(rows[0].find(">row 0<"), std::string::npos);
    EXPECT_NE(rows[Zorv::logQueueRows - 1].find(">row " + std::to_string(Zorv::logQueueRows - 1) + "<"), std::string::npos);
    EXPECT_NE(rows.back().find("10 log rows were dropped"), std::string::npos) << rows.back();

    // Room again once written.
    Zorv::QueueLogRow(record, "again", Zorv::Msg::Stats, "T");
    // The row just queued is left there, one reason why the tests of the queue flush it before
    // they begin.
    EXPECT_EQ(Zorv::DroppedLogRows() - droppedBefore, 10u);
}

TEST_F(LogTest, TheWriterThreadWritesRowsFromManyThreadsWhole)
{
    createLog();
    Zorv::WriteQueuedLogRows();
    std::ofstream(logFile, std::ios::trunc).close();
    const auto droppedBefore = Zorv::DroppedLogRows();
    const auto record = on();
    constexpr int threads = 4, rowsEach = 50;
    {
        // While this object lives, queued rows reach the file without a call to
        // WriteQueuedLogRows. Its scope closes before the final read, because splitRows does not
        // accept a half-written row.
        Zorv::LogWriterUse writer;
        std::vector<std::thread> producers;
        for (int t = 0; t < threads; ++t)
            producers.emplace_back([&, t] {
                for (int i = 0; i < rowsEach; ++i) {
                    Zorv::QueueLogRow(record, "row " + std::to_string(t) + "." + std::to_string(i), Zorv::Msg::Stats, "T");
                    // Gives the writer a chance to empty the queue between rows.
                    std::this_thread::yield();
                }
            });
        for (auto& p : producers)
            p.join();
        // Written by the writer, without being asked.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits for the 200 rows less those dropped so far. The deadline turns a writer that never
        // writes into a failed test instead of a hang.
        while (completeRows(readAll(logFile)) < std::size_t(threads * rowsEach) - (Zorv::DroppedLogRows() - droppedBefore)
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::set<std::string> seen;
    for (const auto& r : splitRows(readAll(logFile))) {
        std::smatch m;
        // A row that reports drops does not match and is passed over; it is not one of the
        // producers' rows.
        if (std::regex_search(r, m, std::regex(R"(>(row \d+\.\d+)<)"))) {
            EXPECT_TRUE(seen.insert(m[1]).second);
        }
    }
    // Each row was either written once or counted as dropped: 195 seen and 5 dropped would still
    // make 200.
    EXPECT_EQ(seen.size() + (Zorv::DroppedLogRows() - droppedBefore), std::size_t(threads * rowsEach));
}

// ---------------------------------------------------------------------------
// The switch taken at load, seen through a program started afresh

namespace {
// The switch is taken once, when a program starts, so these tests run the probe as a new process
// for each situation. runProbe returns the probe's exit code, or -1 if it could not be started or
// did not exit normally.
class LoadedLogTest : public LogTest {
protected:
    // Runs the probe with HOME pointing at this test's folder.
    int runProbe(const std::vector<std::string>& steps)
    {
        std::vector<std::string> environment;
        // The inherited HOME is left out, so the child sees one entry for it. The "=" is part of
        // the comparison, so a longer name that merely begins with HOME stays.
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "HOME=", 5) != 0)
                environment.emplace_back(*e);
        environment.push_back("HOME=" + home.string());

        std::vector<char*> envp, argv;
        // The pointers lead into the strings' own buffers. They are taken once the list is
        // complete, since a growing vector moves its strings.
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = LOG_PROBE_PATH;
        argv.push_back(program.data());
        // posix_spawn wants pointers to writable characters, and the caller's steps are const, so
        // they are copied.
        std::vector<std::string> args(steps);
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        pid_t pid = 0;
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
            return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        // WEXITSTATUS means something only after a normal exit; a probe ended by a signal gives
        // -1, which no exit code can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};
} // namespace

TEST_F(LoadedLogTest, RowsOfALoadWithTheFileAreWrittenExactly)
{
    createLog();
    // Each "log" step takes a type, a category and a message, and "error" takes a category and a
    // message, so these are three rows.
    ASSERT_EQ(runProbe({"log", "4", "Track 1", "Editor opened", "error", "Orvik", "Failed to load .bino data", "log", "0", "", "started"}),
        0);

    const auto rows = splitRows(readAll(logFile));
    ASSERT_EQ(rows.size(), 3u);
    // Written out in full instead of through row(), so a mistake in that helper or in rowStart
    // cannot hide here.
    EXPECT_EQ(rows[0],
        "<div style='display:flex; flex-direction: row; font-size: 11px; font-family: sans-serif;'>"
        "<div style='width: 8em; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; "
        "padding-right: 1em; color: rgb(0, 150, 100);' title='Track 1'>Track 1</div>"
        "<div style='color: rgb(0, 150, 100);'>Editor opened</div></div>\r\n");
    EXPECT_EQ(rows[1],
        "<div style='display:flex; flex-direction: row; font-size: 11px; font-family: sans-serif;'>"
        "<div style='width: 8em; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; "
        "padding-right: 1em; color: rgb(255, 0, 0); font-weight: bold;' title='Orvik'>Orvik</div>"
        "<div style='color: rgb(255, 0, 0); font-weight: bold;'>Failed to load .bino data</div></div>\r\n");
    // Type 0 without a category shows the elapsed time, which differs from run to run and needs
    // the pattern.
    EXPECT_TRUE(std::regex_match(rows[2], std::regex(elapsedRowPattern("color: rgb(0, 0, 0);", "started")))) << rows[2];
}

TEST_F(LoadedLogTest, FileCreatedAfterLoadStaysEmpty)
{
    // "create" runs inside the probe, after its switch was taken as off. The later steps still
    // succeed but write nothing.
    ASSERT_EQ(runProbe({"create", "log", "4", "", "too late", "error", "", "too late", "backend"}), 0);
    // file_size throws for a missing file, so its existence is asserted first.
    ASSERT_TRUE(fs::exists(logFile));
    EXPECT_EQ(fs::file_size(logFile), 0u);
}

TEST_F(LoadedLogTest, FolderNamedLikeTheFileKeepsLoggingOff)
{
    fs::create_directories(logFile);
    ASSERT_EQ(runProbe({"log", "0", "", "nowhere", "backend"}), 0);
    EXPECT_TRUE(fs::is_directory(logFile));
    // Nothing may be put inside the folder either.
    EXPECT_TRUE(fs::is_empty(logFile));
}

TEST_F(LoadedLogTest, EachBackendRestartsTheLogWithItsStartRows)
{
    createLog("<div>rows of an earlier run</div>\r\n");
    ASSERT_EQ(runProbe({"log", "4", "", "before", "backend"}), 0);

    auto rows = splitRows(readAll(logFile));
    // Neither the row of the earlier run nor "before" is left: the back end empties the file and
    // then writes three rows of its own.
    ASSERT_EQ(rows.size(), 3u);
    const std::string black = "color: rgb(0, 0, 0);";
    std::smatch m;
    // The first row's message is a date and time with milliseconds and a zone, either Z or an
    // offset such as +02:00. Group 1 is the whole of it.
    ASSERT_TRUE(std::regex_match(rows[0], m, std::regex(R"(.*'>(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))</div></div>\r\n)")))
        << rows[0];
    // The time just read goes back in as the expected message, which checks the rest of the row:
    // the style and the elapsed column.
    EXPECT_TRUE(std::regex_match(rows[0], std::regex(elapsedRowPattern(black, m[1].str()))));
    EXPECT_TRUE(std::regex_match(rows[1], std::regex(elapsedRowPattern(black, "Zovuzor EDODOZA v1.0.2.0")))) << rows[1];
    // The system's part differs between machines, so it is asked from the same functions;
    // "Unknown" is the host's name when the probe is the host.
    const auto hostRow
        = "Unknown on " + Zorv::SystemInfo::systemNamePrefix() + Zorv::SystemInfo::systemVersion() + " " + Zorv::SystemInfo::architecture();
    EXPECT_TRUE(std::regex_match(rows[2], std::regex(elapsedRowPattern(black, hostRow)))) << rows[2];

    // A second instance replaces the first one's rows with its own.
    ASSERT_EQ(runProbe({"backend", "backend"}), 0);
    rows = splitRows(readAll(logFile));
    // Still three rows, not six.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(std::regex_match(rows[1], std::regex(elapsedRowPattern(black, "Zovuzor EDODOZA v1.0.2.0"))));
}

TEST_F(LoadedLogTest, BackendWithLoggingOffLeavesTheFileAlone)
{
    // The file appears only after load: the back end must not touch it.
    ASSERT_EQ(runProbe({"create", "backend"}), 0);
    EXPECT_EQ(fs::file_size(logFile), 0u);

    // No file at all: none is made.
    fs::remove(logFile);
    // The folders are still there, so it is the switch and not a missing folder that keeps the
    // file from being made.
    ASSERT_EQ(runProbe({"backend"}), 0);
    EXPECT_FALSE(fs::exists(logFile));
}
