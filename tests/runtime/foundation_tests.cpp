// Lists, arrays, strings, the platform, the logger and the patcher defaults.
#include "runtime/DSPR.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace DSPR;

namespace {

// Gives consecutive values, so makeList(3, 9) is 9, 10, 11. The list is built by pushing, and its
// capacity can therefore differ from that of a copy with the same length.
list makeList(Index n, double first = 1)
{
    list l;
    for (Index i = 0; i < n; ++i)
        l.push(first + double(i));
    return l;
}

// Compares elements alone; capacity and block address are checked separately where they matter.
std::vector<double> contents(const list& l) { return std::vector<double>(l.begin(), l.end()); }

} // namespace

// Lists ----------------------------------------------------------------------

TEST(WholeNumber, ValuesOutsideTheRangeClampInsteadOfConverting)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two to the power 63 is exact as a double, while the largest int64 is not and would round up
    // to it. The limit is therefore written as a double.
    const double two63 = 9223372036854775808.0;
    constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
    constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
    // Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2, or 0 for unsigned types.
    // Values past an end stop there: 256 gives 255 in eight bits. NaN gives 0. The doubles next to
    // the 64-bit limit are 1024 apart below it, so the largest one that still fits is
    // 9223372036854774784.
    const struct {
        double value;
        std::int64_t asInt64;
        std::uint64_t asUInt64;
        std::int32_t asInt32;
        std::uint8_t asUInt8;
    } cases[] = {
        {0.0, 0, 0, 0, 0},
        {2.9, 2, 2, 2, 2},
        {-2.9, -2, 0, -2, 0},
        {-0.5, 0, 0, 0, 0},
        {255.5, 255, 255, 255, 255},
        {256.0, 256, 256, 256, 255},
        {2147483648.0, 2147483648LL, 2147483648ULL, 2147483647, 255},
        {-2147483649.0, -2147483649LL, 0, -2147483647 - 1, 0},
        {std::nextafter(two63, 0.0), 9223372036854774784LL, 9223372036854774784ULL, 2147483647, 255},
        {two63, i64max, 9223372036854775808ULL, 2147483647, 255},
        {-two63, i64min, 0, -2147483647 - 1, 0},
        {1e19, i64max, 10000000000000000000ULL, 2147483647, 255},
        {1e300, i64max, std::numeric_limits<std::uint64_t>::max(), 2147483647, 255},
        {-1e300, i64min, 0, -2147483647 - 1, 0},
        {inf, i64max, std::numeric_limits<std::uint64_t>::max(), 2147483647, 255},
        {-inf, i64min, 0, -2147483647 - 1, 0},
        {nan, 0, 0, 0, 0},
    };
    // A plain cast of a double that does not fit the integer type is undefined in C++, so the
    // range has to be settled before converting.
    for (const auto& c : cases) {
        EXPECT_EQ(wholeNumberClamped<std::int64_t>(c.value), c.asInt64) << c.value;
        EXPECT_EQ(wholeNumberClamped<std::uint64_t>(c.value), c.asUInt64) << c.value;
        EXPECT_EQ(wholeNumberClamped<std::int32_t>(c.value), c.asInt32) << c.value;
        EXPECT_EQ(wholeNumberClamped<std::uint8_t>(c.value), c.asUInt8) << c.value;
    }
}

TEST(List, CapacityRuleGivesTheSmallestMultipleOfEightAboveTheLength)
{
    // The rule is (n + 8) with the low three bits cleared: 7 gives 8, but 8 gives 16. The capacity
    // is strictly above the length, so a copy has room for at least one more element.
    const struct {
        Index n, capacity;
    } cases[] = {{1, 8}, {7, 8}, {8, 16}, {15, 16}, {16, 24}, {23, 24}, {24, 32}};
    for (const auto& c : cases) {
        list source = makeList(c.n);
        list copy(source);
        EXPECT_EQ(copy.length(), c.n);
        // The copy's capacity comes from the length alone, whatever the source had allocated.
        EXPECT_EQ(copy.allocatedLength(), c.capacity) << "copy of " << c.n;
        EXPECT_EQ(contents(copy), contents(source));
    }
    list empty;
    list emptyCopy(empty);
    // A list without elements owns no block, and neither does its copy.
    EXPECT_EQ(emptyCopy.data(), nullptr);
    EXPECT_EQ(emptyCopy.allocatedLength(), 0u);
}

TEST(List, AppendingToAFullListGrowsByTheCapacityRule)
{
    list l;
    EXPECT_EQ(l.data(), nullptr);
    for (Index n = 0; n < 40; ++n) {
        const Index before = l.allocatedLength();
        l.push(double(n));
        // A full list takes the capacity for its new length n + 1, which is (n + 9) with the low
        // three bits cleared. It grows when pushing onto 0, 8, 16 and so on, and fills every
        // element before that: eight pushes end with a capacity of 8, although a copy of that list
        // would get 16.
        const Index expected = before >= n + 1 ? before : ((n + 9) & ~Index(7));
        EXPECT_EQ(l.allocatedLength(), expected) << "after appending to " << n;
    }
    for (Index n = 0; n < 40; ++n)
        EXPECT_EQ(l[n], double(n));
}

TEST(List, ConcatLeavesBothOperandsAndFollowsTheCapacityRule)
{
    // The capacities are those of a copy of the first operand that grows only if the sum does not
    // fit. For 8 + 8 the copy has 16 and 16 elements just fit; for 8 + 9 they do not, and 17
    // elements call for 24.
    const struct {
        Index n, m, length, capacity;
    } cases[] = {{0, 0, 0, 0}, {0, 3, 3, 8}, {7, 3, 10, 16}, {3, 0, 3, 8}, {8, 8, 16, 16}, {8, 9, 17, 24}};
    for (const auto& c : cases) {
        const list a = makeList(c.n, 1);
        const list b = makeList(c.m, 100);
        const list r = a.concat(b);
        EXPECT_EQ(r.length(), c.length);
        EXPECT_EQ(r.allocatedLength(), c.capacity) << c.n << " + " << c.m;
        if (c.capacity == 0) {
            EXPECT_EQ(r.data(), nullptr);
        }
        std::vector<double> expected = contents(a);
        for (double v : b)
            expected.push_back(v);
        EXPECT_EQ(contents(r), expected);
        EXPECT_EQ(a.length(), c.n);
        EXPECT_EQ(b.length(), c.m);
    }
}

TEST(List, ConcatOfAValue)
{
    // The same path with one element more: a copy of 7 has capacity 8 and takes the value without
    // growing, while a copy of 8 already has 16.
    const struct {
        Index n, capacity;
    } cases[] = {{0, 8}, {7, 8}, {8, 16}, {15, 16}};
    for (const auto& c : cases) {
        const list a = makeList(c.n);
        const list r = a.concat(42.0);
        EXPECT_EQ(r.length(), c.n + 1);
        EXPECT_EQ(r.allocatedLength(), c.capacity) << "length " << c.n;
        EXPECT_EQ(r[c.n], 42.0);
        EXPECT_EQ(a.length(), c.n);
    }
}

TEST(List, SpliceFromTheFront)
{
    // A count beyond the end is cut to what is there: 10 out of 7 removes all seven. Removing
    // nothing and removing from an empty list are valid too.
    const struct {
        Index n, k;
        std::vector<double> removed, left;
    } cases[] = {
        {7, 3, {1, 2, 3}, {4, 5, 6, 7}},
        {7, 10, {1, 2, 3, 4, 5, 6, 7}, {}},
        {7, 7, {1, 2, 3, 4, 5, 6, 7}, {}},
        {7, 0, {}, {1, 2, 3, 4, 5, 6, 7}},
        {0, 3, {}, {}},
    };
    for (const auto& c : cases) {
        list source = makeList(c.n);
        // Remembered so the test can see that the remaining elements move down inside the same
        // block, with no new allocation.
        const double* block = source.data();
        const Index capacity = source.allocatedLength();
        list removed = source.splice(0, c.k);
        EXPECT_EQ(contents(removed), c.removed) << c.n << ", " << c.k;
        EXPECT_EQ(contents(source), c.left);
        EXPECT_EQ(source.data(), block) << "the source keeps its block";
        EXPECT_EQ(source.allocatedLength(), capacity);
        if (c.removed.empty()) {
            // An empty result owns no block, so it has capacity 0 and not the 8 the rule would
            // give.
            EXPECT_EQ(removed.data(), nullptr);
            EXPECT_EQ(removed.allocatedLength(), 0u);
        } else {
            EXPECT_EQ(removed.allocatedLength(), list::capacityFor(c.removed.size()));
        }
    }
}

TEST(List, CopyAssignmentKeepsABlockThatIsLargeEnough)
{
    // Twenty pushes end at a capacity of 24. Three elements fit in that, so the assignment reuses
    // the block and the capacity does not shrink.
    list target = makeList(20);
    const double* block = target.data();
    const list three = makeList(3, 9);
    target = three;
    EXPECT_EQ(target.data(), block);
    EXPECT_EQ(target.allocatedLength(), 24u);
    EXPECT_EQ(contents(target), (std::vector<double>{9, 10, 11}));

    list small = makeList(2);
    const list nine = makeList(9);
    // Two pushes gave a capacity of 8. Nine elements do not fit, and the new block follows the
    // rule for 9, which is 16.
    small = nine;
    EXPECT_EQ(small.allocatedLength(), 16u);
    EXPECT_EQ(small.length(), 9u);

    list& alias = small;
    // Assigning a list to itself must keep its elements: releasing the block before reading from
    // it would lose them.
    small = alias;
    EXPECT_EQ(small.length(), 9u);
    EXPECT_EQ(small[8], 9.0);
}

TEST(List, AnAccessOutsideReadsZeroAndWritesOnlyTheSpareElement)
{
    list l{1.0, 2.0};
    // The limit is the length, not the capacity: the list has spare room behind its two elements,
    // yet index 2 counts as outside.
    EXPECT_EQ(l[2], 0.0);
    // Indexing answers a reference, so a write outside needs somewhere to go. It lands in the
    // spare element and leaves the list's own elements alone.
    l[5] = 99.0;
    EXPECT_EQ(contents(l), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(l[7], 0.0) << "the spare element is reset on every bad access";
    const list& constList = l;
    // The const form has the same rule as the writable one.
    EXPECT_EQ(constList[2], 0.0);
    // The flag belongs to the whole process and stays set after the first bad access, which is why
    // the printed report has to be tested in a process of its own.
    EXPECT_TRUE(Platform::instance().isListIndexReported());

    listbase<unsigned long long> indices;
    indices.push(4);
    EXPECT_EQ(indices[1], 0u);
}

namespace {
// Runs in a fresh process: two bad reads print exactly one report.
int reportOnceInFreshProcess()
{
    // The result becomes the exit code: 0 for one report, 1 for other output, 2 if something had
    // already used up the report, 3 if a bad read was not zero.
    if (Platform::instance().isListIndexReported())
        return 2;
    testing::internal::CaptureStdout();
    list a{1.0, 2.0};
    list b;
    const double first = a[2];
    const double second = b[0];
    const std::string output = testing::internal::GetCapturedStdout();
    if (first != 0.0 || second != 0.0)
        return 3;
    // The text must match exactly, so a second report for the other list would fail as well.
    return output == "list index out of range\n" ? 0 : 1;
}
} // namespace

TEST(ListDeathTest, TheOutOfRangeReportIsPrintedOncePerLoadedLibrary)
{
    // The threadsafe style starts the test program anew instead of continuing from a fork. A plain
    // fork would inherit the flag that earlier tests have set, and the report would not appear.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(reportOnceInFreshProcess()), testing::ExitedWithCode(0), "");
}

TEST(List, AllocationFailureRaisesAndLeavesTheListAsItWas)
{
    list l{1.0, 2.0, 3.0};
    // The block asked for is far too large to get. The failure must come before the old block is
    // given up, so that the elements and the capacity of 8 survive the exception.
    EXPECT_THROW(l.reserve(std::numeric_limits<Index>::max() / 4), std::bad_alloc);
    EXPECT_EQ(contents(l), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(l.allocatedLength(), 8u);
}

TEST(Array, PairOfListsCopiesBothAndStartsEmpty)
{
    array<list, 2> pair;
    EXPECT_EQ(pair[0].length(), 0u);
    EXPECT_EQ(pair[1].length(), 0u);
    pair[0] = makeList(3);
    pair[1] = makeList(9);
    array<list, 2> copy(pair);
    EXPECT_EQ(contents(copy[0]), contents(pair[0]));
    EXPECT_EQ(contents(copy[1]), contents(pair[1]));
    // Each copied list has a block of its own, so changing one pair cannot reach the other.
    EXPECT_NE(copy[0].data(), pair[0].data());
    // The capacities follow the copied lengths: 3 gives 8 and 9 gives 16.
    EXPECT_EQ(copy[0].allocatedLength(), 8u);
    EXPECT_EQ(copy[1].allocatedLength(), 16u);
    EXPECT_EQ(copy[2].length(), 0u) << "outside: the empty spare element";

    array<double, 3> numbers;
    EXPECT_EQ(numbers[0], 0.0);
    // The array also answers a read past its end with an empty value: 0 for numbers and a list
    // without elements for lists.
    EXPECT_EQ(numbers[3], 0.0);
}

// Strings --------------------------------------------------------------------

TEST(String, ConstructionAndAppendGrowTheBlockByDoubling)
{
    // The block starts at 16 bytes and doubles until the text and its terminator fit. Fifteen
    // characters need 16 bytes and stay in the first size, sixteen need 17 and take 32, and 33
    // need 34 and take 64. An empty text still gets a block, but a string made from nothing does
    // not.
    const struct {
        const char* initial;
        const char* appended;
        std::size_t allocated;
    } cases[] = {
        {nullptr, "", 0},
        {"", nullptr, 16},
        {"123456789012345", nullptr, 16},
        {"1234567890123456", nullptr, 32},
        {nullptr, "12345678901234567890", 32},
        {"123456789012345", "x", 32},
        {"abc", "def", 16},
        {"", "123456789012345678901234567890123", 64},
    };
    for (const auto& c : cases) {
        String s = c.initial != nullptr ? String(c.initial) : String();
        // Skips the append in the first row, so that row shows a string nothing was ever written
        // to.
        if (c.appended != nullptr && *c.appended != '\0')
            s.append(c.appended);
        std::string expected = std::string(c.initial ? c.initial : "") + (c.appended ? c.appended : "");
        EXPECT_STREQ(s.c_str(), expected.c_str());
        EXPECT_EQ(s.length(), expected.size());
        EXPECT_EQ(s.allocatedSize(), c.allocated) << "\"" << expected << "\"";
    }
    // Without a block data() is null, while c_str() in the first row still gives an empty text
    // that can be read.
    EXPECT_EQ(String().data(), nullptr);
}

TEST(String, KeysCompareByContentAndHashBySignedBytes)
{
    EXPECT_EQ(String("dspr"), String("dspr"));
    EXPECT_NE(String("dspr"), String("dsp"));
    EXPECT_EQ(StringHasher::hash(""), 0u);
    EXPECT_EQ(StringHasher::hash("a"), 97u);
    // Each step multiplies the hash so far by 65599 and adds the next byte, so "ab" is 97 times
    // 65599 plus 98.
    EXPECT_EQ(StringHasher::hash("ab"), 97u * 65599u + 98u);
    // The byte 0xff counts as -1, which wraps to all bits set in 32 bits. Plain char is unsigned
    // on some platforms, so the sign has to be fixed for a key to hash alike everywhere.
    EXPECT_EQ(StringHasher::hash("\xff"), 0xFFFFFFFFu) << "bytes count as signed";
    String copy(String("value"));
    EXPECT_STREQ(copy.c_str(), "value");
}

// Platform -------------------------------------------------------------------

TEST(Platform, StandardLibraryOperations)
{
    PlatformInterface& p = Platform::instance();
    void* block = p.malloc(32);
    ASSERT_NE(block, nullptr);
    // The block is gone after this call and must not be freed again.
    EXPECT_EQ(p.realloc(block, 0), nullptr) << "size 0 releases the block";
    // With no old block, realloc works as a plain allocation.
    void* grown = p.realloc(nullptr, 16);
    ASSERT_NE(grown, nullptr);
    p.free(grown);

    auto* zeros = static_cast<unsigned char*>(p.calloc(4, 4));
    // Four elements of four bytes make the 16 bytes checked here.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(zeros[i], 0);
    p.free(zeros);

    char text[16];
    EXPECT_EQ(p.strcpy(text, "abc"), text);
    EXPECT_EQ(p.strlen(text), 3u);
    EXPECT_EQ(p.strcmp(text, "abc"), 0);
    EXPECT_LT(p.strcmp("abc", "abd"), 0);
}

TEST(Platform, ToStringUsesTheBoundedFormatter)
{
    PlatformInterface& p = Platform::instance();
    char b[64];
    // The result counts the characters without the terminator. The buffer is captured by
    // reference, so each check sees the text of the call made just before it.
    auto check = [&](int result, const char* expected) {
        EXPECT_EQ(result, int(std::strlen(expected)));
        EXPECT_STREQ(b, expected);
    };
    check(p.toString(b, sizeof b, 3.25), "3.250000");
    check(p.toString(b, sizeof b, -7), "-7");
    check(p.toString(b, sizeof b, 7u), "7");
    check(p.toString(b, sizeof b, -8L), "-8");
    check(p.toString(b, sizeof b, -9LL), "-9");
    check(p.toString(b, sizeof b, 10UL), "10");
    check(p.toString(b, sizeof b, 11ULL), "11");
    // How a pointer is written depends on the platform, so only the presence of some text is
    // checked.
    EXPECT_GT(p.toString(b, sizeof b, static_cast<const void*>(b)), 0);

    // Cut to the buffer; the result is the length of the whole text.
    EXPECT_EQ(p.toString(b, 5, 3.14159), 8);
    // Five bytes hold four characters and the terminator. The whole text "3.141590" has 8, so a
    // result not smaller than the buffer size tells the caller that the text was cut.
    EXPECT_STREQ(b, "3.14");
}

TEST(Platform, ErrorsAndFailedAssertionsRaise)
{
    PlatformInterface& p = Platform::instance();
    // The code decides the exception type. std::out_of_range is not a std::runtime_error, so a
    // handler for one does not catch the other.
    EXPECT_THROW(p.error(OutOfRange, "bad index"), std::out_of_range);
    EXPECT_THROW(p.error(GenericError, "bad"), std::runtime_error);
    try {
        p.assertTrue(false, "ref must be non null");
        // Reached only if the assertion did not throw; without it the test would pass with nothing
        // checked.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ref must be non null");
    }
    EXPECT_NO_THROW(p.assertTrue(true, "never"));
}

TEST(Platform, PrintsLinesToStandardOutput)
{
    // Both kinds of message must go to standard output: text sent to standard error would be
    // missing here. Each call adds its own line end.
    testing::internal::CaptureStdout();
    Platform::instance().printMessage("hello");
    Platform::instance().printErrorMessage("trouble");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello\ntrouble\n");
}

// Logger ---------------------------------------------------------------------

TEST(Logger, DefaultOutputPrefixesTheLevelAndEndsWithTwoLineEnds)
{
    // A line is the level in brackets, a tab, the text and two line ends. An empty text still
    // gives the prefix, and a long one must arrive uncut.
    const struct {
        LogLevel level;
        const char* text;
        const char* line;
    } cases[] = {
        {Info, "started", "[INFO]\tstarted\n\n"},
        {Warning, "careful", "[WARNING]\tcareful\n\n"},
        {Error, "a message longer than the first sixteen bytes of the buffer",
            "[ERROR]\ta message longer than the first sixteen bytes of the buffer\n\n"},
        {Warning, "", "[WARNING]\t\n\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        // Made without an output of its own, so it writes through the default one.
        Logger logger;
        logger.log(c.level, c.text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    testing::internal::CaptureStdout();
    // Goes through the shared logger and relies on its default output being in place. A test that
    // redirects that logger has to put it back.
    consolelog(Warning, "through the runtime's logger");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[WARNING]\tthrough the runtime's logger\n\n");
}

TEST(Logger, HandsLevelAndTextToItsOutputUnchanged)
{
    // Keeps the text as std::string, since the function is given only a pointer. Neither a prefix
    // nor line ends are added when a logger has its own output.
    std::vector<std::pair<LogLevel, std::string>> seen;
    Logger logger([&](LogLevel level, const char* text) { seen.emplace_back(level, text); });
    logger.log(Error, "x");
    logger.log(Info, "y");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(Error, std::string("x")));
    EXPECT_EQ(seen[1], std::make_pair(Info, std::string("y")));
}

// Patcher interfaces ---------------------------------------------------------

namespace {

// Gives the conversions results that are easy to recognise and records what the interface's
// default methods pass on to it.
struct ScalingPatcher : NullPatcher {
    struct Call {
        ParameterIndex index;
        ParameterValue value;
        MillisecondTime time;
    };
    std::vector<Call> sets;
    int plainInitializations = 0;
    // Static, so the count can still be read once the object itself is gone.
    static int destructions;

    ~ScalingPatcher() override { ++destructions; }
    ParameterValue getParameterValue(ParameterIndex index) override { return double(index) + 1; }
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override
    {
        sets.push_back({index, value, time});
    }
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue value) const override { return value / 10; }
    // Deliberately not the inverse of the conversion above: 0.5 gives 7 where 5 would be expected.
    // A 7 in the records proves that the default method asked the patcher for the value.
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue n) const override { return n == 0.5 ? 7 : n * 10; }
    void initialize() override { ++plainInitializations; }
};
int ScalingPatcher::destructions = 0;

} // namespace

TEST(PatcherInterface, DefaultsConvertThroughThePatchersOwnOperations)
{
    // Made with new because destroy() at the end deletes it. No other owner may hold it.
    auto* patcher = new ScalingPatcher();
    PatcherInterface& p = *patcher;

    // The default converts first and then calls setParameterValue: 0.5 becomes 7, while index and
    // time pass through unchanged.
    p.setParameterValueNormalized(2, 0.5, 12.5);
    ASSERT_EQ(patcher->sets.size(), 1u);
    EXPECT_EQ(patcher->sets[0].index, 2u);
    EXPECT_EQ(patcher->sets[0].value, 7.0);
    EXPECT_EQ(patcher->sets[0].time, 12.5);
    // Here it works the other way: parameter 4 has the value 4 + 1 = 5, and 5 / 10 gives 0.5.
    EXPECT_EQ(p.getParameterNormalized(4), 0.5);

    // The poly forms ignore the voices, also an empty array.
    EXPECT_EQ(p.getPolyParameterValue(nullptr, 1), p.getParameterValue(1));
    PatcherInterface* voices[1] = {nullptr};
    // The one voice is null and is not touched; the answer is the patcher's own 3 + 1.
    EXPECT_EQ(p.getPolyParameterValue(voices, 3), 4.0);
    p.setPolyParameterValue(voices, 1, 0.25, 3);
    ASSERT_EQ(patcher->sets.size(), 2u);
    // The poly form takes a plain value, so 0.25 arrives as it is, without the conversion used
    // above.
    EXPECT_EQ(patcher->sets[1].value, 0.25);

    // initialize with a state behaves as initialize() and reads nothing.
    PatcherState state;
    p.initialize(state);
    EXPECT_EQ(patcher->plainInitializations, 1);
    EXPECT_TRUE(state.isEmpty());

    EXPECT_EQ(p.getNumMessages(), 0u);
    // Asking past the end gives an entry with an empty name, not a null one that callers would
    // have to test for.
    EXPECT_STREQ(p.getMessageInfo(5).name, "");
    EXPECT_EQ(p.getMessageInfo(5).type, 2);

    // The counter is shared by every object of the type, so it starts from zero for this one
    // deletion.
    ScalingPatcher::destructions = 0;
    // Both p and patcher dangle after this call, so nothing but the static counter is read.
    p.destroy();
    EXPECT_EQ(ScalingPatcher::destructions, 1);
}

TEST(NullPatcher, AnswersEveryQueryHarmlesslyAndOutputsSilence)
{
    NullPatcher p;
    EXPECT_EQ(p.getNumInputChannels(), 0u);
    // Two outputs although there are no inputs: the patcher still has channels to fill with
    // silence.
    EXPECT_EQ(p.getNumOutputChannels(), 2u);
    EXPECT_EQ(p.getNumParameters(), 0u);
    EXPECT_EQ(p.getNumMidiInputPorts(), 0u);
    EXPECT_EQ(p.getNumMidiOutputPorts(), 0u);
    EXPECT_EQ(p.getNumDataRefs(), 0u);
    EXPECT_EQ(p.getNumSignalInParameters(), 0u);
    EXPECT_EQ(p.getNumSignalOutParameters(), 0u);
    EXPECT_EQ(p.getProbingChannels(3), 0u);
    EXPECT_EQ(p.getDataRef(0), nullptr);
    EXPECT_FALSE(p.hasFixedVectorSize());
    EXPECT_STREQ(p.getParameterName(0), "");
    EXPECT_STREQ(p.getParameterId(9), "");
    EXPECT_STREQ(p.resolveTag(1234), "");
    // Any index must be accepted, even the one that stands for no parameter.
    for (ParameterIndex i : {ParameterIndex(0), ParameterIndex(5), INVALID_INDEX})
        EXPECT_EQ(p.getParameterValue(i), 0.0);
    // Constraining hands the value back unchanged, while both conversions answer 0 whatever they
    // are given.
    EXPECT_EQ(p.constrainParameterValue(0, 3.7), 3.7);
    EXPECT_EQ(p.convertToNormalizedParameterValue(0, 3.7), 0.0);
    EXPECT_EQ(p.convertFromNormalizedParameterValue(0, 0.3), 0.0);

    // Both settings are zero until prepareToProcess stores them.
    EXPECT_EQ(p.getSampleRate(), 0.0);
    EXPECT_EQ(p.getMaxBlockSize(), 0u);
    p.prepareToProcess(48000, 64, true);
    EXPECT_EQ(p.getSampleRate(), 48000.0);
    EXPECT_EQ(p.getMaxBlockSize(), 64u);

    // Filled with NaN, which equals nothing, so a single sample that is left unwritten fails the
    // comparison with 0.
    std::vector<double> left(64, std::nan("")), right(64, std::nan(""));
    SampleValue* outs[] = {left.data(), right.data()};
    // With zero input channels the input array may be null.
    p.process(nullptr, 0, outs, 2, 64);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(left[i], 0.0);
        EXPECT_EQ(right[i], 0.0);
    }
    // A block of no samples must write nothing, so the 5 has to survive the call.
    std::vector<double> untouched(4, 5.0);
    SampleValue* one[] = {untouched.data()};
    p.process(nullptr, 0, one, 1, 0);
    EXPECT_EQ(untouched[0], 5.0);
}
