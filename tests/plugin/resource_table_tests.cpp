// The embedded resource table, built from the fixture files, and the stream
// helpers that present resource bytes to their readers.
#include "BinaryData.h"
#include "adapter/DSPR_BinaryData.h"
#include "FixturePattern.h"
#include "ResourceNameHash.h"
#include "StreamToVector.h"
#include "membuf.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Binary mode keeps line endings as they are. A file that cannot be opened gives an empty string
// and no error, so a wrong fixture path shows up as a size mismatch in the test.
std::string readFixture(const char* name)
{
    std::ifstream in(fs::path(FIXTURE_SOURCE_DIR) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The explicit size keeps zero bytes inside the data. Null is caught first because std::string
// must not be built from it; a negative size would turn into a huge unsigned one.
std::string bytesOf(const char* data, int size)
{
    return data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(size));
}
} // namespace

// ---------------------------------------------------------------------------
// Names and hashes

TEST(ResourceNameHash, ReproducesTheKnownFigures)
{
    struct Case {
        std::string name;
        std::int32_t hash;
    };
    // A hash of h * 31 + c gives these figures. "Aa" is 65 * 31 + 97 = 2112 and "BB" is 66 * 31 +
    // 66 = 2112, so equal endings keep both hashes equal. 0xE9 as a signed char is 233 - 256 =
    // -23.
    const Case cases[] = {
        {"index_html", 746801912},
        {"led_on_png", -2029653891},
        {"\xE9", -23}, // bytes above 0x7F count as negative
        {"", 0},
        {"Aa_txt", Vantide::resourceNameHash("BB_txt")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Vantide::resourceNameHash(c.name), c.hash) << c.name;

    // Needs the hash at compile time: the tests stop building if the function can no longer run in
    // a constant expression.
    static_assert(Vantide::resourceNameHash("index_html") == 746801912);
}

TEST(ResourceNameHash, GeneratedNameReplacesEveryDot)
{
    EXPECT_EQ(Vantide::resourceNameOf("index.html"), "index_html");
    EXPECT_EQ(Vantide::resourceNameOf("hrtf_48000.bino"), "hrtf_48000_bino");
    EXPECT_EQ(Vantide::resourceNameOf("a.b.c"), "a_b_c");
    EXPECT_EQ(Vantide::resourceNameOf("noext"), "noext");
}

// ---------------------------------------------------------------------------
// Lookup

TEST(ResourceTable, FindsEveryResourceWithItsBytes)
{
    // The expected bytes are computed, not read from a file: byte i is fixturePattern(i). The
    // embedded file must have this size and pattern.
    std::string bino(341156, '\0');
    for (std::size_t i = 0; i < bino.size(); ++i)
        bino[i] = static_cast<char>(fixturePattern(i));

    struct Case {
        const char* name;
        std::string bytes;
        const char* named;
    };
    const Case cases[] = {
        {"hrtf_192000_bino", bino, BinaryData::hrtf_192000_bino},
        {"index_html", readFixture("index.html"), BinaryData::index_html},
        {"package_json", readFixture("package.json"), BinaryData::package_json},
        {"Aa_txt", "Aa", BinaryData::Aa_txt},
    };
    for (const auto& c : cases) {
        // No resource can have size -1, so a lookup that finds the data but forgets to set the
        // size fails below.
        int size = -1;
        const char* data = BinaryData::getNamedResource(c.name, size);
        ASSERT_NE(data, nullptr) << c.name;
        // Compares addresses, not contents: the lookup has to return the very array that the
        // generated variable names, not a copy.
        EXPECT_EQ(data, c.named) << c.name;
        EXPECT_EQ(static_cast<std::size_t>(size), c.bytes.size()) << c.name;
        // A plain comparison inside EXPECT_TRUE keeps a failure from printing hundreds of
        // kilobytes.
        EXPECT_TRUE(bytesOf(data, size) == c.bytes) << c.name;
    }
}

// An empty resource and an unknown name both report size 0. Only the pointer tells them apart, so
// callers must test the pointer and not the size.
TEST(ResourceTable, AnEmptyFileIsAResourceOfSizeZero)
{
    int size = -1;
    EXPECT_NE(BinaryData::getNamedResource("empty_dat", size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(ResourceTable, UnknownNamesAnswerNothing)
{
    // The names around "Aa_txt" rule out shortcuts: an equal hash is not enough, and neither is a
    // match on a prefix, whether the name asked for is one character short or one too long.
    const char* const names[] = {
        "index.html",      // the file name, not the generated name
        "hrtf_32000_bino", // a rate without a set
        "",
        nullptr,
        "BB_txt", // shares its hash with "Aa_txt" but is another name
        "Aa_tx",
        "Aa_txtx",
        "\xE9",
    };
    for (const char* name : names) {
        // A value other than 0 beforehand shows that a miss writes 0 itself and does not leave the
        // caller's old size standing.
        int size = 12345;
        EXPECT_EQ(BinaryData::getNamedResource(name, size), nullptr) << (name ? name : "(null)");
        EXPECT_EQ(size, 0) << (name ? name : "(null)");
    }
}

TEST(ResourceTable, ListsNamesAndFileNamesInTableOrder)
{
    // Added files in the order they were added, then the folder's files.
    const std::vector<std::string> names{"hrtf_192000_bino", "index_html", "empty_dat", "Aa_txt", "package_json"};
    // Runs parallel to the names above: entry i of both lists describes the same resource.
    const std::vector<std::string> files{"hrtf_192000.bino", "index.html", "empty.dat", "Aa.txt", "package.json"};

    // Has to stop the test on a mismatch, because the loop takes its bound from the table and
    // would index past the expected lists if the table were longer.
    ASSERT_EQ(BinaryData::namedResourceListSize, static_cast<int>(names.size()));
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i) {
        EXPECT_EQ(BinaryData::namedResourceList[i], names[static_cast<std::size_t>(i)]);
        EXPECT_EQ(BinaryData::originalFilenames[i], files[static_cast<std::size_t>(i)]);
    }
}

TEST(ResourceTable, OriginalFilenameByGeneratedName)
{
    EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename("index_html"), "index.html");
    EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename("hrtf_192000_bino"), "hrtf_192000.bino");
    // The mapping goes one way, from generated name to file name, so a file name is itself an
    // unknown key.
    EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename("index.html"), nullptr);
    EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename("BB_txt"), nullptr);
    EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename(""), nullptr);
    EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// membuf

TEST(Membuf, StreamDeliversExactlyTheBlockThenEndOfFile)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource("hrtf_192000_bino", size);
    ASSERT_NE(data, nullptr);

    membuf buffer(data, static_cast<std::size_t>(size));
    std::istream in(&buffer);
    const std::string read{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(read.size(), static_cast<std::size_t>(size));
    EXPECT_TRUE(read == std::string(data, static_cast<std::size_t>(size)));
    // Reading through the iterators leaves the stream's own state alone, so this asks the buffer
    // once more and must get end of file again.
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
}

TEST(Membuf, ReadsInPiecesAndReportsEndOfFile)
{
    // Holds the two awkward bytes: a zero, which must not end the text, and 0xFF, which as a
    // signed char is -1 and must not be taken for end of file.
    const char block[] = {'a', 'b', '\0', 'c', '\xff'};
    membuf buffer(block, sizeof(block));
    std::istream in(&buffer);

    char piece[3]{};
    in.read(piece, 3);
    EXPECT_EQ(in.gcount(), 3);
    // Five bytes less the three already read leaves two. Asking for three runs out, which sets the
    // end-of-file flag but still delivers "c" and 0xFF.
    in.read(piece, 3);
    EXPECT_EQ(in.gcount(), 2);
    EXPECT_EQ(piece[0], 'c');
    EXPECT_EQ(piece[1], '\xff');
    EXPECT_TRUE(in.eof());
}

TEST(Membuf, DoesNotSupportPositioning)
{
    const char block[] = "0123456789";
    // The length 10 leaves out the literal's terminating zero.
    membuf buffer(block, 10);
    std::istream in(&buffer);

    EXPECT_EQ(in.tellg(), std::streampos(-1));
    // Starts from clean flags, so that the failure checked below can only come from seekg.
    in.clear();
    in.seekg(4);
    EXPECT_TRUE(in.fail());
}

TEST(Membuf, EmptyAndNullBlocksAreAtEndOfFileAtOnce)
{
    membuf empty("", 0);
    std::istream a(&empty);
    EXPECT_EQ(a.get(), std::char_traits<char>::eof());

    // With a null block the length must be ignored; believing the 100 would mean reading through a
    // null pointer.
    membuf null(nullptr, 100);
    std::istream b(&null);
    EXPECT_EQ(b.get(), std::char_traits<char>::eof());
}

// ---------------------------------------------------------------------------
// streamToVector

namespace {
// A stream that delivers at most `chunk` bytes per read and may run dry
// before its announced length.
class ChunkedStream : public juce::InputStream {
public:
    ChunkedStream(std::string bytesToServe, juce::int64 announcedLength, int chunkSize)
        : bytes(std::move(bytesToServe)), announced(announcedLength), chunk(chunkSize)
    {
    }

    // Independent of the bytes held, so a test can announce too much, or -1 for an unknown length.
    juce::int64 getTotalLength() override { return announced; }
    // Goes by the real bytes and not the announced length: a stream announcing 10 with 4 bytes is
    // exhausted after 4.
    bool isExhausted() override { return position >= bytes.size(); }
    juce::int64 getPosition() override { return static_cast<juce::int64>(position); }
    // Takes any position without a check. One past the end is harmless to the count in read, which
    // then comes to 0.
    bool setPosition(juce::int64 p) override
    {
        position = static_cast<std::size_t>(p);
        return true;
    }
    int read(void* dest, int wanted) override
    {
        // The smallest of what is wanted, the chunk and what is left. Ten bytes in chunks of 3
        // arrive as 3, 3, 3, 1 and then 0. The inner min keeps the unsigned subtraction from
        // wrapping when the position lies past the end.
        const auto n = std::min(
            {static_cast<std::size_t>(wanted), static_cast<std::size_t>(chunk), bytes.size() - std::min(position, bytes.size())});
        std::memcpy(dest, bytes.data() + position, n);
        position += n;
        return static_cast<int>(n);
    }

private:
    std::string bytes;
    juce::int64 announced;
    int chunk;
    std::size_t position = 0;
};

std::string asString(const std::vector<std::byte>& v) { return {reinterpret_cast<const char*>(v.data()), v.size()}; }
} // namespace

TEST(StreamToVector, CopiesAResourceFromTheStartOfItsStream)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource("index_html", size);
    ASSERT_NE(data, nullptr);

    // The false makes the stream read the caller's memory without copying it, so the data must
    // outlive the stream; embedded data does.
    juce::MemoryInputStream stream(data, static_cast<std::size_t>(size), false);
    stream.setPosition(size / 2); // already read halfway: the copy still starts at 0
    const auto bytes = streamToVector(stream);
    EXPECT_EQ(asString(bytes), std::string(data, static_cast<std::size_t>(size)));
}

TEST(StreamToVector, ShortReadsAndEarlyEnds)
{
    // Takes four reads (3 + 3 + 3 + 1); a copy that trusted a single read would hold only "abc".
    ChunkedStream chunked("abcdefghij", 10, 3);
    EXPECT_EQ(asString(streamToVector(chunked)), "abcdefghij");

    ChunkedStream ending("abcd", 10, 64); // announces 10, delivers 4
    // The result keeps the announced length and the six bytes that never came stay zero. The
    // expected string needs its explicit 10, or it would end at the first zero byte.
    EXPECT_EQ(asString(streamToVector(ending)), std::string("abcd\0\0\0\0\0\0", 10));
}

TEST(StreamToVector, EmptyStreamGivesEmptyVector)
{
    juce::MemoryInputStream empty(nullptr, 0, false);
    EXPECT_TRUE(streamToVector(empty).empty());
}

TEST(StreamToVector, UnknownLengthIsALengthError)
{
    // The vector is sized by the announced length. With -1 there is no size to use, so the copy
    // throws even though three bytes could be read.
    ChunkedStream unknown("abc", -1, 3);
    EXPECT_THROW(streamToVector(unknown), std::length_error);
}

// ---------------------------------------------------------------------------
// DSPR::BinaryData

TEST(DsprBinaryData, EmptyMapFindsNothingAndLeavesTheEntry)
{
    const DSPR::BinaryDataImpl empty;
    const char marker[] = "x";
    // Filled in beforehand to show that a miss touches neither field, unlike getNamedResource,
    // which sets the size to 0.
    DSPR::BinaryDataEntry entry{marker, 1};
    EXPECT_FALSE(empty.get("anything.wav", entry));
    EXPECT_EQ(entry.data, marker);
    EXPECT_EQ(entry.size, 1u);
}

TEST(DsprBinaryData, FindsAnAddedFileByItsExactName)
{
    DSPR::BinaryDataImpl files;
    const char bytes[] = "RIFF";
    files.add("drum.wav", {bytes, 4});

    const DSPR::BinaryData& lookup = files;
    DSPR::BinaryDataEntry entry;
    ASSERT_TRUE(lookup.get("drum.wav", entry));
    // The same address comes back, so the map keeps the pointer and not a copy: the bytes must
    // live as long as lookups use them.
    EXPECT_EQ(entry.data, bytes);
    EXPECT_EQ(entry.size, 4u);
    // Keys here are file names with their dot, not the generated names that BinaryData uses.
    EXPECT_FALSE(lookup.get("drum_wav", entry));
}

// ---------------------------------------------------------------------------
// The generator

namespace {
struct GeneratorRun {
    // The generator's exit code, or -1 when it could not be started or did not exit normally.
    int exitCode;
    std::string output;
};

// Gives each test an empty folder of its own: write puts input files there, run lists them for the
// generator and collects its exit code and messages, and the outputs land under "out".
class Generator : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep tests running at the same time out of each
        // other's folders.
        dir = fs::temp_directory_path()
            / ("vantide_resgen_test_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write(const std::string& relative, const std::string& bytes)
    {
        const auto path = dir / relative;
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the generator looks for them.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    GeneratorRun run(const std::vector<fs::path>& files)
    {
        std::string list;
        for (const auto& f : files)
            list += f.string() + "\n";
        write("list.txt", list);

        // The single quotes let the folder's path contain spaces, and 2>&1 sends error messages
        // into the pipe that is read below.
        const std::string command = std::string(RESGEN_PATH) + " --list '" + (dir / "list.txt").string() + "' --header '"
            + (dir / "out/BinaryData.h").string() + "' --source '" + (dir / "out/BinaryData.cpp").string() + "' 2>&1";
        GeneratorRun result{-1, {}};
        if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            // Reads until the generator closes its end, so pclose does not cut it off in the
            // middle of its output.
            while (const auto n = std::fread(buffer, 1, sizeof(buffer), pipe))
                result.output.append(buffer, n);
            const int status = ::pclose(pipe);
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return result;
    }

    fs::path dir;
};
} // namespace

TEST_F(Generator, RefusesTablesItCannotBuildSafely)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files; // relative path, contents ("" with a leading '!' for a missing file)
        const char* message;
    };
    const Case cases[] = {
        {"name not an identifier", {{"my-logo.png", "x"}}, "cannot be a C++ name"},
        {"name starting with a digit", {{"2x.png", "x"}}, "cannot be a C++ name"},
        {"name of the table itself", {{"namedResourceList", "x"}}, "cannot be a C++ name"},
        {"same name from two folders", {{"a/logo.png", "x"}, {"b/logo.png", "y"}}, "would both be embedded as 'logo_png'"},
        {"same name from a dot and an underscore", {{"a.b", "x"}, {"a_b", "y"}}, "would both be embedded as 'a_b'"},
        {"two names sharing a hash", {{"Aa.x", "x"}, {"BB.x", "y"}}, "share the hash"},
        {"missing file", {{"!gone.bin", ""}}, "is not a readable file"},
    };
    for (const auto& c : cases) {
        std::vector<fs::path> paths;
        // A leading '!' lists a path without creating the file. Every other entry is written first
        // and then listed.
        for (const auto& [relative, bytes] : c.files)
            paths.push_back(relative[0] == '!' ? dir / relative.substr(1) : write(relative, bytes));

        const auto result = run(paths);
        // Exactly 1 is a deliberate refusal; a crash or a generator that the shell cannot find
        // gives another value.
        EXPECT_EQ(result.exitCode, 1) << c.what;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.what << ": " << result.output;
        // The cases share one folder, so a source file left by one case would also fail those
        // after it.
        EXPECT_FALSE(fs::exists(dir / "out/BinaryData.cpp")) << c.what;
    }
}

TEST_F(Generator, RewritesItsOutputsOnlyWhenTheyChange)
{
    const auto a = write("a.txt", "first");
    ASSERT_EQ(run({a}).exitCode, 0);
    const auto source = dir / "out/BinaryData.cpp";
    const auto firstTime = fs::last_write_time(source);
    // Two runs can fall within one tick of the file system's clock. Setting the time back an hour
    // makes any rewrite visible.
    fs::last_write_time(source, firstTime - std::chrono::hours(1));
    // Read back and not computed, since the file system may round the time it stores.
    const auto backdated = fs::last_write_time(source);

    ASSERT_EQ(run({a}).exitCode, 0);
    EXPECT_EQ(fs::last_write_time(source), backdated);

    write("a.txt", "second");
    ASSERT_EQ(run({a}).exitCode, 0);
    EXPECT_NE(fs::last_write_time(source), backdated);
}
